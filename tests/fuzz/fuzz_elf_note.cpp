// The ELF version-note reader, as the About box runs it over the program file.
// Any bytes give a note or nothing; the note's bytes are a copy the caller owns.
#include "FuzzSupport.h"

#include "ElfNoteReader.h"
#include "VersionNoteFormat.h"

#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const bool executable = IsElfExecutable(file);
    // The owner and type the program's version record is filed under, and another
    // note every linked program carries.
    for (const auto& [name, type] : {std::pair<std::string_view, std::uint32_t>{VersionNoteName, VersionNoteType},
                                     std::pair<std::string_view, std::uint32_t>{"GNU", 3}}) {
        const auto note = FindElfNote(file, name, type);
        if (note)
            FUZZ_CHECK(note->size() <= size);
    }
    FUZZ_CHECK(!executable || size >= 16);
    return 0;
}
