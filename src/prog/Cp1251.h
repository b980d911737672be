#pragma once
// The device speaks single-byte Windows-1251 text (its description, the version
// table's signature); the program shows UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

// The text of at most `count` bytes, ending early at the first zero byte. A byte
// that Windows-1251 leaves undefined shows as U+FFFD.
std::string Cp1251ToUtf8(const std::uint8_t* bytes, std::size_t count);
