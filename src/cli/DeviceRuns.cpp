#include "DeviceRuns.h"

#include "AppError.h"
#include "CliHost.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "ExitCodes.h"
#include "GangRun.h"
#include "Interrupt.h"
#include "RunLog.h"
#include "TraceOutput.h"
#include "UnitChoice.h"
#include "UnitRun.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// A trace that lost lines makes a run that succeeded a failed one; a run that
// failed already keeps its code and says both.
void AddTraceFailure(TResult& result, const std::optional<std::string>& traceFailure)
{
    if (!traceFailure)
        return;
    if (result.Exit == ExitCode::Ok)
        result = FileFailure(*traceFailure);
    else
        result.Message += "\n" + *traceFailure;
}

// Keeps the unit's record in the --log file before its result is shown. A record
// that cannot be kept fails the unit with a file error that says so; false then.
bool KeepRecord(TRunLog& log, const TCliOptions& options, TUnitReport& report)
{
    std::string error;
    if (!log.IsOpen() || log.Append(LogRecord(options.Command, report.Result, report.Seconds, report.Identity), error))
        return true;
    TResult& result = report.Result;
    result.Exit = ExitCode::File;
    result.Message = (result.Message.empty() ? std::string() : result.Message + "\n") + error;
    result.Text.clear();
    return false;
}

// The exit code of a run on several units: 0 when every unit succeeded, else the
// code of the first unit, in bus order, that did not.
int GangExit(const std::vector<TUnitReport>& reports)
{
    for (const TUnitReport& report : reports)
        if (report.Result.Exit != ExitCode::Ok)
            return report.Result.Exit;
    return ExitCode::Ok;
}

// Says on stderr what a wait waits for, once for each new reason.
class TWaitNotice {
public:
    void Say(TCliContext& context, const std::string& reason)
    {
        if (reason != Said)
            context.Err << reason << '\n';
        Said = reason;
    }
    void Forget() { Said.clear(); }

private:
    std::string Said;
};

// The units the options choose among those attached. With --wait, waits until
// every chosen unit is attached and free to use, saying once on stderr what it waits
// for. An empty choice leaves the unit to the engine's own rule (no unit attached,
// or no library to list them with), so that its own messages explain.
bool ResolveUnits(TCliContext& context, const TCliOptions& options, std::vector<TUsbUnit>& chosen, TResult& failure)
{
    TWaitNotice notice;
    for (;;) {
        int scanResult = 0;
        std::vector<TUnitEntry> units;
        try {
            if (!ScanUnits(context.LibraryFile, units, scanResult))
                return true;
        } catch (const TAppError& e) {
            failure = Failed(ExitCode::NoDevice, e.what());
            return false;
        }
        TResult notChosen;
        const bool ok = ChooseUnits(options, units, chosen, notChosen);
        if (!ok && notChosen.Exit == ExitCode::Usage) {
            failure = notChosen;
            return false;
        }
        if (!options.Wait) {
            failure = notChosen;
            return ok;
        }
        const std::string reason = WaitReason(units, ok ? chosen : std::vector<TUsbUnit>{}, notChosen.Message);
        if (reason.empty())
            return true;
        notice.Say(context, reason);
        if (InterruptRequested()) {
            failure = Interrupted();
            return false;
        }
        context.Clock.SleepFor(TCliHost::Timer1Interval);
    }
}

// Production line: every unit attached from now on, one line each, until
// interrupted. A finished unit stays finished until it has left the bus; a unit
// plugged in meanwhile is the next one. With --all, every waiting unit at once.
int RunLine(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command, TTraceOutput& traceOutput,
            TRunLog& log)
{
    TFrameTrace* trace = traceOutput.Writer();
    std::vector<TUsbUnit> finished;
    TWaitNotice notice;
    int number = 0;
    for (;;) {
        if (InterruptRequested())
            return StopRepeat(context, options, Interrupted(), number);
        int scanResult = 0;
        std::vector<TUnitEntry> units;
        try {
            if (!ScanUnits(context.LibraryFile, units, scanResult))  // no library: the session says so
                return Emit(context, options, RunOnUnit(context, command, std::nullopt, false, trace).Result);
        } catch (const TAppError& e) {
            return Emit(context, options, Failed(ExitCode::NoDevice, e.what()));
        }
        std::erase_if(finished, [&](const TUsbUnit& done) {
            return std::none_of(units.begin(), units.end(), [&](const TUnitEntry& e) { return e.Unit.SameDevice(done); });
        });
        std::vector<TUnitEntry> waiting;
        for (const TUnitEntry& entry : units)
            if (Wanted(options, entry.Unit) &&
                std::none_of(finished.begin(), finished.end(), [&](const TUsbUnit& done) { return done.SameDevice(entry.Unit); }))
                waiting.push_back(entry);
        std::vector<TUsbUnit> ready;
        for (const TUnitEntry& entry : waiting)
            if (entry.Access == TUnitAccess::Ok && (options.All || ready.empty()))
                ready.push_back(entry.Unit);
        if (ready.empty()) {
            std::vector<TUsbUnit> wanted;
            for (const TUnitEntry& entry : waiting)
                wanted.push_back(entry.Unit);
            notice.Say(context, WaitReason(units, wanted, "подключите следующее устройство."));
            context.Clock.SleepFor(TCliHost::Timer1Interval);
            continue;
        }
        notice.Forget();
        std::vector<TUnitReport> reports;
        bool recordLost = false;
        bool outputLost = false;
        const auto show = [&](TUnitReport& report) {
            recordLost = !KeepRecord(log, options, report) || recordLost;
            outputLost = !PrintUnitLine(context, options, ++number, report) || outputLost;
        };
        if (options.All) {
            reports = RunGang(context, command, ready,
                              TGangOutput{traceOutput.Stream(), [&](std::size_t, TUnitReport& r) { show(r); }});
        } else {
            reports.push_back(RunOnUnit(context, command, TUnitSelector::Exactly(ready.front()), false, trace));
            show(reports.back());
        }
        finished.insert(finished.end(), ready.begin(), ready.end());
        if (outputLost)
            return WithOutputFailure(GangExit(reports));
        if (const auto failure = traceOutput.Failure(false))
            return StopRepeat(context, options, FileFailure(*failure), number);
        for (const TUnitReport& report : reports)
            if (report.LibraryFailed || ExitCode::StoppedBySignal(report.Result.Exit))
                return report.Result.Exit;
        if (recordLost)
            return ExitCode::File;
    }
}

} // namespace

int RunDeviceCommand(TCliContext& context, const TCliOptions& options, const TDeviceCommand& command)
{
    TTraceOutput traceOutput;
    if (const auto failure = traceOutput.Open(options.Trace, context.Clock))
        return Emit(context, options, FileFailure(*failure));
    TFrameTrace* trace = traceOutput.Writer();
    std::ostream* traceStream = traceOutput.Stream();
    TRunLog log;
    std::string logError;
    if (options.Log && !log.Open(*options.Log, logError))
        return Emit(context, options, FileFailure(logError));

    if (options.Repeat)
        return RunLine(context, options, command, traceOutput, log);

    std::vector<TUsbUnit> chosen;
    TResult failure;
    if (!ResolveUnits(context, options, chosen, failure))
        return Emit(context, options, failure);
    // --all gives one record per unit, also when one unit is attached.
    if (chosen.size() <= 1 && !options.All) {
        const std::optional<TUnitSelector> choice =
            chosen.empty() ? std::nullopt : std::optional(TUnitSelector::Exactly(chosen.front()));
        TUnitReport report = RunOnUnit(context, command, choice, options.Wait, trace);
        // The unit is closed: the trace holds its last transfers.
        AddTraceFailure(report.Result, traceOutput.Failure(true));
        if (!ExitCode::StoppedBySignal(report.Result.Exit) || report.Reached)
            KeepRecord(log, options, report);
        return Emit(context, options, report.Result);
    }
    int number = 0;
    bool outputLost = false;
    const auto reports = RunGang(context, command, chosen, TGangOutput{traceStream, [&](std::size_t, TUnitReport& report) {
                                                                         KeepRecord(log, options, report);
                                                                         outputLost = !PrintUnitLine(context, options, ++number, report) || outputLost;
                                                                     }});
    const int exit = GangExit(reports);
    if (const auto traceFailure = traceOutput.Failure(true)) {
        context.Err << *traceFailure << '\n';
        return exit == ExitCode::Ok ? ExitCode::File : exit;
    }
    return outputLost ? WithOutputFailure(exit) : exit;
}
