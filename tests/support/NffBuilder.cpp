/*
 * Builds .nff images from a list of descriptors. DataAt and FileSize predict the layout, and
 * BuildBody writes it: the 14-byte header (or its first HeaderSize bytes), one 13-byte record per
 * descriptor, the placed blocks' data in the order added, then padding. Placed blocks get their
 * offsets as their data accumulates. Raw descriptors keep the offset given and add no data. Build
 * appends the CRC over the whole body, low byte first.
 */
#include "NffBuilder.h"

#include <algorithm>

namespace nfftest {

std::uint16_t Crc16Kermit(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The byte enters at the low end because the reflected form handles bits least significant
        // first.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void AppendCrc(std::vector<std::uint8_t>& file, bool highByteFirst)
{
    const std::uint16_t crc = Crc16Kermit(file.data(), file.size());
    const auto low = static_cast<std::uint8_t>(crc & 0xFF);
    const auto high = static_cast<std::uint8_t>(crc >> 8);
    file.push_back(highByteFirst ? high : low);
    file.push_back(highByteFirst ? low : high);
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

NffBuilder& NffBuilder::AddBlock(std::uint8_t type, std::uint32_t address, std::vector<std::uint8_t> data)
{
    Descriptor d;
    d.type = type;
    d.address = address;
    d.dataSize = static_cast<std::uint32_t>(data.size());
    d.placed = true;
    d.data = std::move(data);
    descriptors_.push_back(std::move(d));
    return *this;
}

NffBuilder& NffBuilder::AddRawBlock(std::uint8_t type, std::uint32_t dataOffset, std::uint32_t address,
                                    std::uint32_t dataSize)
{
    Descriptor d;
    d.type = type;
    d.dataOffset = dataOffset;
    d.address = address;
    d.dataSize = dataSize;
    descriptors_.push_back(std::move(d));
    return *this;
}

std::size_t NffBuilder::DescriptorsAt() const
{
    return std::min<std::size_t>(headerSize_, 14);
}

std::size_t NffBuilder::DataAt() const
{
    // Each descriptor takes 13 bytes (type, offset, address, size), so the default 14-byte header
    // with two descriptors puts data at 40.
    return DescriptorsAt() + 13 * descriptors_.size();
}

std::size_t NffBuilder::FileSize() const
{
    // The 2 is the CRC; with blocks of 4 and 8 bytes after two descriptors and no padding, this is
    // 40 + 12 + 2 = 54.
    std::size_t size = DataAt() + padding_ + 2;
    for (const Descriptor& d : descriptors_)
        if (d.placed)
            size += d.data.size();
    return size;
}

std::vector<std::uint8_t> NffBuilder::BuildBody() const
{
    std::vector<std::uint8_t> header;
    PutU32(header, headerSize_);
    PutU32(header, signature_);
    PutU16(header, formatVersion_);
    // A negative override is written as its 32-bit two's-complement value.
    PutU32(header, static_cast<std::uint32_t>(countSet_ ? blockCount_ : static_cast<std::int32_t>(descriptors_.size())));

    // Copying only DescriptorsAt() bytes cuts the header when HeaderSize is below 14;
    // HeaderSize(6) keeps the size field and the first two signature bytes.
    std::vector<std::uint8_t> out(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(DescriptorsAt()));
    std::size_t dataAt = DataAt();
    std::vector<std::uint8_t> data;
    for (const Descriptor& d : descriptors_) {
        const std::uint32_t offset = d.placed ? static_cast<std::uint32_t>(dataAt) : d.dataOffset;
        out.push_back(d.type);
        PutU32(out, offset);
        PutU32(out, d.address);
        PutU32(out, d.dataSize);
        if (d.placed) {
            data.insert(data.end(), d.data.begin(), d.data.end());
            dataAt += d.data.size();
        }
    }
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), padding_, std::uint8_t{0x5A});
    return out;
}

std::vector<std::uint8_t> NffBuilder::Build() const
{
    std::vector<std::uint8_t> file = BuildBody();
    AppendCrc(file);
    return file;
}

} // namespace nfftest
