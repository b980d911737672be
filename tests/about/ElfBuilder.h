#pragma once
// Builds small ELF files around notes, for the reader's tests: a header, the
// notes, one PT_NOTE program header and a section table with one SHT_NOTE
// section, in 32- or 64-bit form and either byte order.

#include <cstdint>
#include <string>
#include <vector>

namespace elftest {

using Bytes = std::vector<std::uint8_t>;

struct ElfShape {
    bool is64 = true;
    bool bigEndian = false;
    std::uint16_t fileType = 3;  // ET_DYN; 2 ET_EXEC, 1 ET_REL
    bool sections = true;        // a section table listing the notes
    bool segments = true;        // a PT_NOTE program header over the notes
};

class Writer {
public:
    Writer(Bytes& out, bool bigEndian) : out_(out), big_(bigEndian) {}
    void Put(std::uint64_t value, int width, std::size_t at)
    {
        if (out_.size() < at + width)
            out_.resize(at + width);
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big_ ? width - 1 - i : i);
            out_[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
    }
private:
    Bytes& out_;
    bool big_;
};

// One note, padded to 4 bytes, in the given byte order.
inline Bytes Note(const std::string& name, std::uint32_t type, const std::string& desc, bool bigEndian = false)
{
    Bytes out;
    Writer w(out, bigEndian);
    w.Put(name.size() + 1, 4, 0);
    w.Put(desc.size(), 4, 4);
    w.Put(type, 4, 8);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), desc.begin(), desc.end());
    while (out.size() % 4) out.push_back(0);
    return out;
}

inline Bytes MakeElf(const ElfShape& shape, const Bytes& notes)
{
    const bool w64 = shape.is64;
    const int word = w64 ? 8 : 4;
    const std::size_t headerSize = w64 ? 64 : 52;
    const std::size_t phEntry = w64 ? 56 : 32;
    const std::size_t shEntry = w64 ? 64 : 40;
    const std::size_t notesAt = headerSize;
    const std::size_t phAt = (notesAt + notes.size() + 7) / 8 * 8;
    const std::size_t shAt = phAt + phEntry;

    Bytes out(shAt + 2 * shEntry, 0);
    Writer w(out, shape.bigEndian);
    out[0] = 0x7F; out[1] = 'E'; out[2] = 'L'; out[3] = 'F';
    out[4] = w64 ? 2 : 1;
    out[5] = shape.bigEndian ? 2 : 1;
    out[6] = 1;
    w.Put(shape.fileType, 2, 16);
    w.Put(w64 ? 62 : 3, 2, 18);
    w.Put(1, 4, 20);
    w.Put(shape.segments ? phAt : 0, word, w64 ? 32 : 28);
    w.Put(shape.sections ? shAt : 0, word, w64 ? 40 : 32);
    w.Put(headerSize, 2, w64 ? 52 : 40);
    w.Put(phEntry, 2, w64 ? 54 : 42);
    w.Put(shape.segments ? 1 : 0, 2, w64 ? 56 : 44);
    w.Put(shEntry, 2, w64 ? 58 : 46);
    w.Put(shape.sections ? 2 : 0, 2, w64 ? 60 : 48);

    std::copy(notes.begin(), notes.end(), out.begin() + static_cast<std::ptrdiff_t>(notesAt));

    // PT_NOTE over the notes.
    w.Put(4, 4, phAt);
    w.Put(notesAt, word, phAt + (w64 ? 8 : 4));
    w.Put(notes.size(), word, phAt + (w64 ? 32 : 16));
    w.Put(4, word, phAt + (w64 ? 48 : 28));

    // Section 1: SHT_NOTE over the notes (section 0 stays the null section).
    const std::size_t s1 = shAt + shEntry;
    w.Put(7, 4, s1 + 4);
    w.Put(2, word, s1 + 8);  // SHF_ALLOC
    w.Put(notesAt, word, s1 + (w64 ? 24 : 16));
    w.Put(notes.size(), word, s1 + (w64 ? 32 : 20));
    w.Put(4, word, s1 + (w64 ? 48 : 32));
    return out;
}

// Offsets of header fields that the damage tests overwrite.
struct Fields {
    std::size_t shoff, shnum, shentsize, phoff, phnum, phentsize;
};
inline Fields FieldsOf(bool is64)
{
    return is64 ? Fields{40, 60, 58, 32, 56, 54} : Fields{32, 48, 46, 28, 44, 42};
}

} // namespace elftest
