// zr7v-cli on a production line: several units (list, --device, --all, --repeat,
// the lock), blank units, verify, input files read once for every unit, and the
// per-unit records. In-process against the simulated ZR7Vs on a virtual clock.
#include <QtTest>

#include "CliCommands.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "NffBuilder.h"
#include "SimControl.h"
#include "UConfTypes.h"
#include "UnitLock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sstream>

using Bytes = std::vector<std::uint8_t>;
using zr7vsim::Area;

namespace {

struct CliRun {
    int exit = -1;
    QString out;
    QString err;
    QJsonObject Json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

void WriteBytes(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

QString Sha256Of(const Bytes& bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

Bytes Block(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// Two firmware blocks in program memory: 600 bytes at 0x100, 300 at 0x1000.
constexpr std::uint32_t FirstBlock = 0x100;
constexpr std::uint32_t SecondBlock = 0x1000;

} // namespace

class TestCliBatch : public QObject {
    Q_OBJECT

    zr7vsim::SimHandle Sim;
    QTemporaryDir Dir;
    std::function<void(TVirtualClock&, const std::ostringstream&)> Script;
    std::function<void(TVirtualClock&)> UnitScript;  // on the clocks of units run in parallel

    QString Path(const QString& name) const { return Dir.filePath(name); }

    CliRun Run(const QStringList& args)
    {
        std::ostringstream out;
        std::ostringstream err;
        TVirtualClock clock;
        if (Script)
            clock.OnAdvance = [&](ICliClock::Micros) { Script(clock, out); };
        if (UnitScript)
            clock.OnUnitAdvance = [&](TVirtualClock& unitClock) { UnitScript(unitClock); };
        TCliContext context{out, err, clock, ZR7V_SIM_LIBRARY, false};
        std::vector<std::string> expanded;
        for (QString a : args) {
            if (a.startsWith('{') && a.endsWith('}'))
                a = Path(a.mid(1, a.size() - 2));
            expanded.push_back(a.toStdString());
        }
        ClearInterrupt();
        CliRun run;
        run.exit = RunCli(expanded, context);
        run.out = QString::fromStdString(out.str());
        run.err = QString::fromStdString(err.str());
        return run;
    }

    // Puts the firmware file's blocks into the unit's program memory.
    void Preload(const Bytes& first, const Bytes& second)
    {
        Bytes program = Sim.Memory(Area::Program);
        std::copy(first.begin(), first.end(), program.begin() + FirstBlock);
        std::copy(second.begin(), second.end(), program.begin() + SecondBlock);
        Sim.SetMemory(Area::Program, program);
    }

    // Write requests (0x11, 0x21, 0x31) among the frames the unit received.
    int WritesSeen() const
    {
        constexpr std::size_t CommandOffset = 6;
        int writes = 0;
        for (const Bytes& frame : Sim.FramesReceived())
            if (frame.size() > CommandOffset && (frame[CommandOffset] == 0x11 || frame[CommandOffset] == 0x21 ||
                                                 frame[CommandOffset] == 0x31))
                ++writes;
        return writes;
    }

    // Plugs units until `count` are attached; their ids in bus order.
    std::vector<int> Units(int count)
    {
        while (static_cast<int>(Sim.PluggedUnits().size()) < count)
            Sim.PlugUnit();
        return Sim.PluggedUnits();
    }

    // The unit lines a run has shown so far.
    static std::ptrdiff_t LinesShown(const std::ostringstream& out)
    {
        const std::string text = out.str();
        return std::count(text.begin(), text.end(), '\n');
    }

    static QList<QJsonObject> JsonLines(const QString& out)
    {
        QList<QJsonObject> lines;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            lines.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return lines;
    }

    // The records of a --repeat run stopped while it waited: one per unit, then a
    // last one without "unit" that counts the units done. The units' records.
    static QList<QJsonObject> UnitRecords(const QString& out)
    {
        QList<QJsonObject> records = JsonLines(out);
        if (records.isEmpty()) {
            QTest::qFail("no record at all", __FILE__, __LINE__);
            return records;
        }
        const QJsonObject last = records.takeLast();
        if (last.contains("unit") || last.value("units").toInt() != records.size())
            QTest::qFail("the run's last record does not count its units", __FILE__, __LINE__);
        return records;
    }

    Bytes Eeprom(int id) const { return Sim.Unit(id).Memory(Area::Eeprom); }

private slots:
    // The units' lock files of this test's own, apart from other programs' runs.
    void initTestCase()
    {
        QVERIFY(Dir.isValid());
        qputenv("XDG_RUNTIME_DIR", Dir.path().toUtf8());
        Sim.Reset();
        Bytes eeprom = Sim.Memory(Area::Eeprom);
        eeprom.resize(static_cast<std::size_t>(eeprom[4] | eeprom[5] << 8));
        WriteBytes(Path("project.zr7v"), eeprom);
        WriteBytes(Path("fw.nff"), nfftest::NffBuilder()
                                       .AddBlock(1, FirstBlock, Block(600, 1))
                                       .AddBlock(1, SecondBlock, Block(300, 2))
                                       .Build());
        WriteBytes(Path("other.nff"), nfftest::NffBuilder().AddBlock(1, FirstBlock, Bytes(600, 0x77)).Build());
    }

    void init()
    {
        Sim.Reset();
        Script = nullptr;
        UnitScript = nullptr;
        QFile::remove(Path("out.zr7v"));
    }

    // An erased unit (EEPROM all 0xFF) is blank for every command that reads its
    // configuration: exit 1, "blank" on stdout and in JSON, never a device error.
    void blankUnit_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read") << QStringList{"read"};
        QTest::newRow("read -o") << QStringList{"read", "-o", "{out.zr7v}"};
        QTest::newRow("diff") << QStringList{"diff", "{project.zr7v}"};
        QTest::newRow("verify") << QStringList{"verify", "{project.zr7v}"};
    }
    void blankUnit()
    {
        QFETCH(QStringList, args);
        Sim.SetMemory(Area::Eeprom, Bytes(2048, 0xFF));
        const CliRun text = Run(args);
        QCOMPARE(text.exit, ExitCode::Differ);
        QCOMPARE(text.out, QString("blank\n"));
        QVERIFY2(text.err.contains("пуста") && !text.err.contains("Ошибка: 13"), qPrintable(text.err));
        QVERIFY(!QFile::exists(Path("out.zr7v")));

        const CliRun json = Run(args + QStringList{"--json"});
        QCOMPARE(json.exit, ExitCode::Differ);
        QCOMPARE(json.Json().value("blank").toBool(), true);
        QVERIFY(json.Json().value("error_code").isNull());
    }

    // A foreign image is still what it was: a device error, and not blank.
    void foreignImageIsNotBlank()
    {
        Bytes eeprom(2048, 0xFF);
        eeprom[0] = 0x00;
        Sim.SetMemory(Area::Eeprom, eeprom);
        const CliRun run = Run({"read", "--json"});
        QCOMPARE(run.exit, ExitCode::Device);
        QCOMPARE(run.Json().value("blank").toBool(), false);
        QCOMPARE(run.Json().value("error_code").toInt(), 13);
    }

    // verify of a firmware file: the verify pass of every block, nothing written;
    // a differing block names its first differing chunk (256-byte chunks).
    void verifyFirmware_data()
    {
        QTest::addColumn<int>("damageAt");    // program-memory address to change, -1 none
        QTest::addColumn<int>("exit");
        QTest::addColumn<QList<int>>("firstDifference");  // per block, -1 equal
        // What moved: a block's verify stops at its first differing chunk.
        QTest::addColumn<int>("bytes");
        QTest::newRow("equal") << -1 << ExitCode::Ok << QList<int>{-1, -1} << 900;
        QTest::newRow("first block, second chunk") << int(FirstBlock + 300) << ExitCode::Differ
                                                   << QList<int>{int(FirstBlock + 256), -1} << 512 + 300;
        QTest::newRow("second block, first byte") << int(SecondBlock) << ExitCode::Differ
                                                  << QList<int>{-1, int(SecondBlock)} << 600 + 256;
    }
    void verifyFirmware()
    {
        QFETCH(int, damageAt);
        QFETCH(int, exit);
        QFETCH(QList<int>, firstDifference);
        QFETCH(int, bytes);
        Preload(Block(600, 1), Block(300, 2));
        if (damageAt >= 0) {
            Bytes program = Sim.Memory(Area::Program);
            program[static_cast<std::size_t>(damageAt)] ^= 0xFF;
            Sim.SetMemory(Area::Program, program);
        }
        const Bytes before = Sim.Memory(Area::Program);
        const CliRun run = Run({"verify", "{fw.nff}", "--json"});
        QCOMPARE(run.exit, exit);
        const QJsonObject o = run.Json();
        QCOMPARE(o.value("equal").toBool(), exit == ExitCode::Ok);
        const QJsonArray blocks = o.value("blocks").toArray();
        QCOMPARE(blocks.size(), firstDifference.size());
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QJsonObject b = blocks[i].toObject();
            QCOMPARE(b.value("equal").toBool(), firstDifference[i] < 0);
            QCOMPARE(b.value("first_difference").toInt(-1), firstDifference[i]);
        }
        QCOMPARE(o.value("bytes").toInt(), bytes);  // one pass, no writes
        QCOMPARE(WritesSeen(), 0);
        QCOMPARE(Sim.Memory(Area::Program), before);

        const CliRun text = Run({"verify", "{fw.nff}"});
        QCOMPARE(text.exit, exit);
        if (exit == ExitCode::Differ)
            QVERIFY2(text.out.contains("отличается начиная с адреса 0x"), qPrintable(text.out));
    }

    void verifyFirmwareOnAFailingDevice()
    {
        Preload(Block(600, 1), Block(300, 2));
        Sim.SetKnob(zr7vsim::knob::FailReadsFrom, 12);  // after identification
        const CliRun run = Run({"verify", "{fw.nff}"});
        QVERIFY2(run.err.contains("Ошибка: 8 ["), qPrintable(run.err));
        QCOMPARE(run.exit, ExitCode::Device);
        QCOMPARE(WritesSeen(), 0);
    }

    // verify of a project file compares the unit's configuration with it, field by
    // field, and writes nothing.
    void verifyProject()
    {
        const CliRun equal = Run({"verify", "{project.zr7v}", "--json"});
        QCOMPARE(equal.exit, ExitCode::Ok);
        QCOMPARE(equal.Json().value("equal").toBool(), true);
        TConfiguration other;
        other.Identifier = 9;
        Bytes image;
        QVERIFY(EncodeConfig(other, image));
        WriteBytes(Path("other.zr7v"), image);
        const CliRun differs = Run({"verify", "{other.zr7v}", "--json"});
        QCOMPARE(differs.exit, ExitCode::Differ);
        QCOMPARE(differs.Json().value("differences").toArray().first().toObject().value("field").toString(),
                 QString("identifier"));
        QCOMPARE(WritesSeen(), 0);
    }

    // Under --repeat the input file is loaded and checked once: a file replaced
    // between units does not reach the next unit, and every unit's record names the
    // image it got by its SHA-256.
    void filesAreReadOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("replacement");  // what the file becomes after unit 1
        QTest::newRow("flash, file replaced") << "flash" << "other.nff";
        QTest::newRow("flash, file deleted") << "flash" << "";
        QTest::newRow("verify, file replaced") << "verify" << "other.nff";
    }
    void filesAreReadOnce()
    {
        QFETCH(QString, command);
        QFETCH(QString, replacement);
        QFile::remove(Path("batch.nff"));
        QVERIFY(QFile::copy(Path("fw.nff"), Path("batch.nff")));
        QFile original(Path("fw.nff"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        const QString sha = Sha256Of(Bytes(bytes.begin(), bytes.end()));
        Preload(Block(600, 1), Block(300, 2));  // verify finds unit 1 equal

        int phase = 0;
        ICliClock::Micros pulled = 0;
        Script = [&](TVirtualClock& clock, const std::ostringstream& out) {
            const auto lines = LinesShown(out);
            if (phase == 0 && lines == 1) {
                QFile::remove(Path("batch.nff"));
                if (!replacement.isEmpty())
                    QFile::copy(Path(replacement), Path("batch.nff"));
                Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 1);
                pulled = clock.Now();
                phase = 1;
            } else if (phase == 1 && clock.Now() > pulled + 2'500'000) {
                if (command == "flash")
                    Sim.SetMemory(Area::Program, Bytes(Sim.Memory(Area::Program).size(), 0xFF));
                Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 0);
                phase = 2;
            } else if (phase == 2 && lines == 2) {
                RequestInterrupt();
            }
        };
        const CliRun run = Run({command, "{batch.nff}", "--repeat", "--json"});
        QCOMPARE(run.exit, ExitCode::Interrupted);
        const QList<QJsonObject> records = UnitRecords(run.out);
        QCOMPARE(records.size(), 2);
        for (const QJsonObject& o : records) {
            QCOMPARE(o.value("exit_code").toInt(), ExitCode::Ok);
            QCOMPARE(o.value("sha256").toString(), sha);
        }
        const Bytes program = Sim.Memory(Area::Program);
        QCOMPARE(Bytes(program.begin() + FirstBlock, program.begin() + FirstBlock + 600), Block(600, 1));
    }

    // --log: one JSON line per unit and run, appended; identification's facts where
    // the run got that far, the engine's error code where it failed.
    void logRecords_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("knob");  // name=value, or empty
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("exit");
        QTest::addColumn<int>("errorCode");  // 0: null
        QTest::addColumn<bool>("identified");
        QTest::newRow("flash") << QStringList{"flash", "{fw.nff}"} << "" << "ok" << ExitCode::Ok << 0 << true;
        QTest::newRow("verify differs") << QStringList{"verify", "{fw.nff}"} << "" << "differs" << ExitCode::Differ << 0 << true;
        QTest::newRow("read, blank") << QStringList{"read"} << "blank=1" << "blank" << ExitCode::Differ << 0 << true;
        QTest::newRow("info, silent") << QStringList{"info"} << "silent=1" << "failed" << ExitCode::Device << 14 << false;
        QTest::newRow("info, no device") << QStringList{"info"} << "device_absent=1" << "failed" << ExitCode::NoDevice << 0 << false;
        // A flash stopped by a signal once its writes have begun.
        QTest::newRow("flash, Ctrl+C") << QStringList{"flash", "{fw.nff}"} << "signal=2" << "interrupted"
                                       << ExitCode::Interrupted << 0 << true;
        QTest::newRow("flash, SIGTERM") << QStringList{"flash", "{fw.nff}"} << "signal=15" << "interrupted"
                                        << ExitCode::Terminated << 0 << true;
    }
    void logRecords()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, knob);
        QFETCH(QString, result);
        QFETCH(int, exit);
        QFETCH(int, errorCode);
        QFETCH(bool, identified);
        QFile::remove(Path("run.log"));
        if (knob == "blank=1") {
            Sim.SetMemory(Area::Eeprom, Bytes(2048, 0xFF));
        } else if (knob.startsWith("signal=")) {
            const int signal = knob.section('=', 1).toInt();
            Sim.SetKnob(zr7vsim::knob::ReplyLatencyReads, 1);  // polls, so the run sees time pass
            Script = [this, signal](TVirtualClock&, const std::ostringstream&) {
                if (WritesSeen() > 0)
                    RequestInterrupt(signal);
            };
        } else if (!knob.isEmpty())
            Sim.SetKnob(knob.section('=', 0, 0).toStdString(), knob.section('=', 1).toLongLong());
        for (int run = 0; run < 2; ++run) {
            Sim.ClearTransfers();
            QCOMPARE(Run(args + QStringList{"--log", "{run.log}"}).exit, exit);
        }

        QFile f(Path("run.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 3);  // two records, each ended by its line break
        QVERIFY(lines[2].isEmpty());
        const QJsonObject o = QJsonDocument::fromJson(lines[1]).object();
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)")
                     .match(o.value("time").toString())
                     .hasMatch(),
                 qPrintable(o.value("time").toString()));
        QCOMPARE(o.value("command").toString(), args[0]);
        QCOMPARE(o.value("result").toString(), result);
        QCOMPARE(o.value("exit_code").toInt(), exit);
        QCOMPARE(o.value("error_code").toInt(0), errorCode);
        QCOMPARE(o.value("error_code").isNull(), errorCode == 0);
        QCOMPARE(o.value("description").toString().startsWith("ZR7V"), identified);
        QCOMPARE(o.value("firmware_version").toString(), identified ? QString("1.0") : QString());
        const bool withFile = args.size() > 1;
        QCOMPARE(o.value("file").toString(), withFile ? Path("fw.nff") : QString());
        QCOMPARE(o.value("sha256").toString().size(), withFile ? 64 : 0);
        if (args[0] == "flash" && exit == ExitCode::Ok)
            QCOMPARE(o.value("bytes").toInt(), 2 * 900);
        QVERIFY(o.contains("seconds") && o.contains("port_path") && o.contains("bus_device"));
    }

    // A record that cannot be kept is a failure of the run, with a message.
    void logThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("err");
        QTest::newRow("disk full") << "/dev/full" << "Не удалось записать журнал /dev/full";
        QTest::newRow("no such folder") << Path("no/such/run.log") << "Не могу создать файл";
    }
    void logThatCannotBeWritten()
    {
        QFETCH(QString, log);
        QFETCH(QString, err);
        const CliRun run = Run({"info", "--log", log});
        QCOMPARE(run.exit, ExitCode::File);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // Under --repeat each unit's record is in the file by the time its line is shown.
    void logRecordIsKeptBeforeTheNextUnit()
    {
        QFile::remove(Path("run.log"));
        qsizetype recordsAtFirstLine = -1;
        Script = [&](TVirtualClock&, const std::ostringstream& out) {
            if (recordsAtFirstLine < 0 && !out.str().empty()) {
                QFile f(Path("run.log"));
                recordsAtFirstLine = f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
                RequestInterrupt();
            }
        };
        QCOMPARE(Run({"info", "--repeat", "--log", "{run.log}"}).exit, ExitCode::Interrupted);
        QCOMPARE(recordsAtFirstLine, qsizetype{1});
    }

    // ---- several units --------------------------------------------------------------

    // list: one line per unit with its bus:device and access; --identify adds what
    // identification says, and sends no write.
    void listShowsEveryUnit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("identify");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one") << 1 << false;
        QTest::newRow("three") << 3 << false;
        QTest::newRow("three, identified") << 3 << true;
    }
    void listShowsEveryUnit()
    {
        QFETCH(int, count);
        QFETCH(bool, identify);
        const std::vector<int> ids = Units(std::max(count, 1));
        if (count == 0)
            Sim.UnplugUnit(ids.front());
        QStringList args{"list"};
        if (identify)
            args << "--identify";
        const CliRun text = Run(args);
        QCOMPARE(text.exit, ExitCode::Ok);
        const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), count);
        for (int i = 0; i < count; ++i) {
            QVERIFY2(lines[i].contains(QString::fromStdString(Sim.Unit(ids[i]).Name())) && lines[i].contains("доступно"),
                     qPrintable(lines[i]));
            QCOMPARE(lines[i].contains("ZR7V"), identify);
        }
        const QJsonArray units = Run(args + QStringList{"--json"}).Json().value("units").toArray();
        QCOMPARE(units.size(), count);
        for (int i = 0; i < count; ++i) {
            const QJsonObject u = units[i].toObject();
            QCOMPARE(u.value("bus_device").toString(), QString::fromStdString(Sim.Unit(ids[i]).Name()));
            QCOMPARE(u.value("access").toString(), QString("ok"));
            QCOMPARE(u.value("device").toObject().value("firmware_version").toString(), identify ? QString("1.0") : QString());
        }
        QCOMPARE(WritesSeen(), 0);
    }

    // A unit another program holds: list names the holder; a device command sends
    // it not a byte and exits 4 naming the holding process.
    void busyUnitIsLeftAlone()
    {
        const std::vector<int> ids = Units(1);
        TUnitLock held = TUnitLock::Take(TUsbUnit{1, 1, {}});
        QVERIFY(held.Held());
        const QString holder = QString("процесс %1 (tst_cli_batch)").arg(QCoreApplication::applicationPid());
        const CliRun listed = Run({"list"});
        QVERIFY2(listed.out.contains("занято: " + holder), qPrintable(listed.out));
        Sim.Unit(ids[0]).ClearTransfers();
        const CliRun run = Run({"write", "{project.zr7v}"});
        QCOMPARE(run.exit, ExitCode::NoDevice);
        QVERIFY2(run.err.contains("Устройство занято другой программой: " + holder), qPrintable(run.err));
        QVERIFY(Sim.Unit(ids[0]).Transfers().empty());
    }

    // --wait on a busy unit says once what it waits for, then runs once it is free.
    void waitSaysWhatItWaitsFor()
    {
        Units(1);
        auto held = std::make_unique<TUnitLock>(TUnitLock::Take(TUsbUnit{1, 1, {}}));
        QVERIFY(held->Held());
        Script = [&](TVirtualClock& clock, const std::ostringstream&) {
            if (clock.Now() > 3'500'000)
                held.reset();
        };
        const CliRun run = Run({"info", "--wait"});
        QCOMPARE(run.exit, ExitCode::Ok);
        QCOMPARE(run.err.count("Ожидание устройства: устройство 001:001 занято другой программой"), 1);
    }

    // With several units and no choice, a device command touches none of them: it
    // lists them and says how to choose.
    void severalUnitsWithoutAChoiceAreRefused()
    {
        const std::vector<int> ids = Units(3);
        const CliRun run = Run({"write", "{project.zr7v}"});
        QCOMPARE(run.exit, ExitCode::Usage);
        for (const int id : ids) {
            QVERIFY2(run.err.contains(QString::fromStdString(Sim.Unit(id).Name())), qPrintable(run.err));
            QVERIFY(Sim.Unit(id).FramesReceived().empty());
        }
        QVERIFY(run.err.contains("--device") && run.err.contains("--all"));
    }

    // --device picks one unit by bus:device, however it is written; the others are
    // left alone.
    void deviceChoosesOneUnit_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("err");
        QTest::newRow("001:002") << "001:002" << ExitCode::Ok << "";
        QTest::newRow("1:2") << "1:2" << ExitCode::Ok << "";
        QTest::newRow("not attached") << "001:009" << ExitCode::NoDevice << "Устройство 001:009 не найдено.";
        QTest::newRow("no unit name") << "usb7" << ExitCode::Usage << "Параметру --device нужно имя устройства";
    }
    void deviceChoosesOneUnit()
    {
        QFETCH(QString, device);
        QFETCH(int, exit);
        QFETCH(QString, err);
        const std::vector<int> ids = Units(3);
        TConfiguration other;
        other.Identifier = 42;
        Bytes image;
        QVERIFY(EncodeConfig(other, image));
        WriteBytes(Path("other.zr7v"), image);
        const Bytes untouched = Eeprom(ids[0]);
        const CliRun run = Run({"write", "{other.zr7v}", "--device", device, "--json"});
        QCOMPARE(run.exit, exit);
        QVERIFY2((run.err + run.out).contains(err), qPrintable(run.err + run.out));
        QCOMPARE(Eeprom(ids[0]), untouched);
        QCOMPARE(Eeprom(ids[2]), untouched);
        const Bytes chosen = Eeprom(ids[1]);
        QCOMPARE(Bytes(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(image.size())) == image,
                 exit == ExitCode::Ok);
        if (exit == ExitCode::Ok)
            QCOMPARE(run.Json().value("bus_device").toString(), QString("001:002"));
    }

    // --all: every unit at once, one record per unit naming it and carrying the
    // command's own result; a unit that fails, or is pulled out mid-run, fails
    // alone, and the exit code is that of the first failing unit.
    void allUnitsAtOnce_data()
    {
        QTest::addColumn<QString>("trouble");  // what happens to unit 2
        QTest::newRow("all well") << "";
        QTest::newRow("unit 2 differs") << "verify_mismatch";
        QTest::newRow("unit 2 pulled out mid-run") << "unplug";
    }
    void allUnitsAtOnce()
    {
        QFETCH(QString, trouble);
        const std::vector<int> ids = Units(3);
        Preload(Block(600, 1), Block(300, 2));  // unit 1 (the current one) is equal
        for (const int id : {ids[1], ids[2]}) {
            Bytes program = Sim.Unit(id).Memory(Area::Program);
            std::copy_n(Block(600, 1).begin(), 600, program.begin() + FirstBlock);
            std::copy_n(Block(300, 2).begin(), 300, program.begin() + SecondBlock);
            Sim.Unit(id).SetMemory(Area::Program, program);
        }
        if (trouble == "verify_mismatch")
            Sim.Unit(ids[1]).SetKnob(zr7vsim::knob::VerifyMismatch, 1);
        std::atomic<bool> pulled = false;
        if (trouble == "unplug")
            Sim.Unit(ids[1]).SetKnob(zr7vsim::knob::ReplyLatencyReads, 1);  // its run waits on its clock
        if (trouble == "unplug")
            UnitScript = [&](TVirtualClock&) {
                if (pulled)
                    return;
                constexpr std::size_t CommandOffset = 6;
                for (const Bytes& frame : Sim.Unit(ids[1]).FramesReceived())
                    if (frame.size() > CommandOffset && frame[CommandOffset] == 0x12) {  // its verify has begun
                        pulled = Sim.UnplugUnit(ids[1]);
                        return;
                    }
            };
        const CliRun run = Run({"verify", "{fw.nff}", "--all", "--json"});
        const QList<QJsonObject> records = JsonLines(run.out);
        QCOMPARE(records.size(), 3);
        QSet<QString> named;
        for (const QJsonObject& r : records) {
            const QString unit = r.value("bus_device").toString();
            named.insert(unit);
            const bool troubled = !trouble.isEmpty() && unit == QString::fromStdString(Sim.Unit(ids[1]).Name());
            QCOMPARE(r.value("ok").toBool(), !troubled);
            if (!troubled)
                QCOMPARE(r.value("blocks").toArray().size(), 2);  // the command's own result
            else  // the run's exit code is the failing unit's
                QCOMPARE(run.exit, r.value("exit_code").toInt());
        }
        QCOMPARE(named.size(), 3);
        QCOMPARE(run.exit == ExitCode::Ok, trouble.isEmpty());
        QCOMPARE(pulled.load(), trouble == "unplug");
    }

    // A run keeps to the unit it opened: when that unit is pulled out mid-write and
    // another is plugged in, the run's reconnects never adopt the newcomer.
    void runKeepsToItsUnit_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::newRow("the only unit") << QStringList{};
        QTest::newRow("--device 001:001") << QStringList{"--device", "001:001"};
    }
    void runKeepsToItsUnit()
    {
        QFETCH(QStringList, choice);
        const std::vector<int> first = Units(1);
        Sim.Unit(first[0]).SetKnob(zr7vsim::knob::ReplyLatencyReads, 1);  // the run waits on the clock
        int newcomer = -1;
        Script = [&](TVirtualClock&, const std::ostringstream&) {
            if (newcomer >= 0)
                return;
            constexpr std::size_t CommandOffset = 6;
            for (const Bytes& frame : Sim.Unit(first[0]).FramesReceived())
                if (frame.size() > CommandOffset && frame[CommandOffset] == 0x21) {  // the write has begun
                    Sim.UnplugUnit(first[0]);
                    newcomer = Sim.PlugUnit();
                    return;
                }
        };
        const CliRun run = Run(QStringList{"write", "{project.zr7v}"} + choice);
        QVERIFY(newcomer >= 0);
        QVERIFY2(run.exit == ExitCode::NoDevice || run.exit == ExitCode::Device, qPrintable(run.err));
        QVERIFY(Sim.Unit(newcomer).FramesReceived().empty());
        QCOMPARE(Sim.Unit(newcomer).OpenHandles(), 0);
    }

    // --repeat --all: the units waiting start at once; a unit plugged in later is
    // taken in the next round, and the finished ones, still attached, are not run
    // again.
    void repeatAllRunsEveryNewUnit()
    {
        const std::vector<int> first = Units(2);
        int third = -1;
        Script = [&](TVirtualClock&, const std::ostringstream& out) {
            const auto lines = LinesShown(out);
            if (lines == 2 && third < 0)
                third = Sim.PlugUnit();
            else if (lines >= 3)
                RequestInterrupt();
        };
        const CliRun run = Run({"info", "--repeat", "--all", "--json"});
        QCOMPARE(run.exit, ExitCode::Interrupted);
        const QList<QJsonObject> records = UnitRecords(run.out);
        QCOMPARE(records.size(), 3);
        QSet<QString> firstRound{records[0].value("bus_device").toString(), records[1].value("bus_device").toString()};
        QCOMPARE(firstRound, (QSet<QString>{QString::fromStdString(Sim.Unit(first[0]).Name()),
                                            QString::fromStdString(Sim.Unit(first[1]).Name())}));
        QCOMPARE(records[2].value("bus_device").toString(), QString::fromStdString(Sim.Unit(third).Name()));
        for (const QJsonObject& r : records)
            QVERIFY(r.value("ok").toBool());
    }

    // The text form of --all: a line per unit, then the command's own output with
    // each line led by the unit's name.
    void allUnitsShowTheirOwnResult()
    {
        const std::vector<int> ids = Units(2);
        const CliRun run = Run({"info", "--all"});
        QCOMPARE(run.exit, ExitCode::Ok);
        for (const int id : ids) {
            const QString name = QString::fromStdString(Sim.Unit(id).Name());
            QVERIFY2(run.out.contains(QRegularExpression("^\\d\tOK\t[0-9.]+ с\t" + name + "\t", QRegularExpression::MultilineOption)),
                     qPrintable(run.out));
            QVERIFY2(run.out.contains(name + "\tВерсия: 1.0"), qPrintable(run.out));
        }
    }

    // --repeat: the operator plugs unit 2 in before pulling unit 1. Unit 2 is the
    // next one and gets programmed; unit 1, still attached, is not run again.
    void repeatTakesTheNextUnitWhileTheFirstIsStillIn()
    {
        const std::vector<int> first = Units(1);
        int second = -1;
        Script = [&](TVirtualClock&, const std::ostringstream& out) {
            const auto lines = LinesShown(out);
            if (lines == 1 && second < 0) {
                second = Sim.PlugUnit();
                Sim.Unit(second).SetMemory(Area::Eeprom, Bytes(2048, 0xFF));
            } else if (lines >= 2) {
                RequestInterrupt();
            }
        };
        const CliRun run = Run({"write", "{project.zr7v}", "--repeat", "--json"});
        QCOMPARE(run.exit, ExitCode::Interrupted);
        const QList<QJsonObject> records = UnitRecords(run.out);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].value("bus_device").toString(), QString::fromStdString(Sim.Unit(first[0]).Name()));
        QCOMPARE(records[1].value("bus_device").toString(), QString::fromStdString(Sim.Unit(second).Name()));
        QVERIFY(records[1].value("ok").toBool());
        const Bytes eeprom = Eeprom(second);
        QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 4), Bytes({0x5A, 0x52, 0x37, 0x56}));
    }

    // --all with --trace and --log: every trace line names its unit and is whole;
    // the log holds one record per unit.
    void allUnitsShareTheTraceAndTheLog()
    {
        const std::vector<int> ids = Units(3);
        QFile::remove(Path("run.log"));
        QCOMPARE(Run({"info", "--all", "--trace", "{trace.txt}", "--log", "{run.log}"}).exit, ExitCode::Ok);
        QFile trace(Path("trace.txt"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QMap<QString, int> linesPerUnit;
        const QRegularExpression line(R"(^\d+\.\d{6} (\d{3}:\d{3}) (OUT|IN ) .*$)");
        for (const QString& text : QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const auto match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            ++linesPerUnit[match.captured(1)];
        }
        QCOMPARE(linesPerUnit.size(), 3);
        QFile log(Path("run.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QSet<QString> logged;
        for (const QByteArray& record : log.readAll().split('\n'))
            if (!record.isEmpty())
                logged.insert(QJsonDocument::fromJson(record).object().value("bus_device").toString());
        QCOMPARE(logged, QSet<QString>(linesPerUnit.keyBegin(), linesPerUnit.keyEnd()));
    }
};

QTEST_GUILESS_MAIN(TestCliBatch)
#include "tst_cli_batch.moc"
