// The USB link: finding, opening and closing the device.
#include "ProgEngine.h"

#include <usb.h>  // the bus and device record layouts

int TProgEngine::Connect()
{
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
    if (!CurrentDevice)
        return 1;

    DeviceHandle = LibUsb.Open(CurrentDevice);
    if (!DeviceHandle) {
        // Later matching devices are not tried: the first one is the device.
        CurrentDevice = nullptr;
        FailCurrent(2, true);
        ResetQueue();
        return 2;
    }

    Host.SetReadTimerEnabled(true);
    Mismatches = 0;
    BadAcks = 0;
    DrainStaleReplies();
    WakeDevice();
    if (Tasks.empty()) {
        QueueIdentification();
        StartNextTask();
    }
    return 0;
}

int TProgEngine::Disconnect()
{
    if (!IsConnected())
        return 0;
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
