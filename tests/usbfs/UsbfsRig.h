#pragma once
// The programmer engine in virtual time, talking through the system's libusb 0.1
// (loaded by its plain file name, as the program does) to the emulated ZR7V.

#include "EmulatedZr7v.h"
#include "ProgEngine.h"
#include "VirtualHost.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>
#include <vector>

struct UsbfsRig {
    static constexpr const char* Identified = "Устройство подключено и идентифицировано.";

    explicit UsbfsRig(std::uint8_t mode = ProgMode::Read)
        : Engine(std::make_unique<TProgEngine>(Host, mode))
    {
        Host.Attach(*Engine);
    }
    ~UsbfsRig()
    {
        Host.Detach();
        Engine->FormDestroy();
    }
    UsbfsRig(const UsbfsRig&) = delete;
    UsbfsRig& operator=(const UsbfsRig&) = delete;

    bool WaitIdentified(VirtualHost::Ms limit = 10000)
    {
        return Host.RunUntil([this] { return Host.Status() == Identified && Engine->TaskList().empty(); }, limit);
    }
    bool WaitIdle(VirtualHost::Ms limit = 60000)
    {
        return Host.RunUntil([this] { return Engine->TaskList().empty(); }, limit);
    }
    bool WaitClosed(VirtualHost::Ms limit = 60000)
    {
        return Host.RunUntil([this] { return Host.ModalResult != 0; }, limit);
    }

    // Once identified, the operation from the start button to its end; the transfers
    // recorded are then those of the run alone.
    bool RunOperation()
    {
        if (!WaitIdentified())
            return false;
        Device.ClearTransfers();
        Engine->btnApplyClick();
        return WaitClosed();
    }

    // Only what libusb's own scan asks: no configuration set, no interface claimed.
    bool OnlyScanRequestsBesideControl() const
    {
        for (unsigned long request : Device.OtherRequests())
            if (request != USBDEVFS_CONNECTINFO && request != USBDEVFS_IOCTL)
                return false;
        return true;
    }

    // Declared first: the device outlives the engine's handle on it.
    EmulatedZr7v Device;
    VirtualHost Host;
    std::unique_ptr<TProgEngine> Engine;
};
