/*
 * Checks a run's files before any unit is touched. RunPathsOf lists the named files with their
 * roles. SameFileClash compares every pair that involves an output, by device and inode when both
 * files exist, otherwise by normalised path. OutputPlaceProblem checks that an existing output can
 * be rewritten, or that a missing one can be created in its folder. Both return the message to
 * refuse with, or nullopt.
 */
#include "RunPaths.h"

#include "AppError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Device and inode are meaningful only when Exists is set. Normalised is always filled, as a
// fallback for comparing.
struct TFileIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Normalised;
};

TFileIdentity IdentityOf(const std::string& path)
{
    TFileIdentity id;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        id.Exists = true;
        id.Device = info.st_dev;
        id.Inode = info.st_ino;
    }
    std::error_code error;
    // weakly_canonical resolves symlinks in the part of the path that exists. If that fails, the
    // lexically normalised absolute path is used, and if even that fails, the path as given.
    std::filesystem::path normal = std::filesystem::weakly_canonical(path, error);
    if (error)
        normal = std::filesystem::absolute(path, error).lexically_normal();
    id.Normalised = error ? path : normal.string();
    return id;
}

bool SameFile(const TFileIdentity& a, const TFileIdentity& b)
{
    // When both files exist, the inode comparison also catches hard links and different spellings
    // of one file. Otherwise only equal normalised paths clash.
    if (a.Exists && b.Exists)
        return a.Device == b.Device && a.Inode == b.Inode;
    return a.Normalised == b.Normalised;
}

std::string CreateFailure(const std::string& path, int error)
{
    return ErrorTexts::FileCreate(path, std::strerror(error));
}

} // namespace

std::vector<TRunPath> RunPathsOf(const TCliOptions& options)
{
    std::vector<TRunPath> paths;
    for (const std::string& file : options.Files)
        if (file != "-")
            paths.push_back({file, "входной файл", false, false});
    if (options.Output && *options.Output != "-")
        paths.push_back({*options.Output, "файл результата -o", true, true});
    if (options.Trace)
        paths.push_back({*options.Trace, "файл трассировки --trace", true, false});
    if (options.Log)
        paths.push_back({*options.Log, "файл журнала --log", true, false});
    return paths;
}

std::optional<std::string> SameFileClash(const std::vector<TRunPath>& paths)
{
    std::vector<TFileIdentity> ids;
    ids.reserve(paths.size());
    for (const TRunPath& p : paths)
        ids.push_back(IdentityOf(p.Path));
    // Each unordered pair is compared once. Two inputs naming the same file are allowed, since
    // only pairs with an output can destroy data.
    for (std::size_t later = 1; later < paths.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const TRunPath& a = paths[earlier];
            const TRunPath& b = paths[later];
            if ((a.Output || b.Output) && SameFile(ids[earlier], ids[later]))
                return "Один и тот же файл указан как " + a.Role + " (" + a.Path + ") и как " + b.Role + " (" +
                       b.Path + "): запись в него уничтожила бы данные.";
        }
    return std::nullopt;
}

std::optional<std::string> OutputPlaceProblem(const TRunPath& output)
{
    const std::string& path = output.Path;
    struct stat info {};
    // For an existing path: a directory, a non-regular file for a project file, or no write
    // permission is refused.
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return CreateFailure(path, EISDIR);
        if (output.ProjectFile && !S_ISREG(info.st_mode))
            return ErrorTexts::FileCreate(path, ErrorTexts::NotRegularFile);
        if (::access(path.c_str(), W_OK) != 0)
            return CreateFailure(path, errno);
        return std::nullopt;  // a folder that takes no new file still lets the file be rewritten
    }
    // A stat failure other than "not found", such as ENOTDIR for a path through a file, is
    // reported as it is.
    if (errno != ENOENT)
        return CreateFailure(path, errno);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so its folder is the current directory.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (::stat(folder.c_str(), &info) != 0)
        return CreateFailure(path, errno);
    if (!S_ISDIR(info.st_mode))
        return CreateFailure(path, ENOTDIR);
    // Creating an entry in a folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return CreateFailure(path, errno);
    return std::nullopt;
}

