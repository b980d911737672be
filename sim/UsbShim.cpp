// libusb 0.1 stand-in: the functions the configurator binds at run time,
// with libusb's own record layouts, in front of several simulated ZR7Vs
// ("units") on bus 001. Units are plugged and unplugged while the library is
// loaded; each takes the next device number, as a kernel hands them out. The
// zr7vsim_* functions at the end let tests steer and inspect the units (see
// SimControl.h). Every exported function takes the shim's one mutex, so that
// several engines in threads of one process can share the shim; no function
// waits while holding it (a unit's reply latency is a time stamp on the
// reply, not a sleep).
#include "DeviceModel.h"
#include "SimUnit.h"
#include "StateFile.h"
#include "UnitsFolder.h"

#include <usb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define ZR7VSIM_EXPORT extern "C" __attribute__((visibility("default")))

// libusb 0.1 leaves the open-device record opaque; this is ours. `unit` is
// empty for a device that is not a ZR7V.
struct usb_dev_handle {
    std::shared_ptr<zr7vsim::SimUnit> unit;
};

namespace zr7vsim {
namespace {

constexpr std::uint16_t kVendor = 0x1000;
constexpr std::uint16_t kProduct = 0x6666;
constexpr std::uint16_t kOtherProduct = 0x6667;
constexpr std::uint16_t kForeignVendor = 0x046D;  // a mouse from another maker
constexpr std::uint16_t kForeignProduct = 0xC077;

constexpr std::size_t kMaxBusses = 2;
constexpr std::size_t kMaxDevices = 128;
// Units on the bus at once; more plugs are refused.
constexpr std::size_t kMaxPluggedUnits = 100;
// Unplugged units kept for inspection; older ones are forgotten.
constexpr std::size_t kMaxUnpluggedUnits = 64;
// Device numbers of units cycle through 1..125, skipping numbers in use, as
// a kernel's do; 126 and 127 belong to the foreign devices of the knobs.
constexpr unsigned kLastUnitDeviceNumber = 125;
constexpr unsigned kOtherProductDeviceNumber = 126;
constexpr unsigned kForeignDeviceNumber = 127;
constexpr int kMaxUnitsAtStart = 64;

// errno-style results, as libusb 0.1 gives them.
constexpr int kBadHandle = -9;       // EBADF
constexpr int kNoDevice = -19;       // ENODEV: the device has left the bus
constexpr int kInvalid = -22;        // EINVAL
constexpr int kStall = -32;          // EPIPE: the device refused the request

// Knobs that shape the bus rather than one unit: one value for the shim,
// whichever unit they are set through.
bool IsBusKnob(const std::string& name)
{
    return name == "find_busses_negative" || name == "find_devices_negative" || name == "matching_devices"
           || name == "other_product_device";
}

// The identity of a listed record: a unit, or one of the knobs' devices.
enum class RecordKind { None, Unit, OtherProduct, Foreign, ExtraZr7v };

struct PlannedRecord {
    RecordKind kind;
    std::size_t bus;  // 0-based
    unsigned deviceNumber;
    std::shared_ptr<SimUnit> unit;  // the model behind a ZR7V record
    int extraIndex = 0;             // which of the extra records of matching_devices
};

struct RecordSlot {
    PlannedRecord record{RecordKind::None, 0, 0, nullptr};
    std::size_t position = 0;  // 0-based on its bus, for the name of the device opened last

    bool Same(const PlannedRecord& other) const
    {
        if (record.kind != other.kind || record.bus != other.bus)
            return false;
        if (record.kind == RecordKind::Unit)
            return record.unit == other.unit;
        return record.kind != RecordKind::ExtraZr7v || record.extraIndex == other.extraIndex;
    }
};

int UnitsAtStartFromEnvironment()
{
    const char* text = std::getenv("ZR7V_SIM_UNITS");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    if (*end != '\0' || count < 0 || count > kMaxUnitsAtStart) {
        std::fprintf(stderr, "zr7v-sim: ZR7V_SIM_UNITS=%s is not a number of units from 0 to %d; one unit\n",
                     text, kMaxUnitsAtStart);
        return 1;
    }
    return static_cast<int>(count);
}

struct Shim {
    std::mutex mutex;
    bool initialised = false;
    long long latencyMs = -1;  // from the environment, for every unit plugged; -1: none
    std::string unitsFolder;
    bool folderWarned = false;
    int unitsAtStart = 1;

    // Every unit still remembered, plugged or not, in the order they were plugged.
    std::vector<std::shared_ptr<SimUnit>> units;
    int nextUnitId = 0;
    unsigned nextDeviceNumber = 1;
    int currentUnitId = 0;
    // Stands in as the current unit while there is none, so that the
    // functions acting on the current unit always have one.
    std::shared_ptr<SimUnit> spare = std::make_shared<SimUnit>(-1, 0);
    std::map<std::string, long long> busKnobs;

    // Records handed to the host. They live as long as the library; a record
    // stays with its device while it is listed, and a rescan rewrites the
    // rest in place, so a pointer the host kept from an older scan never dangles.
    usb_bus busses[kMaxBusses] = {};
    struct usb_device devices[kMaxDevices] = {};
    RecordSlot slots[kMaxDevices];
    std::size_t nextSlot = 0;  // free records are taken round-robin, so they are reused late
    std::size_t busCount = 0;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;

    std::string openedDevice;
    int openCount = 0;
    int closeCount = 0;
    int initCount = 0;

    void EnsureInitialised()
    {
        if (initialised)
            return;
        initialised = true;
        latencyMs = LatencyFromEnvironment();
        const char* folder = std::getenv("ZR7V_SIM_UNITS_DIR");
        unitsFolder = folder ? folder : "";
        unitsAtStart = unitsFolder.empty() ? UnitsAtStartFromEnvironment() : 0;
        PlugStartUnits(true);
    }

    // The units a freshly loaded library has: the folder's, or
    // ZR7V_SIM_UNITS fresh ones of which the first keeps its memories in
    // the state file. `withLatency`: they answer after ZR7V_SIM_LATENCY_MS.
    void PlugStartUnits(bool withLatency)
    {
        if (!unitsFolder.empty()) {
            ScanUnitsFolder();
            return;
        }
        for (int i = 0; i < unitsAtStart; ++i)
            Plug(withLatency);
        if (auto first = FindUnit(0))
            first->UseStateFile(StateFilePath(), true);
    }

    std::shared_ptr<SimUnit> FindUnit(int id) const
    {
        for (const auto& unit : units)
            if (unit->Id() == id)
                return unit;
        return nullptr;
    }

    // id -1: the current unit.
    std::shared_ptr<SimUnit> UnitOrCurrent(int id) const
    {
        if (id != -1)
            return FindUnit(id);
        auto current = FindUnit(currentUnitId);
        return current ? current : spare;
    }

    std::size_t PluggedCount() const
    {
        return static_cast<std::size_t>(
            std::count_if(units.begin(), units.end(), [](const auto& unit) { return unit->Plugged(); }));
    }

    bool DeviceNumberInUse(unsigned number) const
    {
        return std::any_of(units.begin(), units.end(), [number](const auto& unit) {
            return unit->Plugged() && unit->DeviceNumber() == number;
        });
    }

    unsigned TakeDeviceNumber()
    {
        for (;;) {
            const unsigned number = nextDeviceNumber;
            nextDeviceNumber = number >= kLastUnitDeviceNumber ? 1 : number + 1;
            if (!DeviceNumberInUse(number))
                return number;
        }
    }

    std::shared_ptr<SimUnit> Plug(bool withLatency)
    {
        if (PluggedCount() >= kMaxPluggedUnits)
            return nullptr;
        auto unit = std::make_shared<SimUnit>(nextUnitId++, TakeDeviceNumber());
        if (withLatency && latencyMs >= 0)
            unit->Model().SetKnob("reply_latency_ms", latencyMs);
        units.push_back(unit);
        return unit;
    }

    void Unplug(const std::shared_ptr<SimUnit>& unit)
    {
        unit->Unplug();
        std::size_t unplugged = units.size() - PluggedCount();
        for (auto it = units.begin(); it != units.end() && unplugged > kMaxUnpluggedUnits;) {
            if (!(*it)->Plugged() && (*it)->Id() != currentUnitId) {
                it = units.erase(it);  // handles still on it keep it alive
                --unplugged;
            } else {
                ++it;
            }
        }
    }

    // The folder's files are the units: a new file plugs one, a file gone
    // unplugs its unit.
    void ScanUnitsFolder()
    {
        std::string error;
        const auto names = UnitNamesInFolder(unitsFolder, &error);
        if (!error.empty() && !folderWarned) {
            folderWarned = true;
            std::fprintf(stderr, "zr7v-sim: %s\n", error.c_str());
        }
        for (const auto& unit : std::vector<std::shared_ptr<SimUnit>>(units))
            if (unit->Plugged() && !unit->FolderName().empty()
                && !std::binary_search(names.begin(), names.end(), unit->FolderName())) {
                Unplug(unit);
                std::fprintf(stderr, "zr7v-sim: unit %s unplugged from %s\n", unit->FolderName().c_str(),
                             unit->BusDeviceName().c_str());
            }
        for (const auto& name : names) {
            const bool known = std::any_of(units.begin(), units.end(), [&name](const auto& unit) {
                return unit->Plugged() && unit->FolderName() == name;
            });
            if (known)
                continue;
            auto unit = Plug(true);
            if (!unit)
                break;
            unit->SetFolderName(name);
            PlugFromFile(*unit, UnitFilePath(unitsFolder, name));
            std::fprintf(stderr, "zr7v-sim: unit %s plugged in as %s\n", name.c_str(), unit->BusDeviceName().c_str());
        }
    }

    // An empty file is a fresh unit: it gets the factory state at once, so
    // the file shows what the unit holds.
    static void PlugFromFile(SimUnit& unit, const std::string& path)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const bool empty = file && std::fgetc(file) == EOF;
        if (file)
            std::fclose(file);
        unit.UseStateFile(path, !empty);
        if (empty)
            unit.SaveState();
    }

    void ResetAll()
    {
        for (const auto& unit : units)
            if (unit->Id() != 0 || !unitsFolder.empty())
                unit->Unplug();
        auto first = unitsFolder.empty() ? FindUnit(0) : nullptr;
        units.clear();
        nextUnitId = 0;
        nextDeviceNumber = 1;
        currentUnitId = 0;
        spare->Reset();
        busKnobs.clear();
        openedDevice.clear();
        openCount = 0;
        closeCount = 0;
        initCount = 0;
        if (first) {
            // Handles opened before stay on this unit.
            first->Reset();
            first->Replug();
            first->SetDeviceNumber(TakeDeviceNumber());
            units.push_back(first);
            nextUnitId = 1;
            for (int i = 1; i < std::max(unitsAtStart, 1); ++i)
                Plug(false);
        } else if (unitsFolder.empty()) {
            for (int i = 0; i < std::max(unitsAtStart, 1); ++i)
                Plug(false);
        } else {
            ScanUnitsFolder();
        }
    }

    long long BusKnob(const char* name) const
    {
        const auto it = busKnobs.find(name);
        return it == busKnobs.end() ? 0 : it->second;
    }

    std::vector<std::shared_ptr<SimUnit>> PluggedByDeviceNumber() const
    {
        std::vector<std::shared_ptr<SimUnit>> plugged;
        for (const auto& unit : units)
            if (unit->Plugged())
                plugged.push_back(unit);
        std::sort(plugged.begin(), plugged.end(),
                  [](const auto& a, const auto& b) { return a->DeviceNumber() < b->DeviceNumber(); });
        return plugged;
    }

    // Bus 001: the knobs' foreign devices first, then the units in device
    // number order. Bus 002 (matching_devices >= 1): more records of the first unit.
    std::vector<PlannedRecord> PlannedRecords() const
    {
        std::vector<PlannedRecord> planned;
        const long long matching = BusKnob("matching_devices");
        if (BusKnob("other_product_device") != 0)
            planned.push_back({RecordKind::OtherProduct, 0, kOtherProductDeviceNumber, nullptr});
        if (matching > 0)
            planned.push_back({RecordKind::Foreign, 0, kForeignDeviceNumber, nullptr});
        const auto plugged = PluggedByDeviceNumber();
        for (const auto& unit : plugged)
            if (unit->Model().Knob("device_absent") == 0)
                planned.push_back({RecordKind::Unit, 0, unit->DeviceNumber(), unit});
        if (!plugged.empty() && plugged.front()->Model().Knob("device_absent") == 0)
            for (long long i = 1; i < matching && planned.size() < kMaxDevices; ++i)
                planned.push_back({RecordKind::ExtraZr7v, 1, static_cast<unsigned>(i), plugged.front(),
                                   static_cast<int>(i)});
        if (planned.size() > kMaxDevices)
            planned.resize(kMaxDevices);
        return planned;
    }

    std::size_t PlannedBusCount() const { return BusKnob("matching_devices") > 0 ? 2 : 1; }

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

    static void FillRecord(struct usb_device& device, const PlannedRecord& record, usb_bus* bus)
    {
        std::memset(&device, 0, sizeof device);
        std::snprintf(device.filename, sizeof device.filename, "%03u", record.deviceNumber % 1000u);
        device.bus = bus;
        device.devnum = static_cast<std::uint8_t>(record.deviceNumber);
        device.descriptor.bLength = USB_DT_DEVICE_SIZE;
        device.descriptor.bDescriptorType = USB_DT_DEVICE;
        device.descriptor.bcdUSB = 0x0110;
        device.descriptor.bMaxPacketSize0 = 64;
        const bool foreign = record.kind == RecordKind::Foreign;
        device.descriptor.idVendor = foreign ? kForeignVendor : kVendor;
        device.descriptor.idProduct = foreign                                  ? kForeignProduct
                                      : record.kind == RecordKind::OtherProduct ? kOtherProduct
                                                                                : kProduct;
        device.descriptor.bNumConfigurations = 1;
    }

    std::size_t TakeFreeSlot()
    {
        for (std::size_t tried = 0; tried < kMaxDevices; ++tried) {
            const std::size_t i = (nextSlot + tried) % kMaxDevices;
            if (slots[i].record.kind == RecordKind::None) {
                nextSlot = (i + 1) % kMaxDevices;
                return i;
            }
        }
        return kMaxDevices;
    }

    // Rewrites the device records; returns how many devices came and went.
    int BuildDevices()
    {
        const auto planned = PlannedRecords();
        int changes = 0;
        for (std::size_t i = 0; i < kMaxDevices; ++i) {
            RecordSlot& slot = slots[i];
            if (slot.record.kind == RecordKind::None)
                continue;
            const bool stays = std::any_of(planned.begin(), planned.end(),
                                           [&slot](const auto& record) { return slot.Same(record); });
            if (!stays || slot.record.bus >= busCount) {
                slot = RecordSlot{};
                std::memset(&devices[i], 0, sizeof devices[i]);
                ++changes;
            }
        }
        for (std::size_t b = 0; b < kMaxBusses; ++b)
            busses[b].devices = nullptr;
        struct usb_device* last[kMaxBusses] = {};
        std::size_t positions[kMaxBusses] = {};
        for (const auto& record : planned) {
            if (record.bus >= busCount)
                continue;
            std::size_t index = kMaxDevices;
            for (std::size_t i = 0; i < kMaxDevices && index == kMaxDevices; ++i)
                if (slots[i].record.kind != RecordKind::None && slots[i].Same(record))
                    index = i;
            if (index == kMaxDevices) {
                index = TakeFreeSlot();
                if (index == kMaxDevices)
                    break;
                ++changes;
            }
            slots[index].record = record;
            slots[index].position = positions[record.bus]++;
            struct usb_device& device = devices[index];
            FillRecord(device, record, &busses[record.bus]);
            device.prev = last[record.bus];
            if (last[record.bus])
                last[record.bus]->next = &device;
            else
                busses[record.bus].devices = &device;
            last[record.bus] = &device;
        }
        return changes;
    }

    usb_dev_handle* FindHandle(usb_dev_handle* handle) const
    {
        for (const auto& owned : handles)
            if (owned.get() == handle)
                return owned.get();
        return nullptr;
    }

    // The unit whose knobs and log stand for a handle: its own, or for a
    // device that is not a ZR7V (or no handle at all) the current unit.
    SimUnit& UnitFor(const usb_dev_handle* handle) const
    {
        return handle && handle->unit ? *handle->unit : *UnitOrCurrent(-1);
    }

    int ControlMessage(usb_dev_handle* handle, int requestType, int request, int value, int index,
                       char* bytes, int size)
    {
        auto* data = reinterpret_cast<std::uint8_t*>(bytes);
        const bool toDevice = (requestType & USB_ENDPOINT_IN) == 0;
        const usb_dev_handle* open = FindHandle(handle);
        SimUnit& unit = UnitFor(open);
        const auto refused = [&](int result) {
            unit.Log(requestType, toDevice ? data : nullptr, toDevice && size > 0 ? static_cast<std::size_t>(size) : 0,
                     result);
            return result;
        };

        if (size < 0 || (size > 0 && !bytes))
            return refused(kInvalid);
        if (!open)
            return refused(kBadHandle);
        if (!unit.Plugged() || unit.Model().Knob("device_absent") != 0)
            return refused(kNoDevice);
        // The ZR7V knows vendor request 0 on the default endpoint only.
        if (!open->unit || (requestType != 0x40 && requestType != 0xC0) || request != 0 || value != 0
            || index != 0)
            return refused(kStall);
        return unit.Transfer(toDevice, requestType, data, static_cast<std::size_t>(size));
    }

    usb_dev_handle* Open(struct usb_device* device)
    {
        std::size_t index = kMaxDevices;
        for (std::size_t i = 0; i < kMaxDevices; ++i)
            if (&devices[i] == device)
                index = i;
        if (index >= kMaxDevices || slots[index].record.kind == RecordKind::None)
            return Refuse("simulated open failure: no such device");
        const RecordSlot& slot = slots[index];
        const auto& unit = slot.record.unit;
        if (unit && !unit->Plugged())
            return Refuse("simulated open failure: the device has left the bus");
        if ((unit ? *unit : *UnitOrCurrent(-1)).Model().Knob("open_fails") != 0)
            return Refuse("simulated open failure");
        handles.push_back(std::make_unique<usb_dev_handle>(usb_dev_handle{unit}));
        if (unit)
            unit->HandleOpened();
        openedDevice = "bus" + std::to_string(slot.record.bus + 1) + "/dev" + std::to_string(slot.position + 1);
        ++openCount;
        return handles.back().get();
    }

    int Close(usb_dev_handle* handle)
    {
        ++closeCount;
        auto it = std::find_if(handles.begin(), handles.end(),
                               [handle](const auto& owned) { return owned.get() == handle; });
        if (it == handles.end())
            return kBadHandle;
        const bool fails = UnitFor(it->get()).Model().Knob("close_fails") != 0;
        if ((*it)->unit)
            (*it)->unit->HandleClosed();
        handles.erase(it);  // released even when the close "fails"
        if (fails) {
            SetError("simulated close failure");
            return -1;
        }
        return 0;
    }

    static usb_dev_handle* Refuse(const char* why)
    {
        SetError(why);
        return nullptr;
    }

    // usb_strerror's text belongs to the thread that saw the failure. A plain
    // array: a thread_local with a destructor would pin the library in
    // memory, and tests unload it to start afresh.
    static char* LastError()
    {
        thread_local char text[96] = "no error";
        return text;
    }
    static void SetError(const char* text) { std::snprintf(LastError(), 96, "%s", text); }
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

unsigned long CopyText(const std::string& text, char* buffer, unsigned long capacity)
{
    if (buffer && capacity > 0) {
        const std::size_t count = std::min<std::size_t>(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<unsigned long>(text.size());
}

// Runs `action` on unit `id` (-1: the current unit) under the shim's lock;
// `missing` when there is no such unit.
template <typename Result, typename Action>
Result WithUnit(int id, Result missing, Action action)
{
    auto& shim = TheShim();
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.EnsureInitialised();
    const auto unit = shim.UnitOrCurrent(id);
    return unit ? action(shim, *unit) : missing;
}

} // namespace
} // namespace zr7vsim

using zr7vsim::Shim;
using zr7vsim::SimUnit;
using zr7vsim::TheShim;
using zr7vsim::WithUnit;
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
    return Shim::LastError();
}

ZR7VSIM_EXPORT int usb_find_busses(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (shim.BusKnob("find_busses_negative") != 0) {
        Shim::SetError("simulated bus scan failure");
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
    if (shim.BusKnob("find_devices_negative") != 0) {
        Shim::SetError("simulated device scan failure");
        return -1;
    }
    if (!shim.unitsFolder.empty())
        shim.ScanUnitsFolder();
    return shim.BuildDevices();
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
    return shim.Open(device);
}

ZR7VSIM_EXPORT int usb_close(usb_dev_handle* handle)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return shim.Close(handle);
}

ZR7VSIM_EXPORT int usb_control_msg(usb_dev_handle* handle, int requestType, int request, int value,
                                   int index, char* bytes, int size, int /*timeout*/)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return shim.ControlMessage(handle, requestType, request, value, index, bytes, size);
}

// ---- test control: the simulator as a whole ----

ZR7VSIM_EXPORT void zr7vsim_reset(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    shim.ResetAll();
}

ZR7VSIM_EXPORT int zr7vsim_plug_unit(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const auto unit = shim.Plug(true);
    return unit ? unit->Id() : -1;
}

ZR7VSIM_EXPORT int zr7vsim_unplug_unit(int id)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const auto unit = shim.FindUnit(id);
    if (!unit || !unit->Plugged())
        return -1;
    shim.Unplug(unit);
    return 0;
}

ZR7VSIM_EXPORT int zr7vsim_select_unit(int id)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    if (!shim.FindUnit(id))
        return -1;
    shim.currentUnitId = id;
    return 0;
}

ZR7VSIM_EXPORT int zr7vsim_current_unit(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return shim.currentUnitId;
}

ZR7VSIM_EXPORT unsigned long zr7vsim_list_units(int* ids, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const auto plugged = shim.PluggedByDeviceNumber();
    for (std::size_t i = 0; ids && i < plugged.size() && i < capacity; ++i)
        ids[i] = plugged[i]->Id();
    return static_cast<unsigned long>(plugged.size());
}

ZR7VSIM_EXPORT unsigned long zr7vsim_opened_device(char* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    return zr7vsim::CopyText(shim.openedDevice, buffer, capacity);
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

// ---- test control: one unit (id -1: the current unit) ----

ZR7VSIM_EXPORT unsigned long zr7vsim_unit_name(int id, char* buffer, unsigned long capacity)
{
    return WithUnit(id, 0UL, [&](Shim&, SimUnit& unit) {
        return zr7vsim::CopyText(unit.Id() < 0 ? std::string() : unit.BusDeviceName(), buffer, capacity);
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_is_plugged(int id)
{
    return WithUnit(id, 0, [](Shim&, SimUnit& unit) { return unit.Plugged() ? 1 : 0; });
}

ZR7VSIM_EXPORT int zr7vsim_unit_open_handles(int id)
{
    return WithUnit(id, 0, [](Shim&, SimUnit& unit) { return unit.OpenHandles(); });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_knob(int id, const char* name, long long value)
{
    if (!name)
        return -1;
    return WithUnit(id, -1, [&](Shim& shim, SimUnit& unit) {
        if (zr7vsim::IsBusKnob(name)) {
            shim.busKnobs[name] = value;
            return 0;
        }
        return unit.Model().SetKnob(name, value) ? 0 : -1;
    });
}

ZR7VSIM_EXPORT long long zr7vsim_unit_get_knob(int id, const char* name)
{
    if (!name)
        return 0;
    return WithUnit(id, 0LL, [&](Shim& shim, SimUnit& unit) {
        return zr7vsim::IsBusKnob(name) ? shim.BusKnob(name) : unit.Model().Knob(name);
    });
}

ZR7VSIM_EXPORT long zr7vsim_unit_memory_size(int id, int area)
{
    if (!zr7vsim::IsArea(area))
        return -1;
    return WithUnit(id, -1L, [&](Shim&, SimUnit& unit) {
        return static_cast<long>(unit.Model().Memory(zr7vsim::ToArea(area)).size());
    });
}

ZR7VSIM_EXPORT long zr7vsim_unit_get_memory(int id, int area, std::uint8_t* buffer, unsigned long capacity)
{
    if (!zr7vsim::IsArea(area))
        return -1;
    return WithUnit(id, -1L, [&](Shim&, SimUnit& unit) {
        return static_cast<long>(zr7vsim::CopyOut(unit.Model().Memory(zr7vsim::ToArea(area)), buffer, capacity));
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_memory(int id, int area, const std::uint8_t* bytes, unsigned long count)
{
    if (!zr7vsim::IsArea(area) || (count > 0 && !bytes))
        return -1;
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        unit.Model().SetMemory(zr7vsim::ToArea(area), count > 0 ? std::vector<std::uint8_t>(bytes, bytes + count)
                                                                : std::vector<std::uint8_t>{});
        unit.SaveState();
        return 0;
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_description(int id, const std::uint8_t* bytes, unsigned long count)
{
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        unit.Model().SetDescription(bytes && count > 0 ? std::vector<std::uint8_t>(bytes, bytes + count)
                                                       : std::vector<std::uint8_t>{});
        return 0;
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_version_table(int id, const char* signature4, int minor, int major)
{
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        const char none[4] = {0, 0, 0, 0};
        unit.Model().SetVersionTable(signature4 ? signature4 : none, minor, major);
        unit.SaveState();
        return 0;
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_script_reads(int id, const std::uint8_t* bytes, unsigned long count,
                                             const long* reads, unsigned long readCount)
{
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        unit.Script().Start(std::vector<std::uint8_t>(bytes, bytes + (bytes ? count : 0)),
                            std::vector<long>(reads, reads + (reads ? readCount : 0)));
        return 0;
    });
}

ZR7VSIM_EXPORT unsigned long zr7vsim_unit_transfer_count(int id)
{
    return WithUnit(id, 0UL, [](Shim&, SimUnit& unit) { return static_cast<unsigned long>(unit.Transfers().size()); });
}

ZR7VSIM_EXPORT long zr7vsim_unit_get_transfer(int id, unsigned long index, int* requestType, int* result,
                                              std::uint8_t* buffer, unsigned long capacity)
{
    return WithUnit(id, -1L, [&](Shim&, SimUnit& unit) {
        if (index >= unit.Transfers().size())
            return -1L;
        const auto& transfer = unit.Transfers()[index];
        if (requestType)
            *requestType = transfer.requestType;
        if (result)
            *result = transfer.result;
        zr7vsim::CopyOut(transfer.data, buffer, capacity);
        return static_cast<long>(transfer.data.size());
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_clear_transfers(int id)
{
    return WithUnit(id, -1, [](Shim&, SimUnit& unit) {
        unit.ClearLogs();
        return 0;
    });
}

ZR7VSIM_EXPORT unsigned long zr7vsim_unit_frame_count(int id)
{
    return WithUnit(id, 0UL, [](Shim&, SimUnit& unit) {
        return static_cast<unsigned long>(unit.Model().FramesReceived().size());
    });
}

ZR7VSIM_EXPORT long zr7vsim_unit_get_frame(int id, unsigned long index, std::uint8_t* buffer, unsigned long capacity)
{
    return WithUnit(id, -1L, [&](Shim&, SimUnit& unit) {
        const auto& frames = unit.Model().FramesReceived();
        if (index >= frames.size())
            return -1L;
        zr7vsim::CopyOut(frames[index], buffer, capacity);
        return static_cast<long>(frames[index].size());
    });
}

// ---- test control: the current unit, as before there were several ----

ZR7VSIM_EXPORT void zr7vsim_script_reads(const std::uint8_t* bytes, unsigned long count, const long* reads,
                                         unsigned long readCount)
{
    zr7vsim_unit_script_reads(-1, bytes, count, reads, readCount);
}

ZR7VSIM_EXPORT int zr7vsim_set_knob(const char* name, long long value)
{
    return zr7vsim_unit_set_knob(-1, name, value);
}

ZR7VSIM_EXPORT long long zr7vsim_get_knob(const char* name)
{
    return zr7vsim_unit_get_knob(-1, name);
}

ZR7VSIM_EXPORT long zr7vsim_memory_size(int area)
{
    return zr7vsim_unit_memory_size(-1, area);
}

ZR7VSIM_EXPORT long zr7vsim_get_memory(int area, std::uint8_t* buffer, unsigned long capacity)
{
    return zr7vsim_unit_get_memory(-1, area, buffer, capacity);
}

ZR7VSIM_EXPORT int zr7vsim_set_memory(int area, const std::uint8_t* bytes, unsigned long count)
{
    return zr7vsim_unit_set_memory(-1, area, bytes, count);
}

ZR7VSIM_EXPORT void zr7vsim_set_description(const std::uint8_t* bytes, unsigned long count)
{
    zr7vsim_unit_set_description(-1, bytes, count);
}

ZR7VSIM_EXPORT void zr7vsim_set_version_table(const char* signature4, int minor, int major)
{
    zr7vsim_unit_set_version_table(-1, signature4, minor, major);
}

ZR7VSIM_EXPORT unsigned long zr7vsim_transfer_count(void)
{
    return zr7vsim_unit_transfer_count(-1);
}

ZR7VSIM_EXPORT long zr7vsim_get_transfer(unsigned long index, int* requestType, int* result, std::uint8_t* buffer,
                                         unsigned long capacity)
{
    return zr7vsim_unit_get_transfer(-1, index, requestType, result, buffer, capacity);
}

ZR7VSIM_EXPORT void zr7vsim_clear_transfers(void)
{
    zr7vsim_unit_clear_transfers(-1);
}

ZR7VSIM_EXPORT unsigned long zr7vsim_frame_count(void)
{
    return zr7vsim_unit_frame_count(-1);
}

ZR7VSIM_EXPORT long zr7vsim_get_frame(unsigned long index, std::uint8_t* buffer, unsigned long capacity)
{
    return zr7vsim_unit_get_frame(-1, index, buffer, capacity);
}
