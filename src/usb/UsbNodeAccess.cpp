#include "UsbNodeAccess.h"

#ifdef __linux__

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

const char* const DevicesFolder = "/sys/bus/usb/devices";

// The number in a sysfs attribute file of the device folder, in `base`; none when the
// file is missing or holds no number (interfaces and hubs' ports have no such files).
std::optional<unsigned long> Attribute(const std::string& device, const char* name, int base)
{
    const std::string path = std::string(DevicesFolder) + "/" + device + "/" + name;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file)
        return std::nullopt;
    char text[32] = {};
    if (!std::fgets(text, sizeof text, file.get()))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, base);
    if (end == text || errno != 0)
        return std::nullopt;
    return value;
}

} // namespace

bool UsbNodeAccessRefused(std::uint16_t vendorId, std::uint16_t productId)
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(DevicesFolder), &closedir);
    if (!folder)
        return false;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string device = entry->d_name;
        if (device.empty() || device[0] == '.')
            continue;
        if (Attribute(device, "idVendor", 16) != vendorId || Attribute(device, "idProduct", 16) != productId)
            continue;
        const auto bus = Attribute(device, "busnum", 10);
        const auto address = Attribute(device, "devnum", 10);
        if (!bus || !address || *bus > 999 || *address > 999)
            continue;
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03lu/%03lu", *bus, *address);
        // access() checks for the real user: the one the udev rule gives the device to.
        if (access(node, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
            return true;
    }
    return false;
}

#else

bool UsbNodeAccessRefused(std::uint16_t, std::uint16_t)
{
    return false;
}

#endif
