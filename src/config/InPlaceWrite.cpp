#include "InPlaceWrite.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ErrorTexts::TOldFileState;

namespace {

// Moves all of `data` at `offset` with `transfer` (pread or pwrite), going on after
// short transfers and interruptions. False with errno set on a failure, and with EIO
// when the file ends early (it was cut short while being read).
template <typename TBytes, typename TTransfer>
bool TransferAllAt(int fd, std::span<TBytes> data, off_t offset, TTransfer transfer)
{
    while (!data.empty()) {
        const ssize_t n = transfer(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool ReadAllAt(int fd, std::span<std::uint8_t> data, off_t offset)
{
    return TransferAllAt(fd, data, offset, ::pread);
}

}  // namespace

bool WriteAllAt(int fd, std::span<const std::uint8_t> data, off_t offset)
{
    return TransferAllAt(fd, data, offset, ::pwrite);
}

namespace {

// Blocks for the whole new length, so that a full disk or a quota shows before any
// old byte is overwritten. A file system that cannot allocate ahead gets the length
// alone, which still catches a file-size limit.
bool Reserve(int fd, off_t size)
{
    for (;;) {
        if (::fallocate(fd, 0, 0, size) == 0)
            return true;
        if (errno != EINTR)
            break;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return ::ftruncate(fd, size) == 0;
}

// The kept bytes written back over the new ones and the old length set again.
bool PutBack(int fd, std::span<const std::uint8_t> kept, off_t oldSize)
{
    return WriteAllAt(fd, kept, 0) && ::ftruncate(fd, oldSize) == 0 && ::fsync(fd) == 0;
}

TInPlaceOutcome Failed(int error, TOldFileState state)
{
    return TInPlaceOutcome{error, state, 0};
}

}  // namespace

TInPlaceOutcome WriteInPlace(int fd, std::span<const std::uint8_t> data)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Failed(errno, TOldFileState::Kept);
    const off_t oldSize = info.st_size;
    const off_t newSize = static_cast<off_t>(data.size());

    // Only the bytes the new ones cover are overwritten; the rest stay on disk until
    // the final cut, which comes after everything else succeeded.
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(std::min(oldSize, newSize)));
    if (!ReadAllAt(fd, kept, 0))
        return Failed(errno, TOldFileState::Kept);

    if (newSize > oldSize && !Reserve(fd, newSize)) {
        const int error = errno;
        return Failed(error, ::ftruncate(fd, oldSize) == 0 ? TOldFileState::Kept : TOldFileState::Damaged);
    }
    if (!WriteAllAt(fd, data, 0) || ::fsync(fd) != 0 || (newSize < oldSize && ::ftruncate(fd, newSize) != 0)) {
        const int error = errno;
        return Failed(error, PutBack(fd, kept, oldSize) ? TOldFileState::Restored : TOldFileState::Damaged);
    }
    // The new bytes are on disk; only the shorter length may not be yet.
    if (newSize < oldSize && ::fsync(fd) != 0)
        return TInPlaceOutcome{0, TOldFileState::Kept, errno};
    return {};
}
