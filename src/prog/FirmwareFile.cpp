#include "FirmwareFile.h"

#include "AppError.h"
#include "ByteOrder.h"
#include "Kermit16CRC.h"
#include "MemoryStream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace {

std::string DamagedFileText(const std::string& path)
{
    return "Файл поврежден или имеет неверный формат: \r\n" + path;
}

std::string BadSignatureText(const std::string& path)
{
    return "Файл имеет неверную сигнатуру: \r\n" + path;
}

// Device addresses are 32-bit.
constexpr std::uint64_t AddressSpace = std::uint64_t{1} << 32;

constexpr const char* NewerFormatText =
    "Файл более новой версии. Для его использования необходимо обновить конфигуратор.";

std::string BlockOutOfSizeText(std::int32_t index)
{
    return "Block " + std::to_string(index) + " out of size";
}

// Takes HeaderSize bytes of the header when that is below 14, else all 14; the
// fields beyond the bytes taken stay zero. Returns the header and where the
// descriptor table begins.
TFirmwareHeader ReadHeader(std::span<const std::uint8_t> file, std::size_t& descriptorsAt)
{
    // HeaderSize itself is always read whole, whatever it says; the caller has
    // made sure the file holds more than 14 bytes.
    std::array<std::uint8_t, FirmwareHeaderSize> raw{};
    const std::uint32_t declared = ReadLe32(file.data());
    const std::size_t taken = declared < FirmwareHeaderSize ? declared : FirmwareHeaderSize;
    for (std::size_t i = 0; i < std::max<std::size_t>(taken, 4); ++i)
        raw[i] = file[i];
    descriptorsAt = taken;

    TFirmwareHeader header;
    header.HeaderSize = ReadLe32(raw.data());
    header.Signature = ReadLe32(raw.data() + 4);
    header.FormatVersion = ReadLe16(raw.data() + 8);
    header.BlockCount = static_cast<std::int32_t>(ReadLe32(raw.data() + 10));
    return header;
}

TFirmwareBlock ReadBlock(std::span<const std::uint8_t> descriptor)
{
    TFirmwareBlock block;
    block.BlockType = descriptor[0];
    block.DataOffset = ReadLe32(descriptor.data() + 1);
    block.Address = ReadLe32(descriptor.data() + 5);
    block.DataSize = ReadLe32(descriptor.data() + 9);
    return block;
}

} // namespace

std::vector<TFirmwareBlock> ParseFirmwareFile(TMemoryStream& file, const std::string& path)
{
    if (!CheckStreamCrc16(file))
        throw TAppError(DamagedFileText(path));

    const std::span<const std::uint8_t> bytes = std::as_const(file).Bytes();
    // The header alone is 14 bytes and the checksum follows it, so anything this
    // short cannot be a firmware file.
    if (bytes.size() <= FirmwareHeaderSize)
        throw TAppError(DamagedFileText(path));

    std::size_t descriptorsAt = 0;
    const TFirmwareHeader header = ReadHeader(bytes, descriptorsAt);

    if (header.Signature != FirmwareSignature)
        throw TAppError(BadSignatureText(path));
    if (header.FormatVersion > 1)
        throw TAppError(NewerFormatText);
    if (header.BlockCount < 0)
        throw TAppError(ErrorTexts::RangeCheck);

    // A count the file cannot hold is refused before anything is allocated for it;
    // 64-bit arithmetic keeps 13 x 2^31 from wrapping.
    const std::uint64_t fileSize = bytes.size();
    const std::uint64_t count = static_cast<std::uint64_t>(header.BlockCount);
    if (descriptorsAt + count * FirmwareBlockSize > fileSize)
        throw TAppError(ErrorTexts::StreamRead);

    std::vector<TFirmwareBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < header.BlockCount; ++i) {
        const std::size_t at = descriptorsAt + static_cast<std::size_t>(i) * FirmwareBlockSize;
        const TFirmwareBlock block = ReadBlock(bytes.subspan(at, FirmwareBlockSize));
        // Without wrapping: a block that reaches 2^32 is out of the file too, and one
        // that runs past the last device address would wrap its requests to 0.
        const std::uint64_t end = std::uint64_t{block.DataOffset} + block.DataSize;
        const std::uint64_t deviceEnd = std::uint64_t{block.Address} + block.DataSize;
        if (end >= fileSize || deviceEnd > AddressSpace)
            throw TAppError(BlockOutOfSizeText(i));
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<TFirmwareBlock> ReadFirmwareFile(const std::string& path, TMemoryStream& file,
                                             const std::string& shownPath)
{
    // The checksum comes first among the checks and covers the whole file, so the
    // file is read whole; the bound keeps that small and refuses a larger one by
    // its size alone.
    file.LoadFromFile(path, MaxFirmwareFileSize);
    return ParseFirmwareFile(file, shownPath);
}

std::uint8_t FirmwareWriteCommand(std::uint8_t blockType)
{
    switch (blockType) {
    case 1: return 0x11; // program memory
    case 2: return 0x21; // EEPROM
    default: return 0;
    }
}

void CheckFirmwareBlockTypes(const std::vector<TFirmwareBlock>& blocks)
{
    for (const TFirmwareBlock& block : blocks)
        if (FirmwareWriteCommand(block.BlockType) == 0)
            throw TAppError("Unknown block type.");
}

std::uint8_t FirmwareVerifyCommand(std::uint8_t blockType)
{
    switch (blockType) {
    case 1: return 0x12;
    case 2: return 0x22;
    default: return 0;
    }
}
