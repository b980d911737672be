/*
 * Parses camera and frame numbers and applies an accepted cell text to one output. The text is
 * trimmed first. Camera and frame then go through the integer parser and a 0..255 check, and the
 * comment goes to SetCommentField. Parsing works on a UTF-16 view of the QString, so ParseInteger
 * and ApplyNewText share one routine.
 */
#include "OutputEditRules.h"

#include <limits>

namespace {

std::u16string_view View(const QString& text)
{
    // The view borrows the QString's buffer and is valid only while `text` lives unchanged.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::optional<int> ParseIntegerUnits(std::u16string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && (text.front() == u'$' || text.front() == u'x' || text.front() == u'X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;

    // Hexadecimal values are taken as 32-bit patterns, decimal ones as signed values.
    const long long limit = base == 16 ? 0xFFFFFFFFLL : static_cast<long long>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    long long value = 0;
    for (char16_t c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Checked after every digit, so the value never passes limit * base + 15 and stays well
        // inside long long.
        if (value > limit)
            return std::nullopt;
    }
    if (base == 16)
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<int> ParseInteger(const QString& text)
{
    return ParseIntegerUnits(View(text));
}

TNewTextResult ApplyNewText(TOutputData& output, int column, const QString& text)
{
    const std::u16string_view trimmed = TrimText(View(text));
    switch (column) {
    case OutputColumn::Camera:
    case OutputColumn::Frame: {
        int value = 0;
        if (!trimmed.empty()) {
            const auto parsed = ParseIntegerUnits(trimmed);
            // "0x10" is stored as 16, while "256", "-1" and "abc" are refused before anything is
            // written to the output.
            if (!parsed || *parsed < 0 || *parsed > 255)
                return TNewTextResult::OutOfRange;
            value = *parsed;
        }
        (column == OutputColumn::Camera ? output.Camera : output.Frame) = static_cast<std::uint8_t>(value);
        return TNewTextResult::Stored;
    }
    case OutputColumn::Comment:
        if (trimmed.empty())
            output.Comment.fill(u'\0');
        else
            SetCommentField(trimmed, output.Comment);
        return TNewTextResult::Stored;
    default:
        return TNewTextResult::NotEditable;
    }
}
