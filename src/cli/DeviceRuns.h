#pragma once
// A device command run over the units the options choose: one unit, several at
// once (--all, several --device), or a --repeat production line that takes every
// unit attached until interrupted. Keeps the --trace file and the --log record of
// each unit, and shows each unit's result. Returns the run's exit code.

#include "CliContext.h"

struct TCliOptions;
struct TDeviceCommand;

int RunDeviceCommand(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command);
