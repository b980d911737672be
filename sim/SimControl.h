// Test control of the simulated ZR7V.
//
// The shim library (CMake target `zr7v_libusb_sim`, file
// ${CMAKE_BINARY_DIR}/sim/libusb/libusb-0.1.so.4) exports, next to the
// libusb 0.1 functions, a set of C functions `zr7vsim_*` that let a test
// inspect and steer the device. SimHandle wraps them: it dlopens the shim by
// path and keeps it loaded for its own lifetime, so the device state lives
// in-process while the code under test loads and unloads the same file
// (the dynamic loader hands out the already loaded copy).
//
// Use from CMake:
//   target_link_libraries(mytest PRIVATE zr7v_simcontrol)
//   add_dependencies(mytest zr7v_libusb_sim)          # the shim itself
//   add_dependencies(mytest zr7v_libusb_sim_nofunc)   # only if the test uses it
// Variables for tests: ZR7V_SIM_LIBRARY (shim path), ZR7V_SIM_LIBRARY_DIR
// (its folder, for LD_LIBRARY_PATH), ZR7V_SIM_NOFUNC_LIBRARY (a libusb
// stand-in that lacks usb_find_devices), ZR7V_SIM_NOFUNC_LIBRARY_DIR.
//
// Units: the shim holds several independent simulated ZR7Vs ("units"), each
// with its own memories, knobs, reply queue and logs, on bus 001 under the
// device number it got when it was plugged ("001:002"). Unit 0 is plugged at
// load. The per-unit calls of SimHandle act on the current unit (unit 0
// unless SelectUnit chose another); SimHandle::Unit(id) gives the same calls
// for one unit by id. The bus knobs (find_busses_negative,
// find_devices_negative, matching_devices, other_product_device) shape the bus
// and hold one value for the whole shim, whichever unit they are set through.
// At load the environment decides the units: ZR7V_SIM_UNITS=N fresh units, or
// ZR7V_SIM_UNITS_DIR=DIR, whose NAME.state files are the units (see README).
//
// State file: the shim keeps unit 0's memories in the file named by the
// environment variable ZR7V_SIM_STATE. SimHandle sets that variable to ""
// (memory only) when it is unset, so tests never touch a user's state file;
// set it yourself before constructing the first SimHandle to test persistence.
#pragma once

#include "SimWire.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ZR7V_SIM_LIBRARY
#define ZR7V_SIM_LIBRARY "libusb-0.1.so.4"
#endif

namespace zr7vsim {

enum class Area { Program = 1, Eeprom = 2, Table = 3 };

// One usb_control_msg call as the device saw it. data: the bytes written
// (request type 0x40) or the bytes returned (0xC0, only those delivered).
// result: what usb_control_msg returned.
struct Transfer {
    int requestType;
    std::vector<std::uint8_t> data;
    int result;
};

// Knob names. Value 0 means off for every knob, except the size knobs whose
// "real size" is -1. Counting knobs ("next N ...") count down as they act.
namespace knob {
// Device answers nothing at all (frames are still logged).
inline constexpr const char* Silent = "silent";
// command + 1: frames with that command get no reply (1 ignores ping 0x00).
inline constexpr const char* IgnoreCommand = "ignore_command";
// command + 1: every reply carries this command instead of the request's.
inline constexpr const char* ReplyCommand = "reply_command";
// n junk bytes (not starting with the signature byte 0x53) before each reply.
inline constexpr const char* GarbageBeforeFrames = "garbage_before_frames";
// The next N replies carry a wrong sum; -1: all replies.
inline constexpr const char* CorruptSum = "corrupt_sum";
// The next N write/verify acknowledgements carry a wrong address.
inline constexpr const char* BadAckAddress = "bad_ack_address";
// The next N write/verify acknowledgements carry m = 0.
inline constexpr const char* BadAckZeroLength = "bad_ack_zero_length";
// The next N write/verify acknowledgements claim one byte more than the request
// carried.
inline constexpr const char* OverlongAck = "overlong_ack";
// Verify replies report result 1 (differ) whatever the data.
inline constexpr const char* VerifyMismatch = "verify_mismatch";
// Read transfers (0xC0) fail with -5: the next N of them ...
inline constexpr const char* FailReadsCount = "fail_reads_count";
// ... or every one from the N-th read transfer on (counting from 1,
// counted from the moment the knob is set).
inline constexpr const char* FailReadsFrom = "fail_reads_from";
// The same two for write transfers (0x40).
inline constexpr const char* FailWritesCount = "fail_writes_count";
inline constexpr const char* FailWritesFrom = "fail_writes_from";
// No ZR7V on the bus list (foreign devices, if any, stay).
inline constexpr const char* DeviceAbsent = "device_absent";
// usb_open returns no handle.
inline constexpr const char* OpenFails = "open_fails";
// usb_close returns -1 (the handle is released all the same).
inline constexpr const char* CloseFails = "close_fails";
// usb_find_busses / usb_find_devices return -1.
inline constexpr const char* FindBussesNegative = "find_busses_negative";
inline constexpr const char* FindDevicesNegative = "find_devices_negative";
// N ZR7Vs (N >= 2): bus1 = foreign device, ZR7V; bus2 = the other N-1 ZR7Vs.
// Device names follow their position: "bus1/dev2" is the first ZR7V then.
inline constexpr const char* MatchingDevices = "matching_devices";
// An extra device 0x1000:0x6667 placed first on bus 1.
inline constexpr const char* OtherProductDevice = "other_product_device";
// Sizes the device REPORTS for commands 0x10/0x20/0x30, independent of the
// memory behind them; 0 allowed; -1 = the real size (default).
inline constexpr const char* ProgSize = "prog_size";
inline constexpr const char* EepromSize = "eeprom_size";
inline constexpr const char* TableSize = "table_size";
// N empty reads before each queued reply becomes available.
inline constexpr const char* ReplyLatencyReads = "reply_latency_reads";
// Each reply becomes readable N ms after the request that caused it, as on a
// device that needs time to answer. The shim takes its start value from the
// environment variable ZR7V_SIM_LATENCY_MS.
inline constexpr const char* ReplyLatencyMs = "reply_latency_ms";
// Maximum data bytes m in one memory read reply.
inline constexpr const char* ReadChunkLimit = "read_chunk_limit";
// Memory read replies carry m = 0.
inline constexpr const char* EmptyReadReply = "empty_read_reply";
// Write requests are acknowledged but the data is not stored.
inline constexpr const char* DropWrites = "drop_writes";
// Each reply is queued twice (a device repeating itself).
inline constexpr const char* DuplicateReplies = "duplicate_replies";
// Memory read replies name the address asked for plus N (modulo 2^32); their data
// is still that of the address asked for.
inline constexpr const char* ReadReplyAddressOffset = "read_reply_address_offset";
} // namespace knob

// C interface of the shim (also usable without this header). A unit id of
// -1 means the current unit.
extern "C" {
using zr7vsim_reset_fn = void (*)();
using zr7vsim_plug_unit_fn = int (*)();                                     // new unit's id, -1 bus full
using zr7vsim_unit_id_result_fn = int (*)(int id);                          // unplug/select: 0 ok, -1 unknown
using zr7vsim_current_unit_fn = int (*)();
using zr7vsim_list_units_fn = unsigned long (*)(int* ids, unsigned long capacity);  // plugged count
using zr7vsim_unit_name_fn = unsigned long (*)(int id, char* buffer, unsigned long capacity); // length
using zr7vsim_unit_set_knob_fn = int (*)(int id, const char* name, long long value);  // 0 ok, -1 unknown
using zr7vsim_unit_get_knob_fn = long long (*)(int id, const char* name);             // 0 for unknown names
using zr7vsim_unit_memory_size_fn = long (*)(int id, int area);                       // -1 bad area or unit
using zr7vsim_unit_get_memory_fn = long (*)(int id, int area, std::uint8_t* buffer, unsigned long capacity);
using zr7vsim_unit_set_memory_fn = int (*)(int id, int area, const std::uint8_t* bytes, unsigned long count);
using zr7vsim_unit_set_description_fn = int (*)(int id, const std::uint8_t* bytes, unsigned long count);
using zr7vsim_unit_set_version_table_fn = int (*)(int id, const char* signature4, int minor, int major);
using zr7vsim_unit_script_reads_fn = int (*)(int id, const std::uint8_t* bytes, unsigned long count,
                                             const long* reads, unsigned long readCount);
using zr7vsim_unit_count_fn = unsigned long (*)(int id);  // transfers or frames logged
using zr7vsim_unit_get_transfer_fn = long (*)(int id, unsigned long index, int* requestType, int* result,
                                              std::uint8_t* buffer, unsigned long capacity); // data size, -1 bad index
using zr7vsim_unit_get_frame_fn = long (*)(int id, unsigned long index, std::uint8_t* buffer,
                                           unsigned long capacity);
using zr7vsim_opened_device_fn = unsigned long (*)(char* buffer, unsigned long capacity); // length
using zr7vsim_counter_fn = int (*)();
// The same calls for the current unit, as they were before there were units.
using zr7vsim_set_knob_fn = int (*)(const char* name, long long value);
using zr7vsim_get_knob_fn = long long (*)(const char* name);
using zr7vsim_memory_size_fn = long (*)(int area);
using zr7vsim_get_memory_fn = long (*)(int area, std::uint8_t* buffer, unsigned long capacity);
using zr7vsim_set_memory_fn = int (*)(int area, const std::uint8_t* bytes, unsigned long count);
using zr7vsim_set_description_fn = void (*)(const std::uint8_t* bytes, unsigned long count);
using zr7vsim_set_version_table_fn = void (*)(const char* signature4, int minor, int major);
using zr7vsim_transfer_count_fn = unsigned long (*)();
using zr7vsim_get_transfer_fn = long (*)(unsigned long index, int* requestType, int* result,
                                         std::uint8_t* buffer, unsigned long capacity);
using zr7vsim_clear_transfers_fn = void (*)();
using zr7vsim_frame_count_fn = unsigned long (*)();
using zr7vsim_get_frame_fn = long (*)(unsigned long index, std::uint8_t* buffer, unsigned long capacity);
using zr7vsim_script_reads_fn = void (*)(const std::uint8_t* bytes, unsigned long count, const long* reads,
                                         unsigned long readCount);
}

// The loaded shim: dlopens it by path and keeps it loaded for its own lifetime.
class SimLibrary {
public:
    explicit SimLibrary(const std::string& libraryPath)
    {
        // Tests run memory-only unless they ask for a state file.
        ::setenv("ZR7V_SIM_STATE", "", 0);
        handle_ = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            throw std::runtime_error("cannot load the simulator " + libraryPath + ": "
                                     + (why ? why : "unknown error"));
        }
    }
    ~SimLibrary()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    SimLibrary(const SimLibrary&) = delete;
    SimLibrary& operator=(const SimLibrary&) = delete;

    template <typename F>
    F Fn(const char* name) const
    {
        void* symbol = ::dlsym(handle_, name);
        if (!symbol)
            throw std::runtime_error(std::string("simulator lacks ") + name);
        return reinterpret_cast<F>(symbol);
    }

private:
    void* handle_ = nullptr;
};

// One unit's memories, knobs and logs, by id (kCurrentUnit: whichever unit
// is current at each call). A view: the SimHandle it came from must outlive it.
class UnitView {
public:
    static constexpr int kCurrentUnit = -1;

    UnitView(const SimLibrary& library, int id) : library_(&library), id_(id) {}

    int Id() const { return id_; }

    // Bus and device as libusb's records name them, "001:007"; "" for an
    // unknown unit. An unplugged unit keeps the name it had.
    std::string Name() const
    {
        char name[32] = {};
        const unsigned long length = Fn<zr7vsim_unit_name_fn>("zr7vsim_unit_name")(id_, name, sizeof name);
        return std::string(name, length < sizeof name ? length : sizeof name - 1);
    }
    bool Plugged() const { return Fn<zr7vsim_unit_id_result_fn>("zr7vsim_unit_is_plugged")(id_) == 1; }
    // Handles usb_open gave out on this unit and usb_close has not taken back.
    int OpenHandles() const { return Fn<zr7vsim_unit_id_result_fn>("zr7vsim_unit_open_handles")(id_); }

    void SetKnob(const std::string& name, long long value) const
    {
        if (Fn<zr7vsim_unit_set_knob_fn>("zr7vsim_unit_set_knob")(id_, name.c_str(), value) != 0)
            throw std::invalid_argument("unknown simulator knob " + name + " or unit " + std::to_string(id_));
    }
    long long Knob(const std::string& name) const
    {
        return Fn<zr7vsim_unit_get_knob_fn>("zr7vsim_unit_get_knob")(id_, name.c_str());
    }

    std::vector<std::uint8_t> Memory(Area area) const
    {
        const long size = Fn<zr7vsim_unit_memory_size_fn>("zr7vsim_unit_memory_size")(id_, static_cast<int>(area));
        std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
        const long copied = Fn<zr7vsim_unit_get_memory_fn>("zr7vsim_unit_get_memory")(
            id_, static_cast<int>(area), bytes.data(), static_cast<unsigned long>(bytes.size()));
        bytes.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
        return bytes;
    }
    // Replaces the area's contents; its size becomes bytes.size().
    void SetMemory(Area area, const std::vector<std::uint8_t>& bytes) const
    {
        Fn<zr7vsim_unit_set_memory_fn>("zr7vsim_unit_set_memory")(id_, static_cast<int>(area), bytes.data(),
                                                                  static_cast<unsigned long>(bytes.size()));
    }
    // Reply text of command 0x01 (at most 255 bytes are sent).
    void SetDescription(const std::vector<std::uint8_t>& cp1251Text) const
    {
        Fn<zr7vsim_unit_set_description_fn>("zr7vsim_unit_set_description")(
            id_, cp1251Text.data(), static_cast<unsigned long>(cp1251Text.size()));
    }
    // Writes table memory bytes 0..6: signature (4 bytes, padded with 0),
    // byte 4 = 0, minor at 5, major at 6.
    void SetVersionTable(const std::string& signature4, int minor, int major) const
    {
        char sig[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < 4 && i < signature4.size(); ++i)
            sig[i] = signature4[i];
        Fn<zr7vsim_unit_set_version_table_fn>("zr7vsim_unit_set_version_table")(id_, sig, minor, major);
    }

    // From now until Reset, read transfers hand out `stream` in pieces of the sizes
    // in `reads` (a negative size: that transfer fails with it), then nothing; the
    // model's own replies are never delivered. Writes still reach the model.
    void ScriptReads(const std::vector<std::uint8_t>& stream, const std::vector<long>& reads) const
    {
        Fn<zr7vsim_unit_script_reads_fn>("zr7vsim_unit_script_reads")(
            id_, stream.data(), static_cast<unsigned long>(stream.size()), reads.data(),
            static_cast<unsigned long>(reads.size()));
    }

    std::vector<Transfer> Transfers() const
    {
        std::vector<Transfer> out;
        const unsigned long count = Fn<zr7vsim_unit_count_fn>("zr7vsim_unit_transfer_count")(id_);
        auto get = Fn<zr7vsim_unit_get_transfer_fn>("zr7vsim_unit_get_transfer");
        for (unsigned long i = 0; i < count; ++i) {
            Transfer t{0, {}, 0};
            const long size = get(id_, i, &t.requestType, &t.result, nullptr, 0);
            if (size < 0)
                break;
            t.data.resize(static_cast<std::size_t>(size));
            get(id_, i, &t.requestType, &t.result, t.data.data(), static_cast<unsigned long>(t.data.size()));
            out.push_back(std::move(t));
        }
        return out;
    }
    // Clears both the transfer log and the log of frames received.
    void ClearTransfers() const { Fn<zr7vsim_unit_id_result_fn>("zr7vsim_unit_clear_transfers")(id_); }

    // Whole frames with a correct sum the device got, in order (wake bytes
    // and junk are not frames).
    std::vector<std::vector<std::uint8_t>> FramesReceived() const
    {
        std::vector<std::vector<std::uint8_t>> out;
        const unsigned long count = Fn<zr7vsim_unit_count_fn>("zr7vsim_unit_frame_count")(id_);
        auto get = Fn<zr7vsim_unit_get_frame_fn>("zr7vsim_unit_get_frame");
        for (unsigned long i = 0; i < count; ++i) {
            const long size = get(id_, i, nullptr, 0);
            if (size < 0)
                break;
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
            get(id_, i, frame.data(), static_cast<unsigned long>(frame.size()));
            out.push_back(std::move(frame));
        }
        return out;
    }

protected:
    template <typename F>
    F Fn(const char* name) const
    {
        return library_->Fn<F>(name);
    }

private:
    const SimLibrary* library_;
    int id_;
};

// The simulator as a whole; its own per-unit calls (inherited from UnitView)
// act on the current unit.
class SimHandle : public SimLibrary, public UnitView {
public:
    explicit SimHandle(const std::string& libraryPath = ZR7V_SIM_LIBRARY)
        : SimLibrary(libraryPath), UnitView(static_cast<const SimLibrary&>(*this), kCurrentUnit)
    {
    }

    // Back to the start: unit 0 (kept in place, so handles on it stay good)
    // with the default memories, description, version table and knobs, and
    // numbered 001:001 again; every other unit unplugged and forgotten;
    // counters and logs cleared; unit 0 current. Neither reads nor writes
    // unit 0's state file. With a units folder (ZR7V_SIM_UNITS_DIR) every unit
    // is unplugged and the folder's files are plugged again from what they hold.
    void Reset() { Fn<zr7vsim_reset_fn>("zr7vsim_reset")(); }

    // Plugs a new unit in the factory state under the next device number;
    // returns its id. Throws when the bus is full.
    int PlugUnit()
    {
        const int id = Fn<zr7vsim_plug_unit_fn>("zr7vsim_plug_unit")();
        if (id < 0)
            throw std::runtime_error("the simulated bus takes no more units");
        return id;
    }
    // The unit leaves the bus: its open handles fail every transfer with
    // -19 (ENODEV), the next rescan no longer lists it. It can still be
    // looked at through Unit(id). False when no such unit is plugged.
    bool UnplugUnit(int id) { return Fn<zr7vsim_unit_id_result_fn>("zr7vsim_unplug_unit")(id) == 0; }
    // The unit the per-unit calls of SimHandle act on. False for an unknown id.
    bool SelectUnit(int id) { return Fn<zr7vsim_unit_id_result_fn>("zr7vsim_select_unit")(id) == 0; }
    int CurrentUnit() const { return Fn<zr7vsim_current_unit_fn>("zr7vsim_current_unit")(); }
    // Ids of the plugged units, in device number order (the bus order).
    std::vector<int> PluggedUnits() const
    {
        auto list = Fn<zr7vsim_list_units_fn>("zr7vsim_list_units");
        std::vector<int> ids(list(nullptr, 0));
        const unsigned long count = list(ids.data(), static_cast<unsigned long>(ids.size()));
        ids.resize(count < ids.size() ? count : ids.size());  // a unit may have left in between
        return ids;
    }
    UnitView Unit(int id) const { return UnitView(*this, id); }

    // Device opened last by usb_open, by place in the bus list, e.g.
    // "bus1/dev2"; "" if none since Reset.
    std::string OpenedDevice() const
    {
        char name[64] = {};
        const unsigned long length = Fn<zr7vsim_opened_device_fn>("zr7vsim_opened_device")(name, sizeof name);
        return std::string(name, length < sizeof name ? length : sizeof name - 1);
    }
    // Counted over all units since Reset.
    int OpenCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_open_count")(); }   // successful opens
    int CloseCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_close_count")(); } // usb_close calls
    int InitCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_init_count")(); }   // usb_init calls

private:
    using UnitView::Fn;
};

} // namespace zr7vsim
