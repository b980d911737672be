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
// The largest firmware file loaded. A ZR7V holds 128 KiB of program memory and
// 2 KiB of EEPROM; a file that writes every byte of both as a one-byte block of its
// own (133,120 descriptors of 13 bytes, the bytes themselves, header and checksum)
// is 1,863,696 bytes. Anything larger repeats itself or carries bytes that no
// device could take, and is refused before a byte of it is read.
inline constexpr std::uint64_t MaxFirmwareFileSize = std::uint64_t{2} << 20;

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

// Loads the firmware file `path` into `file` and checks it as ParseFirmwareFile
// does; `shownPath` names it in the messages. A file larger than
// MaxFirmwareFileSize (or not a regular file) is refused by its size, unread, with
// the toolkit's file-open error. Throws TAppError with the user's message.
std::vector<TFirmwareBlock> ReadFirmwareFile(const std::string& path, TMemoryStream& file,
                                             const std::string& shownPath);

// Write and verify commands of a block type; 0 for an unknown type.
std::uint8_t FirmwareWriteCommand(std::uint8_t blockType);
std::uint8_t FirmwareVerifyCommand(std::uint8_t blockType);
// Throws TAppError("Unknown block type.") when any block has a type the device has
// no command for: checked whole, before anything is sent.
void CheckFirmwareBlockTypes(const std::vector<TFirmwareBlock>& blocks);
