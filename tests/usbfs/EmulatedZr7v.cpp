/*
 * Emulates one USB device for tests by writing umockdev testbed records for it and answering the
 * usbfs ioctls sent to its node. EmulatedUsbBus owns the testbed and its folder, while each
 * EmulatedZr7v adds its device record to that shared testbed when plugged and attaches an ioctl
 * handler to its node path. Requests arrive in OnIoctl on umockdev's thread and pass to
 * HandleIoctl under Guard. Control transfers are checked against the plug state, the node's open
 * mode, the unplug condition and the fault hook, then run against the device model and logged.
 * Other requests are recorded and then answered or refused. The Locked helpers expect the caller
 * to already hold Guard.
 */
#include "EmulatedZr7v.h"

#include <umockdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// The device as umockdev-record would have written it: its sysfs attributes, and
// the node's contents, which usbfs gives to read(): the device descriptor (vendor
// 0x1000, product 0x6666, vendor class, 64-byte control endpoint, one configuration)
// and that configuration with one vendor-specific interface and no other endpoint.
std::string DeviceRecord(const EmulatedUsbPlace& place)
{
    // BUSNUM and DEVNUM are zero-padded to three digits, as in the /dev path, while the busnum and
    // devnum attributes are not: bus 1, device 2 gives "BUSNUM=001" but "busnum=1".
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\nA: busnum=%d\nA: devnum=%d\n", place.Bus, place.Device,
                  place.Bus, place.Device);
    // The N: line names the node relative to /dev, and P: names the sysfs path relative to /sys,
    // so "/dev/bus/usb/001/002" becomes "bus/usb/001/002".
    const std::string node = place.DevicePath().substr(std::strlen("/dev/"));
    return "P: " + place.SysfsPath().substr(std::strlen("/sys")) + "\n"
           "N: " + node + "=12010002FF00004000106666000101020001"
           "0902120001010080320904000000FF000000\n"
           "E: DEVNAME=" + place.DevicePath() + "\n"
           "E: DEVTYPE=usb_device\n"
           "E: SUBSYSTEM=usb\n" + numbers +
           "A: idVendor=1000\n"
           "A: idProduct=6666\n"
           "A: bDeviceClass=ff\n"
           "A: bNumConfigurations=1\n"
           "A: speed=12\n";
}

// A hub's sysfs entry (a common four-port hub's ids), without a node.
std::string HubRecord(const EmulatedUsbPlace& place)
{
    // The record has no N: line, so no node file is made for the hub.
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\nA: busnum=%d\nA: devnum=%d\n", place.Bus, place.Device,
                  place.Bus, place.Device);
    return "P: " + place.SysfsPath().substr(std::strlen("/sys")) + "\n"
           "E: DEVTYPE=usb_device\n"
           "E: SUBSYSTEM=usb\n" + std::string(numbers) +
           "A: idVendor=05e3\n"
           "A: idProduct=0608\n"
           "A: bDeviceClass=09\n"
           "A: maxchild=4\n";
}

// A GLib error as text, released.
std::string TakeMessage(GError* error)
{
    // A null error is accepted. The message is copied into the string before the error is freed,
    // so the text outlives it.
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// A block of the client's memory, copied into this process; what the handler writes
// into it goes back to the client when the request completes.
class ClientMemory {
public:
    // Resolves `size` bytes at `offset` within the parent's client memory. A failure throws, and
    // OnIoctl turns that into EIO for the program.
    ClientMemory(UMockdevIoctlData* parent, std::size_t offset, std::size_t size)
    {
        GError* error = nullptr;
        Data = umockdev_ioctl_data_resolve(parent, offset, size, &error);
        if (!Data)
            throw std::runtime_error("cannot resolve ioctl memory: " + TakeMessage(error));
    }
    ~ClientMemory() { g_object_unref(Data); }
    // Copying is deleted because the destructor unrefs Data; a copy would release it twice.
    ClientMemory(const ClientMemory&) = delete;
    ClientMemory& operator=(const ClientMemory&) = delete;

    UMockdevIoctlData* Get() const { return Data; }
    std::uint8_t* Bytes() const { return Data->data; }

private:
    UMockdevIoctlData* Data = nullptr;
};

// `result` becomes the ioctl() return value and `error` its errno. The handlers pass -1 with an
// errno when they fail.
void Complete(UMockdevIoctlClient* client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
}

} // namespace

std::string EmulatedUsbPlace::DevicePath() const
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", Bus, Device);
    return path;
}

std::string EmulatedUsbPlace::SysfsPath() const
{
    // "1-4.2" sits below the hub "1-4", which sits below the root hub "usb1".
    std::string path = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(Bus);
    // Each dot adds one hub level. For "1-4.2" the dot at index 3 appends "/1-4", and the return
    // adds "/1-4.2". For "1-1" the loop adds nothing.
    for (std::size_t dot = PortPath.find('.'); dot != std::string::npos; dot = PortPath.find('.', dot + 1))
        path += "/" + PortPath.substr(0, dot);
    return path + "/" + PortPath;
}

EmulatedUsbBus::EmulatedUsbBus()
{
    const char* preload = std::getenv("LD_PRELOAD");
    // The testbed's /sys and /dev only reach the program through the preload library, so the check
    // runs before any testbed is made.
    if (!preload || !std::strstr(preload, "umockdev"))
        throw std::runtime_error("not running under umockdev-wrapper");
    Bed = umockdev_testbed_new();
    // The returned string is newly allocated; it is copied into RootDir and then freed.
    char* root = umockdev_testbed_get_root_dir(Bed);
    RootDir = root;
    g_free(root);
}

EmulatedUsbBus::~EmulatedUsbBus()
{
    g_object_unref(Bed);  // removes the testbed's folder
}

void EmulatedUsbBus::AddHub(const EmulatedUsbPlace& place)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(Bed, HubRecord(place).c_str(), &error))
        throw std::runtime_error("cannot add the hub: " + TakeMessage(error));
}

EmulatedZr7v::EmulatedZr7v() : EmulatedZr7v(std::make_shared<EmulatedUsbBus>(), EmulatedUsbPlace{})
{
}

EmulatedZr7v::EmulatedZr7v(std::shared_ptr<EmulatedUsbBus> bus, EmulatedUsbPlace place)
    : Bus(std::move(bus)), Where(std::move(place))
{
    // The handler and its callback exist before PlugLocked attaches the handler to the node, so
    // the first request already finds OnIoctl.
    Handler = umockdev_ioctl_base_new();
    g_signal_connect(Handler, "handle-ioctl", G_CALLBACK(&EmulatedZr7v::OnIoctl), this);
    // PlugLocked expects Guard to be held.
    std::lock_guard lock(Guard);
    PlugLocked();
}

EmulatedZr7v::~EmulatedZr7v()
{
    {
        std::lock_guard lock(Guard);
        if (HandlerAttached)
            umockdev_testbed_detach_ioctl(Bus->Testbed(), DevicePath().c_str(), nullptr);
        HandlerAttached = false;
    }
    g_signal_handlers_disconnect_by_data(Handler, this);
    g_object_unref(Handler);
}

std::string EmulatedZr7v::NodeFile() const
{
    // This is the testbed root followed by the /dev path, for example root +
    // "/dev/bus/usb/001/002".
    return Bus->Root() + DevicePath();
}

std::vector<UsbControlTransfer> EmulatedZr7v::Transfers() const
{
    std::lock_guard lock(Guard);
    // A copy is returned, so the caller can read it while the handler thread appends.
    return Log;
}

void EmulatedZr7v::ClearTransfers()
{
    std::lock_guard lock(Guard);
    // Only the logs are cleared; the model keeps its state.
    Log.clear();
    Others.clear();
}

std::vector<unsigned long> EmulatedZr7v::OtherRequests() const
{
    std::lock_guard lock(Guard);
    return Others;
}

void EmulatedZr7v::SetFault(Fault fault)
{
    std::lock_guard lock(Guard);
    // The new fault replaces the previous one. An empty function disables faults, since
    // HandleControl tests it for truth.
    CurrentFault = std::move(fault);
}

void EmulatedZr7v::UnplugWhen(Condition when)
{
    std::lock_guard lock(Guard);
    // The condition is one-shot: HandleControl clears it once it fires.
    UnplugCondition = std::move(when);
}

void EmulatedZr7v::Unplug()
{
    std::lock_guard lock(Guard);
    UnplugLocked();
}

void EmulatedZr7v::Plug()
{
    std::lock_guard lock(Guard);
    PlugLocked();
}

bool EmulatedZr7v::Plugged() const
{
    std::lock_guard lock(Guard);
    return IsPlugged;
}

void EmulatedZr7v::SetNodeMode(mode_t mode)
{
    std::lock_guard lock(Guard);
    // UnplugLocked unlinks the node, so this throws while the device is unplugged.
    if (chmod(NodeFile().c_str(), mode) != 0)
        throw std::runtime_error("cannot change the mode of " + NodeFile());
}

void EmulatedZr7v::SetNodeModeAfterScan(mode_t mode)
{
    std::lock_guard lock(Guard);
    // HandleConnectInfo applies this mode on the next USBDEVFS_CONNECTINFO, then clears it.
    ModeAfterScan = mode;
}

void EmulatedZr7v::PlugLocked()
{
    // Plugging twice does nothing.
    if (IsPlugged)
        return;
    GError* error = nullptr;
    // Each plug re-adds the record, which recreates the sysfs entry and the node after an unplug.
    if (!umockdev_testbed_add_from_string(Bus->Testbed(), DeviceRecord(Where).c_str(), &error))
        throw std::runtime_error("cannot add the device: " + TakeMessage(error));
    // A handler stays attached to the node's name across an unplug; only a fresh
    // plug after a detach needs a new one.
    if (!HandlerAttached) {
        if (!umockdev_testbed_attach_ioctl(Bus->Testbed(), DevicePath().c_str(), Handler, &error))
            throw std::runtime_error("cannot attach the ioctl handler: " + TakeMessage(error));
        HandlerAttached = true;
    }
    IsPlugged = true;
}

void EmulatedZr7v::UnplugLocked()
{
    // Unplugging twice does nothing.
    if (!IsPlugged)
        return;
    IsPlugged = false;
    // The kernel takes the sysfs entry and the node away; umockdev leaves a node
    // with a handler attached in place, so it goes by hand.
    umockdev_testbed_remove_device(Bus->Testbed(), Where.SysfsPath().c_str());
    // The result of unlink is not checked.
    unlink(NodeFile().c_str());
}

int EmulatedZr7v::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* device = static_cast<EmulatedZr7v*>(self);
    try {
        device->HandleIoctl(client);
    } catch (const std::exception& e) {
        // Nothing may leave a GLib callback; the program sees an I/O error.
        std::fprintf(stderr, "emulated ZR7V: %s\n", e.what());
        Complete(client, -1, EIO);
    }
    // Returning TRUE reports the request as handled, including when it was completed with EIO.
    return TRUE;
}

void EmulatedZr7v::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    std::lock_guard lock(Guard);
    // Control transfers skip the checks below because HandleControl makes its own checks and logs
    // even failed transfers.
    if (request == USBDEVFS_CONTROL) {
        HandleControl(client);
        return;
    }
    // The request is recorded before the plug and permission checks, so refused requests also show
    // in OtherRequests.
    Others.push_back(request);
    if (!IsPlugged) {
        Complete(client, -1, ENODEV);
        return;
    }
    if (!NodeOpenForWriting()) {
        Complete(client, -1, EPERM);
        return;
    }
    if (request == USBDEVFS_CONNECTINFO) {
        HandleConnectInfo(client);
        return;
    }
    Complete(client, -1, ENOTTY);
}

void EmulatedZr7v::HandleConnectInfo(UMockdevIoctlClient* client)
{
    ClientMemory info(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_connectinfo));
    auto* fields = reinterpret_cast<usbdevfs_connectinfo*>(info.Bytes());
    // devnum comes from the place, and slow is always 0.
    fields->devnum = static_cast<unsigned>(Where.Device);
    fields->slow = 0;
    if (ModeAfterScan) {
        // The mode is applied once and the chmod result is ignored.
        chmod(NodeFile().c_str(), *ModeAfterScan);
        ModeAfterScan.reset();
    }
    Complete(client, 0, 0);
}

void EmulatedZr7v::HandleControl(UMockdevIoctlClient* client)
{
    ClientMemory setup(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer));
    const auto* fields = reinterpret_cast<const usbdevfs_ctrltransfer*>(setup.Bytes());
    UsbControlTransfer transfer;
    transfer.RequestType = fields->bRequestType;
    transfer.Request = fields->bRequest;
    transfer.Value = fields->wValue;
    transfer.Index = fields->wIndex;
    transfer.Length = fields->wLength;
    transfer.TimeoutMs = fields->timeout;

    std::optional<ClientMemory> buffer;
    // With wLength 0 no buffer is resolved and Data stays empty.
    if (transfer.Length > 0)
        buffer.emplace(setup.Get(), offsetof(usbdevfs_ctrltransfer, data), transfer.Length);
    // OUT bytes are copied before the unplug condition and the fault run, so both can inspect the
    // payload.
    if (!transfer.In() && buffer)
        transfer.Data.assign(buffer->Bytes(), buffer->Bytes() + transfer.Length);

    // The condition is cleared before unplugging, so it fires once. The transfer that triggered it
    // then fails with ENODEV.
    if (IsPlugged && UnplugCondition && UnplugCondition(transfer)) {
        UnplugCondition = nullptr;
        UnplugLocked();
    }
    // Checks run in order of precedence: ENODEV, then EPERM, then the fault's errno. A fault is
    // consulted only while the device is plugged and writable.
    if (!IsPlugged)
        transfer.Error = ENODEV;
    else if (!NodeOpenForWriting())
        transfer.Error = EPERM;
    else if (CurrentFault)
        transfer.Error = CurrentFault(transfer);

    long result = -1;
    if (transfer.Error == 0) {
        int count = 0;
        if (transfer.In()) {
            // For an IN transfer with wLength 0 the model gets a null buffer. Bytes are logged
            // only when count is above 0.
            count = Model.HostRead(buffer ? buffer->Bytes() : nullptr, transfer.Length);
            if (count > 0)
                transfer.Data.assign(buffer->Bytes(), buffer->Bytes() + count);
        } else {
            count = Model.HostWrite(transfer.Data.data(), transfer.Data.size(), nullptr);
        }
        // A negative count from the model becomes the errno, so -5 fails the transfer with errno 5
        // and result -1.
        if (count < 0)
            transfer.Error = -count;  // a fault knob of the model
        else
            result = count;
    }
    // Every control transfer is logged, whether it failed or not, with its Error.
    Log.push_back(transfer);
    Complete(client, result, transfer.Error);
}

bool EmulatedZr7v::NodeOpenForWriting() const
{
    // The request comes from this very process: its descriptors show how the
    // program opened the node.
    const std::string node = NodeFile();
    DIR* fds = opendir("/proc/self/fd");
    // If the descriptor folder cannot be opened, the request is allowed.
    if (!fds)
        return true;
    bool seen = false;
    bool writable = false;
    while (const dirent* entry = readdir(fds)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        // One byte is kept free for the terminator. Empty or failed links are skipped.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if (node != target)
            continue;
        seen = true;
        // The entry name is the descriptor number, and O_ACCMODE isolates its access mode.
        const int flags = fcntl(std::atoi(entry->d_name), F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            writable = true;
    }
    closedir(fds);
    // The result is true when the node is not open here at all, or when any descriptor on it is
    // writable. For example, one O_RDONLY and one O_RDWR descriptor gives true.
    return !seen || writable;
}
