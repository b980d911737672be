/*
 * Scans the bus through the loaded library and picks the units a command acts on: all of them,
 * those named by --device, or the only one attached. It also builds the texts and JSON fields that
 * name units and their access. These include who holds a busy unit, looked up by pid in /proc.
 * ChooseUnits is the gate before a run: its failure result carries the exit code and message for
 * the caller to return.
 */
#include "UnitChoice.h"

#include "CliOptions.h"
#include "ExitCodes.h"
#include "UsbNodeAccess.h"

#include <QString>

#include <algorithm>
#include <fstream>

bool ScanUnits(const std::string& libraryFile, std::vector<TUnitEntry>& units, int& scanResult)
{
    // Outputs are reset first, so a false return leaves an empty list and a zero scan code.
    units.clear();
    scanResult = 0;
    TLibUsb0 library(libraryFile);
    if (!library.Loaded())
        return false;
    // The library is initialised before listing; the list is then taken from this library
    // instance.
    library.Init();
    units = ListUnits(library, scanResult);
    return true;
}

bool Wanted(const TCliOptions& options, const TUsbUnit& unit)
{
    if (options.Devices.empty())
        return true;
    // A name that does not parse as a selector matches nothing, so it cannot admit a unit.
    return std::any_of(options.Devices.begin(), options.Devices.end(), [&unit](const std::string& name) {
        std::string ignored;
        const auto selector = TUnitSelector::Parse(name, ignored);
        return selector && selector->Matches(unit);
    });
}

std::string WaitReason(const std::vector<TUnitEntry>& units, const std::vector<TUsbUnit>& wanted,
                       const std::string& missing)
{
    const std::string lead = "Ожидание устройства: ";
    // With no particular unit wanted, the caller's text says what is missing. An empty text means
    // waiting for any ZR7V.
    if (wanted.empty())
        return lead + (missing.empty() ? std::string("не подключено ни одного ZR7V.") : missing);
    // The first wanted unit that is absent, not permitted or busy is the one named. Units found
    // with Ok access are passed over, so "" means every wanted unit is ready.
    for (const TUsbUnit& unit : wanted) {
        const auto entry = std::find_if(units.begin(), units.end(),
                                        [&unit](const TUnitEntry& e) { return e.Unit.SameDevice(unit); });
        if (entry == units.end())
            return lead + "устройство " + unit.Name() + " не подключено.";
        if (entry->Access == TUnitAccess::NoPermission)
            return lead + "устройство " + unit.Name() + " подключено, но у этого пользователя нет прав открыть его (" +
                   UdevRuleHint + ").";
        if (entry->Access == TUnitAccess::Busy)
            return lead + "устройство " + unit.Name() + " занято другой программой: " + HolderText(entry->HolderPid) + ".";
    }
    return {};
}

std::string HolderText(int pid)
{
    if (pid <= 0)
        return "другой процесс";
    std::string name;
    // The first line of /proc/PID/comm is the process name. If the file cannot be read the name
    // stays empty, and only the pid is shown.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return "процесс " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

std::string BusyUnitText(int pid)
{
    return "Устройство занято другой программой: " + HolderText(pid) + ".";
}

const char* AccessWord(TUnitAccess access)
{
    switch (access) {
    case TUnitAccess::NoPermission: return "no_permission";
    case TUnitAccess::Busy: return "busy";
    // Ok and any other value are reported as "ok".
    default: return "ok";
    }
}

std::string UnitLine(const TUnitEntry& entry)
{
    std::string access;
    switch (entry.Access) {
    case TUnitAccess::NoPermission:
        access = std::string("нет прав: ") + UdevRuleHint;
        break;
    case TUnitAccess::Busy: access = "занято: " + HolderText(entry.HolderPid); break;
    default: access = "доступно"; break;
    }
    // An unknown port path is shown as "-", so the tab-separated columns stay aligned.
    return (entry.Unit.PortPath.empty() ? std::string("-") : entry.Unit.PortPath) + '\t' + entry.Unit.BusDevice() +
           '\t' + access;
}

void InsertUnitFields(QJsonObject& record, const TUsbUnit& unit)
{
    record.insert(QStringLiteral("port_path"),
                  unit.PortPath.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(unit.PortPath)));
    record.insert(QStringLiteral("bus_device"), QString::fromStdString(unit.BusDevice()));
}

bool ChooseUnits(const TCliOptions& options, const std::vector<TUnitEntry>& units, std::vector<TUsbUnit>& chosen,
                 TResult& failure)
{
    chosen.clear();
    // --all takes every listed unit whatever its access. Busy or forbidden units fail later in
    // their own runs, not here.
    if (options.All) {
        for (const TUnitEntry& entry : units)
            chosen.push_back(entry.Unit);
        if (chosen.empty())
            failure = Failed(ExitCode::NoDevice, "Устройство не найдено.");
        return !chosen.empty();
    }
    // Each --device takes the first unit in bus order that it matches. A name that does not parse,
    // or matches no unit, fails at once with NoDevice. A unit named twice is kept once.
    for (const std::string& name : options.Devices) {
        std::string ignored;
        const auto selector = TUnitSelector::Parse(name, ignored);
        const auto match = std::find_if(units.begin(), units.end(),
                                        [&](const TUnitEntry& entry) { return selector && selector->Matches(entry.Unit); });
        if (match == units.end()) {
            failure = Failed(ExitCode::NoDevice, "Устройство " + name + " не найдено.");
            return false;
        }
        const bool known = std::any_of(chosen.begin(), chosen.end(),
                                       [&](const TUsbUnit& unit) { return unit.SameDevice(match->Unit); });
        if (!known)
            chosen.push_back(match->Unit);
    }
    // With --device given, the matches already stand. Without it, one attached unit is taken, and
    // none attached returns true with `chosen` left empty for the caller.
    if (!options.Devices.empty() || units.size() < 2) {
        if (options.Devices.empty() && units.size() == 1)
            chosen.push_back(units.front().Unit);
        return true;
    }
    // Never the first of several at random: the user says which.
    std::string message = "Подключено устройств ZR7V: " + std::to_string(units.size()) +
                          ". Укажите устройство параметром --device (путь порта или шина:устройство)"
                          " или все сразу параметром --all:";
    for (const TUnitEntry& entry : units)
        message += "\n  " + UnitLine(entry);
    // Several units and no choice is a usage error. For three units the message lists three lines,
    // one per unit, in bus order.
    failure = Failed(ExitCode::Usage, message);
    return false;
}
