#pragma once
// Every ZR7V on the bus, named, with whether this process may use it.

#include "LibUsb0.h"
#include "UsbNodeAccess.h"
#include "UsbUnit.h"

#include <vector>

struct usb_device;

enum class TUnitAccess { Ok, NoPermission, Busy };
struct TUnitEntry {
    TUsbUnit Unit;
    TUnitAccess Access = TUnitAccess::Ok;
    int HolderPid = 0;     // Busy: the process that holds the unit's lock, 0 when unknown
};

// Scans the bus (usb_find_busses, usb_find_devices, usb_get_busses, under the
// process-wide enumeration lock) and lists every device with the ZR7V's ids, in bus
// order then device order. `scanResult`: 0, or 4 / 5 as the engine's Connect gives.
// A ZR7V that libusb passes over because this user may not open its node is listed
// from sysfs, as NoPermission.
std::vector<TUnitEntry> ListUnits(TLibUsb0& library, int& scanResult);

// The same against a sysfs laid out as /sys/bus/usb/devices at `sysfsRoot`.
std::vector<TUnitEntry> ListUnits(TLibUsb0& library, int& scanResult, const std::string& sysfsRoot);

// The unit of a libusb device record: bus and device from the records' names (or
// devnum), the port path from `sysfs`.
TUsbUnit UnitOfDevice(const struct usb_device& device, const std::vector<TSysfsUsbDevice>& sysfs);

// libusb's number in a bus or device record name ("007" -> 7); 0 when it holds none.
int RecordNumber(const char* name, std::size_t capacity);
