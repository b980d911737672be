#include "CliCommands.h"

#include "AppError.h"
#include "CliOptions.h"
#include "ConfigJson.h"
#include "ConfigDiff.h"
#include "DeviceSession.h"
#include "ExitCodes.h"
#include "FirmwareFile.h"
#include "Interrupt.h"
#include "MemoryStream.h"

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

#ifndef ZR7V_CLI_VERSION
#define ZR7V_CLI_VERSION "1.0.0.0"
#endif

namespace {

// How a command ended: its exit code, its message (the program's text), what
// --json adds, and what plain output shows on success.
struct TResult {
    int Exit = ExitCode::Ok;
    std::string Message;
    int ErrorCode = 0;
    QJsonObject Data;
    std::string Text;
};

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

// What a device command does once the unit has been identified.
using TJob = std::function<TResult(TDeviceSession&)>;

struct TDeviceCommand {
    std::uint8_t Mode = ProgMode::Read;
    std::function<void(TDeviceSession&)> Prepare;  // before connecting
    TJob Job;
};

TResult Operate(TDeviceSession& session)
{
    std::optional<TOutcome> outcome;
    try {
        outcome = session.Operate();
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
    if (!ReadDeviceConfiguration(session, device, result))
        return result;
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

// One unit: connect (waiting for it with `wait`), identify, run the job.
TResult RunUnit(TDeviceSession& session, const TDeviceCommand& command, bool wait)
{
    const std::optional<TOutcome> identified = session.Identify(wait);
    if (!identified)
        return Interrupted();
    if (!identified->Ok())
        return FromOutcome(*identified);
    return command.Job(session);
}

std::unique_ptr<TDeviceSession> OpenSession(TCliContext& context, const TDeviceCommand& command,
                                            TFrameTrace* trace, TResult& failure)
{
    try {
        auto session = std::make_unique<TDeviceSession>(context, command.Mode, trace);
        if (command.Prepare)
            command.Prepare(*session);
        return session;
    } catch (const TAppError& e) {
        failure = TResult{ExitCode::NoDevice, e.what(), 0, {}, {}};
        return nullptr;
    }
}

// One line per unit of a --repeat run: its number in order, the result, the time
// from connecting it to the end of its job, and the message.
void PrintUnitLine(TCliContext& context, const TCliOptions& options, int unit, const TResult& result, double seconds)
{
    if (options.Json) {
        QJsonObject line = Envelope(options.Command, result);
        line.insert(QStringLiteral("unit"), unit);
        line.insert(QStringLiteral("unit_seconds"), seconds);
        context.Out << JsonText(line, true) << '\n';
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%.2f с", seconds);
        std::string message = ForTerminal(result.Message);
        std::replace(message.begin(), message.end(), '\n', ' ');
        context.Out << unit << '\t'
                    << (result.Exit == ExitCode::Ok ? std::string("OK") : "ОШИБКА " + std::to_string(result.Exit))
                    << '\t' << time << '\t' << message << '\n';
    }
    context.Out.flush();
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

    if (!options.Repeat) {
        TResult result;
        const auto session = OpenSession(context, command, trace, result);
        if (session) {
            try {
                result = RunUnit(*session, command, options.Wait);
            } catch (const TAppError& e) {
                result = TResult{ExitCode::NoDevice, e.what(), 0, {}, {}};
            }
        }
        return Emit(context, options, result);
    }

    // Production line: every unit attached from now on, one line each, until interrupted.
    for (int unit = 1;; ++unit) {
        TResult result;
        const auto session = OpenSession(context, command, trace, result);
        if (!session)
            return Emit(context, options, result);
        bool broken = false;  // the library failed: no later unit would fare better
        try {
            result = RunUnit(*session, command, true);
        } catch (const TAppError& e) {
            result = TResult{ExitCode::NoDevice, e.what(), 0, {}, {}};
            broken = true;
        }
        if (!session->UnitStart())  // no unit came: interrupted, or no usable library
            return result.Exit == ExitCode::Interrupted ? result.Exit : Emit(context, options, result);
        PrintUnitLine(context, options, unit, result,
                      static_cast<double>(context.Clock.Now() - *session->UnitStart()) / 1e6);
        if (broken || result.Exit == ExitCode::Interrupted)
            return result.Exit;
        try {
            if (!session->WaitUntilDetached())
                return ExitCode::Interrupted;
        } catch (const TAppError& e) {
            return Emit(context, options, TResult{ExitCode::NoDevice, e.what(), 0, {}, {}});
        }
    }
}

TDeviceCommand CommandFor(const TCliOptions& options, std::shared_ptr<const TMemoryStream> file,
                          std::shared_ptr<const TConfiguration> config)
{
    TDeviceCommand command;
    const std::string& name = options.Command;
    if (name == "info") {
        command.Job = Info;
    } else if (name == "read") {
        command.Job = [options](TDeviceSession& s) { return Read(s, options); };
    } else if (name == "diff") {
        command.Job = [config](TDeviceSession& s) { return Diff(s, *config); };
    } else if (name == "write") {
        command.Mode = ProgMode::Write;
        command.Prepare = [file](TDeviceSession& s) { s.Engine().InputStream() = TMemoryStream(file->Vector()); };
        command.Job = Operate;
    } else if (name == "flash") {
        command.Mode = ProgMode::Reflash;
        const std::string path = AbsolutePath(options.Files[0]);
        command.Prepare = [path](TDeviceSession& s) { s.Host().FirmwareFile = path; };
        command.Job = Operate;
    }
    return command;
}

// The firmware file checked before any unit is touched, with the loader's own checks.
bool CheckFirmwareFile(const std::string& path, TResult& failure)
{
    TMemoryStream stream;
    try {
        CheckFirmwareBlockTypes(ReadFirmwareFile(path, stream, AbsolutePath(path)));
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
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

    // Files are checked before a device is looked for: a bad file is the same on every unit.
    auto file = std::make_shared<TMemoryStream>();
    auto config = std::make_shared<TConfiguration>();
    TResult failure;
    if ((options.Command == "write" || options.Command == "diff") &&
        !LoadProject(options.Files[0], *file, *config, failure))
        return Emit(context, options, failure);
    if (options.Command == "flash" && !CheckFirmwareFile(options.Files[0], failure))
        return Emit(context, options, failure);
    return RunDeviceCommand(context, options, CommandFor(options, file, config));
}
