// libusb 0.1 stand-in: the functions the configurator binds at run time,
// with libusb's own record layouts, in front of several simulated ZR7Vs
// ("units") on bus 001. Units are plugged and unplugged while the library is
// loaded; each takes the next device number, as a kernel hands them out. The
// zr7vsim_* functions at the end let tests steer and inspect the units (see
// SimControl.h). Every exported function that touches the shim's state takes
// its one mutex, so that several engines in threads of one process can share
// the shim; none waits while holding it (a unit's reply latency is a time
// stamp on the reply, not a sleep, so a read before it is due finds nothing).
#include "BusRecords.h"
#include "SimUnit.h"
#include "UnitRegistry.h"

#include <usb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// extern "C" keeps the names unmangled so that the configurator can bind them by name, and default
// visibility keeps them exported.
#define ZR7VSIM_EXPORT extern "C" __attribute__((visibility("default")))

// libusb 0.1 leaves the open-device record opaque; this is ours. `unit` is
// empty for a device that is not a ZR7V.
struct usb_dev_handle {
    // The shared_ptr keeps the unit alive after the registry forgets it, so a transfer on a stale
    // handle finds an unplugged unit and fails with kNoDevice.
    std::shared_ptr<zr7vsim::SimUnit> unit;
};

namespace zr7vsim {
namespace {

// The knobs' other devices sit in front of the units under numbers of their own.
constexpr unsigned kOtherProductDeviceNumber = 126;
constexpr unsigned kForeignDeviceNumber = 127;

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

// All the shim's state sits in one object behind one mutex. It is created on first use and filled
// lazily by EnsureInitialised.
struct Shim {
    std::mutex mutex;
    // Start runs on the first exported call that initialises, so the environment is read then, not
    // at load time.
    bool initialised = false;
    UnitRegistry units;
    BusRecords records;
    // A bus knob that was never set reads as 0.
    std::map<std::string, long long> busKnobs;
    // The shim owns every handle it gives out. The host's pointers are only compared against these
    // by address, so an unknown or closed pointer is never dereferenced.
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
        units.Start();
    }

    void ResetAll()
    {
        // Open handles stay in `handles`. Without a units folder, handles on unit 0 keep working;
        // handles on any other unit now point at an unplugged unit and fail with kNoDevice.
        units.Reset();
        busKnobs.clear();
        openedDevice.clear();
        openCount = 0;
        closeCount = 0;
        initCount = 0;
    }

    long long BusKnob(const char* name) const
    {
        const auto it = busKnobs.find(name);
        return it == busKnobs.end() ? 0 : it->second;
    }

    // Bus 001: the knobs' other devices first, then the units in device
    // number order. Bus 002 (matching_devices >= 1): more records of the first unit.
    std::vector<PlannedRecord> PlannedRecords() const
    {
        // Example: other_product_device 1, matching_devices 3 and plugged units numbered 1 and 2
        // give, on bus index 0, records for 126, 127, 1 and 2. On bus index 1 they give two extra
        // records, numbered 1 and 2, for the lowest-numbered unit. The extras stop at
        // BusRecords::kMaxDevices records in all.
        std::vector<PlannedRecord> planned;
        const long long matching = BusKnob("matching_devices");
        if (BusKnob("other_product_device") != 0)
            planned.push_back({RecordKind::OtherProduct, 0, kOtherProductDeviceNumber, nullptr});
        if (matching > 0)
            planned.push_back({RecordKind::Foreign, 0, kForeignDeviceNumber, nullptr});
        const auto plugged = units.PluggedByDeviceNumber();
        for (const auto& unit : plugged)
            if (unit->Model().Knob("device_absent") == 0)
                planned.push_back({RecordKind::Unit, 0, unit->DeviceNumber(), unit});
        if (!plugged.empty() && plugged.front()->Model().Knob("device_absent") == 0)
            for (long long i = 1; i < matching && planned.size() < BusRecords::kMaxDevices; ++i)
                planned.push_back({RecordKind::ExtraZr7v, 1, static_cast<unsigned>(i), plugged.front(),
                                   static_cast<int>(i)});
        return planned;
    }

    // Must agree with PlannedRecords, which puts the extra records on bus index 1 only when
    // matching_devices is above 0.
    std::size_t PlannedBusCount() const { return BusKnob("matching_devices") > 0 ? 2 : 1; }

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
        // Handles on devices that are not ZR7Vs, and unknown handles, borrow the current unit,
        // which may be the spare.
        return handle && handle->unit ? *handle->unit : units.Current();
    }

    // Checks in a fixed order: bad arguments (kInvalid), unknown handle (kBadHandle), unplugged or
    // absent unit (kNoDevice), then an unsupported request (kStall). Each refusal is logged on
    // UnitFor's unit, with data only for host-to-device transfers. A transfer that passes every
    // check goes to the unit, which logs it.
    int ControlMessage(usb_dev_handle* handle, int requestType, int request, int value, int index,
                       char* bytes, int size)
    {
        auto* data = reinterpret_cast<std::uint8_t*>(bytes);
        // Bit 7 of bmRequestType (USB_ENDPOINT_IN) clear means host-to-device. 0x40 is a vendor
        // request to the device in that direction and 0xC0 the same request device-to-host.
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
        // Lookup takes the record pointer the host got from usb_get_busses, so an open needs a
        // device scan first.
        const RecordSlot* slot = records.Lookup(device);
        if (!slot)
            return Refuse("simulated open failure: no such device");
        const auto& unit = slot->record.unit;
        if (unit && !unit->Plugged())
            return Refuse("simulated open failure: the device has left the bus");
        // Devices that are not ZR7Vs take the open_fails knob from the current unit.
        if ((unit ? *unit : units.Current()).Model().Knob("open_fails") != 0)
            return Refuse("simulated open failure");
        handles.push_back(std::make_unique<usb_dev_handle>(usb_dev_handle{unit}));
        if (unit)
            unit->HandleOpened();
        // Positions are 1-based within the bus, not device numbers. Example: the first record on
        // bus index 0 gives "bus1/dev1".
        openedDevice = "bus" + std::to_string(slot->record.bus + 1) + "/dev" + std::to_string(slot->position + 1);
        ++openCount;
        return handles.back().get();
    }

    int Close(usb_dev_handle* handle)
    {
        // Counts every call, even one with an unknown handle.
        ++closeCount;
        auto it = std::find_if(handles.begin(), handles.end(),
                               [handle](const auto& owned) { return owned.get() == handle; });
        if (it == handles.end())
            return kBadHandle;
        // Reads the knob before erase destroys the handle record. Saving on close writes out any
        // change that MemoryChanged held back.
        const bool fails = UnitFor(it->get()).Model().Knob("close_fails") != 0;
        if ((*it)->unit) {
            (*it)->unit->HandleClosed();
            (*it)->unit->SavePendingChanges();
        }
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
        // SetError truncates to this size through snprintf, and the text stays NUL-terminated.
        thread_local char text[96] = "no error";
        return text;
    }
    static void SetError(const char* text) { std::snprintf(LastError(), 96, "%s", text); }
};

Shim& TheShim()
{
    // A function-local static is built on first call, and C++ makes that first construction
    // thread-safe.
    static Shim shim;
    return shim;
}

// Callers check IsArea first; the cast alone does no range check.
MemoryArea ToArea(int area) { return static_cast<MemoryArea>(area); }
bool IsArea(int area) { return area >= 1 && area <= 3; }

// Returns the number of bytes that fit, min(size, capacity), even when `to` is null. Example: a
// 10-byte memory with capacity 4 copies 4 and returns 4.
std::size_t CopyOut(const std::vector<std::uint8_t>& from, std::uint8_t* to, unsigned long capacity)
{
    const std::size_t count = std::min<std::size_t>(from.size(), capacity);
    if (to && count > 0)
        std::memcpy(to, from.data(), count);
    return count;
}

// Returns the full length, like snprintf. Example: "001:007" with capacity 4 copies "001", a NUL,
// and returns 7, so the caller can see the truncation.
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
    // std::mutex is not recursive, so `action` must not call any exported function of this shim.
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.EnsureInitialised();
    const auto unit = shim.units.FindOrCurrent(id);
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
    // Counts calls; initialisation itself happens only once.
    ++shim.initCount;
}

ZR7VSIM_EXPORT void usb_set_debug(int /*level*/) {}

ZR7VSIM_EXPORT char* usb_strerror(void)
{
    // Takes no lock, since the text is per thread.
    return Shim::LastError();
}

ZR7VSIM_EXPORT int usb_find_busses(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    // Fails without rebuilding, so the records of the last successful scan stay in place.
    if (shim.BusKnob("find_busses_negative") != 0) {
        Shim::SetError("simulated bus scan failure");
        return -1;
    }
    return shim.records.BuildBusses(shim.PlannedBusCount());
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
    // Rescanning on every device scan is what makes files added to or removed from the folder show
    // up at the host's next usb_find_devices.
    if (shim.units.HasFolder())
        shim.units.ScanFolder();
    return shim.records.BuildDevices(shim.PlannedRecords());
}

ZR7VSIM_EXPORT struct usb_bus* usb_get_busses(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    // Does not initialise; it returns what the last BuildBusses and BuildDevices made.
    return shim.records.First();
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
    // No initialisation is needed here, because handles exist only after an open has initialised
    // the shim.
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
    // Test plugs take the environment latency. Returns -1 when kMaxPluggedUnits are already
    // plugged.
    const auto unit = shim.units.Plug(true);
    return unit ? unit->Id() : -1;
}

ZR7VSIM_EXPORT int zr7vsim_unplug_unit(int id)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const auto unit = shim.units.Find(id);
    // Find also returns remembered unplugged units, so unplugging twice gives -1.
    if (!unit || !unit->Plugged())
        return -1;
    shim.units.Unplug(unit);
    return 0;
}

ZR7VSIM_EXPORT int zr7vsim_select_unit(int id)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return shim.units.Select(id) ? 0 : -1;
}

ZR7VSIM_EXPORT int zr7vsim_current_unit(void)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    return shim.units.CurrentId();
}

ZR7VSIM_EXPORT unsigned long zr7vsim_list_units(int* ids, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    shim.EnsureInitialised();
    const auto plugged = shim.units.PluggedByDeviceNumber();
    // Ids come in device-number order. The return value is the full count whatever `capacity` is,
    // so a null `ids` asks for the size only.
    for (std::size_t i = 0; ids && i < plugged.size() && i < capacity; ++i)
        ids[i] = plugged[i]->Id();
    return static_cast<unsigned long>(plugged.size());
}

ZR7VSIM_EXPORT unsigned long zr7vsim_opened_device(char* buffer, unsigned long capacity)
{
    auto& shim = TheShim();
    Guard lock(shim.mutex);
    // The text names the last successful open, in the form Open writes.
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
        // The spare has id -1 and gets an empty name.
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
    // Checked before the lock, so a null name never reaches IsBusKnob's string comparison.
    if (!name)
        return -1;
    return WithUnit(id, -1, [&](Shim& shim, SimUnit& unit) {
        // A bus knob goes into one shim-wide map whichever unit it is set through, the spare
        // included.
        if (zr7vsim::IsBusKnob(name)) {
            shim.busKnobs[name] = value;
            return 0;
        }
        // Returns -1 when the unit's model rejects the knob name or value.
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
        // Returns the bytes copied, not the memory's full size; zr7vsim_unit_memory_size gives the
        // full size.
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
        // Saves at once, without the throttle MemoryChanged applies to the host's writes.
        unit.SaveState();
        return 0;
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_description(int id, const std::uint8_t* bytes, unsigned long count)
{
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        // This setter calls no SaveState, unlike the memory and version-table setters.
        unit.Model().SetDescription(bytes && count > 0 ? std::vector<std::uint8_t>(bytes, bytes + count)
                                                       : std::vector<std::uint8_t>{});
        return 0;
    });
}

ZR7VSIM_EXPORT int zr7vsim_unit_set_version_table(int id, const char* signature4, int minor, int major)
{
    return WithUnit(id, -1, [&](Shim&, SimUnit& unit) {
        // A null signature becomes four zero bytes.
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
        // A null pointer gives an empty vector whatever its count says. Starting a new script
        // replaces the one before.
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
        // Returns the full data size while CopyOut stops at `capacity`, so a result larger than
        // `capacity` means truncation.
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
        // Counts the frames the unit's model recorded, which is separate from the transfer log.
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
        // As with transfers, the return value is the frame's full size, whatever was copied.
        return static_cast<long>(frames[index].size());
    });
}

// ---- test control: the current unit, as before there were several ----

ZR7VSIM_EXPORT void zr7vsim_script_reads(const std::uint8_t* bytes, unsigned long count, const long* reads,
                                         unsigned long readCount)
{
    // These wrappers take no lock themselves; the per-unit function they call takes it, so the
    // mutex is never locked twice.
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
    // The per-unit function's status is dropped; it cannot fail for the current unit, because
    // FindOrCurrent falls back to the spare.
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
    // Clears the current unit's transfer log through ClearLogs; with no current unit, that is the
    // spare's log.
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
