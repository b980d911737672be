#pragma once
// list: every ZR7V on the bus, one line each (port path, bus:device, whether this
// user may open it and who holds it); with --identify, what identification says
// about each unit that may be opened. Identification only reads: the units stay as
// they were.

#include "CliContext.h"
#include "CliResult.h"

struct TCliOptions;

TResult ListCommand(TCliContext& context, const TCliOptions& options);
