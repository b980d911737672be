#pragma once
// The --trace file of a run: opened before any unit is touched, and asked after
// each unit whether every line reached it, so that a trace lost to a full disk
// ends the run with a message instead of an empty file and exit 0.

#include "CliClock.h"
#include "FrameTrace.h"

#include <fstream>
#include <memory>
#include <optional>
#include <string>

class TTraceOutput {
public:
    // Opens `path` (nothing to do without one). The message when it cannot be created.
    std::optional<std::string> Open(const std::optional<std::string>& path, ICliClock& clock);
    // The writer the engine's transfers go to, or null without a trace.
    TFrameTrace* Writer() { return Trace.get(); }
    // The file itself, for the traces of several units at once; null without a trace.
    std::ostream* Stream() { return Trace ? &File : nullptr; }
    // The message when a line could not be written, or (with `close`) the file
    // could not be closed; nullopt when all is well or there is no trace.
    std::optional<std::string> Failure(bool close);

private:
    std::string Path;
    std::ofstream File;
    std::unique_ptr<TFrameTrace> Trace;
};
