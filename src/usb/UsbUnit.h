#pragma once
// How a ZR7V is named: by where it is plugged in. libusb gives every device a bus
// and a device number (also a libusb without sysfs, such as the simulator's); sysfs
// adds the port path ("1-4.2"), which stays the same while the unit stays in that
// socket, across re-plugging. No Qt here: the command line and the engine share it.

#include <cstdint>
#include <optional>
#include <string>

// The ZR7V's USB ids.
inline constexpr std::uint16_t Zr7vVendorId = 0x1000;
inline constexpr std::uint16_t Zr7vProductId = 0x6666;

// One ZR7V as libusb and sysfs know it.
struct TUsbUnit {
    int Bus = 0;           // libusb's bus number (the bus record's dirname "001" -> 1)
    int Device = 0;        // libusb's device number (the device record's filename "007" -> 7, or devnum)
    std::string PortPath;  // sysfs port path "1-4.2"; empty where sysfs does not know the device
    std::string BusDevice() const;  // "001:007"
    std::string Name() const;       // PortPath when known, else BusDevice()
    bool SameDevice(const TUsbUnit& other) const;  // same Bus and Device
};

// A unit as the user names it: a port path ("1-4.2") or bus:device ("001:007", "1:7").
class TUnitSelector {
public:
    // None, with `error` telling what a unit name looks like, when `text` is neither.
    static std::optional<TUnitSelector> Parse(const std::string& text, std::string& error);
    static TUnitSelector Exactly(const TUsbUnit& unit);  // this bus:device and no other
    bool Matches(const TUsbUnit& unit) const;
    const std::string& Text() const;

    // Whether the choice is by port path, so the unit's port path must be known.
    bool ByPortPath() const { return Kind == TKind::PortPath; }

private:
    enum class TKind { PortPath, BusDevice };
    TUnitSelector(TKind kind, std::string text, std::string portPath, int bus, int device);

    TKind Kind;
    std::string Written;   // as the user wrote it (or the pinned unit's name)
    std::string PortPath;  // TKind::PortPath
    int Bus = 0;           // TKind::BusDevice
    int Device = 0;
};
