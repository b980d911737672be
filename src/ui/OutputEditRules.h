#pragma once
// How an edited cell of the outputs list changes its output: trimming, the
// integer conversion of camera and frame numbers, and the comment field.

#include "UConfTypes.h"

#include <QString>

#include <optional>

namespace OutputColumn {
inline constexpr int Number = 0;   // "Выход": the position, read-only
inline constexpr int Camera = 1;   // "№ камеры"
inline constexpr int Frame = 2;    // "№ рамки"
inline constexpr int Comment = 3;  // "Комментарий"
inline constexpr int Count = 4;
}

inline constexpr const char* OutOfRangeTextUtf8 = "Недопустимое значение. Доступный диапазон 0-255 ";

// The standard integer conversion: optional sign, then decimal digits, or hex
// digits after "$", "x" or "0x" (either case). Nothing when the text is no
// integer or its value does not fit 32 bits.
std::optional<int> ParseInteger(const QString& text);

enum class TNewTextResult {
    Stored,
    OutOfRange,  // camera or frame text is no integer in 0..255: the output is unchanged
    NotEditable, // column 0 or a column that does not exist
};

// Applies the text accepted in `column` to `output`: the text is trimmed; an empty
// camera or frame stores 0, an empty comment clears the whole field, a longer
// comment keeps its first 256 units.
TNewTextResult ApplyNewText(TOutputData& output, int column, const QString& text);
