#pragma once
// An advisory, exclusive lock on one unit, held for as long as a program holds the
// unit's handle, so that two programs (the window and zr7v-cli, or two zr7v-cli)
// never interleave their frames on one unit. Taking it never waits.
//
// Where sysfs confirms a ZR7V at the unit's bus and device, the lock is a flock of
// its usbfs node (/dev/bus/usb/BBB/DDD): it goes with the device, whoever names it.
// Elsewhere (the simulator, a libusb without sysfs) it is a flock of the lock file
// "zr7v-unit-BBB-DDD.lock" in $XDG_RUNTIME_DIR, or in /tmp when that is unset,
// opened without following links so that a planted link cannot make it touch
// another file. The holder of a lock is found in /proc/locks.

#include "UsbNodeAccess.h"
#include "UsbUnit.h"

#include <string>
#include <vector>

class TUnitLock {
public:
    enum class TState { None, Taken, Busy, Failed };

    TUnitLock() = default;  // holds nothing
    // Tries once to lock `path` (created when missing, unless it is a device node).
    explicit TUnitLock(std::string path);
    ~TUnitLock();
    TUnitLock(TUnitLock&& other) noexcept;
    TUnitLock& operator=(TUnitLock&& other) noexcept;
    TUnitLock(const TUnitLock&) = delete;
    TUnitLock& operator=(const TUnitLock&) = delete;

    // Tries once to lock `unit`, on the file LockPath chooses.
    static TUnitLock Take(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs);
    static TUnitLock Take(const TUsbUnit& unit);  // against the system's sysfs

    // The file that stands for `unit`: its usbfs node where `sysfs` confirms a ZR7V at
    // its bus and device, else the lock file in the runtime folder.
    static std::string LockPath(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs);
    // The runtime folder's lock file for `unit`.
    static std::string LockFilePath(const TUsbUnit& unit);

    // Whether someone holds `unit`'s lock, found without taking it.
    struct TProbe {
        bool Busy = false;
        int HolderPid = 0;  // Busy: the holder's pid; 0 when unknown
    };
    static TProbe Probe(const TUsbUnit& unit, const std::vector<TSysfsUsbDevice>& sysfs);

    TState State() const { return Outcome; }
    bool Held() const { return Outcome == TState::Taken; }
    int HolderPid() const { return Holder; }   // Busy: the holder's pid; 0 when unknown
    int Error() const { return ErrorNumber; }  // Failed: the errno
    const std::string& Path() const { return File; }
    void Release();

private:
    void Reset() noexcept;

    std::string File;
    int Descriptor = -1;
    TState Outcome = TState::None;
    int Holder = 0;
    int ErrorNumber = 0;
};

// The pid that /proc/locks gives for a flock on the file at `path`: 0 when none is
// listed or the file cannot be examined, -1 when /proc/locks cannot be read.
int FlockHolderPid(const std::string& path);
// The same, in `locksText` laid out as /proc/locks (for tests).
int FlockHolderPidIn(const std::string& path, const std::string& locksText);
