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

    // `done` of `total` bytes of the run so far.
    void Update(std::uint64_t done, std::uint64_t total);
    void Finish();  // clears the line; the next update starts a new run

private:
    std::ostream& Err;
    ICliClock& Clock;
    bool Enabled;
    bool Drawn = false;
    bool Running = false;
    ICliClock::Micros Start = 0;
    ICliClock::Micros LastDraw = 0;
};
