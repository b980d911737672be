/*
 * Runs one device command on one unit. RunOnUnit builds a session, picks the unit and calls the
 * optional Prepare hook, and then RunJob identifies the unit and calls Job only once
 * identification succeeded. Afterwards the report is filled from whatever session was built, and
 * the result data gets the unit and file fields.
 */
#include "UnitRun.h"

#include "AppError.h"
#include "ExitCodes.h"
#include "UnitChoice.h"

#include <QString>

namespace {

// Connect (waiting for the unit with `wait`), identify, run the job.
TResult RunJob(TDeviceSession& session, const TDeviceCommand& command, bool wait)
{
    // No outcome means identification was cut short, which is reported as interrupted.
    const std::optional<TOutcome> identified = session.Identify(wait);
    if (!identified)
        return Interrupted();
    if (!identified->Ok())
        return FromOutcome(*identified);
    return command.Job(session);
}

} // namespace

TUnitReport RunOnUnit(TCliContext& context, const TDeviceCommand& command,
                      const std::optional<TUnitSelector>& choice, bool wait, TFrameTrace* trace)
{
    TUnitReport report;
    std::unique_ptr<TDeviceSession> session;
    try {
        session = std::make_unique<TDeviceSession>(context, command.Mode, trace);
        session->ChooseUnit(choice);
        if (command.Prepare)
            command.Prepare(*session);
        report.Result = RunJob(*session, command, wait);
    } catch (const TAppError& e) {
        // Only TAppError is caught here, from building the session, the unit choice, Prepare or
        // the job alike.
        report.Result = Failed(ExitCode::NoDevice, e.what());
        report.LibraryFailed = true;
    }
    if (session) {
        report.Unit = session->Unit();
        report.Reached = session->UnitStart().has_value();
        if (report.Reached)
            report.Seconds = static_cast<double>(context.Clock.Now() - *session->UnitStart()) / 1e6;
        report.Identity = session->Identity();
    }
    // The record names the unit and the very bytes it got.
    if (report.Unit)
        InsertUnitFields(report.Result.Data, *report.Unit);
    if (command.File) {
        report.Result.Data.insert(QStringLiteral("file"), QString::fromStdString(command.File->Path));
        report.Result.Data.insert(QStringLiteral("sha256"), QString::fromStdString(command.File->Sha256));
    }
    return report;
}
