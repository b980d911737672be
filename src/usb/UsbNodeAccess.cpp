#include "UsbNodeAccess.h"

#include <cstdio>

#ifdef __linux__

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The number in a sysfs attribute file of the device folder, in `base`; none when the
// file is missing or holds no number (interfaces and hubs' ports have no such files).
std::optional<unsigned long> Attribute(const std::string& folder, const char* name, int base)
{
    const std::string path = folder + "/" + name;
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

// A device's folder name is its port path: the bus number, a dash, and the ports
// joined by dots. Interfaces add ":config.interface"; root hubs are "usbN".
bool LooksLikePortPath(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name.find('-') == std::string::npos)
        return false;
    for (const char c : name)
        if (!(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

std::vector<TSysfsUsbDevice> SysfsUsbDevices(const std::string& root)
{
    std::vector<TSysfsUsbDevice> devices;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(root.c_str()), &closedir);
    if (!folder)
        return devices;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (!LooksLikePortPath(name))
            continue;
        const std::string path = root + "/" + name;
        const auto vendor = Attribute(path, "idVendor", 16);
        const auto product = Attribute(path, "idProduct", 16);
        const auto bus = Attribute(path, "busnum", 10);
        const auto device = Attribute(path, "devnum", 10);
        if (!vendor || !product || !bus || !device || *vendor > 0xFFFF || *product > 0xFFFF || *bus > 999 ||
            *device > 999)
            continue;
        devices.push_back({name, static_cast<int>(*bus), static_cast<int>(*device),
                           static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)});
    }
    return devices;
}

bool UsbNodeAccessRefusedAt(int bus, int device)
{
    // access() checks for the real user: the one the udev rule gives the device to.
    return access(UsbNodePath(bus, device).c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

#else

std::vector<TSysfsUsbDevice> SysfsUsbDevices(const std::string&)
{
    return {};
}

bool UsbNodeAccessRefusedAt(int, int)
{
    return false;
}

#endif

std::string SysfsPortPath(const std::vector<TSysfsUsbDevice>& devices, int bus, int device,
                          std::uint16_t vendorId, std::uint16_t productId)
{
    for (const auto& known : devices)
        if (known.Bus == bus && known.Device == device && known.VendorId == vendorId &&
            known.ProductId == productId)
            return known.PortPath;
    return {};
}

std::string UsbNodePath(int bus, int device)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, device);
    return node;
}
