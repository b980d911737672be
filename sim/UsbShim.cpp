// libusb 0.1 stand-in: the functions the configurator binds at run time,
// with libusb's own record layouts, in front of one simulated ZR7V. The
// zr7vsim_* functions at the end let tests steer and inspect the device
// (see SimControl.h).
#include "DeviceModel.h"
#include "StateFile.h"

#include <usb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define ZR7VSIM_EXPORT extern "C" __attribute__((visibility("default")))

// libusb 0.1 leaves the open-device record opaque; this is ours.
struct usb_dev_handle {
    std::size_t deviceIndex;
    bool isZr7v;
};

namespace zr7vsim {
namespace {

constexpr std::uint16_t kVendor = 0x1000;
constexpr std::uint16_t kProduct = 0x6666;
constexpr std::uint16_t kOtherProduct = 0x6667;
constexpr std::uint16_t kForeignVendor = 0x046D;  // a mouse from another maker
constexpr std::uint16_t kForeignProduct = 0xC077;

constexpr std::size_t kMaxBusses = 2;
constexpr std::size_t kMaxDevices = 16;
constexpr std::size_t kLogLimit = 200000;

// errno-style results, as libusb 0.1 gives them.
constexpr int kBadHandle = -9;       // EBADF
constexpr int kNoDevice = -19;       // ENODEV
constexpr int kInvalid = -22;        // EINVAL
constexpr int kStall = -32;          // EPIPE: the device refused the request

struct LoggedTransfer {
    int requestType;
    std::vector<std::uint8_t> data;
    int result;
};

struct DeviceSlot {
    std::uint16_t vendor;
    std::uint16_t product;
    std::size_t bus;       // 0-based
    std::size_t position;  // 0-based on its bus
};

struct Shim {
    std::mutex mutex;
    bool initialised = false;
    std::string statePath;
    bool saveWarned = false;
    DeviceModel model;

    // Records handed to the host. They live as long as the library, and a
    // rescan rewrites them in place, so a pointer the host kept from an older
    // scan never dangles.
    usb_bus busses[kMaxBusses] = {};
    struct usb_device devices[kMaxDevices] = {};
    std::vector<DeviceSlot> slots;
    std::size_t busCount = 0;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;

    std::vector<LoggedTransfer> transfers;
    std::string openedDevice;
    int openCount = 0;
    int closeCount = 0;
    int initCount = 0;
    std::string lastError = "no error";

    // Scripted reads: while on, every read transfer hands out the next entry of the
    // script instead of the device's replies (a negative entry is the transfer's
    // error result); past its end the device is silent. Writes still reach the model.
    bool scripted = false;
    std::vector<std::uint8_t> scriptBytes;
    std::vector<long> scriptReads;
    std::size_t scriptNext = 0;
    std::size_t scriptAt = 0;

    int NextScriptedRead(std::uint8_t* data, std::size_t size)
    {
        if (scriptNext >= scriptReads.size())
            return 0;
        const long entry = scriptReads[scriptNext++];
        if (entry < 0)
            return static_cast<int>(entry);
        const std::size_t count =
            std::min({static_cast<std::size_t>(entry), size, scriptBytes.size() - scriptAt});
        if (count > 0)
            std::memcpy(data, scriptBytes.data() + scriptAt, count);
        scriptAt += count;
        return static_cast<int>(count);
    }

    void EnsureInitialised()
    {
        if (initialised)
            return;
        initialised = true;
        ApplyLatencyFromEnvironment();
        statePath = StateFilePath();
        if (statePath.empty())
            return;
        std::string error;
        if (auto memories = LoadStateFile(statePath, &error))
            model.SetMemories(std::move(*memories));
        else if (!error.empty())
            std::fprintf(stderr, "zr7v-sim: %s; starting from the factory state\n", error.c_str());
    }

    // ZR7V_SIM_LATENCY_MS: how long the device takes to answer, for measuring a
    // host against a device that is not instant. Not a number: ignored, with a word.
    void ApplyLatencyFromEnvironment()
    {
        const char* text = std::getenv("ZR7V_SIM_LATENCY_MS");
        if (!text || !*text)
            return;
        char* end = nullptr;
        const long long ms = std::strtoll(text, &end, 10);
        if (*end != '\0' || ms < 0) {
            std::fprintf(stderr, "zr7v-sim: ZR7V_SIM_LATENCY_MS=%s is not a number of milliseconds; ignored\n", text);
            return;
        }
        model.SetKnob("reply_latency_ms", ms);
    }

    void SaveState()
    {
        if (statePath.empty())
            return;
        std::string error;
        if (!SaveStateFile(statePath, model.Memories(), &error) && !saveWarned) {
            saveWarned = true;
            std::fprintf(stderr, "zr7v-sim: %s\n", error.c_str());
        }
    }

    std::vector<DeviceSlot> PlannedDevices() const
    {
        std::vector<DeviceSlot> planned;
        auto add = [&planned](std::uint16_t vendor, std::uint16_t product, std::size_t bus) {
            std::size_t position = 0;
            for (const auto& slot : planned)
                position += slot.bus == bus ? 1 : 0;
            if (planned.size() < kMaxDevices)
                planned.push_back({vendor, product, bus, position});
        };
        const bool absent = model.Knob("device_absent") != 0;
        const long long matching = model.Knob("matching_devices");
        if (model.Knob("other_product_device") != 0)
            add(kVendor, kOtherProduct, 0);
        if (matching > 0) {
            add(kForeignVendor, kForeignProduct, 0);
            if (!absent) {
                add(kVendor, kProduct, 0);
                for (long long i = 1; i < matching; ++i)
                    add(kVendor, kProduct, 1);
            }
        } else if (!absent) {
            add(kVendor, kProduct, 0);
        }
        return planned;
    }

    std::size_t PlannedBusCount() const { return model.Knob("matching_devices") > 0 ? 2 : 1; }

    void BuildBusses()
    {
        busCount = PlannedBusCount();
        for (std::size_t b = 0; b < kMaxBusses; ++b) {
            usb_bus& bus = busses[b];
            bus.next = b + 1 < busCount ? &busses[b + 1] : nullptr;
            bus.prev = b > 0 ? &busses[b - 1] : nullptr;
            std::snprintf(bus.dirname, sizeof bus.dirname, "%03zu", b + 1);
            bus.location = static_cast<std::uint32_t>(b + 1);
        }
    }

    void BuildDevices()
    {
        slots = PlannedDevices();
        for (std::size_t b = 0; b < kMaxBusses; ++b)
            busses[b].devices = nullptr;
        struct usb_device* last[kMaxBusses] = {};
        for (std::size_t i = 0; i < kMaxDevices; ++i) {
            struct usb_device& device = devices[i];
            std::memset(&device, 0, sizeof device);
            if (i >= slots.size())
                continue;
            const DeviceSlot& slot = slots[i];
            if (slot.bus >= busCount)
                continue;
            std::snprintf(device.filename, sizeof device.filename, "%03zu", slot.position + 1);
            device.bus = &busses[slot.bus];
            device.devnum = static_cast<std::uint8_t>(slot.position + 1);
            device.descriptor.bLength = USB_DT_DEVICE_SIZE;
            device.descriptor.bDescriptorType = USB_DT_DEVICE;
            device.descriptor.bcdUSB = 0x0110;
            device.descriptor.bMaxPacketSize0 = 64;
            device.descriptor.idVendor = slot.vendor;
            device.descriptor.idProduct = slot.product;
            device.descriptor.bNumConfigurations = 1;
            device.prev = last[slot.bus];
            if (last[slot.bus])
                last[slot.bus]->next = &device;
            else
                busses[slot.bus].devices = &device;
            last[slot.bus] = &device;
        }
    }

    usb_dev_handle* FindHandle(usb_dev_handle* handle) const
    {
        for (const auto& owned : handles)
            if (owned.get() == handle)
                return owned.get();
        return nullptr;
    }

    void Log(int requestType, const std::uint8_t* data, std::size_t size, int result)
    {
        if (transfers.size() >= kLogLimit)
            transfers.erase(transfers.begin(), transfers.begin() + kLogLimit / 2);
        LoggedTransfer entry{requestType, {}, result};
        if (data && size > 0)
            entry.data.assign(data, data + size);
        transfers.push_back(std::move(entry));
    }

    int ControlMessage(usb_dev_handle* handle, int requestType, int request, int value, int index,
                       char* bytes, int size)
    {
        auto* data = reinterpret_cast<std::uint8_t*>(bytes);
        const bool toDevice = (requestType & USB_ENDPOINT_IN) == 0;
        const auto logged = [&](int result) {
            if (toDevice)
                Log(requestType, data, size > 0 ? static_cast<std::size_t>(size) : 0, result);
            else
                Log(requestType, data, result > 0 ? static_cast<std::size_t>(result) : 0, result);
            return result;
        };

        if (size < 0 || (size > 0 && !bytes))
            return logged(kInvalid);
        const usb_dev_handle* open = FindHandle(handle);
        if (!open)
            return logged(kBadHandle);
        if (model.Knob("device_absent") != 0)
            return logged(kNoDevice);
        // The ZR7V knows vendor request 0 on the default endpoint only.
        if (!open->isZr7v || (requestType != 0x40 && requestType != 0xC0) || request != 0 || value != 0
            || index != 0)
            return logged(kStall);

        if (toDevice) {
            bool changed = false;
            const int result = model.HostWrite(data, static_cast<std::size_t>(size), &changed);
            if (changed)
                SaveState();
            return logged(result);
        }
        if (scripted)
            return logged(NextScriptedRead(data, static_cast<std::size_t>(size)));
        return logged(model.HostRead(data, static_cast<std::size_t>(size)));
    }
};

Shim& TheShim()
{
    static Shim shim;
    return shim;
}

MemoryArea ToArea(int area) { return static_cast<MemoryArea>(area); }
bool IsArea(int area) { return area >= 1 && area <= 3; }

std::size_t CopyOut(const std::vector<std::uint8_t>& from, std::uint8_t* to, unsigned long capacity)
{
    const std::size_t count = std::min<std::size_t>(from.size(), capacity);
    if (to && count > 0)
        std::memcpy(to, from.data(), count);
    return count;
}

} // namespace
} // namespace zr7vsim

using zr7vsim::TheShim;
using Guard = std::lock_guard<std::mutex>;

// ---- libusb 0.1 ----

ZR7VSIM_EXPORT void usb_init(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    ++shim.initCount;
}

ZR7VSIM_EXPORT void usb_set_debug(int /*level*/) {}

ZR7VSIM_EXPORT char* usb_strerror(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.lastError.data();
}

ZR7VSIM_EXPORT int usb_find_busses(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (shim.model.Knob("find_busses_negative") != 0) {
        shim.lastError = "simulated bus scan failure";
        return -1;
    }
    const std::size_t before = shim.busCount;
    shim.BuildBusses();
    return static_cast<int>(shim.busCount > before ? shim.busCount - before : before - shim.busCount);
}

ZR7VSIM_EXPORT int usb_find_devices(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (shim.model.Knob("find_devices_negative") != 0) {
        shim.lastError = "simulated device scan failure";
        return -1;
    }
    const std::size_t before = shim.slots.size();
    shim.BuildDevices();
    return static_cast<int>(shim.slots.size() > before ? shim.slots.size() - before
                                                       : before - shim.slots.size());
}

ZR7VSIM_EXPORT struct usb_bus* usb_get_busses(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.busCount > 0 ? &shim.busses[0] : nullptr;
}

ZR7VSIM_EXPORT usb_dev_handle* usb_open(struct usb_device* device)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    std::size_t index = zr7vsim::kMaxDevices;
    for (std::size_t i = 0; i < zr7vsim::kMaxDevices; ++i)
        if (&shim.devices[i] == device)
            index = i;
    if (index >= shim.slots.size() || shim.model.Knob("open_fails") != 0) {
        shim.lastError = "simulated open failure";
        return nullptr;
    }
    const auto& slot = shim.slots[index];
    shim.handles.push_back(std::make_unique<usb_dev_handle>(
        usb_dev_handle{index, slot.vendor == zr7vsim::kVendor && slot.product == zr7vsim::kProduct}));
    shim.openedDevice = "bus" + std::to_string(slot.bus + 1) + "/dev" + std::to_string(slot.position + 1);
    ++shim.openCount;
    return shim.handles.back().get();
}

ZR7VSIM_EXPORT int usb_close(usb_dev_handle* handle)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    ++shim.closeCount;
    auto it = std::find_if(shim.handles.begin(), shim.handles.end(),
                           [handle](const auto& owned) { return owned.get() == handle; });
    if (it == shim.handles.end())
        return zr7vsim::kBadHandle;
    shim.handles.erase(it);  // released even when the close "fails"
    if (shim.model.Knob("close_fails") != 0) {
        shim.lastError = "simulated close failure";
        return -1;
    }
    return 0;
}

ZR7VSIM_EXPORT int usb_control_msg(usb_dev_handle* handle, int requestType, int request, int value,
                                   int index, char* bytes, int size, int /*timeout*/)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return shim.ControlMessage(handle, requestType, request, value, index, bytes, size);
}

// ---- test control ----

ZR7VSIM_EXPORT void zr7vsim_reset(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    shim.model.Reset();
    shim.transfers.clear();
    shim.openedDevice.clear();
    shim.openCount = 0;
    shim.closeCount = 0;
    shim.initCount = 0;
    shim.scripted = false;
    shim.scriptBytes.clear();
    shim.scriptReads.clear();
}

ZR7VSIM_EXPORT void zr7vsim_script_reads(const std::uint8_t* bytes, unsigned long count, const long* reads,
                                         unsigned long readCount)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.scripted = true;
    shim.scriptBytes.assign(bytes, bytes + (bytes ? count : 0));
    shim.scriptReads.assign(reads, reads + (reads ? readCount : 0));
    shim.scriptNext = 0;
    shim.scriptAt = 0;
}

ZR7VSIM_EXPORT int zr7vsim_set_knob(const char* name, long long value)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return name && shim.model.SetKnob(name, value) ? 0 : -1;
}

ZR7VSIM_EXPORT long long zr7vsim_get_knob(const char* name)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return name ? shim.model.Knob(name) : 0;
}

ZR7VSIM_EXPORT long zr7vsim_memory_size(int area)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (!zr7vsim::IsArea(area))
        return -1;
    return static_cast<long>(shim.model.Memory(zr7vsim::ToArea(area)).size());
}

ZR7VSIM_EXPORT long zr7vsim_get_memory(int area, std::uint8_t* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (!zr7vsim::IsArea(area))
        return -1;
    return static_cast<long>(zr7vsim::CopyOut(shim.model.Memory(zr7vsim::ToArea(area)), buffer, capacity));
}

ZR7VSIM_EXPORT int zr7vsim_set_memory(int area, const std::uint8_t* bytes, unsigned long count)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (!zr7vsim::IsArea(area) || (count > 0 && !bytes))
        return -1;
    shim.model.SetMemory(zr7vsim::ToArea(area),
                         count > 0 ? std::vector<std::uint8_t>(bytes, bytes + count) : std::vector<std::uint8_t>{});
    shim.SaveState();
    return 0;
}

ZR7VSIM_EXPORT void zr7vsim_set_description(const std::uint8_t* bytes, unsigned long count)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    shim.model.SetDescription(bytes && count > 0 ? std::vector<std::uint8_t>(bytes, bytes + count)
                                                 : std::vector<std::uint8_t>{});
}

ZR7VSIM_EXPORT void zr7vsim_set_version_table(const char* signature4, int minor, int major)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const char none[4] = {0, 0, 0, 0};
    shim.model.SetVersionTable(signature4 ? signature4 : none, minor, major);
    shim.SaveState();
}

ZR7VSIM_EXPORT unsigned long zr7vsim_transfer_count(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return static_cast<unsigned long>(shim.transfers.size());
}

ZR7VSIM_EXPORT long zr7vsim_get_transfer(unsigned long index, int* requestType, int* result,
                                         std::uint8_t* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    if (index >= shim.transfers.size())
        return -1;
    const auto& transfer = shim.transfers[index];
    if (requestType)
        *requestType = transfer.requestType;
    if (result)
        *result = transfer.result;
    zr7vsim::CopyOut(transfer.data, buffer, capacity);
    return static_cast<long>(transfer.data.size());
}

ZR7VSIM_EXPORT void zr7vsim_clear_transfers(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.transfers.clear();
    shim.model.ClearFramesReceived();
}

ZR7VSIM_EXPORT unsigned long zr7vsim_frame_count(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return static_cast<unsigned long>(shim.model.FramesReceived().size());
}

ZR7VSIM_EXPORT long zr7vsim_get_frame(unsigned long index, std::uint8_t* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    const auto& frames = shim.model.FramesReceived();
    if (index >= frames.size())
        return -1;
    zr7vsim::CopyOut(frames[index], buffer, capacity);
    return static_cast<long>(frames[index].size());
}

ZR7VSIM_EXPORT unsigned long zr7vsim_opened_device(char* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    if (buffer && capacity > 0) {
        const std::size_t count = std::min<std::size_t>(shim.openedDevice.size(), capacity - 1);
        std::memcpy(buffer, shim.openedDevice.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<unsigned long>(shim.openedDevice.size());
}

ZR7VSIM_EXPORT int zr7vsim_open_count(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.openCount;
}

ZR7VSIM_EXPORT int zr7vsim_close_count(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.closeCount;
}

ZR7VSIM_EXPORT int zr7vsim_init_count(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.initCount;
}
