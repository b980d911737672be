// Replies that do not answer the current request: a device repeating itself, the
// late answers to the engine's own repeated requests, and what a device still holds
// from an earlier run. None of them may spoil a run, while a device that answers the
// current request with the wrong command is still caught.
#include "NffBuilder.h"
#include "SimRig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fstream>

namespace {

constexpr const char* MismatchError = "Ошибка: 9 [Task fail (various reasons).]";

Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 5 + i / 256);
    return out;
}

// A stored configuration image of `size` bytes: the signature, its length, filler.
Bytes Image(std::size_t size)
{
    Bytes out = Pattern(size, 1);
    const Bytes head = Cat({Bytes{'Z', 'R', '7', 'V'}, Le16(static_cast<unsigned>(size))});
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

bool Logged(const VirtualHost& host, const std::string& line)
{
    return std::find(host.MemoHistory.begin(), host.MemoHistory.end(), line) != host.MemoHistory.end();
}

// A plain task whose completion starts the next one, as every queue chains them.
void AddPlainTask(TProgEngine& engine, std::uint8_t command)
{
    engine.AddTask(command, 0, 0, nullptr, [&engine](TProgTask& t) { engine.SendTaskStep(&t); },
                   [&engine](TProgTask&) { engine.StartNextTask(); }, nullptr, nullptr);
}

enum class Operation { Read, Write, Reflash };

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestStaleReplies : public QObject {
    Q_OBJECT
private slots:
    void deviceRepeatingEveryReply_data();
    void deviceRepeatingEveryReply();
    void backlogAfterReconnectFailure();
    void backlogHeldWhenOpened();
    void answersToRepeatedRequests();
    void wrongCommandStillEndsRun_data();
    void wrongCommandStillEndsRun();
    void aliveFrameInPlaceOfAnAnswer_data();
    void aliveFrameInPlaceOfAnAnswer();
    void deviceAnsweringOnlyAliveTimesOut_data();
    void deviceAnsweringOnlyAliveTimesOut();
    void readRepliesAtAnotherAddressEndAsWrongAnswers_data();
    void readRepliesAtAnotherAddressEndAsWrongAnswers();
};

void TestStaleReplies::deviceRepeatingEveryReply_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("read") << Operation::Read;
    QTest::newRow("write") << Operation::Write;
    QTest::newRow("reflash") << Operation::Reflash;
}

// Every reply arrives twice, so each chunk's second answer comes while the next
// chunk is asked for: it must neither land there nor fail the run.
void TestStaleReplies::deviceRepeatingEveryReply()
{
    QFETCH(Operation, operation);
    QTemporaryDir dir;
    const std::uint8_t mode = operation == Operation::Read    ? ProgMode::Read
                              : operation == Operation::Write ? ProgMode::Write
                                                              : ProgMode::Reflash;
    SimRig rig(mode);
    rig.Sim.SetKnob(zr7vsim::knob::DuplicateReplies, 1);
    const Bytes image = Image(700);
    const Bytes code = Pattern(700, 9);
    if (operation == Operation::Read) {
        Bytes eeprom(2048, 0xFF);
        std::copy(image.begin(), image.end(), eeprom.begin());
        rig.Sim.SetMemory(zr7vsim::Area::Eeprom, eeprom);
    } else if (operation == Operation::Write) {
        rig.Engine->InputStream().Write(image.data(), image.size());
    } else {
        const std::string path = dir.filePath("fw.nff").toStdString();
        const Bytes file = nfftest::NffBuilder().AddBlock(1, 0x400, code).Build();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        rig.Host.ChooserAnswers.push_back(path);
    }
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.ErrorBoxes.size(), std::size_t{0});
    if (operation == Operation::Read) {
        QCOMPARE(rig.Engine->OutputStream().Vector(), image);
    } else if (operation == Operation::Write) {
        const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
        QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 700), image);
    } else {
        const Bytes program = rig.Sim.Memory(zr7vsim::Area::Program);
        QCOMPARE(Bytes(program.begin() + 0x400, program.begin() + 0x400 + 700), code);
    }
}

// A run that ends on failed reads has re-sent its request each time, and the
// device answered every one. The identification that follows by itself must not
// meet those answers, and the next run must go through.
void TestStaleReplies::backlogAfterReconnectFailure()
{
    SimRig rig(ProgMode::Write);
    const Bytes image = Image(2048);
    rig.Engine->InputStream().Write(image.data(), image.size());
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    QVERIFY(rig.Host.RunUntil([&] { return !rig.RequestsWith(0x21).empty(); }, 10000));
    rig.Sim.SetKnob(zr7vsim::knob::FailReadsCount, 16);
    QVERIFY(rig.Host.RunUntil([&] { return rig.Engine->TaskList().empty(); }, 10000));
    QVERIFY(Logged(rig.Host, "Ошибка: 8 [Can't reconnect to device.]"));
    QVERIFY(rig.RequestsWith(0x21).size() > 10);

    rig.Host.Statuses.clear();
    QVERIFY(rig.WaitIdentified());
    rig.Host.RunFor(3000);
    QVERIFY(!Logged(rig.Host, MismatchError));
    QCOMPARE(rig.Host.Status(), std::string(SimRig::Identified));

    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Данные записаны."});
    QCOMPARE(rig.Sim.Memory(zr7vsim::Area::Eeprom), image);
}

// An earlier session left a dozen acknowledgements unread in the device; the next
// dialog opens it and identifies it without meeting them.
void TestStaleReplies::backlogHeldWhenOpened()
{
    SimRig rig(ProgMode::Write);
    {
        VirtualHost earlierHost;
        TProgEngine earlier(earlierHost, ProgMode::Write, ZR7V_SIM_LIBRARY);
        QCOMPARE(earlier.Connect(), 0);
        const Bytes request = Cat({Le32(0x40), Le16(16), Bytes(16, 0x42)});
        for (int i = 0; i < 12; ++i)
            earlier.SendPacket(0x21, request.data(), request.size());
        earlier.FormDestroy();
    }
    rig.ClearLog();
    QVERIFY(rig.WaitIdentified());
    rig.Host.RunFor(3000);
    QVERIFY(!Logged(rig.Host, MismatchError));
    QCOMPARE(rig.Host.Status(), std::string(SimRig::Identified));
    // Emptied before the first request: the wake bytes and the ping still open the talk.
    const auto transfers = rig.Sim.Transfers();
    const auto firstWrite = std::find_if(transfers.begin(), transfers.end(),
                                         [](const zr7vsim::Transfer& t) { return t.requestType == 0x40; });
    QVERIFY(firstWrite != transfers.end());
    QCOMPARE(firstWrite->data, (Bytes{'+', '+', '+'}));
    QVERIFY(std::any_of(transfers.begin(), firstWrite,
                        [](const zr7vsim::Transfer& t) { return t.requestType == 0xC0 && t.result > 0; }));
}

// The request of a task went out four times before its answer came. The three late
// answers that follow are known for what they are: no mismatch, no repeat of the next
// task's request, and no respite for its time-out. One answer more than was asked
// for, and commands never sent, still count.
void TestStaleReplies::answersToRepeatedRequests()
{
    SimRig rig;
    rig.Sim.SetKnob(zr7vsim::knob::Silent, 1);
    QCOMPARE(rig.Engine->Connect(), 0);
    rig.Engine->btnStopClick();
    AddPlainTask(*rig.Engine, 0x30);
    AddPlainTask(*rig.Engine, 0x10);
    rig.Engine->StartNextTask();
    rig.Host.RunFor(3500);
    QCOMPARE(rig.RequestsWith(0x30).size(), std::size_t{4});
    rig.Inject(DeviceFrame(0x30, Le32(100)));
    QCOMPARE(rig.Engine->CurrentTask()->Command, std::uint8_t{0x10});
    rig.Host.RunFor(2500);
    const int silence = rig.Engine->SilenceTotal();
    QCOMPARE(silence, 2000);
    rig.ClearLog();

    for (int i = 0; i < 3; ++i)
        rig.Inject(DeviceFrame(0x30, Le32(100)));
    QCOMPARE(rig.Engine->MismatchCount(), 0);
    QCOMPARE(rig.Engine->SilenceTotal(), silence);
    QVERIFY(rig.Requests().empty());

    rig.Inject(DeviceFrame(0x30, Le32(100)));
    QCOMPARE(rig.Engine->MismatchCount(), 1);
    for (int i = 2; i <= 8; ++i)
        rig.Inject(DeviceFrame(0x55));
    QCOMPARE(rig.Engine->MismatchCount(), 8);
    rig.Inject(DeviceFrame(0x55));
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Host.Status(), std::string("Ошибка: входящие команды (85) не соответствуют посылаемым (16)."));
}

void TestStaleReplies::wrongCommandStillEndsRun_data()
{
    QTest::addColumn<int>("replyCommand");
    QTest::newRow("a command never sent") << 0x22;
    QTest::newRow("the command of the first identification task") << 0x01;
}

// A device that answers every request with one command: once the answers owed for
// that command are used up, the mismatch rule ends the run.
void TestStaleReplies::wrongCommandStillEndsRun()
{
    QFETCH(int, replyCommand);
    SimRig rig;
    rig.Sim.SetKnob(zr7vsim::knob::ReplyCommand, replyCommand + 1);
    const std::string prefix = "Ошибка: входящие команды (" + std::to_string(replyCommand) + ")";
    QVERIFY(rig.Host.RunUntil([&] { return rig.Host.Status().rfind(prefix, 0) == 0; }, 30000));
    QVERIFY(Logged(rig.Host, MismatchError));
    QVERIFY(rig.Engine->TaskList().empty());
}

void TestStaleReplies::aliveFrameInPlaceOfAnAnswer_data()
{
    QTest::addColumn<bool>("pingSent");
    QTest::newRow("the answer to a ping: the request goes out again at once") << true;
    QTest::newRow("unasked for: the request waits for the poll") << false;
}

// An alive frame while a task waits. Answering a ping of ours, it is a reply like
// any other. Unasked for, it stands where the task's answer should be: the request
// is repeated with the next poll, not at once, and the silence goes on counting.
void TestStaleReplies::aliveFrameInPlaceOfAnAnswer()
{
    QFETCH(bool, pingSent);
    SimRig rig;
    QVERIFY(rig.WaitIdentified());
    rig.Sim.SetKnob(zr7vsim::knob::IgnoreCommand, 0x30 + 1);
    AddPlainTask(*rig.Engine, 0x30);
    rig.Engine->StartNextTask();
    rig.Host.RunFor(2500);
    const int silence = rig.Engine->SilenceTotal();
    QVERIFY(silence >= 2000);
    if (pingSent)
        rig.Engine->SendCommand(0x00);
    rig.ClearLog();
    rig.Inject(DeviceFrame(0x00));
    QCOMPARE(rig.RequestsWith(0x30).size(), std::size_t(pingSent ? 1 : 0));
    QCOMPARE(rig.Engine->SilenceTotal(), pingSent ? 0 : silence);
    if (pingSent)
        return;
    rig.Host.RunFor(VirtualHost::ReadTimerInterval);
    QCOMPARE(rig.RequestsWith(0x30).size(), std::size_t{1});
    QCOMPARE(rig.Engine->SilenceTotal(), silence);
}

void TestStaleReplies::deviceAnsweringOnlyAliveTimesOut_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("identification") << Operation::Read;
    QTest::newRow("write") << Operation::Write;
}

// A device that answers every request with the alive frame: the run ends on the
// response time-out, having sent about one request per poll, and nothing more is
// asked of the device afterwards.
void TestStaleReplies::deviceAnsweringOnlyAliveTimesOut()
{
    QFETCH(Operation, operation);
    SimRig rig(operation == Operation::Write ? ProgMode::Write : ProgMode::Read);
    long requests = 0;
    rig.Engine->SetTransferObserver([&](int type, const std::uint8_t* bytes, int size, int) {
        if (type == 0x40 && size > 6 && bytes[6] != 0x00)
            ++requests;
    });
    if (operation == Operation::Write) {
        const Bytes image = Image(600);
        rig.Engine->InputStream().Write(image.data(), image.size());
        QVERIFY(rig.WaitIdentified());
        rig.Sim.SetKnob(zr7vsim::knob::ReplyCommand, 0x00 + 1);
        rig.Engine->btnApplyClick();
    } else {
        rig.Sim.SetKnob(zr7vsim::knob::ReplyCommand, 0x00 + 1);
    }
    const long before = requests;
    const VirtualHost::Ms start = rig.Host.Now();
    constexpr long Runaway = 5000;
    QVERIFY(rig.Host.RunUntil([&] { return Logged(rig.Host, "Ошибка: 14 [Time out.]") || requests > Runaway; },
                              30000));
    QVERIFY2(requests - before < 200, qPrintable(QString::number(requests - before)));
    QVERIFY(rig.Host.Now() - start <= 8000);
    QCOMPARE(rig.Host.Status(), std::string("Истекло время ожидания. Устройство не отвечает."));
    QVERIFY(rig.Engine->TaskList().empty());
    const long atEnd = requests;
    rig.Host.RunFor(10000);
    QCOMPARE(requests, atEnd);
}

void TestStaleReplies::readRepliesAtAnotherAddressEndAsWrongAnswers_data()
{
    QTest::addColumn<qlonglong>("offset");
    QTest::newRow("one byte on") << 1ll;
    QTest::newRow("one chunk on") << 256ll;
    QTest::newRow("one byte back") << -1ll;
}

// A device that answers every read at another address than asked: nothing else is
// owed, so its replies are wrong answers, not late ones. The run ends with code 9
// and the wrong-answer text well before the time-out would have ended it.
void TestStaleReplies::readRepliesAtAnotherAddressEndAsWrongAnswers()
{
    QFETCH(qlonglong, offset);
    SimRig rig;
    Bytes eeprom(2048, 0xFF);
    const Bytes image = Image(700);
    std::copy(image.begin(), image.end(), eeprom.begin());
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, eeprom);
    QVERIFY(rig.WaitIdentified());
    rig.Sim.SetKnob(zr7vsim::knob::ReadReplyAddressOffset, offset);
    rig.Engine->btnApplyClick();
    const VirtualHost::Ms start = rig.Host.Now();
    QVERIFY(rig.WaitIdle(20000));
    QVERIFY(rig.Host.Now() - start < 5000);
    QVERIFY(Logged(rig.Host, MismatchError));
    QVERIFY(!Logged(rig.Host, "Ошибка: 14 [Time out.]"));
    QCOMPARE(rig.Host.Status(), std::string("Ошибка: приходит длина 0, или адрес не равен исходящему."));
    QCOMPARE(rig.Host.ModalResult, 0);
}

QTEST_GUILESS_MAIN(TestStaleReplies)
#include "tst_prog_stale_replies.moc"
