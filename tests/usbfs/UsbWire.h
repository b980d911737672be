#pragma once
// Reading what went over the emulated wire: the rules every control transfer of the
// program keeps, and the requests its frames carried. Frames are parsed with the
// simulator's own helpers, never the program's.

#include "EmulatedZr7v.h"
#include "SimWire.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace usbwire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t WriteType = 0x40;  // vendor, host to device, to the device
inline constexpr std::uint8_t ReadType = 0xC0;   // vendor, device to host, from the device
inline constexpr std::uint16_t ReadLength = 256;
inline constexpr std::uint32_t TimeoutMs = 5000;
inline const Bytes WakeBytes{'+', '+', '+'};
inline const Bytes PingFrame{0x53, 0x52, 0x51, 0x0C, 0x01, 0x00, 0x00, 0x03};

// One request a frame carried: its command and, for data commands, the address and
// the byte count asked for.
struct Request {
    std::uint8_t Command = 0;
    std::uint32_t Address = 0;
    unsigned Length = 0;
    bool operator==(const Request&) const = default;
};

// The bytes of a host-to-device transfer when they are exactly one whole frame.
inline std::optional<Bytes> WholeFrame(const UsbControlTransfer& transfer)
{
    const Bytes& d = transfer.Data;
    if (transfer.In() || d.size() < zr7vsim::kFrameOverhead)
        return std::nullopt;
    if (!std::equal(std::begin(zr7vsim::kFrameSignature), std::end(zr7vsim::kFrameSignature), d.begin()))
        return std::nullopt;
    const std::size_t length = zr7vsim::GetU16(&d[4]);
    if (length == 0 || d.size() != length + 7 || zr7vsim::AdditiveSum(d.data(), d.size() - 1) != d.back())
        return std::nullopt;
    return d;
}

// Empty when every transfer is one the program may make: vendor request 0 to the
// device, value 0, index 0, a 5000 ms time-out, and either a write (type 0x40) of the
// wake bytes or of exactly one frame (the bytes recorded are wLength long, so a wrong
// length shows as a broken frame), or a read (type 0xC0) with wLength 256. Otherwise
// the first transfer that breaks them, described.
inline std::string RuleBreach(const std::vector<UsbControlTransfer>& transfers)
{
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const UsbControlTransfer& t = transfers[i];
        const bool setupOk = t.Request == 0 && t.Value == 0 && t.Index == 0 && t.TimeoutMs == TimeoutMs;
        const bool shapeOk = t.In() ? t.RequestType == ReadType && t.Length == ReadLength
                                    : t.RequestType == WriteType && (t.Data == WakeBytes || WholeFrame(t));
        if (!setupOk || !shapeOk)
            return "transfer " + std::to_string(i) + ": type " + std::to_string(t.RequestType) + ", request " +
                   std::to_string(t.Request) + ", value " + std::to_string(t.Value) + ", index " +
                   std::to_string(t.Index) + ", wLength " + std::to_string(t.Length) + ", time-out " +
                   std::to_string(t.TimeoutMs) + " ms, " + std::to_string(t.Data.size()) + " bytes";
    }
    return {};
}

// The requests of the frames that reached the device, in order; all of them, or
// those with `command`.
inline std::vector<Request> Requests(const std::vector<UsbControlTransfer>& transfers,
                                     std::optional<std::uint8_t> command = std::nullopt)
{
    std::vector<Request> out;
    for (const UsbControlTransfer& t : transfers) {
        const auto frame = t.Error == 0 ? WholeFrame(t) : std::nullopt;
        if (!frame)
            continue;
        Request r;
        r.Command = (*frame)[6];
        if (frame->size() >= zr7vsim::kFrameOverhead + 6) {
            r.Address = zr7vsim::GetU32(&(*frame)[7]);
            r.Length = zr7vsim::GetU16(&(*frame)[11]);
        }
        if (!command || r.Command == *command)
            out.push_back(r);
    }
    return out;
}

// The chunks of a range as the program asks for them: 256 bytes at a time.
inline std::vector<Request> Chunks(std::uint8_t command, std::uint32_t start, unsigned size)
{
    std::vector<Request> out;
    for (unsigned done = 0; done < size; done += 256)
        out.push_back({command, start + done, std::min(256u, size - done)});
    return out;
}

// A transfer that wrote a frame with `command` (at `address`, for data commands).
inline bool Writes(const UsbControlTransfer& t, std::uint8_t command, std::optional<std::uint32_t> address = {})
{
    const auto frame = WholeFrame(t);
    if (!frame || (*frame)[6] != command)
        return false;
    return !address || (frame->size() >= zr7vsim::kFrameOverhead + 4 && zr7vsim::GetU32(&(*frame)[7]) == *address);
}

} // namespace usbwire
