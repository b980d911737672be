// Identification against the simulated ZR7V: description, sizes, version table and
// the version gate.
#include "SimRig.h"

#include <QtTest>

namespace {
const std::string Outdated = "Версия прошивки устарела и несовместима с конфигуратором.\r\n"
                             "Необходимо обновить прошивку до версии 1";
const std::string TooNew = "Версия конфигуратора устарела и несовместима с текщей прошивкой устройства.\r\n"
                           "Необходимо обновить конфигуратор.";
}

class TestIdentification : public QObject {
    Q_OBJECT
private slots:
    void endToEnd();
    void versionGate_data();
    void versionGate();
    void tableSizeBoundsNextRun();
    void zeroSizeKeepsValue_data();
    void zeroSizeKeepsValue();
    void loggingKeepsMemo_data();
    void loggingKeepsMemo();
    void descriptionCountBoundedByFrame();
};

// Two identification requests are checked by name: minor 7 and major 1 show in the memo as "1.7",
// and the major reads back at byte 6 of the version table. An EEPROM size of 4096 replaces the
// 2048 that zeroSizeKeepsValue shows as the earlier value.
void TestIdentification::endToEnd()
{
    SimRig rig;
    rig.Sim.SetVersionTable("zr71", 7, 1);
    rig.Sim.SetKnob("eeprom_size", 4096);
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Host.Memo, (std::vector<std::string>{"Устройство: ZR7V, 16 выходов", "Версия: 1.7"}));
    QCOMPARE(rig.Engine->EepromSize(), 4096u);
    QCOMPARE(rig.Engine->TableSize(), 8192u);
    QCOMPARE(rig.Engine->ProgSize(), 131072u);
    QCOMPARE(rig.Engine->VersionTable()[6], std::uint8_t{1});
    QCOMPARE(rig.Engine->CurrentTask(), nullptr);
    QVERIFY(rig.Host.ErrorBoxes.empty());
    // Requests in queue order; the version table in one chunk of 256.
    std::vector<std::uint8_t> order;
    // A request can go out more than once, at the start and again on a tick. Only runs of the same
    // command are collapsed, so 0x01, 0x01, 0x30 becomes 0x01, 0x30, and the list keeps the queue
    // order.
    for (const auto& r : rig.Requests())
        if (order.empty() || order.back() != r.command)
            order.push_back(r.command);
    QCOMPARE(order, (std::vector<std::uint8_t>{0x01, 0x30, 0x10, 0x20, 0x33}));
    // The third field is the length. The version table is read once, from 0, for 256 bytes.
    QCOMPARE(rig.RequestsWith(0x33).front(), (Request{0x33, 0, 256}));
    QCOMPARE(rig.Host.Statuses.front(), std::string("Подключение..."));
    QVERIFY(rig.SawStatus("Инициализация обмена данными..."));
}

void TestIdentification::versionGate_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withOperation");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<QString>("status");
    // Without a queued operation the final status stays the identification one, even on a misfit.
    // Only a queued operation gets the abort status.
    const QString ok = QString::fromStdString(SimRig::Identified);
    const QString stopped = "Операция прервана.";
    // Each case runs twice: once with identification only, and once with a read queued by Apply
    // behind it.
    for (bool op : {false, true}) {
        const char* tag = op ? "read queued" : "no operation";
        QTest::addRow("major 1, %s", tag) << QByteArray("zr71") << 1 << int(ProgMode::Read) << op << ""
                                           << (op ? "Конфигурация прочитана с устройства." : ok);
        QTest::addRow("major 0, %s", tag) << QByteArray("zr71") << 0 << int(ProgMode::Read) << op
                                           << QString::fromStdString(Outdated) << (op ? stopped : ok);
        QTest::addRow("major 2, %s", tag) << QByteArray("zr71") << 2 << int(ProgMode::Read) << op
                                           << QString::fromStdString(TooNew) << (op ? stopped : ok);
        // A signature other than "zr71" is rejected like a version misfit. With no operation
        // queued, the status becomes the signature error rather than the identification status.
        QTest::addRow("bad signature, %s", tag)
            << QByteArray("ab\xC6q") << 1 << int(ProgMode::Read) << op
            << "Неверная сигнатура таблицы версии: abЖq. Необходимо перепрошить устройство!"
            << (op ? stopped : "Неверная сигнатура таблицы версии.");
    }
    // Write mode is checked only on the refused path, with major 0.
    QTest::newRow("major 0, write queued") << QByteArray("zr71") << 0 << int(ProgMode::Write) << true
                                           << QString::fromStdString(Outdated) << stopped;
}

// A misfit is always put in the memo; it refuses a configuration operation with
// the abort status and an error box, and nothing of the operation is sent.
void TestIdentification::versionGate()
{
    QFETCH(QByteArray, signature);
    QFETCH(int, major);
    QFETCH(int, mode);
    QFETCH(bool, withOperation);
    QFETCH(QString, message);
    QFETCH(QString, status);
    SimRig rig(static_cast<std::uint8_t>(mode));
    rig.Sim.SetVersionTable(signature.toStdString(), 3, major);
    rig.Engine->InputStream().SetSize(100);
    // Only the connection is awaited. Apply is therefore clicked while identification is still
    // queued, and the operation waits behind it.
    QVERIFY(rig.Host.RunUntil([&] { return rig.Engine->IsConnected(); }, 2000));
    if (withOperation)
        rig.Engine->btnApplyClick();
    // A refused operation can leave the host at a modal result of 1 rather than idle.
    QVERIFY(rig.WaitIdle() || rig.Host.ModalResult == 1);
    QCOMPARE(QString::fromStdString(rig.Host.Status()), status);
    // An operation counts as refused only when one was queued and a misfit message is expected.
    const bool refused = withOperation && !message.isEmpty();
    QCOMPARE(rig.Host.ErrorBoxes.size(), std::size_t(refused ? 1 : 0));
    if (refused)
        QCOMPARE(QString::fromStdString(rig.Host.ErrorBoxes[0]), message);
    if (!message.isEmpty())
        QCOMPARE(QString::fromStdString(rig.Host.Memo.back()), message);
    // Neither of the operation's commands may reach the device once it is refused. An accepted
    // operation must send one of them.
    const bool operationSent = !rig.RequestsWith(0x23).empty() || !rig.RequestsWith(0x21).empty();
    QCOMPARE(operationSent, withOperation && !refused);
}

// The first version table request is queued at 256 bytes, before the size of 100 is known. The
// next run is bounded by the 100 learned here.
void TestIdentification::tableSizeBoundsNextRun()
{
    SimRig rig;
    rig.Sim.SetKnob("table_size", 100);
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Engine->TableSize(), 100u);
    QCOMPARE(rig.RequestsWith(0x33).back(), (Request{0x33, 0, 256}));  // fixed when queued
    rig.ClearLog();
    // Queuing alone does not send anything. StartNextTask begins the queued run.
    rig.Engine->QueueIdentification();
    rig.Engine->StartNextTask();
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.RequestsWith(0x33).back(), (Request{0x33, 0, 100}));
}

void TestIdentification::zeroSizeKeepsValue_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("line");
    // Each zeroed size logs its own code: table 5, program 6, EEPROM 4.
    QTest::newRow("table") << "table_size" << "Ошибка: 5 [Get Table size error.]";
    QTest::newRow("program") << "prog_size" << "Ошибка: 6 [Get Prog size error.]";
    QTest::newRow("eeprom") << "eeprom_size" << "Ошибка: 4 [Get EEPROM size error.]";
}

// A size of 0 keeps the earlier value and logs its code; the failure does not stop
// the run, which goes on with the next task to the end.
void TestIdentification::zeroSizeKeepsValue()
{
    QFETCH(QString, knob);
    QFETCH(QString, line);
    SimRig rig;
    rig.Sim.SetKnob(knob.toStdString(), 0);
    QVERIFY(rig.WaitIdentified());
    // All three sizes read the defaults, including the one that was zeroed. A zero never
    // overwrites a value.
    QCOMPARE(rig.Engine->TableSize(), 8192u);
    QCOMPARE(rig.Engine->ProgSize(), 131072u);
    QCOMPARE(rig.Engine->EepromSize(), 2048u);
    QCOMPARE(rig.Host.Memo, (std::vector<std::string>{"Устройство: ZR7V, 16 выходов", line.toStdString(),
                                                       "Версия: 1.0"}));
    // The read error status is shown even though the run goes on to the version line.
    QVERIFY(rig.SawStatus("Ошибка чтения данных! Попробуйте повторить операцию."));
}

void TestIdentification::loggingKeepsMemo_data()
{
    QTest::addColumn<bool>("logging");
    QTest::newRow("off: each run starts afresh") << false;
    QTest::newRow("on: runs accumulate") << true;
}

void TestIdentification::loggingKeepsMemo()
{
    QFETCH(bool, logging);
    SimRig rig;
    // Each run adds two memo lines. With logging on they accumulate to 4 after two runs; with
    // logging off the memo is cleared back to 2.
    rig.Engine->chkLogClick(logging);
    QVERIFY(rig.WaitIdentified());
    rig.Engine->QueueIdentification();
    rig.Engine->StartNextTask();
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Host.Memo.size(), std::size_t(logging ? 4 : 2));
    QCOMPARE(rig.Host.Memo.back(), std::string("Версия: 1.0"));
}

// A count byte that runs past the reply is held to the bytes the frame carries.
void TestIdentification::descriptionCountBoundedByFrame()
{
    SimRig rig;
    QVERIFY(rig.WaitIdentified());
    // Silencing the device after the first run lets only the injected frames answer the second
    // run.
    rig.Sim.SetKnob("silent", 1);
    rig.Engine->QueueIdentification();
    rig.Engine->StartNextTask();
    // The count byte says 200, but the frame carries only three bytes, so the description is built
    // from those three.
    rig.Inject(DeviceFrame(0x01, Bytes{200, 'Z', 'R', 0xC0}));
    QCOMPARE(rig.Host.Memo.back(), std::string("Устройство: ZRА"));
    // The run moved on to the next request rather than stopping.
    QCOMPARE(rig.Engine->CurrentTask()->Command, std::uint8_t{0x30});

    // An empty reply fails the task (code 7) without stopping the run.
    rig.Engine->QueueIdentification();
    rig.Engine->StartNextTask();
    // The frame carries only the command, with no count byte.
    rig.Inject(DeviceFrame(0x01));
    QCOMPARE(rig.Host.Memo.back(), std::string("Ошибка: 7 [Get device description error.]"));
    QCOMPARE(rig.Engine->CurrentTask()->Command, std::uint8_t{0x30});
}

// The tests run under a console application, with no GUI.
QTEST_GUILESS_MAIN(TestIdentification)
#include "tst_prog_identification.moc"
