/*
 * Writes one hex line per USB transfer, stamped with the time since construction. OUT transfers
 * are written at once, marked raw when no frame starts at their first byte. IN bytes pile up in
 * Incoming and are cut into frames with FindPacket; leading junk and any overflow past the limit
 * get "skipped" lines. After the first failed write, every later line is dropped.
 */
#include "FrameTrace.h"

#include "CheckedOutput.h"
#include "PacketFrame.h"

#include <cstdio>

namespace {
// More unframed bytes than any frame can hold are no longer part of one.
constexpr std::size_t IncomingLimit = 8192;
}

TFrameTrace::TFrameTrace(std::ostream& out, ICliClock& clock) : Out(out), Clock(clock), Start(clock.Now()) {}

TFrameTrace::TFrameTrace(std::ostream& out, ICliClock& clock, std::string unit, std::mutex& outLock)
    : Out(out), Clock(clock), Unit(std::move(unit)), OutLock(&outLock), Start(clock.Now())
{
}

void TFrameTrace::Line(const char* direction, const std::uint8_t* bytes, std::size_t size, const char* note)
{
    if (Failure)
        return;
    // Split into seconds and microseconds: t = 1500000 prints "1.500000".
    const ICliClock::Micros t = Clock.Now() - Start;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(t / 1000000),
                  static_cast<long long>(t % 1000000));
    // One buffer for every line: its capacity stays, so a trace costs no allocation
    // per frame.
    std::string& line = LineBuffer;
    line.assign(stamp);
    if (!Unit.empty()) {
        line += ' ';
        line += Unit;
    }
    line += ' ';
    line += direction;
    if (note) {
        line += ' ';
        line += note;
    }
    static const char Hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        line += ' ';
        line += Hex[bytes[i] >> 4];
        line += Hex[bytes[i] & 0x0F];
    }
    line += '\n';
    // A default unique_lock holds no mutex, so a trace with its own stream writes without locking.
    std::unique_lock<std::mutex> lock;
    if (OutLock)
        lock = std::unique_lock<std::mutex>(*OutLock);
    Failure = WriteFlushed(Out, line);
}

void TFrameTrace::Transfer(int requestType, const std::uint8_t* bytes, int size, int result)
{
    // Bit 7 of the request type marks device-to-host, as in USB.
    const bool in = (requestType & 0x80) != 0;
    if (result < 0) {
        const std::string note = "error " + std::to_string(result);
        Line(in ? "IN " : "OUT", nullptr, 0, note.c_str());
        return;
    }
    if (!in) {
        const bool frame = size >= 4 && FindPacket(bytes, static_cast<std::size_t>(size)) == 0;
        Line("OUT", bytes, static_cast<std::size_t>(size), frame ? nullptr : "raw");
        return;
    }
    // Empty reads leave no line and add nothing to the buffer.
    if (size <= 0)
        return;
    Incoming.insert(Incoming.end(), bytes, bytes + size);
    TakeIncomingFrames();
}

void TFrameTrace::TakeIncomingFrames()
{
    for (;;) {
        const int k = FindPacket(Incoming.data(), Incoming.size());
        if (k < 0)
            break;
        // Bytes before the frame's start are written as skipped, then removed together with the
        // frame.
        if (k > 0)
            Line("IN ", Incoming.data(), static_cast<std::size_t>(k), "skipped");
        // The frame's full size comes from its 16-bit little-endian length field.
        const std::size_t size = Frame::SizeFor(ReadLe16(Incoming.data() + k + Frame::LengthOffset));
        Line("IN ", Incoming.data() + k, size);
        Incoming.erase(Incoming.begin(), Incoming.begin() + k + static_cast<std::ptrdiff_t>(size));
    }
    // An incomplete tail waits for more bytes, but only up to the limit: 8200 buffered bytes drop
    // the oldest 8 as skipped.
    if (Incoming.size() > IncomingLimit) {
        const std::size_t drop = Incoming.size() - IncomingLimit;
        Line("IN ", Incoming.data(), drop, "skipped");
        Incoming.erase(Incoming.begin(), Incoming.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}
