/*
 * Small constructors for TResult: a failure from an exit code and a message, its file and
 * interrupt variants, and a copy of a session outcome's exit code, message, engine code and hints;
 * Data and Text stay empty.
 */
#include "CliResult.h"

#include "Interrupt.h"

TResult Failed(int exit, const std::string& message)
{
    TResult result;
    result.Exit = exit;
    result.Message = message;
    return result;
}

TResult FileFailure(const std::string& message)
{
    return Failed(ExitCode::File, message);
}

TResult Interrupted()
{
    return Failed(InterruptExitCode(), "Операция прервана.");
}

TResult FromOutcome(const TOutcome& outcome)
{
    TResult result = Failed(outcome.Exit, outcome.Message);
    result.ErrorCode = outcome.ErrorCode;
    result.Hints = outcome.Hints;
    return result;
}
