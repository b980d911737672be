#pragma once
// Finds notes in ELF files (32- and 64-bit, either byte order). The file is
// untrusted: every offset and size is checked against the bytes before use.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// True for an ELF executable or shared object (the kinds a program ships as).
bool IsElfExecutable(std::span<const std::uint8_t> file);

// The descriptor of the first note with this owner name and type, looked for in
// the note sections and, when the file has none that holds it, in the note
// segments. Nothing when the file is no ELF file or holds no such note.
std::optional<std::vector<std::uint8_t>> FindElfNote(std::span<const std::uint8_t> file,
                                                     std::string_view name, std::uint32_t type);
