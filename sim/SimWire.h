// Byte-level helpers of the simulated ZR7V: frames and the configuration
// image checksum. Deliberately written apart from the program's own framing
// code so that the simulator checks the program instead of sharing its bugs.
// Header-only and free of Qt so that both the shim and the tests use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zr7vsim {

// Every frame starts with these four bytes, in both directions.
inline constexpr std::uint8_t kFrameSignature[4] = {0x53, 0x52, 0x51, 0x0C};
// Signature (4) + length (2) + command (1) + sum (1).
inline constexpr std::size_t kFrameOverhead = 8;

// Little-endian fields: appended to frames and payloads, read from requests
// and images (the caller has checked that the bytes are there).
inline void PutU16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFu));
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

inline unsigned GetU16(const std::uint8_t* p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// 8-bit additive sum over all bytes, modulo 256.
inline std::uint8_t AdditiveSum(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

// A complete frame: signature, u16 LE length (1 + payload size), command,
// payload, additive sum over every preceding byte.
inline std::vector<std::uint8_t> MakeFrame(std::uint8_t command,
                                           const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame(kFrameSignature, kFrameSignature + 4);
    PutU16(frame, static_cast<unsigned>(payload.size() + 1));
    frame.push_back(command);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(AdditiveSum(frame.data(), frame.size()));
    return frame;
}

// CRC-8/SMBUS (poly 0x07, init 0, no reflection, no final xor): the byte
// that closes a configuration image.
inline std::uint8_t ImageCrc8(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint8_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80u) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07u)
                                : static_cast<std::uint8_t>(crc << 1);
    }
    return crc;
}

inline std::uint8_t ImageCrc8(const std::vector<std::uint8_t>& bytes)
{
    return ImageCrc8(bytes.data(), bytes.size());
}

} // namespace zr7vsim
