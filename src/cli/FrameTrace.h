#pragma once
// --trace FILE: every frame both ways in hex, with the time since the start, one
// line each, to attach to a bug report:
//   0.204113 OUT 53 52 51 0C 01 00 00 03
//   0.204690 IN  53 52 51 0C 01 00 00 03
// Frames from the device are reassembled from the read transfers the way the
// engine does it; bytes that form no frame, the wake bytes and failed transfers
// get lines of their own. Empty reads are not shown. When several units share one
// trace, each line names its unit after the time, and the lines are written whole
// under the trace's lock:
//   0.204113 1-4.2 OUT 53 52 51 0C 01 00 00 03

#include "CliClock.h"

#include <cstdint>
#include <optional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class TFrameTrace {
public:
    TFrameTrace(std::ostream& out, ICliClock& clock);
    // One unit's trace among several on `out`, serialised on `outLock`.
    TFrameTrace(std::ostream& out, ICliClock& clock, std::string unit, std::mutex& outLock);
    // The transfer observer of the engine's libusb binding.
    void Transfer(int requestType, const std::uint8_t* bytes, int size, int result);
    // Why a line could not be written, once one could not; later lines are dropped.
    // The run goes on: a trace never stops a unit half-written.
    const std::optional<std::string>& WriteFailure() const { return Failure; }

private:
    void Line(const char* direction, const std::uint8_t* bytes, std::size_t size, const char* note = nullptr);
    void TakeIncomingFrames();

    std::ostream& Out;
    ICliClock& Clock;
    std::string Unit;
    std::mutex* OutLock = nullptr;
    ICliClock::Micros Start;
    std::vector<std::uint8_t> Incoming;
    std::optional<std::string> Failure;
    std::string LineBuffer;
};
