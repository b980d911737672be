#include "MemoryStream.h"

#include "AppError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

void TMemoryStream::SetSize(std::size_t size)
{
    Data.resize(size, 0);
    Pos = std::min(Pos, size);
}

void TMemoryStream::Seek(std::size_t position)
{
    Pos = std::min(position, Data.size());
}

std::size_t TMemoryStream::Read(void* target, std::size_t count)
{
    const std::size_t available = Data.size() - Pos;
    const std::size_t n = std::min(count, available);
    if (n > 0)
        std::memcpy(target, Data.data() + Pos, n);
    Pos += n;
    return n;
}

void TMemoryStream::ReadBuffer(void* target, std::size_t count)
{
    if (count > Data.size() - Pos)
        throw TAppError(ErrorTexts::StreamRead);
    Read(target, count);
}

void TMemoryStream::Write(const void* source, std::size_t count)
{
    if (count == 0)
        return;
    if (Pos + count > Data.size())
        Data.resize(Pos + count, 0);
    std::memcpy(Data.data() + Pos, source, count);
    Pos += count;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}

void TMemoryStream::LoadFromFile(const std::string& path)
{
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno)));

    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            if (std::ferror(file.get()))
                throw TAppError(ErrorTexts::FileOpen(path, std::strerror(errno ? errno : EIO)));
            break;
        }
    }
    Data = std::move(bytes);
    Pos = 0;
}

#ifndef _WIN32

namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TTempFile {
public:
    explicit TTempFile(std::string pattern) : Name(std::move(pattern))
    {
        Fd = ::mkstemp(Name.data());
    }
    ~TTempFile()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (!Committed)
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
    bool Committed = false;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Saving through a symbolic link replaces the file it points to, not the link.
std::string ResolveTarget(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

}

void TMemoryStream::SaveToFile(const std::string& path) const
{
    const std::string target = ResolveTarget(path);
    auto fail = [&path](int error) {
        throw TAppError(ErrorTexts::FileCreate(path, std::strerror(error)));
    };

    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        fail(EISDIR);

    TTempFile temp(target + ".XXXXXX");
    if (!temp.Valid())
        fail(errno);

    // A new file gets the usual permissions (0666 less the umask), a replaced one keeps its own.
    mode_t mode = 0;
    if (replacing) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(temp.Descriptor(), mode);

    if (!WriteAll(temp.Descriptor(), Data.data(), Data.size()) || ::fsync(temp.Descriptor()) != 0)
        fail(errno);
    if (!temp.CloseFile())
        fail(errno);
    if (::rename(temp.Path().c_str(), target.c_str()) != 0)
        fail(errno);
    temp.Commit();
}

#else

void TMemoryStream::SaveToFile(const std::string& path) const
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
}

#endif
