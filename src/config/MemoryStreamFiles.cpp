// Loading and saving a memory stream as a whole file.

#include "MemoryStream.h"

#include "AppError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include "InPlaceWrite.h"

#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;

// Reads until end of file, keeping at most maxSize + 1 bytes so that a file that
// grew after it was measured is still caught as too large. `read` returns the byte
// count of one read, 0 at the end, or -1 with errno set.
template <typename TRead>
void ReadBounded(std::vector<std::uint8_t>& bytes, std::uint64_t maxSize, const std::string& path, TRead read)
{
    std::uint8_t chunk[ReadChunk];
    for (;;) {
        const long long n = read(chunk, sizeof chunk);
        if (n < 0)
            throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno ? errno : EIO)));
        if (n == 0)
            return;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > maxSize)
            throw TAppError(ErrorTexts::FileOpen(path, ErrorTexts::FileTooLarge(bytes.size(), maxSize)));
    }
}

}  // namespace

#ifndef _WIN32

namespace {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : Fd(fd) {}
    ~TFileDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    bool Valid() const { return Fd >= 0; }
    int Get() const { return Fd; }
    void Reset(int fd)
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = fd;
    }

private:
    int Fd;
};

}  // namespace

void TMemoryStream::LoadFromFile(const std::string& path, std::uint64_t maxSize)
{
    // Without O_NONBLOCK, opening a pipe waits for a writer for ever; a regular file
    // reads the same either way.
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid())
        throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno)));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        throw TAppError(ErrorTexts::FileOpen(path, ErrorTexts::NotRegularFile));
    if (static_cast<std::uint64_t>(info.st_size) > maxSize)
        throw TAppError(ErrorTexts::FileOpen(path, ErrorTexts::FileTooLarge(static_cast<std::uint64_t>(info.st_size), maxSize)));

    std::vector<std::uint8_t> bytes;
    ReadBounded(bytes, maxSize, path, [&file](std::uint8_t* chunk, std::size_t size) -> long long {
        for (;;) {
            const ssize_t n = ::read(file.Get(), chunk, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    });
    Data = std::move(bytes);
    Pos = 0;
}

namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TTempFile {
public:
    explicit TTempFile(std::string pattern) : Name(std::move(pattern))
    {
        Fd = ::mkstemp(Name.data());
        Created = Fd >= 0;
    }
    ~TTempFile()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (Created && !Committed)
            ::unlink(Name.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    bool Valid() const { return Fd >= 0; }
    int Descriptor() const { return Fd; }
    const std::string& Path() const { return Name; }
    bool CloseFile()
    {
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0;
    }
    void Commit() { Committed = true; }

private:
    std::string Name;
    int Fd = -1;
    bool Created = false;
    bool Committed = false;
};

[[noreturn]] void FailCreate(const std::string& path, int error)
{
    throw TAppError(ErrorTexts::FileCreate(path, std::strerror(error)));
}

// "dir/name" -> "dir/", "name" -> "".
std::string FolderPrefix(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Saving through a symbolic link writes the file it names, even one that does not
// exist yet, as writing through the link would; the link itself stays. Followed
// link by link, because realpath() refuses a link to a missing file.
std::string ResolveTarget(const std::string& path)
{
    constexpr int MaxLinks = 40;  // the kernel's own limit
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        if (links == MaxLinks)
            FailCreate(path, ELOOP);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n < 0)
            FailCreate(path, errno);
        if (static_cast<std::size_t>(n) >= sizeof target)
            FailCreate(path, ENAMETOOLONG);
        const std::string next(target, static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : FolderPrefix(current) + next;
    }
}

// The old file's owner, group and mode for its replacement: the owner and group
// as far as the process may set them, then the mode, set-user-ID and set-group-ID
// included but each only when its owner or group was kept. The bytes are written
// first: writing and chown() clear those two bits.
void TakeOwnerAndMode(int fd, const struct stat& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    struct stat now {};
    mode_t mode = old.st_mode & 07777;
    if (::fstat(fd, &now) == 0) {
        if (now.st_uid != old.st_uid)
            mode &= ~S_ISUID;
        if (now.st_gid != old.st_gid)
            mode &= ~S_ISGID;
    }
    ::fchmod(fd, mode);
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A rename is on disk only once its folder is. The file is in place by then, so a
// failed sync is a warning, not a failed save.
std::string SyncFolder(const std::string& path, const std::string& target)
{
    const std::string prefix = FolderPrefix(target);
    const TFileDescriptor folder(::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        return {};  // a folder that cannot be read cannot be synced either; the file itself was
    if (::fsync(folder.Get()) != 0 && errno != EINVAL)
        return ErrorTexts::SavedWithoutSync(path, std::strerror(errno));
    return {};
}

// A failure once writing has begun: the message says what became of the old file.
[[noreturn]] void FailSave(const std::string& path, int error, bool replacing,
                           ErrorTexts::TOldFileState state = ErrorTexts::TOldFileState::Kept)
{
    if (!replacing)
        FailCreate(path, error);
    throw TAppError(ErrorTexts::FileCreate(path, std::strerror(error), state));
}

// The old file, opened without truncating it: the system says whether this user may
// write it. Opened for reading too where allowed, since writing it in place keeps
// its old bytes to put back.
struct TOldFile {
    TFileDescriptor File;
    int ReadError = 0;  // why it could not be opened for reading as well

    explicit TOldFile(const std::string& target) : File(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY))
    {
        if (File.Valid() || errno != EACCES)
            return;
        ReadError = errno;
        File.Reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    }
};

// The fallback for a folder that takes no new files or lets no other file be renamed
// over this one: the old file is overwritten where it is.
std::string SaveInPlace(const std::string& path, const TOldFile& old, const std::vector<std::uint8_t>& data)
{
    if (old.ReadError != 0)  // with no copy of the old bytes a failure could not be undone
        FailSave(path, old.ReadError, true);
    const TInPlaceOutcome outcome = WriteInPlace(old.File.Get(), data);
    if (outcome.Error != 0)
        FailSave(path, outcome.Error, true, outcome.State);
    return outcome.SyncError != 0 ? ErrorTexts::SavedWithoutSync(path, std::strerror(outcome.SyncError))
                                  : std::string();
}

bool RefusedByFolder(int error)
{
    return error == EACCES || error == EPERM;
}

// A file beyond this process's file-size limit could only be written part-way, so it
// is refused before anything is written.
void RefuseBeyondSizeLimit(const std::string& path, std::size_t size, bool replacing)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        FailSave(path, EFBIG, replacing);
}

}  // namespace

std::string TMemoryStream::SaveToFile(const std::string& path) const
{
    const std::string target = ResolveTarget(path);

    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (!replacing && errno != ENOENT)
        FailCreate(path, errno);
    if (replacing && S_ISDIR(existing.st_mode))
        FailCreate(path, EISDIR);
    if (replacing && !S_ISREG(existing.st_mode))
        throw TAppError(ErrorTexts::FileCreate(path, ErrorTexts::NotRegularFile));
    std::optional<TOldFile> old;
    if (replacing) {
        old.emplace(target);
        if (!old->File.Valid())
            FailCreate(path, errno);
    }
    RefuseBeyondSizeLimit(path, Data.size(), replacing);

    // A short name, so that a file named as long as the folder allows still gets a
    // temporary file beside it.
    TTempFile temp(FolderPrefix(target) + ".zr7v-XXXXXX");
    if (!temp.Valid()) {
        const int error = errno;
        if (replacing && RefusedByFolder(error))
            return SaveInPlace(path, *old, Data);
        FailSave(path, error, replacing);
    }

    if (!WriteAllAt(temp.Descriptor(), Data, 0))
        FailSave(path, errno, replacing);
    if (replacing)
        TakeOwnerAndMode(temp.Descriptor(), existing);
    else
        ::fchmod(temp.Descriptor(), NewFileMode());
    if (::fsync(temp.Descriptor()) != 0)
        FailSave(path, errno, replacing);
    if (!temp.CloseFile())
        FailSave(path, errno, replacing);
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
        // A sticky folder lets only a file's owner replace it, though others may write it.
        const int error = errno;
        if (replacing && RefusedByFolder(error))
            return SaveInPlace(path, *old, Data);
        FailSave(path, error, replacing);
    }
    temp.Commit();
    return SyncFolder(path, target);
}

#else

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

void TMemoryStream::LoadFromFile(const std::string& path, std::uint64_t maxSize)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw TAppError(ErrorTexts::FileOpen(path, ErrorTexts::NotRegularFile));
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno)));
    std::vector<std::uint8_t> bytes;
    ReadBounded(bytes, maxSize, path, [&file](std::uint8_t* chunk, std::size_t size) -> long long {
        const std::size_t n = std::fread(chunk, 1, size, file.get());
        return (n == 0 && std::ferror(file.get())) ? -1 : static_cast<long long>(n);
    });
    Data = std::move(bytes);
    Pos = 0;
}

std::string TMemoryStream::SaveToFile(const std::string& path) const
{
    const std::string temp = path + ".tmp";
    {
        FilePtr file(std::fopen(temp.c_str(), "wb"));
        if (!file)
            throw TAppError(ErrorTexts::FileCreate(path, std::strerror(errno)));
        if (std::fwrite(Data.data(), 1, Data.size(), file.get()) != Data.size() || std::fflush(file.get()) != 0) {
            const int error = errno;
            file.reset();
            std::remove(temp.c_str());
            throw TAppError(ErrorTexts::FileCreate(path, std::strerror(error)));
        }
    }
    // Replaces the old file in one step, so a failure leaves it as it was.
    if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::remove(temp.c_str());
        throw TAppError(ErrorTexts::FileCreate(path, std::strerror(EACCES)));
    }
    return {};
}

#endif
