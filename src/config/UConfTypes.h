#pragma once
// The configuration of a ZR7V device and its binary image, the format of both
// project files and the device's configuration memory (EEPROM from address 0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int MaxOutputs = 16;
inline constexpr int CommentUnits = 256;

// One output. Comment holds UTF-16 code units up to the first zero unit; a text of
// exactly 256 units fills the array without a terminator.
#pragma pack(push, 1)
struct TOutputData {
    std::uint8_t Camera = 0;
    std::uint8_t Frame = 0;
    std::array<char16_t, CommentUnits> Comment{};
};
#pragma pack(pop)
static_assert(sizeof(TOutputData) == 514);

struct TConfiguration {
    std::uint8_t Identifier = 1;
    std::u16string Comment;            // lines separated by CR LF, as the editor holds it
    std::vector<TOutputData> Outputs;  // at most 16; position = output number - 1
};

// The bytes "ZR7V" that open every image.
inline constexpr std::array<std::uint8_t, 4> ConfSignature{0x5A, 0x52, 0x37, 0x56};

// Image layout.
namespace ConfImage {
inline constexpr std::size_t SignatureOffset = 0;
inline constexpr std::size_t ImageSizeOffset = 4;
inline constexpr std::size_t OutputsOffsetOffset = 6;
inline constexpr std::size_t FixedWordOffset = 8;
inline constexpr std::size_t DeviceIdOffset = 10;
inline constexpr std::size_t CommentOffsetOffset = 11;
inline constexpr std::size_t OutputsOffset2Offset = 13;
inline constexpr std::size_t HeaderSize = 15;
inline constexpr std::size_t OutputTableOffset = 15;
inline constexpr std::size_t FirstSlotOffset = 16;
inline constexpr std::size_t SlotSize = 4;
inline constexpr std::size_t FirstRecordOffset = 80;
inline constexpr std::size_t FixedPart = 81;       // header, count, 16 slots, checksum
inline constexpr std::size_t RecordReserve = 68;   // 17 record headers
inline constexpr std::size_t MaxImageSize = 0xFFFF;
inline constexpr std::uint16_t FixedWord = 0x0100;
}

// Text of a stored comment: the units before the first zero unit (at most 256).
std::u16string_view CommentText(const TOutputData& output);
// Removes leading and trailing code units 0x0000..0x0020.
std::u16string_view TrimText(std::u16string_view text);
// Clears the field, then copies the first min(length, 256) units of the text.
bool SetCommentField(std::u16string_view text, std::array<char16_t, CommentUnits>& field);

// The length the encoder gives the image of `config` (may exceed 65535).
std::size_t ImageSizeFor(const TConfiguration& config);
// Replaces `image` with the image of `config`. False (and `image` left empty) when the
// configuration has more than 16 outputs or its image would pass 65535 bytes.
bool EncodeConfig(const TConfiguration& config, std::vector<std::uint8_t>& image);

// What the decoder hands the configuration to, item by item, in this order:
// identifier, comment, BeginOutputs (clear the list, open its update bracket),
// AppendOutput / SetAppendedOutputComment per used slot, EndOutputs.
class IConfigHolder {
public:
    virtual ~IConfigHolder() = default;
    virtual void SetIdentifier(std::uint8_t id) = 0;
    virtual void SetComment(const std::u16string& text) = 0;
    virtual void BeginOutputs() = 0;  // removes all outputs
    virtual void AppendOutput(std::uint8_t camera, std::uint8_t frame) = 0;
    // Comment of the output just appended, already cut to 256 units.
    virtual void SetAppendedOutputComment(std::u16string_view text) = 0;
    virtual void EndOutputs() = 0;
};

enum class TDecodeResult {
    Ok,
    Empty,             // no bytes at all: nothing applied, no message
    ChecksumMismatch,  // nothing applied; the caller shows ChecksumMismatchText
    TooShort,          // the checksum holds, but the image is shorter than its header: nothing applied
    Truncated,         // a slot or record lies outside the image: applied up to there
};
inline constexpr std::u16string_view ChecksumMismatchText = u"Не совпадает контрольная сумма";
// Shown when an image's checksum holds but its offsets or counts point outside it.
inline constexpr const char* TruncatedImageText =
    "Конфигурация повреждена: её данные выходят за пределы образа. Загружена только её часть.";
// Shown when an image's checksum holds but it is shorter than its header: nothing was taken.
inline constexpr const char* ImageTooShortText =
    "Конфигурация повреждена: образ короче своего заголовка. Ничего не загружено.";

TDecodeResult DecodeConfig(std::span<const std::uint8_t> image, IConfigHolder& holder);
