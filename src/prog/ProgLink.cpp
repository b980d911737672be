// The USB link: finding, opening and closing the device.
#include "ProgEngine.h"

#include "UsbNodeAccess.h"

#include <usb.h>  // the bus and device record layouts

namespace {
const char* const PermissionHint =
    "Недостаточно прав, чтобы открыть устройство: установите правило udev packaging/udev/60-zr7v.rules.";
}

int TProgEngine::Connect()
{
    SealRun();
    SetStatus("Подключение...");

    int result = 0;
    if (LibUsb.FindBusses() < 0)
        result = 4;
    else if (LibUsb.FindDevices() < 0)
        result = 5;
    if (result != 0) {
        FailCurrent(3, true);
        ResetQueue();
        return result;
    }

    Answered = false;
    CurrentDevice = nullptr;
    DeviceHandle = nullptr;

    for (usb_bus* bus = LibUsb.GetBusses(); bus && !CurrentDevice; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device; device = device->next) {
            if (device->descriptor.idVendor == VendorId &&
                device->descriptor.idProduct == ProductId) {
                CurrentDevice = device;
                break;
            }
        }
    }
    if (!CurrentDevice) {
        // libusb passes over a node it may not open: the device is there all the same.
        if (UsbNodeAccessRefused(VendorId, ProductId))
            return ConnectFailed(true);
        return 1;
    }

    DeviceHandle = LibUsb.Open(CurrentDevice);
    if (!DeviceHandle)
        return ConnectFailed(false);  // later matching devices are not tried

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
        LibUsb.Close(handle);
        return ConnectFailed(true);
    }
    PermissionHintShown = false;
    const bool runOver = RunState == TRunState::Closing || RunState == TRunState::Over;
    if (Tasks.empty() && !(SingleRun && runOver)) {
        QueueIdentification();
        StartNextTask();
    }
    return 0;
}

int TProgEngine::ConnectFailed(bool forLackOfPermission)
{
    CurrentDevice = nullptr;
    // Once for each spell of failures: the connection is tried again every second.
    if (forLackOfPermission && !PermissionHintShown) {
        Host.MemoAdd(PermissionHint);
        PermissionHintShown = true;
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
    // usb_close) does not leave a handle that can no longer be used.
    CurrentDevice = nullptr;
    DeviceHandle = nullptr;
    if (LibUsb.Close(handle) == 0) {
        SetStatus("Устройство отключено");
        return 0;
    }
    SetStatus("Ошибка при отключении устройства");
    return 3;
}
