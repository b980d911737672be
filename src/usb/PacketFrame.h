#pragma once
// The frame that carries every message in both directions:
//   signature 53 52 51 0C | length L (16-bit LE, 1 + payload) | command | payload | sum
// The sum is the low byte of the sum of every byte before it. A frame is L + 7 bytes.

#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Frame {
inline constexpr std::uint32_t PacketSignature = 0x0C515253;  // bytes 53 52 51 0C
inline constexpr std::size_t HeaderSize = 7;        // signature, length, command
inline constexpr std::size_t Overhead = 8;          // header and sum
inline constexpr std::size_t BuildBufferSize = 2048;
inline constexpr std::size_t MaxPayload = BuildBufferSize - Overhead;  // 2040
inline constexpr std::size_t LengthOffset = 4;
inline constexpr std::size_t CommandOffset = 6;
inline constexpr std::size_t PayloadOffset = 7;

// The whole frame's size for a length field L.
inline constexpr std::size_t SizeFor(std::uint16_t length) { return length + std::size_t{7}; }
// The payload bytes for a length field L: the field counts the command byte too.
inline constexpr std::size_t PayloadSize(std::uint16_t length) { return length > 0 ? length - 1u : 0u; }
}

// Low byte of the sum of the bytes.
std::uint8_t FrameSum(const std::uint8_t* data, std::size_t count);

// Builds the frame of `command` with `payload` into `out`. Returns the frame's size,
// or 0 when the payload is longer than Frame::MaxPayload or `out` is too small.
std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> payload,
                       std::span<std::uint8_t> out);

// The offset of the first whole frame with a correct sum in the first `count` bytes
// of `data`, or -1. Candidates that are cut short or fail the sum are skipped, so an
// incomplete frame does not hide a valid one after it.
int FindPacket(const std::uint8_t* data, std::size_t count,
               std::uint32_t signature = Frame::PacketSignature);
