/*
 * Owns the --trace file and the TFrameTrace that writes into it. Open must come first; without a
 * path it leaves both unset, so Writer and Stream return null. Failure combines the writer's own
 * write error with an optional close error into one message.
 */
#include "TraceOutput.h"

#include "AppError.h"
#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>

std::optional<std::string> TTraceOutput::Open(const std::optional<std::string>& path, ICliClock& clock)
{
    if (!path)
        return std::nullopt;
    Path = *path;
    File.open(Path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!File)
        return ErrorTexts::FileCreate(Path, std::strerror(errno));
    Trace = std::make_unique<TFrameTrace>(File, clock);
    return std::nullopt;
}

std::optional<std::string> TTraceOutput::Failure(bool close)
{
    if (!Trace)
        return std::nullopt;
    std::optional<std::string> reason = Trace->WriteFailure();
    if (close && File.is_open()) {
        // errno is cleared, so a close failure is not blamed on an older error. If close fails
        // without setting errno, EIO is used.
        errno = 0;
        File.close();
        // A write error already reported by the writer takes precedence over the close error.
        if (!File && !reason)
            reason = std::strerror(errno != 0 ? errno : EIO);
    }
    if (!reason)
        return std::nullopt;
    return WriteFailureText("файл трассировки " + Path, *reason);
}
