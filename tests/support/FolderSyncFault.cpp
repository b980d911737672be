#include "FolderSyncFault.h"

#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

struct TArmedFault {
    bool Armed = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    int Error = 0;
};
TArmedFault Fault;

}  // namespace

TFolderSyncFault::TFolderSyncFault(const std::string& folder, int error)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0)
        Fault = TArmedFault{true, info.st_dev, info.st_ino, error};
}

TFolderSyncFault::~TFolderSyncFault()
{
    Fault = TArmedFault{};
}

extern "C" int fsync(int fd)
{
    using TFsync = int (*)(int);
    static const auto real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat info {};
    // Matching by device and inode catches the folder whatever path it was opened by.
    if (Fault.Armed && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == Fault.Device
        && info.st_ino == Fault.Inode) {
        errno = Fault.Error;
        return -1;
    }
    return real(fd);
}
