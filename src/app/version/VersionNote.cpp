// The program's version record. Linking this object into an executable embeds
// the record as an ELF note, where the About box (and `readelf -n`) finds it.

#include "VersionNoteFormat.h"
#include "VersionNoteText.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t PaddedTo4(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// A zero-terminated text padded with zeros to a multiple of 4 bytes.
template <std::size_t N>
constexpr std::array<char, PaddedTo4(N)> Padded(const char (&text)[N])
{
    std::array<char, PaddedTo4(N)> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = text[i];
    return out;
}

// The ELF note layout: three 32-bit words in the file's byte order (the build's
// own), then the name and the descriptor, each padded to 4 bytes.
struct TVersionNote {
    std::uint32_t NameSize;
    std::uint32_t DescSize;
    std::uint32_t Type;
    std::array<char, PaddedTo4(sizeof(VersionNoteName))> Name;
    std::array<char, PaddedTo4(sizeof(VersionNoteText))> Desc;
};
static_assert(sizeof(TVersionNote) == 12 + PaddedTo4(sizeof(VersionNoteName)) + PaddedTo4(sizeof(VersionNoteText)),
              "the note must be packed exactly as ELF lays it out");

// `used` keeps the otherwise unreferenced record; a read-only object in a
// ".note.*" section lands in an allocated SHT_NOTE section ("a") that the linker
// also lists in a PT_NOTE segment. constinit: the bytes are in the file, not
// built at start-up.
[[gnu::used, gnu::section(ZR7V_VERSION_NOTE_SECTION), gnu::aligned(4)]]
constinit const TVersionNote Zr7vVersionNote = {
    sizeof(VersionNoteName),
    sizeof(VersionNoteText),
    VersionNoteType,
    Padded(VersionNoteName),
    Padded(VersionNoteText),
};

} // namespace
