#include "CliCommands.h"

#include "AppError.h"
#include "BlankUnit.h"
#include "CheckedFile.h"
#include "CheckedOutput.h"
#include "CliOptions.h"
#include "CliResult.h"
#include "ConfigJson.h"
#include "ConfigDiff.h"
#include "DeviceSession.h"
#include "ExitCodes.h"
#include "FirmwareFile.h"
#include "Interrupt.h"
#include "GangRun.h"
#include "ListCommand.h"
#include "MemoryStream.h"
#include "RunLog.h"
#include "UnitChoice.h"
#include "UnitRun.h"
#include "VerifyCommand.h"
#include "RunPaths.h"
#include "TraceOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>

#ifndef ZR7V_CLI_VERSION
#define ZR7V_CLI_VERSION "1.0.0.0"
#endif

namespace {

// Line breaks as a terminal shows them.
std::string ForTerminal(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

std::string JsonText(const QJsonObject& object, bool compact = false)
{
    return QJsonDocument(object).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented).toStdString();
}

QJsonObject Envelope(const std::string& command, const TResult& result)
{
    QJsonObject o = result.Data;
    o.insert(QStringLiteral("command"), command.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(command)));
    o.insert(QStringLiteral("ok"), result.Exit == ExitCode::Ok);
    o.insert(QStringLiteral("exit_code"), result.Exit);
    o.insert(QStringLiteral("message"), QString::fromStdString(result.Message));
    o.insert(QStringLiteral("error_code"), result.ErrorCode ? QJsonValue(result.ErrorCode) : QJsonValue());
    QJsonArray hints;
    for (const std::string& hint : result.Hints)
        hints.append(QString::fromStdString(hint));
    o.insert(QStringLiteral("hints"), hints);
    return o;
}

// A saved file the system did not confirm on disk: told on stderr, and in JSON as "warning".
void PrintWarning(TCliContext& context, const TCliOptions& options, const TResult& result)
{
    if (!options.Json && result.Data.contains(QStringLiteral("warning")))
        context.Err << ForTerminal(result.Data.value(QStringLiteral("warning")).toString().toStdString()) << '\n';
}

// The engine's advice goes to the person at the terminal whatever stdout carries.
void ShowHints(TCliContext& context, const TResult& result)
{
    for (const std::string& hint : result.Hints)
        context.Err << ForTerminal(hint) << '\n';
}

// Writes `text` on stdout. False, with the message on stderr, when it did not
// all get there.
bool WriteResult(TCliContext& context, std::string_view text)
{
    const std::optional<std::string> failure = WriteFlushed(context.Out, text);
    if (failure)
        context.Err << WriteFailureText(StandardOutputName, *failure) << '\n';
    return !failure;
}

// A result that never reached stdout is a failed run for a script, unless the
// run has failed already and says why.
int WithOutputFailure(int exit)
{
    return exit == ExitCode::Ok || exit == ExitCode::Differ ? ExitCode::File : exit;
}

// With --json, stdout carries exactly one JSON value: one object, or under
// --repeat one line per record (JSON Lines).
int Emit(TCliContext& context, const TCliOptions& options, const TResult& result)
{
    PrintWarning(context, options, result);
    std::string text;
    if (options.Json)
        text = options.Repeat ? JsonText(Envelope(options.Command, result), true) + '\n'
                              : JsonText(Envelope(options.Command, result));
    else
        text = result.Binary ? result.Text : ForTerminal(result.Text);
    if (!options.Json && result.Exit != ExitCode::Ok && !result.Message.empty())
        context.Err << ForTerminal(result.Message) << '\n';
    ShowHints(context, result);
    return WriteResult(context, text) ? result.Exit : WithOutputFailure(result.Exit);
}

// ---- files ------------------------------------------------------------------------

// A JSON description of one configuration: sixteen outputs of 256-unit comments, each
// unit escaped, stay well inside this.
constexpr std::uint64_t MaxJsonFileSize = 4u << 20;

// A file name that stands for standard input, or for -o standard output.
constexpr const char* StandardStreamName = "-";

// How messages name an input file.
std::string InputName(const std::string& path)
{
    return path == StandardStreamName ? std::string("(стандартный ввод)") : path;
}

// Standard input read whole, as a file of at most `maxSize` bytes.
bool LoadStandardInput(std::istream* in, std::uint64_t maxSize, TMemoryStream& stream, TResult& failure)
{
    const std::string name = InputName(StandardStreamName);
    std::vector<std::uint8_t> bytes;
    char chunk[64 * 1024];
    while (in && *in) {
        in->read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in->gcount());
        if (bytes.size() > maxSize) {
            failure = FileFailure(ErrorTexts::FileOpen(name, ErrorTexts::FileTooLarge(bytes.size(), maxSize)));
            return false;
        }
    }
    if (!in || in->bad()) {
        failure = FileFailure(ErrorTexts::FileOpen(name, std::strerror(EIO)));
        return false;
    }
    stream = TMemoryStream(std::move(bytes));
    return true;
}

// A regular file of at most `maxSize` bytes, read whole ("-": standard input);
// anything else is a file error.
bool LoadFile(const TCliContext& context, const std::string& path, std::uint64_t maxSize, TMemoryStream& stream,
              TResult& failure)
{
    if (path == StandardStreamName)
        return LoadStandardInput(context.In, maxSize, stream, failure);
    try {
        stream.LoadFromFile(path, maxSize);
        return true;
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
}

// Bytes already loaded, decoded as a project file; the failure names the file.
bool DecodeProject(const std::string& path, const TMemoryStream& stream, TConfiguration& config, TResult& failure)
{
    if (stream.Size() > ConfImage::MaxImageSize) {
        failure = FileFailure(ErrorTexts::FileOpen(InputName(path), ErrorTexts::FileTooLarge(stream.Size(), ConfImage::MaxImageSize)));
        return false;
    }
    const TDecodeResult decoded = DecodeToConfiguration(stream.Bytes(), config);
    if (decoded == TDecodeResult::Ok)
        return true;
    failure = FileFailure(DecodeFailureText(decoded) + ": \r\n" + InputName(path));
    return false;
}

// A project file loaded and decoded; the failure names the file.
bool LoadProject(const TCliContext& context, const std::string& path, TMemoryStream& stream, TConfiguration& config,
                 TResult& failure)
{
    return LoadFile(context, path, ConfImage::MaxImageSize, stream, failure) && DecodeProject(path, stream, config, failure);
}

// Saves the image of `config` as `path` in one step: a failed save leaves no file
// behind and the old one, if any, untouched. For "-" the image becomes the
// result's output instead. A warning of a save that succeeded goes into the
// result's "warning".
bool SaveProject(const TConfiguration& config, const std::string& path, TResult& result)
{
    TResult& failure = result;
    const std::size_t size = ImageSizeFor(config);
    if (size > ConfImage::MaxImageSize) {
        failure = FileFailure("Конфигурация слишком велика: её образ занял бы " + std::to_string(size) +
                              " байт, допустимо не более " + std::to_string(ConfImage::MaxImageSize) +
                              ". Сократите примечание.");
        return false;
    }
    std::vector<std::uint8_t> image;
    if (!EncodeConfig(config, image)) {
        failure = FileFailure("Не удалось составить образ конфигурации.");
        return false;
    }
    if (path == StandardStreamName) {
        result.Text.assign(image.begin(), image.end());
        result.Binary = true;
        return true;
    }
    try {
        const std::string warning = TMemoryStream(std::move(image)).SaveToFile(path);
        if (!warning.empty())
            failure.Data.insert(QStringLiteral("warning"), QString::fromStdString(warning));
        return true;
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// ---- the file commands ----------------------------------------------------------------

TResult Show(const TCliContext& context, const TCliOptions& options)
{
    TMemoryStream stream;
    TConfiguration config;
    TResult result;
    if (!LoadProject(context, options.Files[0], stream, config, result))
        return result;
    const QJsonObject json = ConfigurationToJson(config);
    result.Data.insert(QStringLiteral("file"), QString::fromStdString(options.Files[0]));
    result.Data.insert(QStringLiteral("configuration"), json);
    result.Text = JsonText(json);
    return result;
}

TResult Make(const TCliContext& context, const TCliOptions& options)
{
    TMemoryStream stream;
    TResult result;
    if (!LoadFile(context, options.Files[0], MaxJsonFileSize, stream, result))
        return result;
    TConfiguration config;
    std::string error;
    const auto& bytes = stream.Vector();
    if (!ConfigurationFromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                               config, error))
        return FileFailure(error + ": \r\n" + InputName(options.Files[0]));
    if (!SaveProject(config, *options.Output, result))
        return result;
    if (result.Binary)
        return result;  // the image is all that stdout carries
    result.Message = "Конфигурация сохранена в файл " + *options.Output + ".";
    result.Data.insert(QStringLiteral("file"), QString::fromStdString(*options.Output));
    result.Text = result.Message + "\n";
    return result;
}

// ---- the device commands -----------------------------------------------------------

TResult Operate(TDeviceSession& session, TDeviceSession::TRun run = TDeviceSession::TRun::Apply)
{
    std::optional<TOutcome> outcome;
    try {
        outcome = session.Operate(run);
    } catch (const TAppError& e) {
        return FileFailure(e.what());  // the firmware file, when it changed since it was checked
    }
    if (!outcome)
        return Interrupted();
    TResult result = FromOutcome(*outcome);
    result.Data.insert(QStringLiteral("seconds"), session.OperationSeconds());
    result.Data.insert(QStringLiteral("bytes"), static_cast<qint64>(session.OperationBytes()));
    if (result.Exit == ExitCode::Ok)
        result.Text = result.Message + "\n";
    return result;
}

// The configuration read from the device, decoded.
bool ReadDeviceConfiguration(TDeviceSession& session, TConfiguration& config, TResult& result)
{
    result = Operate(session);
    // An erased unit stops the read at its header: reported as blank, as unlike any file.
    const bool blank = result.ErrorCode == 13 && IsBlankImageHeader(session.Engine().OutputStream().Bytes());
    result.Data.insert(QStringLiteral("blank"), blank);
    if (blank) {
        result.Exit = ExitCode::Differ;
        result.ErrorCode = 0;
        result.Message = BlankUnitText;
        result.Text = "blank\n";
    }
    if (result.Exit != ExitCode::Ok)
        return false;
    const TDecodeResult decoded = DecodeToConfiguration(session.Engine().OutputStream().Bytes(), config);
    if (decoded == TDecodeResult::Ok)
        return true;
    result.Exit = ExitCode::Device;
    result.Message = DecodeFailureText(decoded);
    return false;
}

std::string InfoText(const TIdentity& id)
{
    std::string text = "Устройство: " + id.Description + "\n";
    if (id.TableValid)
        text += "Версия: " + std::to_string(id.Major) + "." + std::to_string(id.Minor) + "\n";
    text += "Память программ: " + std::to_string(id.ProgSize) + " байт\n";
    text += "EEPROM: " + std::to_string(id.EepromSize) + " байт\n";
    text += "Память таблиц: " + std::to_string(id.TableSize) + " байт\n";
    text += id.Compatible ? std::string("Версия прошивки совместима с конфигуратором.\n") : id.VersionMessage + "\n";
    return text;
}

TResult Info(TDeviceSession& session)
{
    const TIdentity id = session.Identity();
    TResult result;
    result.Data.insert(QStringLiteral("device"), id.ToJson());
    result.Text = InfoText(id);
    if (!id.Compatible) {
        // The verdict of the version gate: configuration reads and writes would be refused.
        result.Exit = ExitCode::Refused;
        result.Message = id.VersionMessage;
    } else {
        result.Message = session.Host().Status;
    }
    return result;
}

TResult Read(TDeviceSession& session, const TCliOptions& options)
{
    TConfiguration config;
    TResult result;
    if (!ReadDeviceConfiguration(session, config, result))
        return result;
    if (options.Output) {
        // The file the main window would save after reading the same device.
        KeepAsWindowDoes(config);
        if (!SaveProject(config, *options.Output, result) || result.Binary)
            return result;
        result.Data.insert(QStringLiteral("file"), QString::fromStdString(*options.Output));
        return result;
    }
    const QJsonObject json = ConfigurationToJson(config);
    result.Data.insert(QStringLiteral("configuration"), json);
    result.Text = JsonText(json);
    return result;
}

TResult Diff(TDeviceSession& session, const TConfiguration& file)
{
    TConfiguration device;
    TResult result;
    if (!ReadDeviceConfiguration(session, device, result)) {
        if (result.Data.value(QStringLiteral("blank")).toBool())
            result.Data.insert(QStringLiteral("equal"), false);
        return result;
    }
    const std::vector<TFieldDifference> differences = CompareConfigurations(file, device);
    QJsonArray list;
    std::string text;
    for (const TFieldDifference& d : differences) {
        QJsonObject o;
        o.insert(QStringLiteral("field"), QString::fromStdString(d.Field));
        o.insert(QStringLiteral("file"), d.File);
        o.insert(QStringLiteral("device"), d.Device);
        list.append(o);
        text += d.Field + ": файл " + DifferenceValueText(d.File) + ", устройство " + DifferenceValueText(d.Device) + "\n";
    }
    result.Data.insert(QStringLiteral("equal"), differences.empty());
    result.Data.insert(QStringLiteral("differences"), list);
    if (differences.empty()) {
        result.Message = "Конфигурация устройства совпадает с файлом.";
        result.Text = result.Message + "\n";
    } else {
        result.Exit = ExitCode::Differ;
        result.Message = "Конфигурация устройства отличается от файла: различий " + std::to_string(differences.size()) + ".";
        result.Text = text;
    }
    return result;
}

// One line per unit of a run on several units and of a --repeat line: its number
// in order, the result, the time from connecting it to the end of its job, the
// unit's name and the message; then the command's own output (the configuration
// read, the identity, the differences), each line led by the unit's name. With
// --json, one compact record per unit that carries all of it. False when stdout
// did not take it.
bool PrintUnitLine(TCliContext& context, const TCliOptions& options, int number, const TUnitReport& report)
{
    const TResult& result = report.Result;
    const std::string name = report.Unit ? report.Unit->Name() : std::string("-");
    PrintWarning(context, options, result);
    std::string text;
    if (options.Json) {
        QJsonObject line = Envelope(options.Command, result);
        line.insert(QStringLiteral("unit"), number);
        line.insert(QStringLiteral("unit_seconds"), report.Seconds);
        text = JsonText(line, true) + '\n';
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%.2f с", report.Seconds);
        std::string message = ForTerminal(result.Message);
        std::replace(message.begin(), message.end(), '\n', ' ');
        text = std::to_string(number) + '\t' +
               (result.Exit == ExitCode::Ok ? std::string("OK") : "ОШИБКА " + std::to_string(result.Exit)) + '\t' +
               time + '\t' + name + '\t' + message + '\n';
        if (result.Text != result.Message + "\n") {
            std::istringstream own(ForTerminal(result.Text));
            for (std::string line; std::getline(own, line);)
                text += name + '\t' + line + '\n';
        }
    }
    ShowHints(context, result);
    return WriteResult(context, text);
}

// A trace that lost lines makes a run that succeeded a failed one; a run that
// failed already keeps its code and says both.
void AddTraceFailure(TResult& result, const std::optional<std::string>& traceFailure)
{
    if (!traceFailure)
        return;
    if (result.Exit == ExitCode::Ok)
        result = FileFailure(*traceFailure);
    else
        result.Message += "\n" + *traceFailure;
}

// The end of a --repeat run stopped while it waited for a unit to come or go: a
// last record, without "unit", that says so and how many units were done.
int StopRepeat(TCliContext& context, const TCliOptions& options, TResult result, int unitsDone)
{
    result.Data.insert(QStringLiteral("units"), unitsDone);
    return Emit(context, options, result);
}

// Keeps the unit's record in the --log file before its result is shown. A record
// that cannot be kept fails the unit with a file error that says so; false then.
bool KeepRecord(TRunLog& log, const TCliOptions& options, TUnitReport& report)
{
    std::string error;
    if (!log.IsOpen() || log.Append(LogRecord(options.Command, report.Result, report.Seconds, report.Identity), error))
        return true;
    TResult& result = report.Result;
    result.Exit = ExitCode::File;
    result.Message = (result.Message.empty() ? std::string() : result.Message + "\n") + error;
    result.Text.clear();
    return false;
}

// The exit code of a run on several units: 0 when every unit succeeded, else the
// code of the first unit, in bus order, that did not.
int GangExit(const std::vector<TUnitReport>& reports)
{
    for (const TUnitReport& report : reports)
        if (report.Result.Exit != ExitCode::Ok)
            return report.Result.Exit;
    return ExitCode::Ok;
}

// The units the options choose among those attached. With --wait, waits until
// every chosen unit is attached and free to use, saying once on stderr what it waits
// for. An empty choice leaves the unit to the engine's own rule (no unit attached,
// or no library to list them with), so that its own messages explain.
bool ResolveUnits(TCliContext& context, const TCliOptions& options, std::vector<TUsbUnit>& chosen, TResult& failure)
{
    std::string said;
    for (;;) {
        int scanResult = 0;
        std::vector<TUnitEntry> units;
        try {
            if (!ScanUnits(context.LibraryFile, units, scanResult))
                return true;
        } catch (const TAppError& e) {
            failure = Failed(ExitCode::NoDevice, e.what());
            return false;
        }
        TResult notChosen;
        const bool ok = ChooseUnits(options, units, chosen, notChosen);
        if (!ok && notChosen.Exit == ExitCode::Usage) {
            failure = notChosen;
            return false;
        }
        if (!options.Wait) {
            failure = notChosen;
            return ok;
        }
        const std::string reason = WaitReason(units, ok ? chosen : std::vector<TUsbUnit>{}, notChosen.Message);
        if (reason.empty())
            return true;
        if (reason != said)
            context.Err << reason << '\n';
        said = reason;
        if (InterruptRequested()) {
            failure = Interrupted();
            return false;
        }
        context.Clock.SleepFor(TCliHost::Timer1Interval);
    }
}

// Production line: every unit attached from now on, one line each, until
// interrupted. A finished unit stays finished until it has left the bus; a unit
// plugged in meanwhile is the next one. With --all, every waiting unit at once.
int RunLine(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command, TTraceOutput& traceOutput,
            TRunLog& log)
{
    TFrameTrace* trace = traceOutput.Writer();
    std::vector<TUsbUnit> finished;
    std::string said;
    int number = 0;
    for (;;) {
        if (InterruptRequested())
            return StopRepeat(context, options, Interrupted(), number);
        int scanResult = 0;
        std::vector<TUnitEntry> units;
        try {
            if (!ScanUnits(context.LibraryFile, units, scanResult))  // no library: the session says so
                return Emit(context, options, RunOnUnit(context, command, std::nullopt, false, trace).Result);
        } catch (const TAppError& e) {
            return Emit(context, options, Failed(ExitCode::NoDevice, e.what()));
        }
        std::erase_if(finished, [&](const TUsbUnit& done) {
            return std::none_of(units.begin(), units.end(), [&](const TUnitEntry& e) { return e.Unit.SameDevice(done); });
        });
        std::vector<TUnitEntry> waiting;
        for (const TUnitEntry& entry : units)
            if (Wanted(options, entry.Unit) &&
                std::none_of(finished.begin(), finished.end(), [&](const TUsbUnit& done) { return done.SameDevice(entry.Unit); }))
                waiting.push_back(entry);
        std::vector<TUsbUnit> ready;
        for (const TUnitEntry& entry : waiting)
            if (entry.Access == TUnitAccess::Ok && (options.All || ready.empty()))
                ready.push_back(entry.Unit);
        if (ready.empty()) {
            std::vector<TUsbUnit> wanted;
            for (const TUnitEntry& entry : waiting)
                wanted.push_back(entry.Unit);
            const std::string reason = WaitReason(units, wanted, "подключите следующее устройство.");
            if (reason != said)
                context.Err << reason << '\n';
            said = reason;
            context.Clock.SleepFor(TCliHost::Timer1Interval);
            continue;
        }
        said.clear();
        std::vector<TUnitReport> reports;
        bool recordLost = false;
        bool outputLost = false;
        const auto show = [&](TUnitReport& report) {
            recordLost = !KeepRecord(log, options, report) || recordLost;
            outputLost = !PrintUnitLine(context, options, ++number, report) || outputLost;
        };
        if (options.All) {
            reports = RunGang(context, command, ready,
                              TGangOutput{traceOutput.Stream(), [&](std::size_t, TUnitReport& r) { show(r); }});
        } else {
            reports.push_back(RunOnUnit(context, command, TUnitSelector::Exactly(ready.front()), false, trace));
            show(reports.back());
        }
        finished.insert(finished.end(), ready.begin(), ready.end());
        if (outputLost)
            return WithOutputFailure(GangExit(reports));
        if (const auto failure = traceOutput.Failure(false))
            return StopRepeat(context, options, FileFailure(*failure), number);
        for (const TUnitReport& report : reports)
            if (report.LibraryFailed || report.Result.Exit == ExitCode::Interrupted ||
                report.Result.Exit == ExitCode::Terminated)
                return report.Result.Exit;
        if (recordLost)
            return ExitCode::File;
    }
}

int RunDeviceCommand(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command)
{
    TTraceOutput traceOutput;
    if (const auto failure = traceOutput.Open(options.Trace, context.Clock))
        return Emit(context, options, FileFailure(*failure));
    TFrameTrace* trace = traceOutput.Writer();
    std::ostream* traceStream = traceOutput.Stream();
    TRunLog log;
    std::string logError;
    if (options.Log && !log.Open(*options.Log, logError))
        return Emit(context, options, FileFailure(logError));

    if (options.Repeat)
        return RunLine(context, options, command, traceOutput, log);

    std::vector<TUsbUnit> chosen;
    TResult failure;
    if (!ResolveUnits(context, options, chosen, failure))
        return Emit(context, options, failure);
    // --all gives one record per unit, also when one unit is attached.
    if (chosen.size() <= 1 && !options.All) {
        const std::optional<TUnitSelector> choice =
            chosen.empty() ? std::nullopt : std::optional(TUnitSelector::Exactly(chosen.front()));
        TUnitReport report = RunOnUnit(context, command, choice, options.Wait, trace);
        // The unit is closed: the trace holds its last transfers.
        AddTraceFailure(report.Result, traceOutput.Failure(true));
        if (report.Result.Exit != ExitCode::Interrupted || report.Reached)
            KeepRecord(log, options, report);
        return Emit(context, options, report.Result);
    }
    int number = 0;
    bool outputLost = false;
    const auto reports = RunGang(context, command, chosen, TGangOutput{traceStream, [&](std::size_t, TUnitReport& report) {
                                                                         KeepRecord(log, options, report);
                                                                         outputLost = !PrintUnitLine(context, options, ++number, report) || outputLost;
                                                                     }});
    const int exit = GangExit(reports);
    if (const auto traceFailure = traceOutput.Failure(true)) {
        context.Err << *traceFailure << '\n';
        return exit == ExitCode::Ok ? ExitCode::File : exit;
    }
    return outputLost ? WithOutputFailure(exit) : exit;
}

// The command's input file, loaded and checked once for every unit to come.
struct TCommandFiles {
    std::shared_ptr<const TCheckedFile> File;  // null: the command takes none
    std::shared_ptr<const TConfiguration> Config;  // a project file, decoded
};

TDeviceCommand CommandFor(const TCliOptions& options, const TCommandFiles& files)
{
    TDeviceCommand command;
    command.File = files.File;
    const std::string& name = options.Command;
    const auto config = files.Config;
    const auto file = files.File;
    if (name == "info") {
        command.Job = Info;
    } else if (name == "read") {
        command.Job = [options](TDeviceSession& s) { return Read(s, options); };
    } else if (name == "diff" || (name == "verify" && config)) {
        command.Job = [config](TDeviceSession& s) { return Diff(s, *config); };
    } else if (name == "write") {
        command.Mode = ProgMode::Write;
        command.Prepare = [file](TDeviceSession& s) { s.Engine().InputStream() = TMemoryStream(file->Bytes); };
        command.Job = [](TDeviceSession& s) { return Operate(s); };
    } else if (name == "flash" || name == "verify") {
        command.Mode = ProgMode::Reflash;
        const std::string path = AbsolutePath(file->Path);
        command.Prepare = [file, path](TDeviceSession& s) { s.Engine().SetFirmwareImage(file->Bytes, path); };
        if (name == "flash")
            command.Job = [](TDeviceSession& s) { return Operate(s); };
        else
            command.Job = [](TDeviceSession& s) {
                return FirmwareVerifyResult(s.Engine(), Operate(s, TDeviceSession::TRun::FirmwareVerify));
            };
    }
    return command;
}

// The firmware file checked before any unit is touched, with the loader's own checks.
bool CheckFirmwareFile(const std::string& path, const TMemoryStream& loaded, TResult& failure)
{
    TMemoryStream stream(loaded.Vector());
    try {
        CheckFirmwareBlockTypes(ReadFirmwareFile(path, stream, AbsolutePath(path)));
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
    return true;
}

// Whether the command line asks for JSON, also when it is not a valid one.
bool JsonAsked(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

int UsageFailure(const std::vector<std::string>& args, TCliContext& context, const TCliOptions& options,
                 const std::string& error)
{
    context.Err << "zr7v-cli: " << error << "\n\n" << CliUsageText();
    if (!JsonAsked(args))
        return ExitCode::Usage;
    TCliOptions asJson = options;
    asJson.Json = true;
    return Emit(context, asJson, Failed(ExitCode::Usage, error));
}

// Outputs that would destroy an input or each other, and output places that
// cannot take their file, are refused before any file is read or unit touched.
bool CheckRunPaths(const TCliOptions& options, TResult& failure)
{
    const std::vector<TRunPath> paths = RunPathsOf(options);
    if (const auto clash = SameFileClash(paths)) {
        failure = Failed(ExitCode::Usage, *clash);
        return false;
    }
    for (const TRunPath& path : paths)
        if (path.Output)
            if (const auto problem = OutputPlaceProblem(path)) {
                failure = FileFailure(*problem);
                return false;
            }
    return true;
}

// Loads the command's file once and checks it as the command needs it: a project
// file for write and diff, firmware for flash, either for verify (told apart by
// the project file's signature).
bool LoadCommandFiles(const TCliContext& context, const TCliOptions& options, TCommandFiles& files, TResult& failure)
{
    const std::string& name = options.Command;
    if (name != "write" && name != "diff" && name != "flash" && name != "verify")
        return true;
    const std::string& path = options.Files[0];
    TMemoryStream stream;
    if (!LoadFile(context, path, std::max<std::uint64_t>(MaxFirmwareFileSize, ConfImage::MaxImageSize), stream, failure))
        return false;
    const auto& bytes = stream.Vector();
    const bool project = name == "write" || name == "diff" ||
                         (name == "verify" && bytes.size() >= ConfSignature.size() &&
                          std::equal(ConfSignature.begin(), ConfSignature.end(), bytes.begin()));
    if (project) {
        auto config = std::make_shared<TConfiguration>();
        if (!DecodeProject(path, stream, *config, failure))
            return false;
        files.Config = config;
    } else if (!CheckFirmwareFile(path, stream, failure)) {
        return false;
    }
    files.File = std::make_shared<const TCheckedFile>(TCheckedFile{path, bytes, Sha256Hex(bytes)});
    return true;
}

} // namespace

int RunCli(const std::vector<std::string>& args, TCliContext& context)
{
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error))
        return UsageFailure(args, context, options, error);
    if (options.Command == "help" || options.Command == "version") {
        TResult result;
        result.Text = options.Command == "help" ? std::string(CliUsageText())
                                                : std::string("zr7v-cli ") + ZR7V_CLI_VERSION + '\n';
        result.Data.insert(QString::fromStdString(options.Command == "help" ? "usage" : "version"),
                           QString::fromStdString(options.Command == "help" ? result.Text : ZR7V_CLI_VERSION));
        return Emit(context, options, result);
    }
    TResult failure;
    if (!CheckRunPaths(options, failure))
        return Emit(context, options, failure);
    if (options.Command == "show")
        return Emit(context, options, Show(context, options));
    if (options.Command == "make")
        return Emit(context, options, Make(context, options));
    if (options.Command == "list") {
        const TResult listed = ListCommand(context, options);
        if (!options.Json && listed.Exit == ExitCode::Ok && listed.Text.empty())
            context.Err << listed.Message << '\n';
        return Emit(context, options, listed);
    }

    // Files are checked before a device is looked for: a bad file is the same on every unit.
    TCommandFiles files;
    if (!LoadCommandFiles(context, options, files, failure))
        return Emit(context, options, failure);
    return RunDeviceCommand(context, options, CommandFor(options, files));
}
