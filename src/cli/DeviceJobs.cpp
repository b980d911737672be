/*
 * Runs device commands on a TDeviceSession and packs what they produce into a TResult for the
 * output layer. Operate wraps one session operation: an exception becomes a file failure, a
 * missing outcome becomes an interruption, and timing and byte count are added. Read and Diff both
 * go through ReadDeviceConfiguration, which also reports an erased unit as a Differ result marked
 * "blank".
 */
#include "DeviceJobs.h"

#include "AppError.h"
#include "BlankUnit.h"
#include "CliFiles.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "ConfigDiff.h"
#include "ConfigJson.h"
#include "ExitCodes.h"

#include <QJsonArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

TResult Operate(TDeviceSession& session, TDeviceSession::TRun run)
{
    std::optional<TOutcome> outcome;
    try {
        outcome = session.Operate(run);
    } catch (const TAppError& e) {
        return FileFailure(e.what());  // the firmware file, when it changed since it was checked
    }
    // No outcome is reported as an interruption with the signal's exit code.
    if (!outcome)
        return Interrupted();
    TResult result = FromOutcome(*outcome);
    // Timing and byte count are added even when the operation failed.
    result.Data.insert(QStringLiteral("seconds"), session.OperationSeconds());
    result.Data.insert(QStringLiteral("bytes"), static_cast<qint64>(session.OperationBytes()));
    if (result.Exit == ExitCode::Ok)
        result.Text = result.Message + "\n";
    return result;
}

namespace {

// The configuration read from the device, decoded.
bool ReadDeviceConfiguration(TDeviceSession& session, TConfiguration& config, TResult& result)
{
    result = Operate(session);
    // An erased unit stops the read at its header: reported as blank, as unlike any file.
    const bool blank = result.ErrorCode == 13 && IsBlankImageHeader(session.Engine().OutputStream().Bytes());
    // Set to true or false in every result that gets this far, so Diff can test it.
    result.Data.insert(QStringLiteral("blank"), blank);
    if (blank) {
        // A blank unit differs from any file, so it exits with Differ and carries no engine code.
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
    // An image that reads but fails to decode is a device failure, with the decoder's message.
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
    // For an incompatible unit, the version gate's own message replaces the compatibility line.
    text += id.Compatible ? std::string("Версия прошивки совместима с конфигуратором.\n") : id.VersionMessage + "\n";
    return text;
}

} // namespace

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
        // A compatible unit reports the host's status as its message, with exit code Ok.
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
        // A failed save returns its result as it is. With "-o -" the image itself is the output,
        // so no "file" field is added.
        if (!SaveProject(config, *options.Output, result) || result.Binary)
            return result;
        result.Data.insert(QStringLiteral("file"), QString::fromStdString(*options.Output));
        return result;
    }
    // Without -o, the configuration goes to stdout as indented JSON and, under --json, into the
    // "configuration" field.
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
        // A blank unit counts as unequal; any other failure carries no "equal" field.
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
        // Each difference is one text line, e.g. "outputs[2].camera: файл 3, устройство 4".
        text += d.Field + ": файл " + DifferenceValueText(d.File) + ", устройство " + DifferenceValueText(d.Device) + "\n";
    }
    result.Data.insert(QStringLiteral("equal"), differences.empty());
    result.Data.insert(QStringLiteral("differences"), list);
    // Equal configurations keep the Ok exit code from the read; any difference exits with Differ,
    // and the message gives the count.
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
