/*
 * Turns raw fuzzer bytes into a script of read transfers and back, and patches checksums in place
 * so that mutated inputs get past the frame sums, the configuration CRC-8 and the firmware CRC-16.
 * ParseReadScript and EncodeReadScript undo each other for reads under 255 bytes. A longer read is
 * encoded as several entries, so it parses back as several reads. The fix-ups overwrite only the
 * checksum bytes they compute.
 */
#include "FuzzSupport.h"

#include "ByteOrder.h"
#include "Kermit16CRC.h"
#include "PacketFrame.h"

#include <algorithm>
#include <array>

namespace fuzz {

ReadScript ParseReadScript(const std::uint8_t* data, std::size_t size)
{
    ReadScript script;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t header = data[at++];
        if (header == ReadScript::FailedRead) {
            script.Reads.push_back(ReadScript::FailedReadResult);
            continue;
        }
        // A header that promises more bytes than remain is cut to what is left: with 3 bytes after
        // a header of 10, the read records 3. A header of 0 records an empty read.
        const std::size_t count = std::min<std::size_t>(header, size - at);
        script.Stream.insert(script.Stream.end(), data + at, data + at + count);
        script.Reads.push_back(static_cast<long>(count));
        at += count;
    }
    return script;
}

Bytes EncodeReadScript(const ReadScript& script)
{
    Bytes out;
    std::size_t at = 0;
    for (long read : script.Reads) {
        // A failed read carries no bytes, so `at` stays where it is.
        if (read < 0) {
            out.push_back(ReadScript::FailedRead);
            continue;
        }
        auto left = static_cast<std::size_t>(read);
        // The do-while makes a zero-byte read still emit one entry with header 0. Pieces stop at
        // 254 because 255 would parse as a failed read, so a 300-byte read becomes entries of 254
        // and 46.
        do {
            const std::size_t piece = std::min<std::size_t>(left, ReadScript::FailedRead - 1);
            out.push_back(static_cast<std::uint8_t>(piece));
            out.insert(out.end(), script.Stream.begin() + static_cast<std::ptrdiff_t>(at),
                       script.Stream.begin() + static_cast<std::ptrdiff_t>(at + piece));
            at += piece;
            left -= piece;
        } while (left > 0);
    }
    return out;
}

void FixFrameSums(Bytes& stream)
{
    constexpr std::array<std::uint8_t, 4> signature{0x53, 0x52, 0x51, 0x0C};
    std::size_t at = 0;
    while (at + Frame::HeaderSize <= stream.size()) {
        if (!std::equal(signature.begin(), signature.end(), stream.begin() + static_cast<std::ptrdiff_t>(at))) {
            ++at;
            continue;
        }
        const std::size_t end = at + Frame::SizeFor(ReadLe16(stream.data() + at + Frame::LengthOffset));
        // A frame whose length runs past the stream is skipped one byte at a time, so a signature
        // inside it can still be found.
        if (end > stream.size()) {
            ++at;
            continue;
        }
        // Resuming after the frame keeps payload bytes from being taken as the start of another
        // frame.
        stream[end - 1] = FrameSum(stream.data() + at, end - 1 - at);
        at = end;
    }
}

void FixConfigCrc(Bytes& image)
{
    if (!image.empty())
        image.back() = CalcCrc8(image.data(), static_cast<std::int32_t>(image.size() - 1));
}

void FixFirmwareCrc(Bytes& file)
{
    if (file.size() < 2)
        return;
    std::uint16_t crc = 0;
    // The CRC covers all but the last two bytes and starts at 0. A two-byte file gets zeros in
    // both bytes.
    for (std::size_t i = 0; i + 2 < file.size(); ++i)
        crc = Crc16Update(crc, file[i]);
    file[file.size() - 2] = static_cast<std::uint8_t>(crc);
    file[file.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

} // namespace fuzz
