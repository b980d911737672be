/*
 * Builds and finds checksummed packets: a little-endian signature, a 16-bit length, a command
 * byte, the payload and a one-byte sum of every byte before it. The length field counts the
 * command and payload, so it holds n + 1. When scanning, Frame::SizeFor turns that field back into
 * the size of the whole frame.
 */
#include "PacketFrame.h"

std::uint8_t FrameSum(const std::uint8_t* data, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += data[i];
    // The sum is kept modulo 256; for example, bytes 0xFF and 0x02 give 0x01.
    return static_cast<std::uint8_t>(sum);
}

std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> payload,
                       std::span<std::uint8_t> out)
{
    const std::size_t n = payload.size();
    // Returns 0 and writes nothing when the payload exceeds MaxPayload or out cannot hold the
    // whole frame.
    if (n > Frame::MaxPayload || out.size() < n + Frame::Overhead)
        return 0;
    std::uint8_t* p = out.data();
    WriteLe32(p, Frame::PacketSignature);
    WriteLe16(p + Frame::LengthOffset, static_cast<std::uint16_t>(n + 1));
    p[Frame::CommandOffset] = command;
    for (std::size_t i = 0; i < n; ++i)
        p[Frame::PayloadOffset + i] = payload[i];
    p[Frame::PayloadOffset + n] = FrameSum(p, Frame::PayloadOffset + n);
    return n + Frame::Overhead;
}

int FindPacket(const std::uint8_t* data, std::size_t count, std::uint32_t signature)
{
    if (count < Frame::Overhead)
        return -1;
    // A candidate that fails the length or sum test is skipped one byte on. This way a signature
    // inside a payload, or a truncated frame, does not end the search.
    for (std::size_t k = 0; k + Frame::Overhead <= count; ++k) {
        if (ReadLe32(data + k) != signature)
            continue;
        const std::size_t size = Frame::SizeFor(ReadLe16(data + k + Frame::LengthOffset));
        // The length field may be as small as 0, so the sum is the frame's last byte even then.
        if (k + size > count)
            continue;
        if (FrameSum(data + k, size - 1) != data[k + size - 1])
            continue;
        return static_cast<int>(k);
    }
    return -1;
}
