/*
 * Builds the `list` result by scanning the bus once and turning each unit into a JSON record and a
 * tab-separated text line. With --identify, each unit this user may open is opened in read mode
 * and identified. What identification found is merged into that unit's record and added to its
 * line. A failed scan ends the command with NoDevice before any unit is listed.
 */
#include "ListCommand.h"

#include "AppError.h"
#include "CliOptions.h"
#include "DeviceSession.h"
#include "UnitChoice.h"

#include <QJsonArray>
#include <QString>

#include <sstream>

namespace {

// Identifies one unit; what identification gave, or why it could not.
QJsonObject IdentifyUnit(TCliContext& context, const TUsbUnit& unit, std::string& text)
{
    // The unit's own session writes into a stream that is thrown away, so identification messages
    // do not mix into the listing. Its context reuses the caller's clock, library file and busy
    // poll.
    std::ostringstream quiet;
    TCliContext unitContext{quiet, quiet, context.Clock, context.LibraryFile, false, context.BusyPoll};
    TDeviceSession session(unitContext, ProgMode::Read, nullptr);
    session.ChooseUnit(TUnitSelector::Exactly(unit));
    // No outcome at all is reported with the text for a stopped operation, the same way a failed
    // outcome reports its message.
    const std::optional<TOutcome> identified = session.Identify(false);
    QJsonObject o;
    if (!identified || !identified->Ok()) {
        const std::string why = identified ? identified->Message : std::string("Операция прервана.");
        o.insert(QStringLiteral("identify_error"), QString::fromStdString(why));
        text = "\tне опознано: " + why;
        return o;
    }
    // On success the record gets a "device" object. The line gets the description and major.minor,
    // plus the version message when the firmware is not compatible.
    const TIdentity id = session.Identity();
    o.insert(QStringLiteral("device"), id.ToJson());
    text = "\t" + id.Description + "\tверсия " + std::to_string(id.Major) + "." + std::to_string(id.Minor) +
           (id.Compatible ? std::string() : "\t" + id.VersionMessage);
    return o;
}

} // namespace

TResult ListCommand(TCliContext& context, const TCliOptions& options)
{
    TResult result;
    std::vector<TUnitEntry> units;
    int scanResult = 0;
    try {
        // False means the library could not be loaded. A TAppError from the scan, such as a
        // missing library function, is also reported as NoDevice.
        if (!ScanUnits(context.LibraryFile, units, scanResult))
            return Failed(ExitCode::NoDevice, MissingLibraryText(context.LibraryFile));
    } catch (const TAppError& e) {
        return Failed(ExitCode::NoDevice, e.what());
    }
    // A nonzero scan code means the bus or device listing failed. The code is shown in the
    // message.
    if (scanResult != 0)
        return Failed(ExitCode::NoDevice, "Не удалось просмотреть шину USB (код " + std::to_string(scanResult) + ").");
    QJsonArray list;
    for (const TUnitEntry& entry : units) {
        QJsonObject o;
        InsertUnitFields(o, entry.Unit);
        o.insert(QStringLiteral("access"), QString::fromLatin1(AccessWord(entry.Access)));
        if (entry.Access == TUnitAccess::Busy) {
            // A pid of zero or less is unknown and stored as JSON null, while "holder" still gets
            // the generic text.
            o.insert(QStringLiteral("holder_pid"), entry.HolderPid > 0 ? QJsonValue(entry.HolderPid) : QJsonValue());
            o.insert(QStringLiteral("holder"), QString::fromStdString(HolderText(entry.HolderPid)));
        }
        std::string line = UnitLine(entry);
        // Busy units and units without permission are never opened, so they carry only the access
        // fields.
        if (options.Identify && entry.Access == TUnitAccess::Ok) {
            std::string identified;
            const QJsonObject facts = IdentifyUnit(context, entry.Unit, identified);
            // Adds either "device" or "identify_error" to the unit's record.
            for (auto it = facts.begin(); it != facts.end(); ++it)
                o.insert(it.key(), it.value());
            line += identified;
        }
        list.append(o);
        result.Text += line + "\n";
    }
    result.Data.insert(QStringLiteral("units"), list);
    result.Message = units.empty() ? "Устройства ZR7V не найдены." : "Устройств ZR7V: " + std::to_string(units.size()) + ".";
    return result;
}
