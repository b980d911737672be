#pragma once
// A ZR7V on an emulated USB bus, for tests that run the program's real device path:
// umockdev's testbed gives the device its sysfs entry and its /dev/bus/usb node, and
// an ioctl handler on that node answers the usbfs requests that Debian's libusb 0.1
// makes, by driving the simulator's device model. Every control transfer is recorded
// as the kernel would have received it, so a test sees exactly what would have gone
// to a real device.
//
// The handler follows the kernel where the program could notice a difference: an
// unplugged device fails every request with ENODEV and leaves no node behind, a node
// opened read-only refuses every request with EPERM, and requests the device model
// cannot answer get ENOTTY.
//
// The test program must run under umockdev-wrapper, whose preload library routes
// /sys, /dev and ioctl() into the testbed. The handler runs on umockdev's own thread
// while the program's thread waits in ioctl(); everything the two share is guarded.

#include "DeviceModel.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

// One USBDEVFS_CONTROL request: the setup fields as libusb filled them in, the bytes
// sent (host to device) or returned (device to host), and how it ended.
struct UsbControlTransfer {
    std::uint8_t RequestType = 0;
    std::uint8_t Request = 0;
    std::uint16_t Value = 0;
    std::uint16_t Index = 0;
    std::uint16_t Length = 0;
    std::uint32_t TimeoutMs = 0;
    std::vector<std::uint8_t> Data;
    int Error = 0;  // the errno it failed with; 0 when it went through

    bool In() const { return (RequestType & 0x80) != 0; }
};

// Where a device is plugged in: its bus, the device number the bus gave it, and its
// port path, which is also its folder's name in sysfs.
struct EmulatedUsbPlace {
    int Bus = 1;
    int Device = 2;
    std::string PortPath = "1-1";

    std::string DevicePath() const;  // "/dev/bus/usb/001/002"
    std::string SysfsPath() const;   // "/sys/devices/.../usb1/1-4/1-4.2": below its hubs
};

// The emulated bus: umockdev's testbed, its sysfs and /dev. umockdev keeps one
// testbed per process at a time, so every device of a test shares one.
class EmulatedUsbBus {
public:
    EmulatedUsbBus();
    ~EmulatedUsbBus();
    EmulatedUsbBus(const EmulatedUsbBus&) = delete;
    EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

    _UMockdevTestbed* Testbed() const { return Bed; }
    const std::string& Root() const { return RootDir; }  // the testbed's folder
    // A hub at `place`: its sysfs entry only, as the devices below it need.
    void AddHub(const EmulatedUsbPlace& place);

private:
    _UMockdevTestbed* Bed = nullptr;
    std::string RootDir;
};

class EmulatedZr7v {
public:

    // A fault consulted for every control transfer before it reaches the device:
    // a non-zero errno fails the transfer, which the device then never sees.
    using Fault = std::function<int(const UsbControlTransfer&)>;
    using Condition = std::function<bool(const UsbControlTransfer&)>;

    EmulatedZr7v();  // alone on a bus of its own at 001:002, port 1-1; plugged in, the model in its factory state
    EmulatedZr7v(std::shared_ptr<EmulatedUsbBus> bus, EmulatedUsbPlace place);  // one of several
    ~EmulatedZr7v();
    EmulatedZr7v(const EmulatedZr7v&) = delete;
    EmulatedZr7v& operator=(const EmulatedZr7v&) = delete;

    // Runs `use` on the device model while no transfer can touch it.
    const EmulatedUsbPlace& Place() const { return Where; }
    // Where the program finds the device, as libusb sees it.
    std::string DevicePath() const { return Where.DevicePath(); }

    template <typename Use>
    auto WithModel(Use&& use)
    {
        std::lock_guard lock(Guard);
        return use(Model);
    }

    std::vector<UsbControlTransfer> Transfers() const;
    void ClearTransfers();
    // Request codes of every other ioctl the node received, in order.
    std::vector<unsigned long> OtherRequests() const;

    void SetFault(Fault fault);
    // The device is pulled out during the first transfer for which `when` holds.
    void UnplugWhen(Condition when);
    void Unplug();
    void Plug();
    bool Plugged() const;

    // The node file's mode, for the permission cases (a process with the file
    // access capabilities ignores it). The second form applies the mode once libusb's
    // scan has looked at the node (USBDEVFS_CONNECTINFO), before the program opens it.
    void SetNodeMode(mode_t mode);
    void SetNodeModeAfterScan(mode_t mode);

private:
    static int OnIoctl(_UMockdevIoctlBase* handler, _UMockdevIoctlClient* client, void* self);
    void HandleIoctl(_UMockdevIoctlClient* client);
    void HandleControl(_UMockdevIoctlClient* client);
    void HandleConnectInfo(_UMockdevIoctlClient* client);
    // Whether the program holds the node open for writing, as the kernel demands
    // of every usbfs request.
    bool NodeOpenForWriting() const;
    void UnplugLocked();
    void PlugLocked();

    std::string NodeFile() const;  // the node's file inside the testbed

    std::shared_ptr<EmulatedUsbBus> Bus;
    EmulatedUsbPlace Where;
    _UMockdevIoctlBase* Handler = nullptr;

    mutable std::mutex Guard;
    zr7vsim::DeviceModel Model;
    std::vector<UsbControlTransfer> Log;
    std::vector<unsigned long> Others;
    Fault CurrentFault;
    Condition UnplugCondition;
    std::optional<mode_t> ModeAfterScan;
    bool IsPlugged = false;
    bool HandlerAttached = false;
};
