#pragma once
// One unit's run of a device command, start to end: a session of its own (engine
// and host), connected to the chosen unit and kept to it, identified, the command's
// job. A single run, each unit of a --repeat line and each unit of an --all run in
// its own thread are all this same run.

#include "CheckedFile.h"
#include "CliResult.h"
#include "DeviceSession.h"

#include <functional>
#include <memory>
#include <optional>

// What a device command does, the same on every unit.
struct TDeviceCommand {
    std::uint8_t Mode = ProgMode::Read;
    std::shared_ptr<const TCheckedFile> File;  // the input file every unit gets, or null
    std::function<void(TDeviceSession&)> Prepare;  // before connecting
    std::function<TResult(TDeviceSession&)> Job;   // once the unit has been identified
};

struct TUnitReport {
    TResult Result;               // carries the unit's port_path and bus_device, the file and its sha256
    std::optional<TUsbUnit> Unit; // the unit connected; none when none was
    bool Reached = false;         // a unit was found attached
    double Seconds = 0;           // from connecting the unit to the end of its job
    TIdentity Identity;           // what identification said (empty where it did not get that far)
    bool LibraryFailed = false;   // the library lacks a function: no later unit would fare better
};

// `choice`: the unit to connect to; none: the first ZR7V. With `wait`, waits for it.
TUnitReport RunOnUnit(TCliContext& context, const TDeviceCommand& command,
                      const std::optional<TUnitSelector>& choice, bool wait, TFrameTrace* trace);
