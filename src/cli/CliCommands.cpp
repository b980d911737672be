#include "CliCommands.h"

#include "AppError.h"
#include "BlankUnit.h"
#include "CheckedFile.h"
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

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#ifndef ZR7V_CLI_VERSION
#define ZR7V_CLI_VERSION "1.0.0.0"
#endif

namespace {

TResult FromOutcome(const TOutcome& outcome)
{
    return TResult{outcome.Exit, outcome.Message, outcome.ErrorCode, {}, {}};
}

TResult Interrupted()
{
    return TResult{ExitCode::Interrupted, "Операция прервана.", 0, {}, {}};
}

TResult FileFailure(const std::string& message)
{
    return TResult{ExitCode::File, message, 0, {}, {}};
}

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
    o.insert(QStringLiteral("command"), QString::fromStdString(command));
    o.insert(QStringLiteral("ok"), result.Exit == ExitCode::Ok);
    o.insert(QStringLiteral("exit_code"), result.Exit);
    o.insert(QStringLiteral("message"), QString::fromStdString(result.Message));
    o.insert(QStringLiteral("error_code"), result.ErrorCode ? QJsonValue(result.ErrorCode) : QJsonValue());
    return o;
}

int Emit(TCliContext& context, const TCliOptions& options, const TResult& result)
{
    if (options.Json)
        context.Out << JsonText(Envelope(options.Command, result));
    else
        context.Out << ForTerminal(result.Text);
    if (!options.Json && result.Exit != ExitCode::Ok && !result.Message.empty())
        context.Err << ForTerminal(result.Message) << '\n';
    context.Out.flush();
    return result.Exit;
}

// ---- files ------------------------------------------------------------------------

// A JSON description of one configuration: sixteen outputs of 256-unit comments, each
// unit escaped, stay well inside this.
constexpr std::uint64_t MaxJsonFileSize = 4u << 20;

// A regular file of at most `maxSize` bytes, read whole; anything else is a file error.
bool LoadFile(const std::string& path, std::uint64_t maxSize, TMemoryStream& stream, TResult& failure)
{
    try {
        stream.LoadFromFile(path, maxSize);
        return true;
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
}

// A project file decoded; the failure names the file.
bool LoadProject(const std::string& path, TMemoryStream& stream, TConfiguration& config, TResult& failure)
{
    if (!LoadFile(path, ConfImage::MaxImageSize, stream, failure))
        return false;
    const TDecodeResult decoded = DecodeToConfiguration(stream.Bytes(), config);
    if (decoded == TDecodeResult::Ok)
        return true;
    failure = FileFailure(DecodeFailureText(decoded) + ": \r\n" + path);
    return false;
}

// Saves the image of `config` as `path` in one step: a failed save leaves no file
// behind and the old one, if any, untouched.
bool SaveProject(const TConfiguration& config, const std::string& path, TResult& failure)
{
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
    try {
        TMemoryStream(std::move(image)).SaveToFile(path);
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

TResult Show(const TCliOptions& options)
{
    TMemoryStream stream;
    TConfiguration config;
    TResult result;
    if (!LoadProject(options.Files[0], stream, config, result))
        return result;
    const QJsonObject json = ConfigurationToJson(config);
    result.Data.insert(QStringLiteral("file"), QString::fromStdString(options.Files[0]));
    result.Data.insert(QStringLiteral("configuration"), json);
    result.Text = JsonText(json);
    return result;
}

TResult Make(const TCliOptions& options)
{
    TMemoryStream stream;
    TResult result;
    if (!LoadFile(options.Files[0], MaxJsonFileSize, stream, result))
        return result;
    TConfiguration config;
    std::string error;
    const auto& bytes = stream.Vector();
    if (!ConfigurationFromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                               config, error))
        return FileFailure(error + ": \r\n" + options.Files[0]);
    if (!SaveProject(config, *options.Output, result))
        return result;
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
        if (!SaveProject(config, *options.Output, result))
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
// --json, one compact record per unit that carries all of it.
void PrintUnitLine(TCliContext& context, const TCliOptions& options, int number, const TUnitReport& report)
{
    const TResult& result = report.Result;
    const std::string name = report.Unit ? report.Unit->Name() : std::string("-");
    if (options.Json) {
        QJsonObject line = Envelope(options.Command, result);
        line.insert(QStringLiteral("unit"), number);
        line.insert(QStringLiteral("unit_seconds"), report.Seconds);
        context.Out << JsonText(line, true) << '\n';
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%.2f с", report.Seconds);
        std::string message = ForTerminal(result.Message);
        std::replace(message.begin(), message.end(), '\n', ' ');
        context.Out << number << '\t'
                    << (result.Exit == ExitCode::Ok ? std::string("OK") : "ОШИБКА " + std::to_string(result.Exit))
                    << '\t' << time << '\t' << name << '\t' << message << '\n';
        if (result.Text != result.Message + "\n") {
            std::istringstream own(ForTerminal(result.Text));
            for (std::string line; std::getline(own, line);)
                context.Out << name << '\t' << line << '\n';
        }
    }
    context.Out.flush();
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
            failure = TResult{ExitCode::NoDevice, e.what(), 0, {}, {}};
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
int RunLine(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command, TFrameTrace* trace,
            std::ostream* traceStream, TRunLog& log)
{
    std::vector<TUsbUnit> finished;
    std::string said;
    int number = 0;
    for (;;) {
        if (InterruptRequested())
            return ExitCode::Interrupted;
        int scanResult = 0;
        std::vector<TUnitEntry> units;
        try {
            if (!ScanUnits(context.LibraryFile, units, scanResult))  // no library: the session says so
                return Emit(context, options, RunOnUnit(context, command, std::nullopt, false, trace).Result);
        } catch (const TAppError& e) {
            return Emit(context, options, TResult{ExitCode::NoDevice, e.what(), 0, {}, {}});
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
        const auto show = [&](TUnitReport& report) {
            recordLost = !KeepRecord(log, options, report) || recordLost;
            PrintUnitLine(context, options, ++number, report);
        };
        if (options.All) {
            reports = RunGang(context, command, ready, TGangOutput{traceStream, [&](std::size_t, TUnitReport& r) { show(r); }});
        } else {
            reports.push_back(RunOnUnit(context, command, TUnitSelector::Exactly(ready.front()), false, trace));
            show(reports.back());
        }
        finished.insert(finished.end(), ready.begin(), ready.end());
        for (const TUnitReport& report : reports)
            if (report.LibraryFailed || report.Result.Exit == ExitCode::Interrupted)
                return report.Result.Exit;
        if (recordLost)
            return ExitCode::File;
    }
}

int RunDeviceCommand(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command)
{
    std::ofstream traceFile;
    if (options.Trace) {
        traceFile.open(*options.Trace, std::ios::out | std::ios::trunc);
        if (!traceFile)
            return Emit(context, options, FileFailure(ErrorTexts::FileCreate(*options.Trace, std::strerror(errno))));
    }
    std::unique_ptr<TFrameTrace> traceWriter;
    if (options.Trace)
        traceWriter = std::make_unique<TFrameTrace>(traceFile, context.Clock);
    TFrameTrace* trace = traceWriter.get();
    std::ostream* traceStream = options.Trace ? &traceFile : nullptr;
    TRunLog log;
    std::string logError;
    if (options.Log && !log.Open(*options.Log, logError))
        return Emit(context, options, FileFailure(logError));

    if (options.Repeat)
        return RunLine(context, options, command, trace, traceStream, log);

    std::vector<TUsbUnit> chosen;
    TResult failure;
    if (!ResolveUnits(context, options, chosen, failure))
        return Emit(context, options, failure);
    // --all gives one record per unit, also when one unit is attached.
    if (chosen.size() <= 1 && !options.All) {
        const std::optional<TUnitSelector> choice =
            chosen.empty() ? std::nullopt : std::optional(TUnitSelector::Exactly(chosen.front()));
        TUnitReport report = RunOnUnit(context, command, choice, options.Wait, trace);
        if (report.Result.Exit != ExitCode::Interrupted || report.Reached)
            KeepRecord(log, options, report);
        return Emit(context, options, report.Result);
    }
    int number = 0;
    const auto reports = RunGang(context, command, chosen, TGangOutput{traceStream, [&](std::size_t, TUnitReport& report) {
                                                                         KeepRecord(log, options, report);
                                                                         PrintUnitLine(context, options, ++number, report);
                                                                     }});
    return GangExit(reports);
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
        CheckFirmwareBlockTypes(ParseFirmwareFile(stream, AbsolutePath(path)));
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
    return true;
}

// Loads the command's file once and checks it as the command needs it: a project
// file for write and diff, firmware for flash, either for verify (told apart by
// the project file's signature).
bool LoadCommandFiles(const TCliOptions& options, TCommandFiles& files, TResult& failure)
{
    const std::string& name = options.Command;
    if (name != "write" && name != "diff" && name != "flash" && name != "verify")
        return true;
    const std::string& path = options.Files[0];
    TMemoryStream stream;
    if (!LoadFile(path, std::max<std::uint64_t>(MaxFirmwareFileSize, ConfImage::MaxImageSize), stream, failure))
        return false;
    const auto& bytes = stream.Vector();
    const bool project = name == "write" || name == "diff" ||
                         (name == "verify" && bytes.size() >= ConfSignature.size() &&
                          std::equal(ConfSignature.begin(), ConfSignature.end(), bytes.begin()));
    if (project) {
        TMemoryStream limited;
        auto config = std::make_shared<TConfiguration>();
        if (!LoadProject(path, limited, *config, failure))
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
    if (!ParseCliOptions(args, options, error)) {
        context.Err << "zr7v-cli: " << error << "\n\n" << CliUsageText();
        return ExitCode::Usage;
    }
    if (options.Command == "help") {
        context.Out << CliUsageText();
        return ExitCode::Ok;
    }
    if (options.Command == "version") {
        context.Out << "zr7v-cli " << ZR7V_CLI_VERSION << '\n';
        return ExitCode::Ok;
    }
    if (options.Command == "show")
        return Emit(context, options, Show(options));
    if (options.Command == "make")
        return Emit(context, options, Make(options));
    if (options.Command == "list") {
        const TResult listed = ListCommand(context, options);
        if (!options.Json && listed.Exit == ExitCode::Ok && listed.Text.empty())
            context.Err << listed.Message << '\n';
        return Emit(context, options, listed);
    }

    // Files are checked before a device is looked for: a bad file is the same on every unit.
    TCommandFiles files;
    TResult failure;
    if (!LoadCommandFiles(options, files, failure))
        return Emit(context, options, failure);
    return RunDeviceCommand(context, options, CommandFor(options, files));
}
