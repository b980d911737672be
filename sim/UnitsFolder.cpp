/*
 * Lists the units in a folder. It reads the folder's entries and keeps those that end in the unit
 * suffix. It strips the suffix and keeps the names that pass IsValidUnitName and whose path stat
 * reports as a regular file. The sorted result is what lets ScanFolder use binary_search.
 */
#include "UnitsFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace zr7vsim {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool IsValidUnitName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

std::string UnitFilePath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name + kUnitFileSuffix;
}

std::vector<std::string> UnitNamesInFolder(const std::string& folder, std::string* error)
{
    std::vector<std::string> names;
    if (error)
        error->clear();
    // The unique_ptr's DirCloser closes the directory on every return path.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (error)
            *error = "cannot read the units folder " + folder + ": " + std::strerror(errno);
        return names;
    }
    const std::string suffix = kUnitFileSuffix;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string file = entry->d_name;
        if (!EndsWith(file, suffix))
            continue;
        const std::string name = file.substr(0, file.size() - suffix.size());
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file counts as a unit. Example:
        // "a.state" gives "a", while ".state" gives "" and ".b.state" gives a hidden name, and
        // both of those are rejected.
        if (!IsValidUnitName(name) || ::stat(UnitFilePath(folder, name).c_str(), &info) != 0
            || !S_ISREG(info.st_mode))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zr7vsim
