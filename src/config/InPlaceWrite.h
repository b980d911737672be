#pragma once
// Overwriting a file in place (POSIX), for a save that cannot make a new file beside
// it or cannot rename one over it. Done so that a failure part-way puts the old bytes
// back: the new length is reserved before any old byte is overwritten, the old bytes
// that the new ones cover are kept in memory, and the file is cut to its new length
// only once the new bytes are on disk.

#include "AppError.h"

#include <cstdint>
#include <span>

#include <sys/types.h>

// Writes all of `data` at `offset`, going on after short writes and interruptions.
// False with errno set when a write fails.
bool WriteAllAt(int fd, std::span<const std::uint8_t> data, off_t offset);

struct TInPlaceOutcome {
    int Error = 0;  // why the save failed; 0 when the file holds the new bytes
    ErrorTexts::TOldFileState State = ErrorTexts::TOldFileState::Kept;  // after a failure
    int SyncError = 0;  // saved, but the sync after cutting the file short failed
};

// Replaces the content of the regular file open for reading and writing as `fd`.
TInPlaceOutcome WriteInPlace(int fd, std::span<const std::uint8_t> data);
