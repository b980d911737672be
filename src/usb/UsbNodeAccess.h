#pragma once
// What sysfs knows of the USB devices attached, and whether this process may open
// a device's usbfs node (/dev/bus/usb/BBB/DDD) for reading and writing. libusb 0.1's
// scan silently passes over a node it cannot open, so a device without an access
// rule looks absent to it; sysfs still lists the device. Linux only: elsewhere sysfs
// lists nothing and access is never refused.

#include <cstdint>
#include <string>
#include <vector>

// Where the kernel lists every USB device, one folder (or link) per device.
inline constexpr const char* SysfsUsbDevicesFolder = "/sys/bus/usb/devices";

// One device folder of sysfs. Its name is the device's port path ("1-4.2").
struct TSysfsUsbDevice {
    std::string PortPath;
    int Bus = 0;     // busnum
    int Device = 0;  // devnum
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
};

// Every device under `root` (a folder laid out as /sys/bus/usb/devices) that has a
// port path and readable busnum, devnum, idVendor and idProduct, in the folder's
// order. Interfaces ("1-4.2:1.0") and root hubs ("usb1") are left out.
std::vector<TSysfsUsbDevice> SysfsUsbDevices(const std::string& root = SysfsUsbDevicesFolder);

// The port path of the device at `bus`/`device` with these ids; empty when none.
std::string SysfsPortPath(const std::vector<TSysfsUsbDevice>& devices, int bus, int device,
                          std::uint16_t vendorId, std::uint16_t productId);

// "/dev/bus/usb/001/007": the usbfs node of a device.
std::string UsbNodePath(int bus, int device);

// What a user whom the node refuses must do: the access rule the package installs.
inline constexpr const char* UdevRuleHint = "установите правило udev packaging/udev/60-zr7v.rules";

// Whether this user may not read and write the node of the device at `bus`/`device`.
bool UsbNodeAccessRefusedAt(int bus, int device);
