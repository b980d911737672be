// The USB link: finding, opening and closing the device.
#include "ProgEngine.h"

#include "UnitList.h"
#include "UsbNodeAccess.h"

#include <usb.h>  // the bus and device record layouts

namespace {
const std::string PermissionHint = std::string("Недостаточно прав, чтобы открыть устройство: ") + UdevRuleHint + ".";

std::string BusyLine(int holderPid)
{
    std::string line = "Устройство занято другой программой";
    if (holderPid > 0)
        line += " (процесс " + std::to_string(holderPid) + ")";
    return line + ".";
}
} // namespace

void TProgEngine::SetUnitChoice(std::optional<TUnitSelector> choice)
{
    Choice = std::move(choice);
}

int TProgEngine::Connect()
{
    SealRun();
    SetStatus("Подключение...");

    // Scan, walk and open under the process-wide lock: engines in other threads
    // rebuild the same bus list.
    auto enumeration = TLibUsb0::LockEnumeration();
    int result = 0;
    if (LibUsb.FindBusses() < 0)
        result = 4;
    else if (LibUsb.FindDevices() < 0)
        result = 5;
    if (result != 0) {
        enumeration.unlock();
        FailCurrent(3, true);
        ResetQueue();
        return result;
    }

    Answered = false;
    CurrentDevice = nullptr;
    DeviceHandle = nullptr;

    // sysfs is read once a ZR7V is seen: it names the unit's port path and tells
    // which file its lock is on.
    std::optional<std::vector<TSysfsUsbDevice>> sysfs;
    const auto knownToSysfs = [&sysfs]() -> const std::vector<TSysfsUsbDevice>& {
        if (!sysfs)
            sysfs = SysfsUsbDevices();
        return *sysfs;
    };
    TUsbUnit unit;
    for (usb_bus* bus = LibUsb.GetBusses(); bus && !CurrentDevice; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device; device = device->next) {
            if (device->descriptor.idVendor != VendorId || device->descriptor.idProduct != ProductId)
                continue;
            unit = UnitOfDevice(*device, knownToSysfs());
            if (!Choice || Choice->Matches(unit)) {
                CurrentDevice = device;
                break;
            }
        }
    }
    if (!CurrentDevice) {
        enumeration.unlock();
        // libusb passes over a node it may not open: the device is there all the same.
        if (ChosenNodeRefused(knownToSysfs()))
            return ConnectFailed(TConnectRefusal::Permission);
        return 1;
    }

    // Before the first transfer: a unit that another program holds gets none.
    TUnitLock lock = TUnitLock::Take(unit, knownToSysfs());
    if (lock.State() == TUnitLock::TState::Busy) {
        enumeration.unlock();
        return ConnectFailed(TConnectRefusal::Busy, lock.HolderPid());
    }
    DeviceHandle = LibUsb.Open(CurrentDevice);
    enumeration.unlock();
    if (!DeviceHandle)
        return ConnectFailed(TConnectRefusal::None);  // later matching devices are not tried
    HeldLock = std::move(lock);
    Connected = unit;
    Last = unit;

    Host.SetReadTimerEnabled(true);
    Mismatches = 0;
    BadAcks = 0;
    DrainStaleReplies();
    WakeDevice();
    // The wake-up's transfers are the first through the new handle; when they were
    // refused for lack of permission, the handle is of no use. Telling so here costs
    // no transfer of its own.
    if (TLibUsb0::RefusedForPermission(LibUsb.LastControlResult())) {
        Host.SetReadTimerEnabled(false);
        struct usb_dev_handle* handle = DeviceHandle;
        DeviceHandle = nullptr;
        Connected.reset();
        const TUnitLock released = std::move(HeldLock);  // dropped once the handle is closed
        LibUsb.Close(handle);
        return ConnectFailed(TConnectRefusal::Permission);
    }
    PermissionHintShown = false;
    BusyHintShown = false;
    Refusal = TConnectRefusal::None;
    BusyPid = 0;
    const bool runOver = RunState == TRunState::Closing || RunState == TRunState::Over;
    if (Tasks.empty() && !(SingleRun && runOver)) {
        QueueIdentification();
        StartNextTask();
    }
    return 0;
}

bool TProgEngine::ChosenNodeRefused(const std::vector<TSysfsUsbDevice>& sysfs) const
{
    for (const auto& known : sysfs) {
        if (known.VendorId != VendorId || known.ProductId != ProductId)
            continue;
        if (Choice && !Choice->Matches(TUsbUnit{known.Bus, known.Device, known.PortPath}))
            continue;
        if (UsbNodeAccessRefusedAt(known.Bus, known.Device))
            return true;
    }
    return false;
}

int TProgEngine::ConnectFailed(TConnectRefusal why, int holderPid)
{
    CurrentDevice = nullptr;
    Refusal = why;
    BusyPid = why == TConnectRefusal::Busy ? holderPid : 0;
    // Once for each spell of failures: the connection is tried again every second.
    if (why == TConnectRefusal::Permission && !PermissionHintShown) {
        Host.MemoAdd(PermissionHint);
        PermissionHintShown = true;
    }
    if (why == TConnectRefusal::Busy && !BusyHintShown) {
        Host.MemoAdd(BusyLine(holderPid));
        BusyHintShown = true;
    }
    FailCurrent(2, true);
    ResetQueue();
    return 2;
}

int TProgEngine::Disconnect()
{
    if (!IsConnected())
        return 0;
    SealRun();
    Answered = false;
    Host.SetReadTimerEnabled(false);
    struct usb_dev_handle* handle = DeviceHandle;
    // Forget the handle before closing, so a close that throws (a library without
    // usb_close) does not leave a handle that can no longer be used. The unit's lock
    // goes once the handle is closed, or the close has failed.
    CurrentDevice = nullptr;
    DeviceHandle = nullptr;
    Connected.reset();
    const TUnitLock released = std::move(HeldLock);
    if (LibUsb.Close(handle) == 0) {
        SetStatus("Устройство отключено");
        return 0;
    }
    SetStatus("Ошибка при отключении устройства");
    return 3;
}
