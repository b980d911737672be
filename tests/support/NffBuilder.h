#pragma once
// Builds firmware files (.nff) for tests and samples: a header, block descriptors,
// block data and the CRC-16/KERMIT trailer. It computes the checksum on its own,
// bit by bit, so a table fault in the program cannot be mirrored here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nfftest {

// CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR), computed bitwise.
std::uint16_t Crc16Kermit(const std::uint8_t* data, std::size_t size);

// Appends the checksum of all bytes in `file`, low byte first unless told otherwise.
void AppendCrc(std::vector<std::uint8_t>& file, bool highByteFirst = false);

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value);
// Recognisable, deterministic block contents: a device's memory after a flash shows
// which bytes came from which block.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);

class NffBuilder {
public:
    static constexpr std::uint32_t Signature = 0x3520CEFA;

    // The header fields as written. Descriptors follow the first min(HeaderSize, 14)
    // header bytes, where the program looks for them.
    NffBuilder& HeaderSize(std::uint32_t value) { headerSize_ = value; return *this; }
    NffBuilder& WithSignature(std::uint32_t value) { signature_ = value; return *this; }
    NffBuilder& FormatVersion(std::uint16_t value) { formatVersion_ = value; return *this; }
    // Overrides the count written; by default it is the number of descriptors added.
    NffBuilder& BlockCount(std::int32_t value) { blockCount_ = value; countSet_ = true; return *this; }

    // A block whose data the builder places after the descriptors, in the order added.
    NffBuilder& AddBlock(std::uint8_t type, std::uint32_t address, std::vector<std::uint8_t> data);
    // A descriptor written exactly as given; its data is not placed anywhere.
    NffBuilder& AddRawBlock(std::uint8_t type, std::uint32_t dataOffset, std::uint32_t address,
                            std::uint32_t dataSize);
    // Bytes after the block data, before the checksum.
    NffBuilder& Padding(std::size_t count) { padding_ = count; return *this; }

    // Where the descriptor table starts, and the size of the finished file.
    std::size_t DescriptorsAt() const;
    std::size_t FileSize() const;

    // The file without its checksum, and the whole file.
    std::vector<std::uint8_t> BuildBody() const;
    std::vector<std::uint8_t> Build() const;

private:
    struct Descriptor {
        std::uint8_t type = 0;
        std::uint32_t dataOffset = 0;
        std::uint32_t address = 0;
        std::uint32_t dataSize = 0;
        bool placed = false;       // data held in `data` and placed by the builder
        std::vector<std::uint8_t> data;
    };

    std::size_t DataAt() const;

    std::uint32_t headerSize_ = 14;
    std::uint32_t signature_ = Signature;
    std::uint16_t formatVersion_ = 1;
    std::int32_t blockCount_ = 0;
    bool countSet_ = false;
    std::size_t padding_ = 0;
    std::vector<Descriptor> descriptors_;
};

} // namespace nfftest
