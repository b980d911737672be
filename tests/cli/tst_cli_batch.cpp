// zr7v-cli on a production line: blank units, verify, input files read once for
// every unit, and the per-unit records. In-process against the simulated ZR7V on a
// virtual clock.
#include <QtTest>

#include "CliCommands.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "NffBuilder.h"
#include "SimControl.h"
#include "UConfTypes.h"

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

    QString Path(const QString& name) const { return Dir.filePath(name); }

    CliRun Run(const QStringList& args)
    {
        std::ostringstream out;
        std::ostringstream err;
        TVirtualClock clock;
        if (Script)
            clock.OnAdvance = [&](ICliClock::Micros) { Script(clock, out); };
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

private slots:
    void initTestCase()
    {
        QVERIFY(Dir.isValid());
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
        QTest::newRow("equal") << -1 << ExitCode::Ok << QList<int>{-1, -1};
        QTest::newRow("first block, second chunk") << int(FirstBlock + 300) << ExitCode::Differ
                                                   << QList<int>{int(FirstBlock + 256), -1};
        QTest::newRow("second block, first byte") << int(SecondBlock) << ExitCode::Differ
                                                  << QList<int>{-1, int(SecondBlock)};
    }
    void verifyFirmware()
    {
        QFETCH(int, damageAt);
        QFETCH(int, exit);
        QFETCH(QList<int>, firstDifference);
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
        QCOMPARE(o.value("bytes").toInt(), 900);  // one pass, no writes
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
            const std::string text = out.str();
            const auto lines = std::count(text.begin(), text.end(), '\n');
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
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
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
        if (knob == "blank=1")
            Sim.SetMemory(Area::Eeprom, Bytes(2048, 0xFF));
        else if (!knob.isEmpty())
            Sim.SetKnob(knob.section('=', 0, 0).toStdString(), knob.section('=', 1).toLongLong());
        for (int run = 0; run < 2; ++run)
            QCOMPARE(Run(args + QStringList{"--log", "{run.log}"}).exit, exit);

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
        if (args[0] == "flash")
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
};

QTEST_GUILESS_MAIN(TestCliBatch)
#include "tst_cli_batch.moc"
