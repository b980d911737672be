/*
 * Builds and reads the binary configuration image. EncodeConfig sizes the image with ImageSizeFor
 * and zero-fills it. It then writes the header and a table of 16 four-byte slots, then a string
 * record per non-empty trimmed output comment and one for the configuration comment. It ends with
 * a one-byte checksum over every byte before it. DecodeConfig checks that checksum and the header
 * length, then reads through the bounds-checked TImageReader and hands the values to an
 * IConfigHolder in the order identifier, comment, outputs. A text record is a word giving where
 * its characters start, a word giving their count, then little-endian UTF-16 units.
 */
#include "UConfTypes.h"

#include "Kermit16CRC.h"

#include <algorithm>
#include <optional>

using namespace ConfImage;

std::u16string_view CommentText(const TOutputData& output)
{
    const auto& units = output.Comment;
    // The field has no guaranteed terminator: when no zero unit is found, end is the array's end
    // and all 256 units are taken.
    const auto end = std::find(units.begin(), units.end(), u'\0');
    return {units.data(), static_cast<std::size_t>(end - units.begin())};
}

std::u16string_view TrimText(std::u16string_view text)
{
    // Every unit up to 0x0020 counts as blank, so CR, LF and other control units are trimmed as
    // well as spaces, and a text made only of them becomes empty.
    auto isBlank = [](char16_t unit) { return unit <= 0x0020; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SetCommentField(std::u16string_view text, std::array<char16_t, CommentUnits>& field)
{
    field.fill(u'\0');
    // Longer text is cut, so a 300-unit text keeps its first 256 units and leaves no terminator in
    // the field.
    const std::size_t units = std::min<std::size_t>(text.size(), CommentUnits);
    std::copy_n(text.begin(), units, field.begin());
    return true;
}

std::size_t ImageSizeFor(const TConfiguration& config)
{
    std::size_t units = config.Comment.size();
    for (const TOutputData& output : config.Outputs)
        units += CommentText(output).size();
    // The count uses untrimmed lengths, so spare zero bytes may follow the records; a 3-unit
    // configuration comment plus one 5-unit output comment gives 81 + 68 + 2*8 = 165 bytes.
    return FixedPart + RecordReserve + 2 * units;
}

namespace {

class TImageWriter {
public:
    explicit TImageWriter(std::vector<std::uint8_t>& image) : Image(image) {}

    void Byte(std::size_t offset, std::uint8_t value) { Image.at(offset) = value; }
    void Word(std::size_t offset, std::size_t value)
    {
        Image.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
        Image.at(offset + 1) = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
    // Writes a string record at `offset` and returns the offset just past its characters.
    std::size_t Record(std::size_t offset, std::u16string_view text)
    {
        // The header's first word points at the characters, which here always follow the 4-byte
        // header directly; the decoder follows that pointer rather than assuming the layout.
        Word(offset, offset + 4);
        Word(offset + 2, text.size());
        std::size_t at = offset + 4;
        for (char16_t unit : text) {
            Word(at, unit);
            at += 2;
        }
        return at;
    }

private:
    std::vector<std::uint8_t>& Image;
};

}

bool EncodeConfig(const TConfiguration& config, std::vector<std::uint8_t>& image)
{
    image.clear();
    const std::size_t size = ImageSizeFor(config);
    // Both limits are checked before anything is written, so a refused configuration leaves image
    // empty; Word keeps only the low 16 bits, so a larger size or offset could not be stored.
    if (config.Outputs.size() > static_cast<std::size_t>(MaxOutputs) || size > MaxImageSize)
        return false;

    image.assign(size, 0);
    TImageWriter out(image);
    std::copy(ConfSignature.begin(), ConfSignature.end(), image.begin());
    out.Word(ImageSizeOffset, size);
    out.Word(OutputsOffsetOffset, OutputTableOffset);
    out.Word(FixedWordOffset, FixedWord);
    out.Byte(DeviceIdOffset, config.Identifier);
    out.Word(OutputsOffset2Offset, OutputTableOffset);
    // The count byte always says 16, however many outputs there are, and the slots of missing
    // outputs stay all-zero.
    out.Byte(OutputTableOffset, MaxOutputs);

    std::size_t nextRecord = FirstRecordOffset;
    std::size_t nextSlot = FirstSlotOffset;
    for (const TOutputData& output : config.Outputs) {
        const std::u16string_view text = TrimText(CommentText(output));
        std::size_t textOffset = 0;
        if (!text.empty()) {
            // An output whose trimmed comment is blank keeps text offset 0, which means no record.
            textOffset = nextRecord;
            nextRecord = out.Record(nextRecord, text);
        }
        out.Byte(nextSlot, output.Camera);
        out.Byte(nextSlot + 1, output.Frame);
        out.Word(nextSlot + 2, textOffset);
        nextSlot += SlotSize;
    }
    // The remaining slots stay zero: the image was zero-filled.

    const std::u16string_view comment = TrimText(config.Comment);
    if (!comment.empty()) {
        // When the trimmed comment is empty this word stays 0, which the decoder reads as no
        // comment.
        out.Word(CommentOffsetOffset, nextRecord);
        out.Record(nextRecord, comment);
    }

    // The last byte was reserved by the size and holds the checksum of bytes 0 to size-2.
    image.back() = CalcCrc8(image.data(), static_cast<std::int32_t>(size - 1));
    return true;
}

namespace {

// Every read of an untrusted image goes through here and is checked against its end.
class TImageReader {
public:
    explicit TImageReader(std::span<const std::uint8_t> image) : Image(image) {}

    std::optional<std::uint8_t> Byte(std::size_t offset) const
    {
        if (offset >= Image.size())
            return std::nullopt;
        return Image[offset];
    }
    std::optional<std::uint16_t> Word(std::size_t offset) const
    {
        // Written as a subtraction so that offset + 1 is never formed for an offset at the very
        // end of the range.
        if (offset >= Image.size() || Image.size() - offset < 2)
            return std::nullopt;
        // Little-endian: the bytes 0x34 then 0x12 read as 0x1234.
        return static_cast<std::uint16_t>(Image[offset] | (Image[offset + 1] << 8));
    }
    // The text of the string record at `offset`, or nothing when the record's header
    // lies past the end. Characters that would run past the end are not taken.
    std::optional<std::u16string> Record(std::size_t offset) const
    {
        const auto charsOffset = Word(offset);
        const auto charCount = Word(offset + 2);
        if (!charsOffset || !charCount)
            return std::nullopt;
        std::u16string text;
        std::size_t at = *charsOffset;
        // The count may be up to 65535; characters that run off the end stop the loop and the
        // units read so far are returned, not a failure.
        for (std::size_t i = 0; i < *charCount; ++i, at += 2) {
            const auto unit = Word(at);
            if (!unit)
                break;
            text.push_back(static_cast<char16_t>(*unit));
        }
        return text;
    }

private:
    std::span<const std::uint8_t> Image;
};

// Closes the holder's outputs bracket on every way out of the decoder.
class TOutputsBracket {
public:
    explicit TOutputsBracket(IConfigHolder& holder) : Holder(holder) { Holder.BeginOutputs(); }
    ~TOutputsBracket() { Holder.EndOutputs(); }
    TOutputsBracket(const TOutputsBracket&) = delete;
    TOutputsBracket& operator=(const TOutputsBracket&) = delete;

private:
    IConfigHolder& Holder;
};

}

TDecodeResult DecodeConfig(std::span<const std::uint8_t> image, IConfigHolder& holder)
{
    if (image.empty())
        return TDecodeResult::Empty;
    const std::size_t n = image.size();
    // The last byte is the checksum of all bytes before it; the length is capped to fit the int32
    // parameter.
    if (CalcCrc8(image.data(), static_cast<std::int32_t>(std::min<std::size_t>(n - 1, 0x7FFFFFFF))) != image[n - 1])
        return TDecodeResult::ChecksumMismatch;

    // Without a whole header there is no configuration to take, not even its
    // identifier: such an image is refused before anything is applied.
    if (n < HeaderSize)
        return TDecodeResult::TooShort;

    const TImageReader in(image);
    const auto deviceId = in.Byte(DeviceIdOffset);
    const auto commentOffset = in.Word(CommentOffsetOffset);
    const auto outputsOffset = in.Word(OutputsOffsetOffset);
    if (!deviceId || !commentOffset || !outputsOffset)
        return TDecodeResult::Truncated;

    // The identifier and comment are applied before the outputs, so a Truncated result can leave
    // them set while the outputs are untouched or only partly appended.
    holder.SetIdentifier(*deviceId);
    if (*commentOffset != 0) {
        const auto comment = in.Record(*commentOffset);
        if (!comment)
            return TDecodeResult::Truncated;
        holder.SetComment(*comment);
    } else {
        holder.SetComment({});
    }

    // The count byte is read where the header points, not at a fixed offset, and up to 255 slots
    // may be walked.
    const auto count = in.Byte(*outputsOffset);
    if (!count)
        return TDecodeResult::Truncated;

    // Created only once the count is known, so an earlier failure never opens the outputs bracket,
    // and every return from here closes it.
    TOutputsBracket bracket(holder);
    int appended = 0;
    std::size_t slot = static_cast<std::size_t>(*outputsOffset) + 1;
    for (unsigned i = 0; i < *count; ++i, slot += SlotSize) {
        const auto camera = in.Byte(slot);
        const auto frame = in.Byte(slot + 1);
        const auto textOffset = in.Word(slot + 2);
        if (!camera || !frame || !textOffset)
            return TDecodeResult::Truncated;
        // An all-zero slot counts as unused and is skipped without counting toward MaxOutputs,
        // which matches the zero slots the encoder leaves.
        if (*camera == 0 && *frame == 0 && *textOffset == 0)
            continue;
        // A crafted image may claim more used slots than a device has outputs.
        if (appended == MaxOutputs)
            break;
        holder.AppendOutput(*camera, *frame);
        ++appended;
        if (*textOffset != 0) {
            const auto text = in.Record(*textOffset);
            if (!text)
                return TDecodeResult::Truncated;
            // The text is cut to CommentUnits so that it fits an output's fixed comment array.
            holder.SetAppendedOutputComment(std::u16string_view(*text).substr(0, CommentUnits));
        }
    }
    return TDecodeResult::Ok;
}
