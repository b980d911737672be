#pragma once
// What a command runs with: its streams (standard input for a file named "-"), its clock and the libusb file to load.
// main() gives the real ones; the tests give string streams, a virtual clock and
// the simulator's library.

#include "CliClock.h"

#include <istream>
#include <ostream>
#include <string>

struct TCliContext {
    std::ostream& Out;
    std::ostream& Err;
    ICliClock& Clock;
    std::string LibraryFile;
    bool ErrIsTerminal = false;  // progress is drawn only on a terminal
    // The reply poll while a request is outstanding. The benchmark sets the
    // dialog's 50 ms to show what the command line gains.
    ICliClock::Micros BusyPoll = 1'000;
    // What "-" reads as an input file; none: "-" reads nothing.
    std::istream* In = nullptr;
};
