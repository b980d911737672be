// zr7v-cli against the simulated ZR7V. The commands run in-process on a virtual
// clock, so the five-second silence time-out and the waits for a unit take no
// real time; the executable itself runs once, loading the simulator by file name.
#include <QtTest>

#include "CliCommands.h"
#include "ConfigJson.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "JsonDuplicateKeys.h"
#include "MemoryStream.h"
#include "NffBuilder.h"
#include "NonRegularFiles.h"
#include "ProgTask.h"
#include "SimControl.h"
#include "UConfTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <signal.h>
#include <fstream>
#include <sstream>

using Bytes = std::vector<std::uint8_t>;
using zr7vsim::Area;

namespace {

// One in-process run's outcome: exit is whatever RunCli returned, and stays -1 only until Run
// fills it. out and err are the captured streams as UTF-8 text. rawOut holds the same stdout bytes
// without decoding, so a binary image can be compared byte for byte.
struct CliRun {
    int exit = -1;
    QString out;
    QString err;
    QByteArray rawOut;  // stdout byte for byte, for images written to "-"
};

// A stdout on a full disk: every write fails with ENOSPC.
class TFullDevice : public std::streambuf {
protected:
    // Used when the stream has no buffer room for a single character. This class never sets a put
    // area, so every character lands here. Returning eof with errno at ENOSPC makes the ostream
    // fail, and the program can report strerror(ENOSPC), "No space left on device", which the
    // failedOutputIsAFailure rows expect in their message.
    int_type overflow(int_type) override
    {
        errno = ENOSPC;
        return traits_type::eof();
    }
    // Bulk writes come here instead of going through overflow. Returning 0 of the requested count
    // is a short write, which fails the stream. errno is set on this path too, so both kinds of
    // write fail with ENOSPC.
    std::streamsize xsputn(const char*, std::streamsize) override
    {
        errno = ENOSPC;
        return 0;
    }
};

// The number of frames the device got with `command`.
long FramesWithCommand(const zr7vsim::SimHandle& sim, std::uint8_t command)
{
    // Byte 6 of a frame is its command byte, the same place CountingDevice reads a request's
    // command and writes a reply's. The size check keeps the index in range. Frames of six bytes
    // or fewer are never counted.
    const auto frames = sim.FramesReceived();
    return std::count_if(frames.begin(), frames.end(),
                         [&](const Bytes& f) { return f.size() > 6 && f[6] == command; });
}

// Every line of `out` is one JSON object; they are returned in order.
QList<QJsonObject> JsonLines(const QString& out)
{
    // An all-or-nothing parse: if any non-empty line is not a JSON object, the whole list comes
    // back empty, so a caller comparing sizes fails instead of counting a partial list. Empty
    // lines, such as the one after a trailing newline, are skipped and never become records.
    QList<QJsonObject> records;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        records.append(document.object());
    }
    return records;
}

// Knobs as "name=value" rows of a table.
using Knobs = QStringList;

// A file that cannot be opened reads as an empty vector. A comparison against it then fails unless
// the other side is empty as well.
Bytes ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

// QVERIFY returns from this void function and marks the test failed when the file cannot be
// opened. Truncate makes a shorter image fully replace a longer file that had the same name.
void WriteBytes(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// EncodeConfig fills the vector it is given. This wrapper returns that vector so the image can be
// used inline, as in WriteBytes(..., Encode(...)).
Bytes Encode(const TConfiguration& config)
{
    Bytes image;
    EncodeConfig(config, image);
    return image;
}

// Builds a configuration with `outputs` numbered outputs. For outputs = 2: cameras 1 and 2, frames
// 1 and 3 (2*i+1), and comments "Выход A" and "Выход B". SetCommentField stores each comment in
// the output's fixed comment field.
TConfiguration Config(std::uint8_t id, const std::u16string& comment, int outputs)
{
    TConfiguration c;
    c.Identifier = id;
    c.Comment = comment;
    for (int i = 0; i < outputs; ++i) {
        TOutputData o;
        o.Camera = static_cast<std::uint8_t>(i + 1);
        o.Frame = static_cast<std::uint8_t>(2 * i + 1);
        SetCommentField(u"Выход " + std::u16string(1, static_cast<char16_t>(u'A' + i)), o.Comment);
        c.Outputs.push_back(o);
    }
    return c;
}

// The image the simulated device holds in EEPROM, cut to its ImageSize.
Bytes DeviceImage(const zr7vsim::SimHandle& sim)
{
    // The whole EEPROM area as the simulator holds it, image plus whatever lies after it.
    Bytes eeprom = sim.Memory(Area::Eeprom);
    // Bytes 4 and 5 hold the image size, low byte first. For example eeprom[4] = 0x34 and
    // eeprom[5] = 0x01 give 0x134 = 308 bytes. If the field named more bytes than the area has,
    // resize would pad with zeros.
    eeprom.resize(static_cast<std::size_t>(eeprom[4] | eeprom[5] << 8));
    return eeprom;
}

} // namespace

// Each test slot drives the CLI in-process through Run, against the shared simulator Sim and the
// files initTestCase puts in Dir. init puts Sim and the per-run fields back to their defaults
// before every slot, so rows and tests do not see each other's knobs or scripts.
class TestCli : public QObject {
    Q_OBJECT

    zr7vsim::SimHandle Sim;
    QTemporaryDir Dir;
    TVirtualClock* ActiveClock = nullptr;
    // Called on every advance of the virtual clock, with the clock and the stdout captured so far.
    // A test uses it to change the simulator (plug, unplug, blank memory) or request an interrupt
    // at a chosen virtual time or after a given number of output lines. Null means no script.
    std::function<void(TVirtualClock&, const std::ostringstream&)> Script;
    std::string Stdin;         // what "-" reads
    bool StdoutFails = false;  // stdout as a full disk

    // The absolute path of `name` inside the test's temporary folder.
    QString Path(const QString& name) const { return Dir.filePath(name); }

    // The executable with the simulator found by name; its stdout to `stdoutFile`
    // when given.
    void StartExecutable(QProcess& cli, const QStringList& args, const QString& stdoutFile = {})
    {
        // Starts from the test's own environment, so only the two entries below differ for the
        // child process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Puts the simulator's folder on the loader path, so the executable loads the simulator
        // under the file name it would use for the system libusb.
        env.insert("LD_LIBRARY_PATH", ZR7V_SIM_LIBRARY_DIR);
        env.insert("ZR7V_SIM_STATE", "");
        cli.setProcessEnvironment(env);
        // Used with "/dev/full" so the real process's stdout fails on every write. With no file
        // given, stdout stays a pipe the test reads.
        if (!stdoutFile.isEmpty())
            cli.setStandardOutputFile(stdoutFile);
        // The same placeholder expansion as in-process runs, so one argument list works for both
        // ways of running.
        QStringList expanded;
        for (const std::string& a : Expand(args))
            expanded << QString::fromStdString(a);
        cli.start(ZR7V_CLI_EXE, expanded);
    }

    // Placeholders {name} in arguments stand for files in the test's folder.
    std::vector<std::string> Expand(const QStringList& args) const
    {
        // Only an argument wrapped in braces as a whole is rewritten. "{out.zr7v}" becomes
        // Dir/out.zr7v and "{no/such/x.zr7v}" keeps its sub-path under Dir. "-", "/dev/null" and
        // "--json" pass through unchanged.
        std::vector<std::string> out;
        for (QString a : args) {
            if (a.startsWith('{') && a.endsWith('}'))
                a = Path(a.mid(1, a.size() - 2));
            out.push_back(a.toStdString());
        }
        return out;
    }

    // library defaults to the simulator. Tests pass another path to get a missing or incomplete
    // library, or the refusing device. terminal tells the CLI that stderr is a terminal, which is
    // what turns the progress bar on.
    CliRun Run(const QStringList& args, const std::string& library = ZR7V_SIM_LIBRARY, bool terminal = false)
    {
        // Both string streams and the clock live only for this call. The OnAdvance lambda captures
        // them by reference, so the Script can only fire while RunCli runs.
        std::ostringstream out;
        std::ostringstream err;
        TVirtualClock clock;
        // With no Script, OnAdvance is left as it is, and virtual time passes with nothing
        // changing in the simulator.
        if (Script)
            clock.OnAdvance = [&](ICliClock::Micros) { Script(clock, out); };
        // fullOut is built on every run but is the context's stdout only when StdoutFails is set.
        // stderr always goes to err, so messages about the lost output can still be checked.
        TFullDevice full;
        std::ostream fullOut(&full);
        // A fresh stream over a copy of Stdin on every run. The same bytes can therefore be read
        // by several runs without setting Stdin again.
        std::istringstream in(Stdin);
        TCliContext context{StdoutFails ? fullOut : out, err, clock, library, terminal};
        context.In = &in;
        // Resets the interrupt state, so a request left by an earlier run, such as
        // repeatForEveryUnit's RequestInterrupt, does not carry into this one.
        ClearInterrupt();
        CliRun run;
        // Placeholders are expanded here, so RunCli sees absolute paths inside Dir.
        run.exit = RunCli(Expand(args), context);
        run.out = QString::fromStdString(out.str());
        run.err = QString::fromStdString(err.str());
        // Taken from the same stream as out. When StdoutFails is set, nothing reaches `out`, so
        // both stay empty.
        run.rawOut = QByteArray::fromStdString(out.str());
        return run;
    }

    // Each entry is "name=value". "major" is not a simulator knob: it rewrites the firmware
    // version entry "zr71", so "major=2" makes info print "Версия: 2.0" as its row expects. Every
    // other name goes to SetKnob with a 64-bit value, for example "eeprom_size=1024".
    void ApplyKnobs(const Knobs& knobs)
    {
        for (const QString& k : knobs) {
            const QStringList nv = k.split('=');
            if (nv[0] == "major")
                Sim.SetVersionTable("zr71", 0, nv[1].toInt());
            else
                Sim.SetKnob(nv[0].toStdString(), nv[1].toLongLong());
        }
    }

private slots:
    // Runs once, before every slot. It builds the fixture files all tests share, and per-test
    // changes go through init and Sim.
    void initTestCase()
    {
        QVERIFY(Dir.isValid());
        // The reset device's EEPROM becomes project.zr7v, so "diff, equal" finds the file and a
        // fresh device identical.
        Sim.Reset();
        const Bytes sample = DeviceImage(Sim);
        WriteBytes(Path("project.zr7v"), sample);
        WriteBytes(Path("other.zr7v"), Encode(Config(9, u"Другая\r\nполоса", 2)));
        // A 600-character comment and 16 outputs make an image that the 1024-byte EEPROM row
        // ("write, image too large") must refuse.
        WriteBytes(Path("big.zr7v"), Encode(Config(3, std::u16string(600, u'x'), 16)));
        // A copy of the sample with one bit flipped at byte 20, so the stored checksum no longer
        // matches; the badcrc rows expect "Не совпадает контрольная сумма".
        Bytes broken = sample;
        broken[20] ^= 0x01;
        WriteBytes(Path("badcrc.zr7v"), broken);
        // One 600-byte block of 0x5A bytes at offset 0x100, block type 1.
        // flashWritesTheBlockIntoProgramMemory finds these bytes in program memory at that offset,
        // and a full flash moves 1200 bytes, write plus verify.
        WriteBytes(Path("fw.nff"), nfftest::NffBuilder().AddBlock(1, 0x100, Bytes(600, 0x5A)).Build());
        // Flipping the last byte of a valid file damages its check, which the "flash, damaged
        // file" row expects to be refused.
        Bytes badNff = nfftest::NffBuilder().AddBlock(1, 0, Bytes(16, 1)).Build();
        badNff.back() ^= 0xFF;
        WriteBytes(Path("badcrc.nff"), badNff);
        // The same kind of small file with format version 2, which "flash, newer format" expects
        // to be refused as newer.
        WriteBytes(Path("newer.nff"), nfftest::NffBuilder().FormatVersion(2).AddBlock(1, 0, Bytes(16, 1)).Build());
        // Block type 2, which the "EEPROM block on old firmware" row expects to be refused when
        // major is 0. badtype.nff uses type 7, which the "unknown block type" row expects the
        // flasher not to know.
        WriteBytes(Path("eeprom.nff"), nfftest::NffBuilder().AddBlock(2, 0, Bytes(16, 1)).Build());
        WriteBytes(Path("badtype.nff"), nfftest::NffBuilder().AddBlock(7, 0, Bytes(16, 1)).Build());
        const auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
        // The second output has no comment and camera 0, the low end of the camera range. The "\n"
        // in the comment comes back as CR LF after make.
        WriteBytes(Path("lane.json"), text(R"({"identifier": 12, "comment": "Полоса 3\nвъезд",
            "outputs": [{"camera": 1, "frame": 2, "comment": "Камера 1"}, {"camera": 0, "frame": 9}]})"));
        // Cut off after the first member, so it is not valid JSON.
        WriteBytes(Path("notjson.json"), text("{\"identifier\": 12,"));
        // Identifier 0 lies below the accepted range of 1 to 255. camera300.json goes past the
        // camera range of 0 to 255.
        WriteBytes(Path("id0.json"), text(R"({"identifier": 0})"));
        WriteBytes(Path("camera300.json"), text(R"({"identifier": 1, "outputs": [{"camera": 300, "frame": 0}]})"));
        // "sub" is a directory used as an output target that must be refused, and as the detour in
        // "{sub/../other.zr7v}".
        QVERIFY(QDir(Dir.path()).mkdir("sub"));
        // A symbolic link and a hard link to other.zr7v, so the same-file check has to see through
        // both kinds of link.
        QVERIFY(QFile::link(Path("other.zr7v"), Path("link.zr7v")));
        QCOMPARE(::link(Path("other.zr7v").toLocal8Bit().constData(), Path("hardlink.zr7v").toLocal8Bit().constData()), 0);
        // A named pipe reached as "{pipe}" for the row that refuses it as an output.
        QVERIFY(!SpecialFile(Dir, "fifo", "pipe").isNull());
    }

    void init()
    {
        // Knobs, memory and version set by the last slot or row are undone. ClearTransfers empties
        // the frame log that the "no unit touched" checks read.
        Sim.Reset();
        Sim.ClearTransfers();
        // With no script, the virtual clock advances without changing the simulator.
        Script = nullptr;
        Stdin.clear();
        StdoutFails = false;
        // commands and several other tests check that a failed run leaves no out.zr7v, so a file
        // left by an earlier test would make them fail.
        QFile::remove(Path("out.zr7v"));
    }

    // Every command, its refusals and failures, and the exit code each ends with.
    void commands_data()
    {
        // Each row gives the arguments, the simulator knobs, the exit code, and two substrings the
        // output and the messages must contain.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Knobs>("knobs");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");  // a text the output holds
        // An empty expectation checks nothing, because QString::contains of an empty string is
        // always true.
        QTest::addColumn<QString>("err");  // a text the messages hold

        const QString timeout = "Истекло время ожидания. Устройство не отвечает.";
        QTest::newRow("info") << QStringList{"info"} << Knobs{} << ExitCode::Ok << "Версия: 1.0" << "";
        QTest::newRow("info, no device") << QStringList{"info"} << Knobs{"device_absent=1"} << ExitCode::NoDevice << "" << "Устройство не найдено.";
        QTest::newRow("info, no access") << QStringList{"info"} << Knobs{"open_fails=1"} << ExitCode::NoDevice << "" << "Не удается подключиться к устройству.";
        // A silent device on info ends with error 14 and its text, rather than with the timeout
        // sentence the read row expects.
        QTest::newRow("info, silent device") << QStringList{"info"} << Knobs{"silent=1"} << ExitCode::Device << "" << "Ошибка: 14 [Time out.]";
        QTest::newRow("info, firmware too new") << QStringList{"info"} << Knobs{"major=2"} << ExitCode::Refused << "Версия: 2.0" << "Версия конфигуратора устарела";
        QTest::newRow("read") << QStringList{"read"} << Knobs{} << ExitCode::Ok << "\"identifier\": 7" << "";
        QTest::newRow("read, silent device") << QStringList{"read", "-o", "{out.zr7v}"} << Knobs{"silent=1"} << ExitCode::Device << "" << timeout;
        QTest::newRow("read, firmware too old") << QStringList{"read"} << Knobs{"major=0"} << ExitCode::Refused << "" << "Версия прошивки устарела";
        // The simulator fails reads from the first one onward. The message is only checked up to
        // "[", the start of the error's text.
        QTest::newRow("read, reads fail") << QStringList{"read"} << Knobs{"fail_reads_from=1"} << ExitCode::Device << "" << "Ошибка: 8 [";
        QTest::newRow("write") << QStringList{"write", "{other.zr7v}"} << Knobs{} << ExitCode::Ok << "Данные записаны." << "";
        QTest::newRow("write, verify mismatch") << QStringList{"write", "{other.zr7v}"} << Knobs{"verify_mismatch=1"} << ExitCode::VerifyMismatch << "" << "Ошибка: 11 [Verify error";
        // The image exceeds the 1024-byte EEPROM the knob sets. The message quotes that size.
        QTest::newRow("write, image too large") << QStringList{"write", "{big.zr7v}"} << Knobs{"eeprom_size=1024"} << ExitCode::Refused << "" << "не помещается в память устройства (1024 байт)";
        QTest::newRow("write, firmware too new") << QStringList{"write", "{other.zr7v}"} << Knobs{"major=2"} << ExitCode::Refused << "" << "Необходимо обновить конфигуратор.";
        QTest::newRow("write, bad checksum") << QStringList{"write", "{badcrc.zr7v}"} << Knobs{} << ExitCode::File << "" << "Не совпадает контрольная сумма";
        QTest::newRow("write, no file") << QStringList{"write", "{missing.zr7v}"} << Knobs{} << ExitCode::File << "" << "Не могу открыть файл";
        QTest::newRow("write, no device") << QStringList{"write", "{other.zr7v}"} << Knobs{"device_absent=1"} << ExitCode::NoDevice << "" << "Устройство не найдено.";
        QTest::newRow("flash") << QStringList{"flash", "{fw.nff}"} << Knobs{} << ExitCode::Ok << "Перепрошивка завершена." << "";
        // An old firmware may still be flashed with a program block. The next row shows that an
        // EEPROM block on the same firmware is refused.
        QTest::newRow("flash, old firmware may be flashed") << QStringList{"flash", "{fw.nff}"} << Knobs{"major=0"} << ExitCode::Ok << "Перепрошивка завершена." << "";
        QTest::newRow("flash, EEPROM block on old firmware") << QStringList{"flash", "{eeprom.nff}"} << Knobs{"major=0"} << ExitCode::Refused << "" << "Версия прошивки устарела";
        // The simulator drops written bytes, so the verify pass finds different data.
        QTest::newRow("flash, verify mismatch") << QStringList{"flash", "{fw.nff}"} << Knobs{"drop_writes=1"} << ExitCode::VerifyMismatch << "" << "Ошибка верификации данных!";
        QTest::newRow("flash, damaged file") << QStringList{"flash", "{badcrc.nff}"} << Knobs{} << ExitCode::File << "" << "Файл поврежден или имеет неверный формат";
        QTest::newRow("flash, newer format") << QStringList{"flash", "{newer.nff}"} << Knobs{} << ExitCode::File << "" << "Файл более новой версии.";
        QTest::newRow("flash, unknown block type") << QStringList{"flash", "{badtype.nff}"} << Knobs{} << ExitCode::File << "" << "Unknown block type.";
        QTest::newRow("diff, equal") << QStringList{"diff", "{project.zr7v}"} << Knobs{} << ExitCode::Ok << "совпадает" << "";
        // Row 366 shows that the reset device holds identifier 7. other.zr7v holds 9, so diff
        // lists that field and exits with Differ.
        QTest::newRow("diff, different") << QStringList{"diff", "{other.zr7v}"} << Knobs{} << ExitCode::Differ << "identifier: файл 9, устройство 7" << "";
        QTest::newRow("diff, bad file") << QStringList{"diff", "{badcrc.zr7v}"} << Knobs{} << ExitCode::File << "" << "Не совпадает контрольная сумма";
        QTest::newRow("show") << QStringList{"show", "{other.zr7v}"} << Knobs{} << ExitCode::Ok << "\"identifier\": 9" << "";
        QTest::newRow("show, bad checksum") << QStringList{"show", "{badcrc.zr7v}"} << Knobs{} << ExitCode::File << "" << "Не совпадает контрольная сумма";
        QTest::newRow("make, not JSON") << QStringList{"make", "{notjson.json}", "-o", "{out.zr7v}"} << Knobs{} << ExitCode::File << "" << "Ошибка в JSON";
        QTest::newRow("make, identifier 0") << QStringList{"make", "{id0.json}", "-o", "{out.zr7v}"} << Knobs{} << ExitCode::File << "" << "\"identifier\" должно быть целым числом от 1 до 255";
        QTest::newRow("make, camera 300") << QStringList{"make", "{camera300.json}", "-o", "{out.zr7v}"} << Knobs{} << ExitCode::File << "" << "outputs[0].camera";
        QTest::newRow("make, folder missing") << QStringList{"make", "{lane.json}", "-o", "{no/such/out.zr7v}"} << Knobs{} << ExitCode::File << "" << "Не могу создать файл";
        QTest::newRow("no command") << QStringList{} << Knobs{} << ExitCode::Usage << "" << "Не указана команда.";
        QTest::newRow("unknown option") << QStringList{"info", "--fast"} << Knobs{} << ExitCode::Usage << "" << "Неизвестный параметр --fast.";
        QTest::newRow("make without -o") << QStringList{"make", "{lane.json}"} << Knobs{} << ExitCode::Usage << "" << "нужен параметр -o";
        QTest::newRow("write without file") << QStringList{"write"} << Knobs{} << ExitCode::Usage << "" << "нужно одно имя файла";
        // --wait means waiting for a unit, so it is a usage error on show, which reads a file
        // only.
        QTest::newRow("--wait on a file command") << QStringList{"show", "{project.zr7v}", "--wait"} << Knobs{} << ExitCode::Usage << "" << "--wait";
        // --repeat handles unit after unit, which one -o file cannot hold, so the pair is a usage
        // error.
        QTest::newRow("--repeat with -o") << QStringList{"read", "-o", "{out.zr7v}", "--repeat"} << Knobs{} << ExitCode::Usage << "" << "--repeat";
    }
    void commands()
    {
        QFETCH(QStringList, args);
        QFETCH(Knobs, knobs);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Knobs go on after init's reset, so they apply to this row only.
        ApplyKnobs(knobs);
        const CliRun run = Run(args);
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        QCOMPARE(run.exit, exit);
        // Every failing row, -o or not, must leave no out.zr7v. This works because init removed
        // any earlier one.
        if (exit != ExitCode::Ok)  // a failed command leaves no file behind
            QVERIFY(!QFile::exists(Path("out.zr7v")));
    }

    void libraryProblems_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("err");
        // The message quotes the library path exactly as it was given.
        const QString missing = "Библиотека " + Path("no-libusb.so") + " не найдена.";
        const QString lacking = "Function usb_find_devices not found";
        QTest::newRow("missing") << QStringList{"info"} << Path("no-libusb.so") << missing;
        // A simulator build that lacks one libusb function, named by the message as
        // usb_find_devices.
        QTest::newRow("lacks a function") << QStringList{"info"} << QString(ZR7V_SIM_NOFUNC_LIBRARY) << lacking;
        // A production line stops at once rather than waiting for units it cannot reach.
        QTest::newRow("missing, --repeat") << QStringList{"info", "--repeat"} << Path("no-libusb.so") << missing;
        // With --repeat the run still ends at once with NoDevice, instead of waiting for a unit.
        QTest::newRow("lacks a function, --repeat") << QStringList{"info", "--repeat"} << QString(ZR7V_SIM_NOFUNC_LIBRARY) << lacking;
    }
    void libraryProblems()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, library);
        QFETCH(QString, err);
        // The path goes in as the library argument, so no simulator is loaded.
        const CliRun run = Run(args, library.toStdString());
        QCOMPARE(run.exit, ExitCode::NoDevice);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    void writeStoresTheFileAndReadBringsItBack()
    {
        // The written image must be exactly the file's bytes, and reading it back with -o must
        // give the same bytes.
        QCOMPARE(Run({"write", "{other.zr7v}"}).exit, ExitCode::Ok);
        const Bytes file = ReadBytes(Path("other.zr7v"));
        QCOMPARE(DeviceImage(Sim), file);
        QCOMPARE(Run({"read", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        QCOMPARE(ReadBytes(Path("out.zr7v")), file);
    }

    // The file saved is the one the main window would save after reading the same
    // device: its identifier field starts at 1 and its editor hands every line
    // break back as CR LF.
    void readSavesWhatTheWindowWouldSave()
    {
        // Identifier 0, a lone LF and a lone CR, values the window would not keep.
        TConfiguration stored = Config(0, u"одна\nдве\rтри", 1);
        Bytes image = Encode(stored);
        Bytes eeprom = Sim.Memory(Area::Eeprom);
        // Copies the image over the start of the EEPROM and leaves the bytes after it as they
        // were.
        std::copy(image.begin(), image.end(), eeprom.begin());
        Sim.SetMemory(Area::Eeprom, eeprom);

        QCOMPARE(Run({"read", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        // Expected normalisation: identifier 0 becomes 1, and both "\n" and "\r" become "\r\n".
        TConfiguration expected = Config(1, u"одна\r\nдве\r\nтри", 1);
        QCOMPARE(ReadBytes(Path("out.zr7v")), Encode(expected));
    }

    void readOfAForeignImageFailsWithItsCode()
    {
        // With the EEPROM all zeros, the signature check fails and the read must end with error 13
        // and leave no file.
        Sim.SetMemory(Area::Eeprom, Bytes(2048, 0x00));
        const CliRun run = Run({"read", "-o", "{out.zr7v}"});
        QCOMPARE(run.exit, ExitCode::Device);
        QVERIFY2(run.err.contains("Ошибка: 13 [Signature of config is invalid.]"), qPrintable(run.err));
        QVERIFY(!QFile::exists(Path("out.zr7v")));
    }

    void flashWritesTheBlockIntoProgramMemory()
    {
        QCOMPARE(Run({"flash", "{fw.nff}"}).exit, ExitCode::Ok);
        const Bytes program = Sim.Memory(Area::Program);
        // Only the 600 bytes at 0x100 are compared. Program memory outside the block is not
        // checked.
        QCOMPARE(Bytes(program.begin() + 0x100, program.begin() + 0x100 + 600), Bytes(600, 0x5A));
    }

    // show and make undo each other: a file the window made comes back byte for byte.
    void showAndMakeRoundTrip()
    {
        // For each window-made file: show prints JSON, the JSON is saved, and make rebuilds it.
        // The result must match the original byte for byte.
        for (const char* name : {"project.zr7v", "other.zr7v"}) {
            const CliRun shown = Run({"show", QString("{%1}").arg(name)});
            QCOMPARE(shown.exit, ExitCode::Ok);
            // The temporary ofstream is flushed and closed at the end of this statement, before
            // make reads the file.
            std::ofstream(Path("shown.json").toStdString()) << shown.out.toStdString();
            QCOMPARE(Run({"make", "{shown.json}", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
            QCOMPARE(ReadBytes(Path("out.zr7v")), ReadBytes(Path(name)));
        }
        // lane.json has no matching image, so its decoded fields are checked instead. The
        // comment's "\n" comes back as "\r\n".
        QCOMPARE(Run({"make", "{lane.json}", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        TConfiguration made;
        QCOMPARE(DecodeToConfiguration(ReadBytes(Path("out.zr7v")), made), TDecodeResult::Ok);
        QCOMPARE(made.Identifier, std::uint8_t{12});
        QVERIFY(made.Comment == u"Полоса 3\r\nвъезд");
        QCOMPARE(made.Outputs.size(), std::size_t{2});
        QVERIFY(CommentText(made.Outputs[0]) == u"Камера 1");
    }

    // A failing make leaves an existing file as it was.
    void failedMakeKeepsTheOldFile()
    {
        const Bytes before = ReadBytes(Path("other.zr7v"));
        // out.zr7v is made to exist first, so the test can see that make's failure does not touch
        // it.
        WriteBytes(Path("out.zr7v"), before);
        QCOMPARE(Run({"make", "{notjson.json}", "-o", "{out.zr7v}"}).exit, ExitCode::File);
        QCOMPARE(ReadBytes(Path("out.zr7v")), before);
    }

    void jsonReportsInEnglishKeys()
    {
        const CliRun run = Run({"write", "{other.zr7v}", "--json"});
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(o.value("ok").toBool(), true);
        QCOMPARE(o.value("exit_code").toInt(), 0);
        QCOMPARE(o.value("message").toString(), QString("Данные записаны."));
        // The report counts each byte twice, once written and once verified. A 300-byte image, for
        // example, reports 600.
        QCOMPARE(o.value("bytes").toInt(), 2 * static_cast<int>(ReadBytes(Path("other.zr7v")).size()));

        // Knobs persist until reset, so this second run fails with verify error 11.
        Sim.SetKnob(zr7vsim::knob::VerifyMismatch, 1);
        const QJsonObject failed = QJsonDocument::fromJson(Run({"write", "{other.zr7v}", "--json"}).out.toUtf8()).object();
        QCOMPARE(failed.value("ok").toBool(), false);
        QCOMPARE(failed.value("exit_code").toInt(), ExitCode::VerifyMismatch);
        QCOMPARE(failed.value("error_code").toInt(), 11);

        // Clears the mismatch knob so info sees the default device: firmware 1.0 and 2048 bytes of
        // EEPROM.
        Sim.Reset();
        const QJsonObject info = QJsonDocument::fromJson(Run({"info", "--json"}).out.toUtf8()).object();
        const QJsonObject device = info.value("device").toObject();
        QCOMPARE(device.value("firmware_version").toString(), QString("1.0"));
        QCOMPARE(device.value("compatible").toBool(), true);
        QCOMPARE(device.value("eeprom_size").toInt(), 2048);
    }

    // --wait: no unit at first; one is plugged in 3 s later.
    void waitForAUnit()
    {
        // No unit is present when the run starts, so --wait has to poll.
        Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 1);
        Script = [this](TVirtualClock& clock, const std::ostringstream&) {
            // Checked on every clock advance. Once virtual time passes 3,000,000 µs (3 s), the
            // unit appears and the write can go ahead.
            if (clock.Now() > 3'000'000)
                Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 0);
        };
        const CliRun run = Run({"write", "{other.zr7v}", "--wait"});
        QCOMPARE(run.exit, ExitCode::Ok);
        QCOMPARE(DeviceImage(Sim), ReadBytes(Path("other.zr7v")));
    }

    // --repeat: unit 1 is written; it is pulled out, unit 2 (blank) plugged in and
    // written too; then the operator interrupts. One line per unit.
    void repeatForEveryUnit()
    {
        // phase is the script's state machine: 0 while unit 1 is being written, 1 while it is out,
        // 2 while unit 2 is being written.
        int phase = 0;
        ICliClock::Micros pulled = 0;
        Script = [&](TVirtualClock& clock, const std::ostringstream& out) {
            const std::string text = out.str();
            const auto lines = std::count(text.begin(), text.end(), '\n');
            // The first output line means unit 1 is done. The unit is then pulled and the time
            // noted.
            if (phase == 0 && lines == 1) {
                Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 1);
                pulled = clock.Now();
                phase = 1;
            } else if (phase == 1 && clock.Now() > pulled + 2'500'000) {
                Sim.SetMemory(Area::Eeprom, Bytes(2048, 0xFF));
                Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 0);
                phase = 2;
            } else if (phase == 2 && lines == 2) {
                RequestInterrupt();
            }
        };
        const CliRun run = Run({"write", "{other.zr7v}", "--repeat"});
        QCOMPARE(run.exit, ExitCode::Interrupted);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // Lines start with the unit's number and "OK", separated by tabs.
        QVERIFY2(lines[0].startsWith("1\tOK\t"), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("2\tOK\t") && lines[1].endsWith("Данные записаны."), qPrintable(lines[1]));
        // The last unit written is the one still attached, so its EEPROM must hold other.zr7v.
        QCOMPARE(DeviceImage(Sim), ReadBytes(Path("other.zr7v")));
    }

    void traceShowsEveryFrameBothWays()
    {
        QCOMPARE(Run({"info", "--trace", "{trace.txt}"}).exit, ExitCode::Ok);
        QFile f(Path("trace.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString trace = QString::fromUtf8(f.readAll());
        // Each trace line has seconds with six decimals, a direction, and the bytes in hex. This
        // line is an unframed "raw" write.
        QVERIFY(trace.contains(QRegularExpression(R"(^\d+\.\d{6} OUT raw 2B 2B 2B$)", QRegularExpression::MultilineOption)));
        // Framed messages start with the signature 53 52 51 0C and are read in the layout
        // CountingDevice's Answer builds: a two-byte length, low byte first, the command, then the
        // low byte of the sum of all earlier bytes. Here: length 1, command 0, and
        // 0x53+0x52+0x51+0x0C+0x01 = 0x103, which gives 03. The IN line is the matching reply.
        QVERIFY(trace.contains(QRegularExpression(R"(^\d+\.\d{6} OUT 53 52 51 0C 01 00 00 03$)", QRegularExpression::MultilineOption)));
        QVERIFY(trace.contains(QRegularExpression(R"(^\d+\.\d{6} IN  53 52 51 0C 01 00 00 03$)", QRegularExpression::MultilineOption)));
        // The description request (command 0x01) and its reply.
        QVERIFY(trace.contains("OUT 53 52 51 0C 01 00 01 04"));
        // Any length, then command 01: the reply to the description request.
        QVERIFY(trace.contains(QRegularExpression(R"(IN  53 52 51 0C .. .. 01 )")));
    }

    // A bar with bytes and rate on a terminal, redrawn in place and cleared at the end;
    // nothing at all for a file or a pipe.
    void progressOnlyOnATerminal()
    {
        // terminal = true, so progress goes to stderr.
        const CliRun terminal = Run({"write", "{other.zr7v}"}, ZR7V_SIM_LIBRARY, true);
        QCOMPARE(terminal.exit, ExitCode::Ok);
        // The total is twice the image size in KiB with one decimal, because writing and verifying
        // are both counted. For example, 300 bytes gives 600/1024 = 0.586, printed as "0.6".
        const QString total = QString::number(2 * ReadBytes(Path("other.zr7v")).size() / 1024.0, 'f', 1);
        QVERIFY2(terminal.err.contains("/ " + total + " КиБ") && terminal.err.contains("КиБ/с"), qPrintable(terminal.err));
        // The bar is redrawn in place with CR. It ends with CR and ESC [K, which erases the line
        // so no bar is left behind.
        QVERIFY(terminal.err.startsWith('\r') && terminal.err.endsWith("\r\033[K"));
        QVERIFY(!terminal.out.contains("КиБ"));
        // Without a terminal, stderr stays completely empty.
        QCOMPARE(Run({"write", "{other.zr7v}"}).err, QString());
    }

    // The program itself, finding the simulator through LD_LIBRARY_PATH as it would
    // find the system's libusb.
    void executableFindsTheSimulatorByName()
    {
        QProcess cli;
        // A real child process, so library lookup by name and the real stdout are exercised.
        StartExecutable(cli, {"info", "--json"});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), ExitCode::Ok);
        const QJsonObject o = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        // The description starts with "ZR7V", as the simulator reports it.
        QVERIFY(o.value("device").toObject().value("description").toString().startsWith("ZR7V"));
        QVERIFY(cli.readAllStandardError().isEmpty());  // no terminal: no progress
    }

    // The engine's advice on a unit this user may not open reaches the user: on
    // stderr, and in the JSON report's "hints".
    void hintsReachTheUser_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("info") << QStringList{"info"};
        QTest::newRow("info --json") << QStringList{"info", "--json"};
        QTest::newRow("write --json") << QStringList{"write", "{other.zr7v}", "--json"};
    }
    void hintsReachTheUser()
    {
        QFETCH(QStringList, args);
        const QString hint = "установите правило udev packaging/udev/60-zr7v.rules.";
        // The refusing build answers every transfer with -EACCES, like a device node this user may
        // list but not open for writing. The run must end with NoDevice and the udev hint.
        const CliRun run = Run(args, ZR7V_REFUSING_DEVICE);
        QCOMPARE(run.exit, ExitCode::NoDevice);
        QVERIFY2(run.err.contains(hint), qPrintable(run.err));
        if (!args.contains("--json"))
            return;
        // With --json, the same hint is also the single entry of "hints".
        const QJsonArray hints = QJsonDocument::fromJson(run.out.toUtf8()).object().value("hints").toArray();
        QCOMPARE(hints.size(), 1);
        QVERIFY2(hints[0].toString().endsWith(hint), qPrintable(run.out));
    }

    // An output that is the same file as an input or another output is refused
    // before any unit is touched, and the file survives.
    void outputsThatWouldDestroyAFileAreRefused_data()
    {
        // kept names a file whose bytes must be the same after the run. An empty name means no
        // file existed beforehand.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kept");  // a file whose bytes must survive
        QTest::newRow("trace over the input") << QStringList{"write", "{other.zr7v}", "--trace", "{other.zr7v}"} << "other.zr7v";
        // The same file spelled through "sub/..", so plain string comparison is not enough.
        QTest::newRow("trace over the input by another path") << QStringList{"diff", "{other.zr7v}", "--trace", "{sub/../other.zr7v}"} << "other.zr7v";
        QTest::newRow("trace over the input through a link") << QStringList{"write", "{other.zr7v}", "--trace", "{link.zr7v}"} << "other.zr7v";
        QTest::newRow("trace over the input through a hard link") << QStringList{"write", "{other.zr7v}", "--trace", "{hardlink.zr7v}"} << "other.zr7v";
        // out.zr7v does not exist yet, and the two spellings still have to be recognised as one
        // path.
        QTest::newRow("-o and trace, a new file") << QStringList{"read", "-o", "{out.zr7v}", "--trace", "{./out.zr7v}"} << "";
        QTest::newRow("-o and trace, an old file") << QStringList{"read", "-o", "{project.zr7v}", "--trace", "{project.zr7v}"} << "project.zr7v";
        QTest::newRow("make over its own JSON") << QStringList{"make", "{lane.json}", "-o", "{lane.json}"} << "lane.json";
    }
    void outputsThatWouldDestroyAFileAreRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, kept);
        // The kept file is read before the run so it can be compared byte for byte afterwards.
        const Bytes before = kept.isEmpty() ? Bytes{} : ReadBytes(Path(kept));
        const CliRun run = Run(args);
        QCOMPARE(run.exit, ExitCode::Usage);
        QVERIFY2(run.err.contains("Один и тот же файл указан как"), qPrintable(run.err));
        // An empty frame log shows that the refusal came before any transfer.
        QVERIFY(Sim.FramesReceived().empty());
        QVERIFY(!QFile::exists(Path("out.zr7v")));
        if (!kept.isEmpty())
            QCOMPARE(ReadBytes(Path(kept)), before);
    }

    // An output place that cannot take the file is refused before the unit is read.
    void outputPlacesAreCheckedFirst_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read into a missing folder") << QStringList{"read", "-o", "{no/such/x.zr7v}"};
        // A path through a regular file, which cannot be a folder.
        QTest::newRow("read through a file") << QStringList{"read", "-o", "{project.zr7v/x.zr7v}"};
        QTest::newRow("read onto a folder") << QStringList{"read", "-o", "{sub}"};
        // Not wrapped in braces, so the device path goes through unchanged.
        QTest::newRow("read onto a device") << QStringList{"read", "-o", "/dev/null"};
        QTest::newRow("read onto a named pipe") << QStringList{"read", "-o", "{pipe}"};
        QTest::newRow("trace into a missing folder") << QStringList{"info", "--trace", "{no/such/trace.txt}"};
        QTest::newRow("make onto a folder") << QStringList{"make", "{lane.json}", "-o", "{sub}"};
    }
    void outputPlacesAreCheckedFirst()
    {
        QFETCH(QStringList, args);
        const CliRun run = Run(args);
        QCOMPARE(run.exit, ExitCode::File);
        QVERIFY2(run.err.contains("Не могу создать файл"), qPrintable(run.err));
        QVERIFY(Sim.FramesReceived().empty());
        // The refused "-o {sub}" must leave the folder a folder.
        QVERIFY(QFileInfo(Path("sub")).isDir());
    }

    // With --json, stdout is one JSON object whatever the outcome, usage errors included.
    void jsonIsOneObjectForEveryOutcome_data()
    {
        // Reuses every commands row, so each outcome there is also checked as a single JSON
        // object. The four rows below add help, version and two usage errors.
        commands_data();
        QTest::newRow("help") << QStringList{"help"} << Knobs{} << ExitCode::Ok << "" << "";
        QTest::newRow("version") << QStringList{"--version"} << Knobs{} << ExitCode::Ok << "" << "";
        QTest::newRow("unknown command") << QStringList{"erase"} << Knobs{} << ExitCode::Usage << "" << "";
        QTest::newRow("-o - beside --json") << QStringList{"read", "-o", "-"} << Knobs{} << ExitCode::Usage << "" << "";
    }
    void jsonIsOneObjectForEveryOutcome()
    {
        QFETCH(QStringList, args);
        QFETCH(Knobs, knobs);
        QFETCH(int, exit);
        ApplyKnobs(knobs);
        // Appending to the fetched local copy adds --json without changing the row's data.
        const CliRun run = Run(args << "--json");
        QCOMPARE(run.exit, exit);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(run.out));
        // toInt(-1) makes a missing "exit_code" fail, because a default of 0 would look like Ok.
        QCOMPARE(document.object().value("exit_code").toInt(-1), exit);
        QCOMPARE(document.object().value("ok").toBool(), exit == ExitCode::Ok);
    }

    // A --repeat --json run stopped while it waits for a unit to come or to go ends
    // with a record of its own, without "unit", counting the units done; the exit
    // code tells SIGINT from SIGTERM.
    void repeatWithJsonEndsWithARecord_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("unitAttached");
        QTest::addColumn<int>("exit");
        // Each signal is run both with no unit present and with a unit present, which --repeat
        // handles once and then waits on to be removed.
        QTest::newRow("SIGINT, no unit came") << int(SIGINT) << false << ExitCode::Interrupted;
        QTest::newRow("SIGTERM, no unit came") << int(SIGTERM) << false << ExitCode::Terminated;
        QTest::newRow("SIGINT, the unit stays") << int(SIGINT) << true << ExitCode::Interrupted;
        QTest::newRow("SIGTERM, the unit stays") << int(SIGTERM) << true << ExitCode::Terminated;
    }
    void repeatWithJsonEndsWithARecord()
    {
        QFETCH(int, signal);
        QFETCH(bool, unitAttached);
        QFETCH(int, exit);
        // A present unit gives one per-unit record before the waiting starts. An absent one gives
        // none.
        Sim.SetKnob(zr7vsim::knob::DeviceAbsent, unitAttached ? 0 : 1);
        Script = [signal](TVirtualClock& clock, const std::ostringstream&) {
            // The signal number is passed to RequestInterrupt once virtual time passes 3 s. The
            // exit code must then tell SIGINT from SIGTERM.
            if (clock.Now() > 3'000'000)
                RequestInterrupt(signal);
        };
        const CliRun run = Run({"info", "--repeat", "--json"});
        QCOMPARE(run.exit, exit);
        const QList<QJsonObject> records = JsonLines(run.out);
        // Only the closing record has no "unit". Its "units" counts the units done: 1 or 0.
        QCOMPARE(records.size(), unitAttached ? 2 : 1);
        if (unitAttached)
            QCOMPARE(records.front().value("unit").toInt(), 1);
        const QJsonObject last = records.back();
        QVERIFY(!last.contains("unit"));
        QCOMPARE(last.value("units").toInt(-1), unitAttached ? 1 : 0);
        QCOMPARE(last.value("exit_code").toInt(), exit);
        QCOMPARE(last.value("message").toString(), QString("Операция прервана."));
    }

    // A result, report or trace that could not be written is a failed run with a
    // message; a run that failed already keeps its own code.
    void failedOutputIsAFailure_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Knobs>("knobs");
        QTest::addColumn<bool>("fullStdout");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("err");
        // strerror(ENOSPC) is the text TFullDevice's errno produces.
        const QString stdoutLost = "Не удалось записать стандартный вывод: No space left on device.";
        QTest::newRow("read") << QStringList{"read"} << Knobs{} << true << ExitCode::File << stdoutLost;
        QTest::newRow("show --json") << QStringList{"show", "{project.zr7v}", "--json"} << Knobs{} << true << ExitCode::File << stdoutLost;
        QTest::newRow("diff that differs") << QStringList{"diff", "{other.zr7v}"} << Knobs{} << true << ExitCode::File << stdoutLost;
        QTest::newRow("version") << QStringList{"version"} << Knobs{} << true << ExitCode::File << stdoutLost;
        QTest::newRow("make -o -") << QStringList{"make", "{lane.json}", "-o", "-"} << Knobs{} << true << ExitCode::File << stdoutLost;
        QTest::newRow("repeat line") << QStringList{"info", "--repeat"} << Knobs{} << true << ExitCode::File << stdoutLost;
        // A run that failed already keeps its own code, even though stdout is lost too.
        QTest::newRow("failed write keeps its code") << QStringList{"write", "{other.zr7v}", "--json"} << Knobs{"verify_mismatch=1"} << true << ExitCode::VerifyMismatch << stdoutLost;
        QTest::newRow("usage error keeps its code") << QStringList{"info", "--bogus", "--json"} << Knobs{} << true << ExitCode::Usage << stdoutLost;
        // /dev/full is a real file whose writes fail with ENOSPC, so trace output fails while
        // stdout works.
        QTest::newRow("trace on a full disk") << QStringList{"info", "--trace", "/dev/full"} << Knobs{} << false << ExitCode::File << "Не удалось записать файл трассировки /dev/full: No space left on device.";
        // The device error outranks the lost trace in the exit code, but the trace message still
        // appears.
        QTest::newRow("trace on a full disk, failed run") << QStringList{"info", "--trace", "/dev/full"} << Knobs{"silent=1"} << false << ExitCode::Device << "Не удалось записать файл трассировки /dev/full";
        QTest::newRow("trace on a full disk, --repeat") << QStringList{"info", "--repeat", "--trace", "/dev/full"} << Knobs{} << false << ExitCode::File << "Не удалось записать файл трассировки /dev/full";
    }
    void failedOutputIsAFailure()
    {
        QFETCH(QStringList, args);
        QFETCH(Knobs, knobs);
        QFETCH(bool, fullStdout);
        QFETCH(int, exit);
        QFETCH(QString, err);
        ApplyKnobs(knobs);
        StdoutFails = fullStdout;
        const CliRun run = Run(args);
        QCOMPARE(run.exit, exit);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // "bytes" in the report counts what the device acknowledged or sent, verify pass
    // included: nothing for a refused run, what moved for a unit unplugged part-way
    // (which ends as a failed run, not as "no unit").
    void bytesCountWhatMoved_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Knobs>("knobs");
        // The unit is pulled out once the device has had two frames of this command;
        // replies come a poll late, so that the clock moves between requests.
        QTest::addColumn<int>("unplugAfter");
        QTest::addColumn<int>("exit");
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        // Sizes of the fixture images, used to set the range "bytes" must fall in.
        const int other = static_cast<int>(ReadBytes(Path("other.zr7v")).size());
        const int big = static_cast<int>(ReadBytes(Path("big.zr7v")).size());
        // Writing and verifying each count the whole image: 2 * size, with nothing left over.
        QTest::newRow("write") << QStringList{"write", "{other.zr7v}"} << Knobs{} << -1 << ExitCode::Ok << 2 * other << 2 * other;
        // 600 written plus 600 verified.
        QTest::newRow("flash") << QStringList{"flash", "{fw.nff}"} << Knobs{} << -1 << ExitCode::Ok << 1200 << 1200;
        // Refused before any transfer, so exactly 0 bytes.
        QTest::newRow("write refused by the version gate") << QStringList{"write", "{other.zr7v}"} << Knobs{"major=2"} << -1 << ExitCode::Refused << 0 << 0;
        QTest::newRow("write of an image too large") << QStringList{"write", "{big.zr7v}"} << Knobs{"eeprom_size=1024"} << -1 << ExitCode::Refused << 0 << 0;
        // Unplugged after the second program-write frame: at least one byte and fewer than the 600
        // of one pass.
        QTest::newRow("flash, unplugged part-way") << QStringList{"flash", "{fw.nff}"} << Knobs{"reply_latency_reads=1"} << int(Cmd::ProgWrite) << ExitCode::Device << 1 << 599;
        QTest::newRow("write, unplugged part-way") << QStringList{"write", "{big.zr7v}"} << Knobs{"reply_latency_reads=1"} << int(Cmd::EepromWrite) << ExitCode::Device << 1 << big - 1;
        // read_chunk_limit=16 splits the 2048-byte read into many requests, so the unplug falls
        // inside it and fewer than 2048 bytes arrive.
        QTest::newRow("read, unplugged part-way") << QStringList{"read"} << Knobs{"read_chunk_limit=16", "reply_latency_reads=1"} << int(Cmd::EepromRead) << ExitCode::Device << 1 << 2047;
    }
    void bytesCountWhatMoved()
    {
        QFETCH(QStringList, args);
        QFETCH(Knobs, knobs);
        QFETCH(int, unplugAfter);
        QFETCH(int, exit);
        QFETCH(int, least);
        QFETCH(int, most);
        ApplyKnobs(knobs);
        // -1 means no unplugging. Otherwise the script counts frames with that command on every
        // clock advance.
        if (unplugAfter >= 0)
            Script = [&](TVirtualClock&, const std::ostringstream&) {
                // The cast back to a command byte undoes the int() in the rows. The frame log
                // keeps every frame the device received, so the count only grows.
                if (FramesWithCommand(Sim, static_cast<std::uint8_t>(unplugAfter)) >= 2)
                    Sim.SetKnob(zr7vsim::knob::DeviceAbsent, 1);
            };
        const CliRun run = Run(args << "--json");
        QVERIFY2(run.exit == exit, qPrintable(run.out));
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // toInt(-1) makes a missing "bytes" fall below least, which is never negative.
        const int bytes = o.value("bytes").toInt(-1);
        QVERIFY2(bytes >= least && bytes <= most, qPrintable(run.out));
    }

    // make takes the --json report of show and read as it takes a bare configuration.
    void makeTakesTheJsonReports()
    {
        const CliRun shown = Run({"show", "{other.zr7v}", "--json"});
        // rawOut is used as it is, so the file is exactly the report stdout carried.
        WriteBytes(Path("report.json"), Bytes(shown.rawOut.begin(), shown.rawOut.end()));
        QCOMPARE(Run({"make", "{report.json}", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        QCOMPARE(ReadBytes(Path("out.zr7v")), ReadBytes(Path("other.zr7v")));

        // The report of a live read, fed to make.
        const CliRun read = Run({"read", "--json"});
        WriteBytes(Path("report.json"), Bytes(read.rawOut.begin(), read.rawOut.end()));
        QCOMPARE(Run({"make", "{report.json}", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        // Reading the device again with -o gives the reference image that the made file must
        // equal.
        QCOMPARE(Run({"read", "-o", "{read.zr7v}"}).exit, ExitCode::Ok);
        QCOMPARE(ReadBytes(Path("out.zr7v")), ReadBytes(Path("read.zr7v")));
    }

    // A key make does not know, or one given twice, is refused by name: it would
    // otherwise lose a value without a word.
    void makeRefusesStrayKeys_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("err");
        QTest::newRow("misspelt comment") << R"({"identifier": 1, "coment": "x"})" << "Неизвестное поле \"coment\"";
        QTest::newRow("output for outputs") << R"({"identifier": 1, "output": []})" << "Неизвестное поле \"output\"";
        QTest::newRow("unknown output field") << R"({"identifier": 1, "outputs": [{"camera": 1, "frame": 1, "cam": 2}]})" << "Неизвестное поле \"outputs[0].cam\"";
        QTest::newRow("comment twice") << R"({"identifier": 1, "comment": "a", "comment": "b"})" << "Поле \"comment\" указано дважды.";
        QTest::newRow("comment twice, once escaped") << "{\"identifier\": 1, \"comment\": \"a\", \"\\u0063omment\": \"b\"}" << "Поле \"comment\" указано дважды.";
        QTest::newRow("camera twice in the second output") << R"({"identifier": 1, "outputs": [{"camera": 1, "frame": 1}, {"camera": 1, "frame": 1, "camera": 2}]})" << "Поле \"outputs[1].camera\" указано дважды.";
        // Paths in a report start with "configuration.", the key that holds the configuration.
        QTest::newRow("identifier twice in a report") << R"({"command": "show", "configuration": {"identifier": 1, "identifier": 2}})" << "Поле \"configuration.identifier\" указано дважды.";
        QTest::newRow("unknown key in a report") << R"({"command": "show", "configuration": {"identifier": 1, "x": 1}})" << "Неизвестное поле \"configuration.x\"";
    }
    void makeRefusesStrayKeys()
    {
        QFETCH(QString, json);
        QFETCH(QString, err);
        const QByteArray text = json.toUtf8();
        // The row's text is written as UTF-8 and then fed to make.
        WriteBytes(Path("stray.json"), Bytes(text.begin(), text.end()));
        const CliRun run = Run({"make", "{stray.json}", "-o", "{out.zr7v}"});
        QCOMPARE(run.exit, ExitCode::File);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        // No out.zr7v may be left behind after a refused input.
        QVERIFY(!QFile::exists(Path("out.zr7v")));
    }

    // Values the file cannot hold are refused by name, never cut or wrapped: an
    // output's comment field ends at its first zero unit, so the text after one
    // would be lost unseen; a number far past the range of any integer type must
    // be refused before it is converted to one.
    void makeRefusesValuesTheFileCannotHold_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("err");
        // "#" marks where each row puts its zero character.
        const QByteArray output = "{\"identifier\": 1, \"outputs\": [{\"camera\": 1, \"frame\": 1, \"comment\": \"a#b\"}]}";
        const QString zero = "\"outputs[0].comment\" содержит символ с кодом 0";
        QTest::newRow("zero unit, escaped") << QByteArray(output).replace("#", "\\u0000") << zero;
        // A raw zero byte. QByteArray keeps it because its size is stored, not found by scanning.
        QTest::newRow("zero unit, raw byte") << QByteArray(output).replace('#', '\0') << zero;
        QTest::newRow("zero unit alone, in a report")
            << QByteArray("{\"configuration\": {\"identifier\": 1, \"outputs\": [{\"camera\": 1, \"frame\": 1, \"comment\": \"\\u0000\"}]}}")
            << "\"configuration.outputs[0].comment\" содержит символ с кодом 0";
        // 1e53 is far beyond any integer type, so it has to be refused by range before any
        // conversion.
        QTest::newRow("frame 1e53") << QByteArray("{\"identifier\": 1, \"outputs\": [{\"camera\": 1, \"frame\": 1e53}]}")
                                    << "\"outputs[0].frame\" должно быть целым числом от 0 до 255";
        QTest::newRow("identifier -1e300") << QByteArray("{\"identifier\": -1e300}") << "\"identifier\" должно быть целым числом от 1 до 255";
        // A fraction is refused as well, with the same range message.
        QTest::newRow("camera 2.5") << QByteArray("{\"identifier\": 1, \"outputs\": [{\"camera\": 2.5, \"frame\": 1}]}")
                                    << "\"outputs[0].camera\" должно быть целым числом от 0 до 255";
    }
    void makeRefusesValuesTheFileCannotHold()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, err);
        WriteBytes(Path("refused.json"), Bytes(json.begin(), json.end()));
        const CliRun run = Run({"make", "{refused.json}", "-o", "{out.zr7v}"});
        QCOMPARE(run.exit, ExitCode::File);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        QVERIFY(!QFile::exists(Path("out.zr7v")));
    }

    // The scan for keys given twice, on its own: nesting, strings that look like
    // structure, and text that is not JSON at all, which must end safely.
    void duplicateKeyScan_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The path of the first key found twice, such as "o[1].c". An empty string means none was
        // found.
        QTest::addColumn<QString>("duplicate");  // "" for none
        QTest::newRow("none") << QByteArray("{\"a\": 1, \"b\": {\"a\": 2}}") << "";
        QTest::newRow("equal keys in sibling objects") << QByteArray("[{\"a\": 1}, {\"a\": 2}]") << "";
        QTest::newRow("top level") << QByteArray("{\"a\": 1, \"a\": 2}") << "a";
        QTest::newRow("in an array of objects") << QByteArray("{\"o\": [{\"c\": 1}, {\"c\": 1, \"c\": 2}]}") << "o[1].c";
        QTest::newRow("after a nested object") << QByteArray("{\"a\": {\"x\": {\"y\": 1}}, \"a\": 2}") << "a";
        QTest::newRow("escaped") << QByteArray("{\"a\": 1, \"\\u0061\": 2}") << "a";
        // Quotes, braces and commas inside strings must not count as structure.
        QTest::newRow("structure inside strings") << QByteArray("{\"a\": \"}\\\",{\\\"a\\\":\", \"b\": \"[{\"}") << "";
        QTest::newRow("a value equal to a key") << QByteArray("{\"a\": \"a\", \"b\": \"a\"}") << "";
        QTest::newRow("unterminated string") << QByteArray("{\"a\": 1, \"a") << "";
        // Closers that come before any opener are tolerated, and the duplicate after them is still
        // found.
        QTest::newRow("stray closers") << QByteArray("]]}}{\"a\": 1, \"a\": 2}") << "a";
        // 200,000 unclosed brackets with no key anywhere. The scan must return with none found.
        QTest::newRow("deep nesting") << QByteArray(200000, '[') << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void duplicateKeyScan()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, duplicate);
        // The view covers the whole array by its size, so embedded zeros do not end it.
        const auto found = FindDuplicateJsonKey(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
        // An empty result is compared as an empty QString. That matches the "" rows.
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), duplicate);
    }

    // "-" is standard input for a file argument and standard output for -o; no
    // file named "-" is made.
    void dashIsAStandardStream()
    {
        // Checked in the working directory, where a run that took "-" as a file name would create
        // it.
        QFile::remove("-");  // a leftover of a run that did make one
        const Bytes lane = ReadBytes(Path("lane.json"));
        // make reads lane.json from stdin. Each run builds its own stream from Stdin.
        Stdin.assign(lane.begin(), lane.end());
        QCOMPARE(Run({"make", "-", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        const Bytes made = ReadBytes(Path("out.zr7v"));
        QVERIFY(!made.empty());
        const CliRun toStdout = Run({"make", "{lane.json}", "-o", "-"});
        QCOMPARE(toStdout.exit, ExitCode::Ok);
        // make to stdout must give the same bytes as make to a file.
        QCOMPARE(Bytes(toStdout.rawOut.begin(), toStdout.rawOut.end()), made);

        QCOMPARE(Run({"read", "-o", "{read.zr7v}"}).exit, ExitCode::Ok);
        const CliRun read = Run({"read", "-o", "-"});
        QCOMPARE(read.exit, ExitCode::Ok);
        // read to stdout must give the same image that a read to a file wrote.
        QCOMPARE(Bytes(read.rawOut.begin(), read.rawOut.end()), ReadBytes(Path("read.zr7v")));

        const Bytes other = ReadBytes(Path("other.zr7v"));
        Stdin.assign(other.begin(), other.end());
        QVERIFY(Run({"show", "-"}).out.contains("\"identifier\": 9"));
        // Stdin still holds other.zr7v, so write takes it from stdin.
        QCOMPARE(Run({"write", "-"}).exit, ExitCode::Ok);
        QCOMPARE(DeviceImage(Sim), other);
        // verify takes a project or a firmware file from stdin, read once.
        Stdin.assign(other.begin(), other.end());
        QCOMPARE(Run({"verify", "-"}).exit, ExitCode::Ok);
        // Flashing fw.nff first makes the device hold the block that verify - is checked against.
        QCOMPARE(Run({"flash", "{fw.nff}"}).exit, ExitCode::Ok);
        const Bytes firmware = ReadBytes(Path("fw.nff"));
        Stdin.assign(firmware.begin(), firmware.end());
        const CliRun verified = Run({"verify", "-"});
        QVERIFY2(verified.exit == ExitCode::Ok, qPrintable(verified.err));
        // A cut-off JSON text. The message must name standard input as its source.
        Stdin = "{\"identifier\": 1,";
        const CliRun broken = Run({"make", "-", "-o", "{out.zr7v}"});
        QCOMPARE(broken.exit, ExitCode::File);
        QVERIFY2(broken.err.contains("Ошибка в JSON") && broken.err.contains("(стандартный ввод)"), qPrintable(broken.err));
        // No run above may have created a file named "-".
        QVERIFY(!QFile::exists("-"));
    }

    // A full stdout ends the program itself with exit 3 and a message: the last
    // flush is checked too.
    void executableReportsAFullStdout_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read") << QStringList{"read"};
        QTest::newRow("show --json") << QStringList{"show", "{project.zr7v}", "--json"};
        QTest::newRow("help") << QStringList{"help"};
    }
    void executableReportsAFullStdout()
    {
        QFETCH(QStringList, args);
        QProcess cli;
        // The child's stdout is /dev/full, so every write fails with ENOSPC. Even help, whose
        // output would fit a buffer, must notice this at the final flush.
        StartExecutable(cli, args, "/dev/full");
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), ExitCode::File);
        QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains("Не удалось записать стандартный вывод"));
    }

    // SIGINT ends a production line with 130, SIGTERM with 143, as shells expect.
    void executableExitCodesForSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exit");
        QTest::newRow("SIGINT") << int(SIGINT) << ExitCode::Interrupted;
        QTest::newRow("SIGTERM") << int(SIGTERM) << ExitCode::Terminated;
    }
    void executableExitCodesForSignals()
    {
        QFETCH(int, signal);
        QFETCH(int, exit);
        QProcess cli;
        StartExecutable(cli, {"info", "--repeat"});
        QByteArray out;
        // Waits for the first unit's line, so the signal arrives during the --repeat loop.
        while (!out.contains("1\tOK") && cli.waitForReadyRead(30000))
            out += cli.readAllStandardOutput();
        QVERIFY2(out.contains("1\tOK"), out.constData());
        // The signal goes straight to the child's process id.
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), signal), 0);
        QVERIFY(cli.waitForFinished(30000));
        // NormalExit means the child caught the signal and exited with a code of its own. The
        // codes follow the shell convention of 128 plus the signal number: 128 + 2 = 130 for
        // SIGINT and 128 + 15 = 143 for SIGTERM.
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), exit);
    }

    // make - -o - in a pipe: JSON in, the image out, byte for byte.
    void executablePipesThroughDash()
    {
        // An image made from a file, as the reference for the piped run.
        QCOMPARE(Run({"make", "{lane.json}", "-o", "{out.zr7v}"}).exit, ExitCode::Ok);
        QProcess cli;
        StartExecutable(cli, {"make", "-", "-o", "-"});
        QVERIFY(cli.waitForStarted(30000));
        const Bytes lane = ReadBytes(Path("lane.json"));
        cli.write(reinterpret_cast<const char*>(lane.data()), static_cast<qint64>(lane.size()));
        // Closing the write channel gives the child end of file, so make can finish reading stdin.
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), ExitCode::Ok);
        const QByteArray image = cli.readAllStandardOutput();
        QCOMPARE(Bytes(image.begin(), image.end()), ReadBytes(Path("out.zr7v")));
    }
};

// Creates a core application without a GUI and runs every private slot of TestCli in declaration
// order, each data-driven slot once per row.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
