#pragma once
// The two table-driven checksums: CRC-16/KERMIT closes firmware files,
// CRC-8/SMBUS closes configuration images.

#include <array>
#include <cstdint>

class TMemoryStream;

extern const std::array<std::uint32_t, 256> Crc16Table;
extern const std::array<std::uint8_t, 256> Crc8Table;

// One step of the CRC-16 (reflected polynomial 0x8408) over one byte.
std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t value);
// CRC-8 (polynomial 0x07, initial 0) of `length` bytes; 0 for a length of 0 or less.
std::uint8_t CalcCrc8(const std::uint8_t* buffer, std::int32_t length);
// True when the stream's last two bytes (low byte first) equal the CRC-16 of all
// bytes before them. Streams shorter than two bytes fail. Leaves the position at 0.
bool CheckStreamCrc16(TMemoryStream& stream);
