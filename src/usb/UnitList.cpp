/*
 * Lists ZR7V units by combining a libusb bus scan with one sysfs snapshot. Each libusb record
 * becomes a unit whose port path comes from the snapshot. ZR7Vs that sysfs knows but libusb did
 * not report are added by bus and device. Each entry is then marked NoPermission or Busy from its
 * node's access and its lock.
 */
#include "UnitList.h"

#include "UnitLock.h"

#include <usb.h>  // the bus and device record layouts

#include <algorithm>

int RecordNumber(const char* name, std::size_t capacity)
{
    // The record's text is not trusted to be terminated.
    if (!name)
        return 0;
    // Length is counted only up to `capacity`, so an unterminated name is read no further than its
    // field. One to three characters, all digits, are accepted: "007" gives 7, while "", "1234"
    // and "0a" give 0.
    std::size_t length = 0;
    while (length < capacity && name[length] != '\0')
        ++length;
    if (length == 0 || length > 3)
        return 0;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

TUsbUnit UnitOfDevice(const struct usb_device& device, const std::vector<TSysfsUsbDevice>& sysfs)
{
    TUsbUnit unit;
    if (device.bus)
        unit.Bus = RecordNumber(device.bus->dirname, sizeof device.bus->dirname);
    unit.Device = RecordNumber(device.filename, sizeof device.filename);
    // A filename that holds no number, or "000", leaves the device number to come from devnum.
    if (unit.Device == 0)
        unit.Device = device.devnum;
    unit.PortPath = SysfsPortPath(sysfs, unit.Bus, unit.Device, device.descriptor.idVendor,
                                  device.descriptor.idProduct);
    return unit;
}

std::vector<TUnitEntry> ListUnits(TLibUsb0& library, int& scanResult)
{
    return ListUnits(library, scanResult, SysfsUsbDevicesFolder);
}

std::vector<TUnitEntry> ListUnits(TLibUsb0& library, int& scanResult, const std::string& sysfsRoot)
{
    std::vector<TUnitEntry> units;
    // sysfs is read before the enumeration lock is taken, so the lock covers only the libusb calls
    // and the walk over its bus list, and it ends with the inner block.
    const std::vector<TSysfsUsbDevice> sysfs = SysfsUsbDevices(sysfsRoot);
    {
        const auto lock = TLibUsb0::LockEnumeration();
        scanResult = 0;
        if (library.FindBusses() < 0)
            scanResult = 4;
        else if (library.FindDevices() < 0)
            scanResult = 5;
        if (scanResult != 0)
            return units;
        for (usb_bus* bus = library.GetBusses(); bus; bus = bus->next)
            for (struct usb_device* device = bus->devices; device; device = device->next)
                if (device->descriptor.idVendor == Zr7vVendorId && device->descriptor.idProduct == Zr7vProductId)
                    units.push_back({UnitOfDevice(*device, sysfs), TUnitAccess::Ok, 0});
    }
    // libusb passes over a node it may not open; sysfs still knows the device.
    for (const auto& known : sysfs) {
        if (known.VendorId != Zr7vVendorId || known.ProductId != Zr7vProductId)
            continue;
        const TUsbUnit unit{known.Bus, known.Device, known.PortPath};
        const auto listed = std::find_if(units.begin(), units.end(),
                                         [&unit](const TUnitEntry& entry) { return entry.Unit.SameDevice(unit); });
        // Matching is by bus and device only, so a device libusb already listed is not added a
        // second time.
        if (listed == units.end())
            units.push_back({unit, TUnitAccess::Ok, 0});
    }
    for (auto& entry : units) {
        // A port path means sysfs confirms a ZR7V at that node.
        if (!entry.Unit.PortPath.empty() && UsbNodeAccessRefusedAt(entry.Unit.Bus, entry.Unit.Device)) {
            entry.Access = TUnitAccess::NoPermission;
            continue;
        }
        const auto probe = TUnitLock::Probe(entry.Unit, sysfs);
        if (probe.Busy) {
            entry.Access = TUnitAccess::Busy;
            entry.HolderPid = probe.HolderPid;
        }
    }
    // The sort is stable, so entries with equal bus and device keep the order in which they were
    // added.
    std::stable_sort(units.begin(), units.end(), [](const TUnitEntry& a, const TUnitEntry& b) {
        return a.Unit.Bus != b.Unit.Bus ? a.Unit.Bus < b.Unit.Bus : a.Unit.Device < b.Unit.Device;
    });
    return units;
}
