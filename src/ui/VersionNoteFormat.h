#pragma once
// How the program's version record travels inside an ELF file: one note in its
// own allocated section, named "ZR7V", whose descriptor is a zero-terminated
// UTF-8 JSON text:
//
//   { "VarFileInfo":    { "Translation": [ [1049, 1251] ] },
//     "StringFileInfo": { "041904e3": { "FileDescription": "...", ... } },
//     "FixedFileInfo":  { "FileFlagsMask": 63, "FileFlags": 0, "FileType": 1, ... } }
//
// The layout follows the version resource of the program's Windows builds, so
// the About box reads the same keys on every platform. Plain C++: the build's
// note writer includes it too.

#include <cstdint>

#define ZR7V_VERSION_NOTE_NAME "ZR7V"
#define ZR7V_VERSION_NOTE_SECTION ".note.zr7v.version"

inline constexpr char VersionNoteName[] = ZR7V_VERSION_NOTE_NAME;
inline constexpr std::uint32_t VersionNoteType = 1; // the version record
