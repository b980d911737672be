#pragma once
// The programmer engine in virtual time, talking through the system's libusb 0.1
// (loaded by its plain file name, as the program does) to the emulated ZR7V.

#include "EmulatedZr7v.h"
#include "ProgEngine.h"
#include "VirtualHost.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Whether `device` got none but the requests of libusb's own scan beside its control
// transfers: no configuration set, no interface claimed.
inline bool OnlyScanRequests(const EmulatedZr7v& device)
{
    for (unsigned long request : device.OtherRequests())
        if (request != USBDEVFS_CONNECTINFO && request != USBDEVFS_IOCTL)
            return false;
    return true;
}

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
    bool OnlyScanRequestsBesideControl() const { return OnlyScanRequests(Device); }

    // Declared first: the device outlives the engine's handle on it.
    EmulatedZr7v Device;
    VirtualHost Host;
    std::unique_ptr<TProgEngine> Engine;
};

// Two ZR7Vs on one bus behind a hub: ports 1-4.1 and 1-4.2, devices 005 and 006.
// Engines are made by the test, each with a host of its own.
struct UsbfsHubRig {
    UsbfsHubRig()
        : Bus(MakeBus()), First(Bus, {1, 5, "1-4.1"}), Second(Bus, {1, 6, "1-4.2"})
    {
    }

    // An engine in virtual time on the system's libusb, with its own host.
    struct Engine {
        explicit Engine(std::optional<TUnitSelector> choice) : Prog(Host, ProgMode::Read)
        {
            Prog.SetUnitChoice(std::move(choice));
            Host.Attach(Prog);
        }
        ~Engine()
        {
            Host.Detach();
            Prog.FormDestroy();
        }
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;
        bool WaitIdentified(VirtualHost::Ms limit = 10000)
        {
            return Host.RunUntil(
                [this] { return Host.Status() == UsbfsRig::Identified && Prog.TaskList().empty(); }, limit);
        }
        VirtualHost Host;
        TProgEngine Prog;
    };

    static std::shared_ptr<EmulatedUsbBus> MakeBus()
    {
        auto bus = std::make_shared<EmulatedUsbBus>();
        bus->AddHub({1, 3, "1-4"});
        return bus;
    }

    // Declared first: the devices outlive the engines' handles on them.
    std::shared_ptr<EmulatedUsbBus> Bus;
    EmulatedZr7v First;
    EmulatedZr7v Second;
};
