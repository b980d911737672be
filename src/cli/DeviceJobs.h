#pragma once
// What a device command does once its unit has been identified: run the engine's
// operation, read the configuration and show it or save it, compare it with a
// project file, tell what identification found.

#include "CliResult.h"
#include "DeviceSession.h"
#include "UConfTypes.h"

struct TCliOptions;

// The session's operation run to its end; its outcome, with the seconds and bytes it took.
TResult Operate(TDeviceSession& session, TDeviceSession::TRun run = TDeviceSession::TRun::Apply);

// info: what identification said about the unit; refused when its firmware is not compatible.
TResult Info(TDeviceSession& session);

// read: the configuration read from the unit, as JSON, or saved as the project file -o names.
TResult Read(TDeviceSession& session, const TCliOptions& options);

// diff: the fields where the unit's configuration differs from the project file's.
TResult Diff(TDeviceSession& session, const TConfiguration& file);
