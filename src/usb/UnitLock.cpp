/*
 * Holds an exclusive, non-blocking flock on the one file that stands for a unit, and the move-only
 * TUnitLock owns the open descriptor until release or destruction. LockPath picks that file from
 * sysfs. The constructor opens the file and tries the lock once, recording Taken, Busy or Failed.
 * Probe looks for a holder in /proc/locks without locking, and tries a short-lived lock only when
 * /proc/locks cannot be read. FlockHolderPidIn matches lock lines to a file by the device numbers
 * of its filesystem and by its inode.
 */
#include "UnitLock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

bool IsDeviceNode(const std::string& path)
{
    return path.rfind("/dev/", 0) == 0;
}

#ifdef __linux__
// A lock file is created when missing and never followed through a link. A node
// already exists. Non-blocking, so that a FIFO planted under the lock file's name
// cannot make the open wait.
int OpenForLocking(const std::string& path)
{
    if (IsDeviceNode(path))
        return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    // In a sticky folder such as /tmp the kernel may refuse O_CREAT on another user's
    // existing file (fs.protected_regular); opening it as it is still works.
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat status{};
        // Only a lock file, created or already there, reaches this check; anything but a regular
        // file is closed and reported as EINVAL.
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
    }
    return fd;
}
#endif

} // namespace

TUnitLock::TUnitLock(std::string path) : File(std::move(path))
{
#ifdef __linux__
    Descriptor = OpenForLocking(File);
    if (Descriptor < 0) {
        ErrorNumber = errno;
        Outcome = TState::Failed;
        return;
    }
    if (flock(Descriptor, LOCK_EX | LOCK_NB) == 0) {
        Outcome = TState::Taken;
        return;
    }
    ErrorNumber = errno;
    close(Descriptor);
    Descriptor = -1;
    // Only EWOULDBLOCK means another descriptor holds the lock. A holder of -1, from an unreadable
    // /proc/locks, is kept as 0.
    if (ErrorNumber == EWOULDBLOCK) {
        Outcome = TState::Busy;
        Holder = std::max(0, FlockHolderPid(File));
    } else {
        Outcome = TState::Failed;
    }
#else
    Outcome = TState::Failed;
#endif
}

TUnitLock::~TUnitLock()
{
    Release();
}

TUnitLock::TUnitLock(TUnitLock&& other) noexcept
    : File(std::move(other.File)), Descriptor(other.Descriptor), Outcome(other.Outcome),
      Holder(other.Holder), ErrorNumber(other.ErrorNumber)
{
    // Reset sets the source's descriptor to -1, so its destructor closes nothing; its File is left
    // moved-from.
    other.Reset();
}

TUnitLock& TUnitLock::operator=(TUnitLock&& other) noexcept
{
    if (this != &other) {
        Release();
        File = std::move(other.File);
        Descriptor = other.Descriptor;
        Outcome = other.Outcome;
        Holder = other.Holder;
        ErrorNumber = other.ErrorNumber;
        other.Reset();
    }
    return *this;
}

void TUnitLock::Reset() noexcept
{
    Descriptor = -1;
    Outcome = TState::None;
    Holder = 0;
    ErrorNumber = 0;
}

void TUnitLock::Release()
{
#ifdef __linux__
    // Closing the only descriptor of the open file drops its flock.
    if (Descriptor >= 0)
        close(Descriptor);
#endif
    // Reset leaves File alone, so Path() still names the file after release.
    Reset();
}

TUnitLock TUnitLock::Take(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs)
{
    return TUnitLock(LockPath(unit, sysfs));
}

TUnitLock TUnitLock::Take(const TUsbUnit& unit)
{
    return Take(unit, SysfsUsbDevices());
}

std::string TUnitLock::LockPath(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs)
{
    for (const auto& device : sysfs)
        if (device.Bus == unit.Bus && device.Device == unit.Device && device.VendorId == Zr7vVendorId &&
            device.ProductId == Zr7vProductId)
            return UsbNodePath(unit.Bus, unit.Device);
    return LockFilePath(unit);
}

std::string TUnitLock::LockFilePath(const TUsbUnit& unit)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is an absolute path. Bus 1 and Device 7 give
    // "zr7v-unit-001-007.lock" in that folder.
    std::string folder = runtime && *runtime == '/' ? runtime : "/tmp";
    char name[48];
    std::snprintf(name, sizeof name, "zr7v-unit-%03d-%03d.lock", unit.Bus, unit.Device);
    return folder + "/" + name;
}

TUnitLock::TProbe TUnitLock::Probe(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs)
{
    const std::string path = LockPath(unit, sysfs);
    const int holder = FlockHolderPid(path);
    // A holder above 0 is a listed pid. 0 means no lock is listed or the file cannot be stat'ed.
    // Only -1, meaning no /proc/locks, goes on to the trial lock.
    if (holder > 0)
        return {true, holder};
    if (holder == 0)
        return {};
#ifdef __linux__
    // Without /proc/locks: take the lock for a moment. A lock file that is not there
    // is held by nobody, and is not made just to look.
    if (!IsDeviceNode(path) && access(path.c_str(), F_OK) != 0)
        return {};
#endif
    // The trial lock is released when it goes out of scope on return. Its holder pid is not used,
    // so Busy comes back with pid 0.
    const TUnitLock trial(path);
    return {trial.State() == TState::Busy, 0};
}

int FlockHolderPid(const std::string& path)
{
    std::ifstream locks("/proc/locks");
    if (!locks)
        return -1;
    std::ostringstream text;
    text << locks.rdbuf();
    return FlockHolderPidIn(path, text.str());
}

int FlockHolderPidIn(const std::string& path, const std::string& locksText)
{
#ifdef __linux__
    struct stat status{};
    if (stat(path.c_str(), &status) != 0)
        return 0;
    const unsigned long major = ::major(status.st_dev);
    const unsigned long minor = ::minor(status.st_dev);
    const unsigned long long inode = status.st_ino;
    // "1: FLOCK  ADVISORY  WRITE 4183 fd:01:1234 0 EOF"; waiters are marked "->".
    std::istringstream lines(locksText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        // A waiter line carries "->" in the second field, so its kind is not FLOCK and it is
        // skipped.
        if (!(fields >> id >> kind >> mode >> access >> pid >> file) || kind != "FLOCK")
            continue;
        unsigned long lockMajor = 0, lockMinor = 0;
        unsigned long long lockInode = 0;
        char extra = 0;
        // The file field is a hex major, a hex minor and a decimal inode. The trailing %c makes a
        // field with anything after the inode convert 4 items, so it is skipped.
        if (std::sscanf(file.c_str(), "%lx:%lx:%llu%c", &lockMajor, &lockMinor, &lockInode, &extra) != 3)
            continue;
        if (lockMajor != major || lockMinor != minor || lockInode != inode)
            continue;
        char* end = nullptr;
        const long value = std::strtol(pid.c_str(), &end, 10);
        if (end != pid.c_str() && *end == '\0' && value > 0 && value <= 0x3FFFFFFF)
            return static_cast<int>(value);
    }
#else
    (void)path;
    (void)locksText;
#endif
    return 0;
}
