#pragma once
// Which units a device command works on: the units on the bus as the library lists
// them, matched against --device and --all, and the texts that name them.

#include "CliResult.h"
#include "UnitList.h"

#include <optional>
#include <string>
#include <vector>

struct TCliOptions;

// The units on the bus into `units`; false without a library to ask. Throws
// TAppError when the library lacks a function. `scanResult`: 0, or 4 / 5 when the
// bus or device scan failed.
bool ScanUnits(const std::string& libraryFile, std::vector<TUnitEntry>& units, int& scanResult);

// Whether --device (when given) names `unit`.
bool Wanted(const TCliOptions& options, const TUsbUnit& unit);

// What a wait waits for, said once on stderr: "" when every unit of `wanted` is
// attached and free to use. No unit wanted: `missing` says which is missing ("" for
// any ZR7V); a unit this user may not open, or one another program holds, is named.
std::string WaitReason(const std::vector<TUnitEntry>& units, const std::vector<TUsbUnit>& wanted,
                       const std::string& missing);

// The units the options choose among `units`, in bus order: every one for --all,
// each --device in the order given. False with the usage-type failure when a
// --device names no unit attached, or when several units are attached and the
// options choose none (the failure lists them and says how to choose).
bool ChooseUnits(const TCliOptions& options, const std::vector<TUnitEntry>& units,
                 std::vector<TUsbUnit>& chosen, TResult& failure);

// "процесс 1234 (zr7v-cli)", the name from /proc/PID/comm where it can be read;
// "другой процесс" when the pid is unknown.
std::string HolderText(int pid);
// The message for a unit that another program holds.
std::string BusyUnitText(int pid);

// One line per unit: name, port path, bus:device and access, as `list` shows them.
std::string UnitLine(const TUnitEntry& entry);
// Access in words for JSON: "ok", "no_permission", "busy".
const char* AccessWord(TUnitAccess access);
// The unit's own fields for JSON records: port_path (null where unknown), bus_device.
void InsertUnitFields(QJsonObject& record, const TUsbUnit& unit);
