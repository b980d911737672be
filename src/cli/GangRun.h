#pragma once
// Several units at once (--all, or --device given several times): each unit runs
// the same single-unit run in a thread of its own, with its own engine, host,
// handle and clock. The engines share only libusb's bus list, which the library
// binding serialises. A unit that fails or is pulled out fails alone.

#include "UnitRun.h"

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

struct TGangOutput {
    std::ostream* Trace = nullptr;  // the --trace file, or null
    // Called as each unit ends, one unit at a time (never two at once), with the
    // unit's place in `units` and its report.
    std::function<void(std::size_t index, TUnitReport& report)> Finished;
};

// Runs the command on every unit of `units` at once and waits for all of them.
// Each run is pinned to its unit's bus:device. Returns the reports in the order of
// `units`.
std::vector<TUnitReport> RunGang(TCliContext& context, const TDeviceCommand& command,
                                 const std::vector<TUsbUnit>& units, const TGangOutput& output);
