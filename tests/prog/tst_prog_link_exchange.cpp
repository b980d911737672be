// The USB link and the packet exchange against the simulated ZR7V, in virtual time.
#include "AppError.h"
#include "SimRig.h"

#include <QtTest>

namespace {
constexpr std::uint8_t Description = 0x01;

// A plain task with probing handlers, started at once. The device is usually told
// to stay silent first, so that only injected replies reach the task.
TProgTask* StartProbedTask(TProgEngine& engine, TaskProbe& probe, std::uint8_t command = Description)
{
    engine.AddTask(command, 0, 0, nullptr, [&engine](TProgTask& t) { engine.SendTaskStep(&t); },
                   [&probe](TProgTask&) { ++probe.Done; },
                   [&probe](TProgTask&, int code, bool stop) { probe.Errors.emplace_back(code, stop); },
                   [&probe](TProgTask&, const std::uint8_t*, std::uint16_t) { ++probe.DataCalls; });
    engine.StartNextTask();
    return engine.CurrentTask();
}
} // namespace

class TestLinkExchange : public QObject {
    Q_OBJECT
private slots:
    void connectResult_data();
    void connectResult();
    void scanFailureFailsCurrentTask_data();
    void scanFailureFailsCurrentTask();
    void disconnect();
    void connectKeepsExistingQueue();
    void missingFunctionThrows();
    void startUpSequence();
    void sendWithoutDeviceFailsTask();
    void pingReplyRepeatsRequest();
    void mismatchedReplies();
    void silenceTimesOut();
    void silenceWithoutTaskNeverTimesOut();
    void readFailures_data();
    void readFailures();
};

void TestLinkExchange::connectResult_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("opened");
    QTest::newRow("one device") << "" << 0 << 0 << "bus1/dev1";
    QTest::newRow("several: first in bus order") << "matching_devices" << 3 << 0 << "bus1/dev2";
    QTest::newRow("other product skipped") << "other_product_device" << 1 << 0 << "bus1/dev2";
    QTest::newRow("absent") << "device_absent" << 1 << 1 << "";
    QTest::newRow("open fails") << "open_fails" << 1 << 2 << "";
    QTest::newRow("bus scan fails") << "find_busses_negative" << 1 << 4 << "";
    QTest::newRow("device scan fails") << "find_devices_negative" << 1 << 5 << "";
}

void TestLinkExchange::connectResult()
{
    QFETCH(QString, knob);
    QFETCH(int, value);
    QFETCH(int, result);
    QFETCH(QString, opened);
    SimRig rig;
    if (!knob.isEmpty())
        rig.Sim.SetKnob(knob.toStdString(), value);
    QCOMPARE(rig.Engine->Connect(), result);
    QCOMPARE(QString::fromStdString(rig.Sim.OpenedDevice()), opened);
    QCOMPARE(rig.Engine->IsConnected(), result == 0);
    QCOMPARE(rig.Host.ReadTimerEnabled(), result == 0);
    QCOMPARE(rig.Sim.OpenCount(), result == 0 ? 1 : 0);
    if (result == 0) {
        // Woken, and identification queued and started on the empty queue.
        QCOMPARE(rig.Engine->TaskList().size(), std::size_t{5});
        QCOMPARE(rig.Engine->CurrentTask()->Command, Description);
    } else {
        QVERIFY(rig.Engine->TaskList().empty());
        QCOMPARE(rig.Host.Status(), std::string("Подключение..."));
    }
}

void TestLinkExchange::scanFailureFailsCurrentTask_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("code");
    QTest::newRow("bus scan") << "find_busses_negative" << 3;
    QTest::newRow("device scan") << "find_devices_negative" << 3;
    QTest::newRow("open") << "open_fails" << 2;
}

// The current task fails with the link's code (stop), the queue goes, and the
// sender's own failure (12) finds no task left to fail.
void TestLinkExchange::scanFailureFailsCurrentTask()
{
    QFETCH(QString, knob);
    QFETCH(int, code);
    SimRig rig;
    rig.Sim.SetKnob(knob.toStdString(), 1);
    TaskProbe probe;
    StartProbedTask(*rig.Engine, probe);
    QCOMPARE(probe.Errors, (std::vector<std::pair<int, bool>>{{code, true}}));
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Engine->CurrentTask(), nullptr);
    const std::string expected = code == 2 ? "Не удается подключиться к устройству." : "Устройство не найдено.";
    QCOMPARE(rig.Host.Status(), expected);
    QVERIFY(rig.Sim.Transfers().empty());
}

void TestLinkExchange::disconnect()
{
    SimRig rig;
    // Not connected: nothing happens at all.
    QCOMPARE(rig.Engine->Disconnect(), 0);
    QVERIFY(rig.Host.Statuses.empty());
    QCOMPARE(rig.Sim.CloseCount(), 0);

    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Engine->Disconnect(), 0);
    QCOMPARE(rig.Host.Status(), std::string("Устройство отключено."));
    QVERIFY(!rig.Host.ReadTimerEnabled());
    QVERIFY(!rig.Engine->DeviceAnswered());

    // A failing close still forgets the handle.
    QCOMPARE(rig.Engine->Connect(), 0);
    rig.Sim.SetKnob("close_fails", 1);
    QCOMPARE(rig.Engine->Disconnect(), 3);
    QCOMPARE(rig.Host.Status(), std::string("Ошибка при отключении устройства."));
    QVERIFY(!rig.Engine->IsConnected());
    QCOMPARE(rig.Sim.CloseCount(), 2);
}

void TestLinkExchange::connectKeepsExistingQueue()
{
    SimRig rig;
    rig.Sim.SetKnob("device_absent", 1);
    TaskProbe probe;
    // Queued while no device is there: the send fails the first task but the
    // second stays queued and pending.
    rig.Engine->AddTask(0x30, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    rig.Engine->AddTask(0x10, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    rig.Sim.SetKnob("device_absent", 0);
    QCOMPARE(rig.Engine->Connect(), 0);
    QCOMPARE(rig.Engine->TaskList().size(), std::size_t{2});
    QCOMPARE(rig.Engine->TaskList()[0]->Command, std::uint8_t{0x30});
    QCOMPARE(rig.RequestsWith(Description).size(), std::size_t{0});
}

void TestLinkExchange::missingFunctionThrows()
{
    SimRig rig(ProgMode::Read, ZR7V_SIM_NOFUNC_LIBRARY);
    QVERIFY(rig.Engine->LibraryLoaded());
    try {
        rig.Host.RunFor(1000);
        QFAIL("no error raised");
    } catch (const TAppError& e) {
        QCOMPARE(std::string(e.what()), std::string("Function usb_find_devices not found in ") +
                                            ZR7V_SIM_NOFUNC_LIBRARY + ". Please, update drivers.");
    }
    QVERIFY(!rig.Engine->IsConnected());
}

// The first tick connects, empties what the device still holds, wakes it (+++
// between two pauses), pings, and runs the identification; the first request goes
// out twice (start and tick).
void TestLinkExchange::startUpSequence()
{
    SimRig rig;
    rig.Host.RunFor(999);
    QVERIFY(rig.Sim.Transfers().empty());
    rig.Host.RunFor(1);
    auto transfers = rig.Sim.Transfers();
    QCOMPARE(transfers.front().requestType, 0xC0);
    transfers.erase(transfers.begin(), std::find_if(transfers.begin(), transfers.end(),
                                                    [](const zr7vsim::Transfer& t) { return t.requestType == 0x40; }));
    QVERIFY(transfers.size() >= 4);
    QCOMPARE(transfers[0].requestType, 0x40);
    QCOMPARE(transfers[0].data, (Bytes{'+', '+', '+'}));
    QCOMPARE(transfers[1].data, (Bytes{0x53, 0x52, 0x51, 0x0C, 0x01, 0x00, 0x00, 0x03}));
    QCOMPARE(rig.Host.SleptMs, VirtualHost::Ms{200});
    const auto first = rig.Requests();
    QVERIFY(first.size() >= 2);
    QCOMPARE(first[0].command, Description);
    QCOMPARE(first[1].command, Description);

    QVERIFY(rig.WaitIdentified());
    QVERIFY(rig.Engine->DeviceAnswered());
    QVERIFY(rig.SawStatus("Подключение..."));
}

void TestLinkExchange::sendWithoutDeviceFailsTask()
{
    SimRig rig;
    rig.Sim.SetKnob("device_absent", 1);
    TaskProbe probe;
    StartProbedTask(*rig.Engine, probe);
    QCOMPARE(probe.Errors, (std::vector<std::pair<int, bool>>{{12, true}}));
    QCOMPARE(rig.Host.Status(), std::string("Устройство не найдено."));
    QVERIFY(rig.Sim.Transfers().empty());
}

// A ping reply while a task is current marks the device as answering and sends the
// task's request again, without counting as a mismatch.
void TestLinkExchange::pingReplyRepeatsRequest()
{
    SimRig rig;
    rig.Sim.SetKnob("silent", 1);
    TaskProbe probe;
    QCOMPARE(rig.Engine->Connect(), 0);
    rig.Engine->btnStopClick();
    StartProbedTask(*rig.Engine, probe, 0x30);
    rig.ClearLog();
    QVERIFY(!rig.Engine->DeviceAnswered());
    rig.Inject(DeviceFrame(0x00));
    QVERIFY(rig.Engine->DeviceAnswered());
    QCOMPARE(rig.RequestsWith(0x30).size(), std::size_t{1});
    QCOMPARE(rig.Engine->MismatchCount(), 0);
    QCOMPARE(probe.DataCalls, 0);
}

// The first mismatch only counts, the 2nd to 8th repeat the request, a matching
// reply starts afresh, and the 9th in a row ends the run with code 9.
void TestLinkExchange::mismatchedReplies()
{
    SimRig rig;
    rig.Sim.SetKnob("silent", 1);
    QCOMPARE(rig.Engine->Connect(), 0);
    rig.Engine->btnStopClick();
    TaskProbe probe;
    StartProbedTask(*rig.Engine, probe, 0x30);
    rig.Engine->AddTask(0x10, 0, 0, nullptr, [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); },
                        nullptr, nullptr, nullptr);
    // The probe's OnDone does not chain: start the second task by hand after it.
    for (int i = 1; i <= 8; ++i) {
        rig.ClearLog();
        rig.Inject(DeviceFrame(0x55));
        QCOMPARE(rig.Engine->MismatchCount(), i);
        QCOMPARE(rig.RequestsWith(0x30).size(), std::size_t(i >= 2 ? 1 : 0));
    }
    rig.Inject(DeviceFrame(0x30, Le32(100)));
    QCOMPARE(probe.Done, 1);
    QCOMPARE(rig.Engine->MismatchCount(), 0);
    rig.Engine->StartNextTask();
    QCOMPARE(rig.Engine->CurrentTask()->Command, std::uint8_t{0x10});

    for (int i = 1; i <= 8; ++i)
        rig.Inject(DeviceFrame(0x55));
    QCOMPARE(rig.Engine->TaskList().size(), std::size_t{2});
    rig.Inject(DeviceFrame(0x55));
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Host.Status(), std::string("Ошибка: входящие команды (85) не соответствуют посылаемым (16)."));
}

// With a pending task and a silent device the request goes out at every tick, and
// the sixth silent tick fails the task with code 14.
void TestLinkExchange::silenceTimesOut()
{
    SimRig rig;
    QVERIFY(rig.WaitIdentified());
    rig.Sim.SetKnob("silent", 1);
    rig.ClearLog();
    rig.Engine->btnApplyClick();  // identification first: 0x01 goes out
    const auto start = rig.Host.Now();
    QVERIFY(rig.Host.RunUntil([&] { return rig.Engine->TaskList().empty(); }, 20000));
    QCOMPARE(rig.Host.Now() - start, VirtualHost::Ms{6000});
    QCOMPARE(rig.RequestsWith(Description).size(), std::size_t{7});  // start and six ticks
    QCOMPARE(rig.Host.Status(), std::string("Истекло время ожидания. Устройство не отвечает."));
    QCOMPARE(rig.Host.Memo.back(), std::string("Ошибка: 14 [Time out.]"));
}

void TestLinkExchange::silenceWithoutTaskNeverTimesOut()
{
    SimRig rig;
    QVERIFY(rig.WaitIdentified());
    rig.Sim.SetKnob("silent", 1);
    rig.ClearLog();
    rig.Host.RunFor(10000);
    QCOMPARE(rig.Requests(true).size(), std::size_t{10});  // one ping a second
    QCOMPARE(rig.Requests().size(), std::size_t{0});
    QVERIFY(rig.Host.Memo.size() == 2);  // description and version only
    QVERIFY(rig.Engine->IsConnected());
}

void TestLinkExchange::readFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("givesUp");
    QTest::newRow("fifteen then a good read") << 15 << false;
    QTest::newRow("sixteen in a row") << 16 << true;
}

// Every failed read disconnects and repeats the request (reconnecting); a good read
// clears the count, and only the sixteenth failure in a row fails the task (code 8).
void TestLinkExchange::readFailures()
{
    QFETCH(int, failures);
    QFETCH(bool, givesUp);
    SimRig rig;
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    rig.Sim.SetKnob("fail_reads_count", failures);
    const int opens = rig.Sim.OpenCount();
    QVERIFY(rig.Host.RunUntil([&] { return rig.Sim.Knob("fail_reads_count") == 0; }, 10000));
    QVERIFY(rig.Host.RunUntil([&] { return rig.Engine->ReadFailCount() == 0 || rig.Engine->TaskList().empty(); },
                              1000));
    const std::string gaveUp = "Ошибка: 8 [Can't reconnect to device.]";
    const bool logged = std::find(rig.Host.MemoHistory.begin(), rig.Host.MemoHistory.end(), gaveUp) !=
                        rig.Host.MemoHistory.end();
    QCOMPARE(logged, givesUp);
    QCOMPARE(rig.Sim.OpenCount() - opens, givesUp ? failures - 1 : failures);  // reconnected each time
    QVERIFY(rig.Host.SleptMs >= 20 * failures);
    if (givesUp) {
        QCOMPARE(rig.Engine->ReadFailCount(), 16);
        QVERIFY(rig.Engine->TaskList().empty());
        QVERIFY(!rig.Engine->IsConnected());
    } else {
        QCOMPARE(rig.Engine->ReadFailCount(), 0);
        QVERIFY(rig.Engine->IsConnected());
    }
}

QTEST_GUILESS_MAIN(TestLinkExchange)
#include "tst_prog_link_exchange.moc"
