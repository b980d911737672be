#pragma once
// The progress of a run on stderr, when stderr is a terminal: a bar, the bytes
// moved and the rate, redrawn at most ten times a second on one line. Silent when
// stderr goes to a file or a pipe, so that logs stay clean.

#include "CliClock.h"

#include <cstdint>
#include <ostream>

class TProgressBar {
public:
    TProgressBar(std::ostream& err, ICliClock& clock, bool enabled);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void Update(std::uint64_t done, std::uint64_t total);
    void Finish();  // clears the line

private:
    std::ostream& Err;
    ICliClock& Clock;
    bool Enabled;
    bool Drawn = false;
    ICliClock::Micros Start;
    ICliClock::Micros LastDraw = 0;
    std::uint64_t Moved = 0;       // over the whole run, tasks before the current run included
    std::uint64_t LastDone = 0;
};
