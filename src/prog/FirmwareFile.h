#pragma once
// The firmware file (.nff): a header, a table of 13-byte block descriptors, the
// block bytes and a CRC-16/KERMIT trailer. This parser needs no USB.

#include <cstdint>
#include <string>
#include <vector>

class TMemoryStream;

inline constexpr std::uint32_t FirmwareSignature = 0x3520CEFA;
inline constexpr std::uint32_t FirmwareHeaderSize = 14;
inline constexpr std::uint32_t FirmwareBlockSize = 13;
// Every block must end before file offset 2^32, so a longer file holds bytes that
// no block can reach: the largest file worth loading.
inline constexpr std::uint64_t MaxFirmwareFileSize = std::uint64_t{1} << 32;

struct TFirmwareHeader {
    std::uint32_t HeaderSize = 0;
    std::uint32_t Signature = 0;
    std::uint16_t FormatVersion = 0;
    std::int32_t BlockCount = 0;
};

struct TFirmwareBlock {
    std::uint8_t BlockType = 0;   // 1 program memory, 2 EEPROM
    std::uint32_t DataOffset = 0; // file offset of the block's first byte
    std::uint32_t Address = 0;    // device address of that byte
    std::uint32_t DataSize = 0;
};

// Checks the whole file held in `file` (checksum, size, signature, format version,
// every block inside the file) and returns its descriptors in file order. `path` is
// the file's full path, named in the messages. Throws TAppError with the user's
// message on any failure; leaves the stream's position unspecified.
std::vector<TFirmwareBlock> ParseFirmwareFile(TMemoryStream& file, const std::string& path);

// Write and verify commands of a block type; 0 for an unknown type.
std::uint8_t FirmwareWriteCommand(std::uint8_t blockType);
std::uint8_t FirmwareVerifyCommand(std::uint8_t blockType);
// Throws TAppError("Unknown block type.") when any block has a type the device has
// no command for: checked whole, before anything is sent.
void CheckFirmwareBlockTypes(const std::vector<TFirmwareBlock>& blocks);
