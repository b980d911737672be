#include "GangRun.h"

#include <algorithm>
#include <sstream>
#include <thread>

std::vector<TUnitReport> RunGang(TCliContext& context, const TDeviceCommand& command,
                                 const std::vector<TUsbUnit>& units, const TGangOutput& output)
{
    std::vector<TUnitReport> reports(units.size());
    std::vector<std::unique_ptr<ICliClock>> clocks;
    for (std::size_t i = 0; i < units.size(); ++i)
        clocks.push_back(context.Clock.MakeUnitClock());
    std::mutex outputLock;  // the trace, and the caller's Finished
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < units.size(); ++i) {
            threads.emplace_back([&, i] {
                // Nothing a unit's session shows goes to the terminal directly: its
                // result comes back through Finished, and no progress bar is drawn
                // for several units on one line.
                std::ostringstream quiet;
                TCliContext unitContext{quiet, quiet, *clocks[i], context.LibraryFile, false, context.BusyPoll};
                std::unique_ptr<TFrameTrace> trace;
                if (output.Trace)
                    trace = std::make_unique<TFrameTrace>(*output.Trace, *clocks[i], units[i].Name(), outputLock);
                TUnitReport report =
                    RunOnUnit(unitContext, command, TUnitSelector::Exactly(units[i]), false, trace.get());
                const std::lock_guard<std::mutex> lock(outputLock);
                if (output.Finished)
                    output.Finished(i, report);
                reports[i] = std::move(report);
            });
        }
    }  // every thread joined
    ICliClock::Micros latest = context.Clock.Now();
    for (const auto& clock : clocks)
        latest = std::max(latest, clock->Now());
    context.Clock.CatchUp(latest);
    return reports;
}
