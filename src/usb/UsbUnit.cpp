/*
 * Parses and matches the names a user gives a unit. Parse tells the two forms apart by a colon: a
 * colon means bus:device, with both sides checked by SmallNumber and leading zeros allowed;
 * otherwise the text must be a kernel-style port path that IsPortPath accepts. A selector then
 * matches a TUsbUnit by its port path string or by its bus and device numbers.
 */
#include "UsbUnit.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Bus and device numbers as libusb 0.1 writes them: three digits; a value of more
// than three digits cannot come from it.
constexpr int MaxNumber = 999;

// A decimal number 1..MaxNumber of at most three digits; none otherwise.
std::optional<int> SmallNumber(std::string_view text, bool leadingZerosAllowed)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    // Where leading zeros are refused, "07" fails here, while "0" passes this check but fails the
    // range check below.
    if (!leadingZerosAllowed && text.size() > 1 && text.front() == '0')
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a minus sign, so "-5" parses but fails value < 1. "12a" stops early and
    // fails the end check.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > MaxNumber)
        return std::nullopt;
    return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // Empty parts are kept: "4..2" splits into "4", "" and "2", so IsPortPath refuses a
        // leading, trailing or doubled dot through the empty part.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// The kernel names a device by its bus, a dash and the ports from the root hub down,
// joined by dots ("1-4.2"), without leading zeros; a USB chain is at most 7 deep.
bool IsPortPath(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || !SmallNumber(text.substr(0, dash), false))
        return false;
    // Example: "1-4.2" gives bus "1" and ports "4" and "2". "1-4-2" yields the single port "4-2",
    // which SmallNumber refuses.
    const auto ports = Split(text.substr(dash + 1), '.');
    if (ports.size() > 7)
        return false;
    for (const std::string_view port : ports)
        if (!SmallNumber(port, false))
            return false;
    return true;
}

} // namespace

std::string TUsbUnit::BusDevice() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d:%03d", Bus, Device);
    return text;
}

std::string TUsbUnit::Name() const
{
    return PortPath.empty() ? BusDevice() : PortPath;
}

bool TUsbUnit::SameDevice(const TUsbUnit& other) const
{
    return Bus == other.Bus && Device == other.Device;
}

TUnitSelector::TUnitSelector(TKind kind, std::string text, std::string portPath, int bus, int device)
    : Kind(kind), Written(std::move(text)), PortPath(std::move(portPath)), Bus(bus), Device(device)
{
}

std::optional<TUnitSelector> TUnitSelector::Parse(const std::string& text, std::string& error)
{
    error.clear();
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const auto bus = SmallNumber(std::string_view(text).substr(0, colon), true);
        const auto device = SmallNumber(std::string_view(text).substr(colon + 1), true);
        // Text with a colon that fails here is not tried as a port path and gets the error below.
        if (bus && device)
            return TUnitSelector(TKind::BusDevice, text, {}, *bus, *device);
    } else if (IsPortPath(text)) {
        return TUnitSelector(TKind::PortPath, text, text, 0, 0);
    }
    error = "\"" + text + "\" names no unit: give a port path such as 1-4.2 or a bus:device such as 001:007";
    return std::nullopt;
}

TUnitSelector TUnitSelector::Exactly(const TUsbUnit& unit)
{
    // The text shown is the unit's name, which may be its port path, but matching is by bus and
    // device only.
    return TUnitSelector(TKind::BusDevice, unit.Name(), {}, unit.Bus, unit.Device);
}

bool TUnitSelector::Matches(const TUsbUnit& unit) const
{
    if (Kind == TKind::PortPath)
        return !unit.PortPath.empty() && unit.PortPath == PortPath;
    return unit.Bus == Bus && unit.Device == Device;
}

const std::string& TUnitSelector::Text() const
{
    return Written;
}
