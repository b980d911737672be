/*
 * Builds the CRC-16 and CRC-8 lookup tables once and uses them byte by byte. Crc16Update folds one
 * byte into a running CRC-16, CalcCrc8 runs the CRC-8 over a buffer, and CheckStreamCrc16 checks a
 * stream whose last two bytes hold its CRC-16.
 */
#include "Kermit16CRC.h"

#include "MemoryStream.h"

namespace {

// Reflected CRC-16 table: each entry is its index shifted right eight times, XOR-ing
// the reversed CCITT polynomial whenever a 1 is shifted out.
constexpr std::array<std::uint32_t, 256> MakeCrc16Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? (value >> 1) ^ 0x8408u : value >> 1;
        // The entries sit in 32-bit slots but are masked to 16 bits.
        table[i] = value & 0xFFFFu;
    }
    return table;
}

// Plain (MSB first) CRC-8 table with polynomial 0x07.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x80u) ? ((value << 1) ^ 0x07u) & 0xFFu : (value << 1) & 0xFFu;
        table[i] = static_cast<std::uint8_t>(value);
    }
    return table;
}

}

const std::array<std::uint32_t, 256> Crc16Table = MakeCrc16Table();
const std::array<std::uint8_t, 256> Crc8Table = MakeCrc8Table();

std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t value)
{
    // The CRC's low byte XOR the new byte picks the entry, and the CRC's high byte shifts down
    // into it.
    const std::uint8_t index = static_cast<std::uint8_t>((crc ^ value) & 0xFFu);
    return static_cast<std::uint16_t>((crc >> 8) ^ (Crc16Table[index] & 0xFFFFu));
}

std::uint8_t CalcCrc8(const std::uint8_t* buffer, std::int32_t length)
{
    std::uint8_t crc = 0;
    for (std::int32_t i = 0; i < length; ++i)
        crc = Crc8Table[crc ^ buffer[i]];
    return crc;
}

bool CheckStreamCrc16(TMemoryStream& stream)
{
    const std::size_t size = stream.Size();
    if (size < 2) {
        stream.Seek(0);
        return false;
    }
    std::uint8_t stored[2] = {};
    stream.Seek(size - 2);
    stream.ReadBuffer(stored, 2);
    const std::uint16_t expected = static_cast<std::uint16_t>(stored[0] | (stored[1] << 8));

    std::uint16_t crc = 0x0000;
    const std::uint8_t* bytes = stream.Memory();
    // The bound i + 2 < size takes every byte but the last two. For a two-byte stream no byte is
    // folded, so the CRC stays 0 and only a stored 00 00 matches.
    for (std::size_t i = 0; i + 2 < size; ++i)
        crc = Crc16Update(crc, bytes[i]);
    stream.Seek(0);
    return crc == expected;
}
