#include "CliCommands.h"

#include "AppError.h"
#include "CheckedFile.h"
#include "CliFiles.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "CliResult.h"
#include "ConfigJson.h"
#include "DeviceJobs.h"
#include "DeviceRuns.h"
#include "ExitCodes.h"
#include "FirmwareFile.h"
#include "ListCommand.h"
#include "MemoryStream.h"
#include "RunPaths.h"
#include "UnitRun.h"
#include "VerifyCommand.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifndef ZR7V_CLI_VERSION
#define ZR7V_CLI_VERSION "1.0.0.0"
#endif

namespace {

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
        const std::string path = FirmwareName(file->Path);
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
    // The very bytes loaded (within the firmware bound): the file is not read again.
    TMemoryStream stream(loaded.Vector());
    try {
        CheckFirmwareBlockTypes(ParseFirmwareFile(stream, FirmwareName(path)));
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
