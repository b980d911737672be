// Engine behaviour that needs no device: error texts, progress rounding, the task
// kinds, the Windows-1251 text, the status line, and life without the library.
#include "Cp1251.h"
#include "ProgEngine.h"
#include "VirtualHost.h"

#include <QtTest>

// Each slot with a _data twin runs once per row that the twin adds, and QFETCH reads that row's
// values by column name.
class TestProgUnits : public QObject {
    Q_OBJECT
private slots:
    void errorCodeText_data();
    void errorCodeText();
    void progressRoundsHalfToEven_data();
    void progressRoundsHalfToEven();
    void taskKind_data();
    void taskKind();
    void cp1251_data();
    void cp1251();
    void statusGetsFullStop_data();
    void statusGetsFullStop();
    void defaultsAtCreation();
    void missingLibrary();
    void taskHandlerMayFreeItsTask();
};

void TestProgUnits::errorCodeText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Every code outside 2 to 14 is expected to give the same text, so the rows check both edges
    // of the known range (1 and 15) as well as 0 and a negative code.
    QTest::newRow("0") << 0 << "Unknown error!";
    QTest::newRow("1") << 1 << "Unknown error!";
    QTest::newRow("2") << 2 << "Can't set connection.";
    QTest::newRow("3") << 3 << "Device not fount.";
    QTest::newRow("4") << 4 << "Get EEPROM size error.";
    QTest::newRow("5") << 5 << "Get Table size error.";
    QTest::newRow("6") << 6 << "Get Prog size error.";
    QTest::newRow("7") << 7 << "Get device description error.";
    QTest::newRow("8") << 8 << "Can't reconnect to device.";
    QTest::newRow("9") << 9 << "Task fail (various reasons).";
    QTest::newRow("10") << 10 << "Read error.";
    QTest::newRow("11") << 11 << "Verify error (device return result <> 0).";
    QTest::newRow("12") << 12 << "Can't send package: no connection.";
    QTest::newRow("13") << 13 << "Signature of config is invalid.";
    QTest::newRow("14") << 14 << "Time out.";
    QTest::newRow("15") << 15 << "Unknown error!";
    QTest::newRow("negative") << -2 << "Unknown error!";
}

void TestProgUnits::errorCodeText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // ErrorCodeText returns a std::string, and fromStdString reads its bytes as UTF-8 before
    // comparing.
    QCOMPARE(QString::fromStdString(TProgEngine::ErrorCodeText(code)), text);
}

void TestProgUnits::progressRoundsHalfToEven_data()
{
    QTest::addColumn<uint>("done");
    QTest::addColumn<uint>("size");
    QTest::addColumn<int>("position");
    // The position is done/size as a percentage, rounded half to even: 1/8 is 12.5 and gives 12,
    // 3/8 is 37.5 and gives 38, 5/200 is 2.5 and gives 2.
    QTest::newRow("nothing yet") << 0u << 512u << 0;
    QTest::newRow("12.5 to 12") << 1u << 8u << 12;
    QTest::newRow("37.5 to 38") << 3u << 8u << 38;
    QTest::newRow("2.5 to 2") << 5u << 200u << 2;
    QTest::newRow("3.5 to 4") << 7u << 200u << 4;
    // 129/256 is 50.390625 percent, not a tie, so plain rounding gives 50.
    QTest::newRow("just over half rounds up") << 129u << 256u << 50;  // 50.39
    // A size of 0 must give 0, so ProgressPosition cannot simply divide by size.
    QTest::newRow("size 0") << 0u << 0u << 0;
    QTest::newRow("whole") << 300u << 300u << 100;
    // 512 of 300 would be about 170.7 percent, and the position is expected to be clamped at 100.
    QTest::newRow("past the range stays at 100") << 512u << 300u << 100;
}

void TestProgUnits::progressRoundsHalfToEven()
{
    QFETCH(uint, done);
    QFETCH(uint, size);
    QFETCH(int, position);
    QCOMPARE(TProgEngine::ProgressPosition(done, size), position);
}

void TestProgUnits::taskKind_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("kind");
    // Each command is an area plus an operation in the low nibble: 1 is write, 2 verify, 3 read,
    // and 0 or 4 is plain, so 0x23 is a read in area 0x20.
    for (int area : {0x10, 0x20, 0x30}) {
        QTest::addRow("0x%x size", area) << area << int(TaskKind::Plain);
        QTest::addRow("0x%x write", area + 1) << area + 1 << int(TaskKind::Write);
        QTest::addRow("0x%x verify", area + 2) << area + 2 << int(TaskKind::Verify);
        QTest::addRow("0x%x read", area + 3) << area + 3 << int(TaskKind::Read);
        QTest::addRow("0x%x unknown operation", area + 4) << area + 4 << int(TaskKind::Plain);
    }
    QTest::newRow("ping") << 0x00 << int(TaskKind::Plain);
    QTest::newRow("description") << 0x01 << int(TaskKind::Plain);
    // A read nibble in an area other than 0x10, 0x20 or 0x30 is still plain, so the kind depends
    // on the area as well as the operation.
    QTest::newRow("area 4 read") << 0x43 << int(TaskKind::Plain);
    QTest::newRow("area 0 read") << 0x03 << int(TaskKind::Plain);
}

void TestProgUnits::taskKind()
{
    QFETCH(int, command);
    QFETCH(int, kind);
    // The command is narrowed to one byte, the type TaskKindOf takes, and both kinds are compared
    // as int.
    QCOMPARE(int(TaskKindOf(static_cast<std::uint8_t>(command))), kind);
}

using Bytes = std::vector<std::uint8_t>;

void TestProgUnits::cp1251_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("ZR7V, 16") << "ZR7V, 16";
    QTest::newRow("cyrillic") << QByteArray("\xE2\xFB\xF5\xEE\xE4\xEE\xE2 \xC0\xDF\xE0\xFF") << "выходов АЯая";
    QTest::newRow("yo and sign") << QByteArray("\xA8\xB8\xB9") << "Ёё№";
    QTest::newRow("quotes and euro") << QByteArray("\x93\x94\x88\x96") << "“”€–";
    // The row expects a byte with no character behind it to become U+FFFD rather than be dropped.
    QTest::newRow("undefined byte") << QByteArray("a\x98z") << "a\uFFFDz";
    // The explicit length keeps the embedded zero in the array, and the conversion is expected to
    // stop there, so "cd" never appears.
    QTest::newRow("ends at zero") << QByteArray("ab\0cd", 5) << "ab";
}

void TestProgUnits::cp1251()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // QByteArray holds char, so its data is reinterpreted as unsigned bytes, and its signed size
    // is cast to size_t for the call.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    QCOMPARE(QString::fromStdString(Cp1251ToUtf8(data, static_cast<std::size_t>(bytes.size()))), text);
    // The count bounds the text even without a zero byte.
    QCOMPARE(QString::fromStdString(Cp1251ToUtf8(data, 1)), text.left(1));
}

void TestProgUnits::statusGetsFullStop_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ellipsis kept") << "Чтение данных..." << "Чтение данных...";
    QTest::newRow("stop added") << "Операция прервана" << "Операция прервана.";
    // The rows show a full stop added unless the text already ends in an ellipsis; a closing
    // exclamation mark still gets one, and empty text stays empty.
    QTest::newRow("exclamation gets one") << "Неизвестная ошибка!" << "Неизвестная ошибка!.";
    QTest::newRow("empty clears") << "" << "";
}

void TestProgUnits::statusGetsFullStop()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    VirtualHost host;
    // A library file that cannot load keeps the engine off any device, so only the status path
    // runs.
    TProgEngine engine(host, ProgMode::Read, "no-such-libusb.so");
    engine.SetStatus(text.toStdString());
    // The host's shown status and the engine's own copy must both hold the adjusted text.
    QCOMPARE(QString::fromStdString(host.Status()), shown);
    QCOMPARE(QString::fromStdString(engine.StatusText()), shown);
}

void TestProgUnits::defaultsAtCreation()
{
    VirtualHost host;
    TProgEngine engine(host, ProgMode::Write, "no-such-libusb.so");
    QCOMPARE(engine.Mode(), ProgMode::Write);
    // At creation the output stream already has 7936 bytes, while the input stream is empty.
    QCOMPARE(engine.OutputStream().Size(), std::size_t{7936});
    QCOMPARE(engine.InputStream().Size(), std::size_t{0});
    QCOMPARE(engine.TableSize(), 8192u);
    QCOMPARE(engine.ProgSize(), 131072u);
    QCOMPARE(engine.EepromSize(), 2048u);
    // -1 marks that no configuration length is known yet.
    QCOMPARE(engine.ConfigLength(), -1);
    QVERIFY(std::all_of(engine.VersionTable().begin(), engine.VersionTable().end(),
                        [](std::uint8_t b) { return b == 0; }));
    QVERIFY(!engine.IsConnected());
    QCOMPARE(TProgEngine::DefaultLibUsbFile(), std::string("libusb-0.1.so.4"));
}

// Without the library: an error box naming the file when shown, every Connect ends
// with 1 (the wrappers' 6 is not negative), and the first Timer1 tick closes the
// dialog with Cancel and does nothing else.
void TestProgUnits::missingLibrary()
{
    VirtualHost host;
    TProgEngine engine(host, ProgMode::Read, "no-such-libusb.so");
    host.Attach(engine);
    QVERIFY(!engine.LibraryLoaded());
    engine.FormShow();
    QCOMPARE(host.ErrorBoxes, std::vector<std::string>{
        "Библиотека no-such-libusb.so не найдена. Необходима установка двайвера устройства."});

    // Connect still shows the connecting status and returns 1, but the read timer is never
    // started.
    QCOMPARE(engine.Connect(), 1);
    QCOMPARE(host.Status(), std::string("Подключение..."));
    QVERIFY(!engine.IsConnected());
    QVERIFY(!host.ReadTimerEnabled());

    // The count is taken before the clock runs, so comparing it afterwards proves the tick added
    // no status.
    const auto statuses = host.Statuses.size();
    // This advances the host's clock by 1000 ms, enough for the first Timer1 tick.
    host.RunFor(1000);
    QCOMPARE(host.ModalResult, 2);
    QCOMPARE(host.Statuses.size(), statuses);  // no connection attempt
    // Disconnect with nothing connected returns 0.
    QCOMPARE(engine.Disconnect(), 0);
}

// A handler may end the run from inside, freeing every task, the caller included.
void TestProgUnits::taskHandlerMayFreeItsTask()
{
    VirtualHost host;
    TProgEngine engine(host, ProgMode::Read, "no-such-libusb.so");
    int errors = 0;
    // The seventh argument is the error handler; it counts its call and then empties the queue,
    // which frees this very task while Fail is still running on it.
    TProgTask* task = engine.AddTask(0x23, 0, 16, nullptr, nullptr, nullptr,
        [&](TProgTask&, int, bool) { ++errors; engine.ResetQueue(); }, nullptr);
    // A second queued task makes ResetQueue free more than the task that called it.
    engine.AddTask(0x22, 0, 16, nullptr, nullptr, nullptr, nullptr, nullptr);
    task->Fail(10, true);  // runs under ASan: the task is gone when Fail returns
    QCOMPARE(errors, 1);
    QVERIFY(engine.TaskList().empty());
    QCOMPARE(engine.CurrentTask(), nullptr);
    // After the reset the host is back in its idle state: Apply enabled, Stop disabled.
    QVERIFY(host.ApplyEnabled);
    QVERIFY(!host.StopEnabled);
}

// QTEST_GUILESS_MAIN builds main on a QCoreApplication, and the moc include supplies the Q_OBJECT
// code for this class, which is declared in this .cpp.
QTEST_GUILESS_MAIN(TestProgUnits)
#include "tst_prog_units.moc"
