/*
 * Searches an ELF image held in memory for a note with a given owner name and type, and returns a
 * copy of its descriptor. TElfView checks the magic, class and byte order once, then serves every
 * field read with a bounds check. FindElfNote first walks the section header table for note
 * sections and, only when none of them holds the note, walks the program header table for note
 * segments. Both walks clip their table with Clipped before looping and pass each note region to
 * FindInRegion, which steps through the notes one by one. IsElfExecutable uses the same view to
 * read only the file type.
 */
#include "ElfNoteReader.h"

#include <cstddef>

namespace {

constexpr std::uint32_t SectionTypeNote = 7;  // SHT_NOTE
constexpr std::uint32_t SegmentTypeNote = 4;  // PT_NOTE
constexpr std::uint16_t FileTypeExec = 2;     // ET_EXEC
constexpr std::uint16_t FileTypeShared = 3;   // ET_DYN

// Reads fields of an ELF file of either class and byte order. Every read is
// checked; a read outside the file yields nothing.
class TElfView {
public:
    static std::optional<TElfView> Open(std::span<const std::uint8_t> file)
    {
        // Sixteen bytes cover the identification block: the magic at bytes 0 to 3, the class at 4
        // and the byte order at 5. Anything shorter, or with another magic, is rejected before any
        // other field is read.
        if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
            return std::nullopt;
        const std::uint8_t elfClass = file[4];
        const std::uint8_t data = file[5];
        // Class 1 is 32-bit and 2 is 64-bit; data 1 is little-endian and 2 big-endian. Any other
        // value, including 0, rejects the file.
        if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2))
            return std::nullopt;
        TElfView view(file, elfClass == 2, data == 2);
        // The whole header (52 or 64 bytes) must fit as well, so the reads that later callers make
        // at fixed header offsets cannot fail.
        if (file.size() < view.HeaderSize())
            return std::nullopt;
        return view;
    }

    bool Is64() const { return is64_; }
    std::size_t HeaderSize() const { return is64_ ? 64 : 52; }

    std::optional<std::uint64_t> Unsigned(std::uint64_t at, unsigned width) const
    {
        // This is written as two comparisons so that at + width is never computed and cannot wrap
        // for offsets near 2^64.
        if (at > bytes_.size() || width > bytes_.size() - at)
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // Little-endian files take the last byte first. For the bytes 34 12 at `at`, a 2-byte
            // read takes index 1 and then index 0, giving 0x1234. A big-endian file gives 0x3412
            // for the same bytes.
            const unsigned index = bigEndian_ ? i : width - 1 - i;
            value = value << 8 | bytes_[static_cast<std::size_t>(at) + index];
        }
        return value;
    }
    std::optional<std::uint64_t> U16(std::uint64_t at) const { return Unsigned(at, 2); }
    std::optional<std::uint64_t> U32(std::uint64_t at) const { return Unsigned(at, 4); }
    // An address-sized field: 8 bytes in 64-bit files, 4 in 32-bit ones.
    std::optional<std::uint64_t> Word(std::uint64_t at) const { return Unsigned(at, is64_ ? 8 : 4); }

    // The bytes [at, at + size), when they lie inside the file.
    std::optional<std::span<const std::uint8_t>> Range(std::uint64_t at, std::uint64_t size) const
    {
        if (at > bytes_.size() || size > bytes_.size() - at)
            return std::nullopt;
        // Both casts keep the full value, because the checks above bound `at` and `size` by the
        // span's size.
        return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
    }

    std::uint64_t FileSize() const { return bytes_.size(); }

private:
    TElfView(std::span<const std::uint8_t> bytes, bool is64, bool bigEndian)
        : bytes_(bytes), is64_(is64), bigEndian_(bigEndian) {}

    std::span<const std::uint8_t> bytes_;
    bool is64_;
    bool bigEndian_;
};

// One table of headers (sections or segments): where it is, how many, how big.
struct TTable {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::uint64_t entrySize = 0;
};

// Clips a table to the entries that lie wholly inside the file, so a forged
// count can never drive a long loop or a read outside the file.
TTable Clipped(const TElfView& elf, TTable table, std::uint64_t minimumEntry)
{
    // An entry size below the minimum header size would make field reads run past the entry. Such
    // tables, and tables that start past the end of the file, come back with a count of 0.
    if (table.entrySize < minimumEntry || table.offset > elf.FileSize())
        return {};
    // For example, a 1000-byte file with the table at 200 and 64-byte entries fits 12 entries, so
    // a claimed count of 500 becomes 12. entrySize is at least minimumEntry here, so the division
    // is never by zero.
    const std::uint64_t fits = (elf.FileSize() - table.offset) / table.entrySize;
    if (table.count > fits)
        table.count = fits;
    return table;
}

// Walks the notes of one region [offset, offset + size) whose entries are
// aligned to `align` bytes (4, or 8 for some 64-bit note sections).
std::optional<std::vector<std::uint8_t>> FindInRegion(const TElfView& elf, std::uint64_t offset,
                                                      std::uint64_t size, std::uint64_t align,
                                                      std::string_view name, std::uint32_t type)
{
    // The whole region must lie inside the file. After this check `end` cannot wrap, and every
    // note read below stays inside the file.
    const auto region = elf.Range(offset, size);
    if (!region)
        return std::nullopt;
    // Any alignment other than 8, including 0 and 1, is treated as 4.
    const std::uint64_t step = align == 8 ? 8 : 4;
    // Rounds up to a multiple of the step. With step 4, a 5-byte name takes 8 bytes and a 4-byte
    // name stays at 4.
    auto padded = [step](std::uint64_t n) { return (n + step - 1) / step * step; };

    const std::uint64_t end = offset + size;
    std::uint64_t at = offset;
    // Twelve bytes is one note header (name size, descriptor size and type). The unchecked
    // dereferences below rely on this condition and on the region check above.
    while (end - at >= 12) {
        const std::uint64_t nameSize = *elf.U32(at);
        const std::uint64_t descSize = *elf.U32(at + 4);
        const std::uint64_t noteType = *elf.U32(at + 8);
        const std::uint64_t nameAt = at + 12;
        const std::uint64_t descAt = nameAt + padded(nameSize);  // sizes are 32-bit: no wrap
        // A descriptor that runs past the region ends the search of that region. The position of
        // the next note depends on this descriptor's size, so the walk cannot simply skip it.
        if (descAt > end || descSize > end - descAt)
            return std::nullopt;

        const auto noteName = elf.Range(nameAt, nameSize);
        // The stored name may carry its terminating zero or not. For the name "GNU", nameSize 4
        // needs a zero at index 3 and nameSize 3 needs none; every other size fails to match.
        const bool nameMatches = noteName
            && (nameSize == name.size() + 1 || nameSize == name.size())
            && std::string_view(reinterpret_cast<const char*>(noteName->data()), name.size()) == name
            && (nameSize == name.size() || (*noteName)[name.size()] == 0);
        if (nameMatches && noteType == type) {
            // `desc` is always present here, because the check above already placed descAt +
            // descSize inside the region.
            const auto desc = elf.Range(descAt, descSize);
            return std::vector<std::uint8_t>(desc->begin(), desc->end());
        }
        const std::uint64_t next = descAt + padded(descSize);
        // When the padding after the last note reaches past the region, the walk ends without a
        // match.
        if (next > end)
            break;
        at = next;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FindInSections(const TElfView& elf, std::string_view name,
                                                        std::uint32_t type)
{
    const bool is64 = elf.Is64();
    // These are e_shoff, e_shentsize and e_shnum of the ELF header. An offset of 0 means the file
    // has no section table, and the search moves on to segments.
    const auto offset = elf.Word(is64 ? 40 : 32);
    const auto entrySize = elf.U16(is64 ? 58 : 46);
    const auto count = elf.U16(is64 ? 60 : 48);
    if (!offset || !entrySize || !count || *offset == 0)
        return std::nullopt;
    const std::uint64_t minimumEntry = is64 ? 64 : 40;
    TTable table{*offset, *count, *entrySize};
    // Files with 0xFF00 sections or more keep the real count in section 0's size.
    if (table.count == 0 && table.entrySize >= minimumEntry) {
        // This reads the size field of section 0, at the same offset that each section's size is
        // read from below.
        const auto realCount = elf.Word(table.offset + (is64 ? 32 : 20));
        if (!realCount)
            return std::nullopt;
        table.count = *realCount;
    }
    table = Clipped(elf, table, minimumEntry);

    for (std::uint64_t i = 0; i < table.count; ++i) {
        const std::uint64_t header = table.offset + i * table.entrySize;
        if (elf.U32(header + 4) != SectionTypeNote)
            continue;
        // These are sh_offset, sh_size and sh_addralign. A region that fails inside FindInRegion
        // only moves the search on to the next section.
        const auto at = elf.Word(header + (is64 ? 24 : 16));
        const auto size = elf.Word(header + (is64 ? 32 : 20));
        const auto align = elf.Word(header + (is64 ? 48 : 32));
        if (!at || !size || !align)
            continue;
        if (auto found = FindInRegion(elf, *at, *size, *align, name, type))
            return found;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FindInSegments(const TElfView& elf, std::string_view name,
                                                        std::uint32_t type)
{
    const bool is64 = elf.Is64();
    // These are e_phoff, e_phentsize and e_phnum. Nothing here recovers a large count, so a count
    // of 0 leaves no segment to search.
    const auto offset = elf.Word(is64 ? 32 : 28);
    const auto entrySize = elf.U16(is64 ? 54 : 42);
    const auto count = elf.U16(is64 ? 56 : 44);
    if (!offset || !entrySize || !count || *offset == 0)
        return std::nullopt;
    const TTable table = Clipped(elf, {*offset, *count, *entrySize}, is64 ? 56 : 32);

    for (std::uint64_t i = 0; i < table.count; ++i) {
        const std::uint64_t header = table.offset + i * table.entrySize;
        // p_type is the first field of a program header in both classes.
        if (elf.U32(header) != SegmentTypeNote)
            continue;
        // These are p_offset, p_filesz and p_align, so the region is found by its place in the
        // file, not by its load address.
        const auto at = elf.Word(header + (is64 ? 8 : 4));
        const auto size = elf.Word(header + (is64 ? 32 : 16));
        const auto align = elf.Word(header + (is64 ? 48 : 28));
        if (!at || !size || !align)
            continue;
        if (auto found = FindInRegion(elf, *at, *size, *align, name, type))
            return found;
    }
    return std::nullopt;
}

} // namespace

bool IsElfExecutable(std::span<const std::uint8_t> file)
{
    const auto elf = TElfView::Open(file);
    if (!elf)
        return false;
    // e_type is the 2-byte field at offset 16, read in the file's byte order. The opened view
    // guarantees that it is readable.
    const auto fileType = elf->U16(16);
    return fileType == FileTypeExec || fileType == FileTypeShared;
}

std::optional<std::vector<std::uint8_t>> FindElfNote(std::span<const std::uint8_t> file,
                                                     std::string_view name, std::uint32_t type)
{
    const auto elf = TElfView::Open(file);
    if (!elf)
        return std::nullopt;
    // A file without a section table, or whose note sections lack the note, is still searched
    // through its note segments.
    if (auto found = FindInSections(*elf, name, type))
        return found;
    return FindInSegments(*elf, name, type);
}
