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
// State file: the shim keeps its memories in the file named by the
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

// C interface of the shim (also usable without this header).
extern "C" {
using zr7vsim_reset_fn = void (*)();
using zr7vsim_set_knob_fn = int (*)(const char* name, long long value);      // 0 ok, -1 unknown name
using zr7vsim_get_knob_fn = long long (*)(const char* name);                 // 0 for unknown names
using zr7vsim_memory_size_fn = long (*)(int area);                           // -1 bad area
using zr7vsim_get_memory_fn = long (*)(int area, std::uint8_t* buffer, unsigned long capacity); // bytes copied
using zr7vsim_set_memory_fn = int (*)(int area, const std::uint8_t* bytes, unsigned long count);
using zr7vsim_set_description_fn = void (*)(const std::uint8_t* bytes, unsigned long count);
using zr7vsim_set_version_table_fn = void (*)(const char* signature4, int minor, int major);
using zr7vsim_transfer_count_fn = unsigned long (*)();
using zr7vsim_get_transfer_fn = long (*)(unsigned long index, int* requestType, int* result,
                                         std::uint8_t* buffer, unsigned long capacity); // data size, -1 bad index
using zr7vsim_clear_transfers_fn = void (*)();
using zr7vsim_frame_count_fn = unsigned long (*)();
using zr7vsim_get_frame_fn = long (*)(unsigned long index, std::uint8_t* buffer, unsigned long capacity);
using zr7vsim_opened_device_fn = unsigned long (*)(char* buffer, unsigned long capacity); // length
using zr7vsim_counter_fn = int (*)();
using zr7vsim_script_reads_fn = void (*)(const std::uint8_t* bytes, unsigned long count, const long* reads,
                                         unsigned long readCount);
}

class SimHandle {
public:
    explicit SimHandle(const std::string& libraryPath = ZR7V_SIM_LIBRARY)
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
    ~SimHandle()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    SimHandle(const SimHandle&) = delete;
    SimHandle& operator=(const SimHandle&) = delete;

    // Defaults: memories, description, version table, knobs, counters, logs.
    // Neither reads nor writes the state file.
    void Reset() { Fn<zr7vsim_reset_fn>("zr7vsim_reset")(); }

    void SetKnob(const std::string& name, long long value)
    {
        if (Fn<zr7vsim_set_knob_fn>("zr7vsim_set_knob")(name.c_str(), value) != 0)
            throw std::invalid_argument("unknown simulator knob " + name);
    }
    long long Knob(const std::string& name) const
    {
        return Fn<zr7vsim_get_knob_fn>("zr7vsim_get_knob")(name.c_str());
    }

    std::vector<std::uint8_t> Memory(Area area) const
    {
        const long size = Fn<zr7vsim_memory_size_fn>("zr7vsim_memory_size")(static_cast<int>(area));
        std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
        const long copied = Fn<zr7vsim_get_memory_fn>("zr7vsim_get_memory")(
            static_cast<int>(area), bytes.data(), static_cast<unsigned long>(bytes.size()));
        bytes.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
        return bytes;
    }
    // Replaces the area's contents; its size becomes bytes.size().
    void SetMemory(Area area, const std::vector<std::uint8_t>& bytes)
    {
        Fn<zr7vsim_set_memory_fn>("zr7vsim_set_memory")(static_cast<int>(area), bytes.data(),
                                                        static_cast<unsigned long>(bytes.size()));
    }
    // Reply text of command 0x01 (at most 255 bytes are sent).
    void SetDescription(const std::vector<std::uint8_t>& cp1251Text)
    {
        Fn<zr7vsim_set_description_fn>("zr7vsim_set_description")(
            cp1251Text.data(), static_cast<unsigned long>(cp1251Text.size()));
    }
    // Writes table memory bytes 0..6: signature (4 bytes, padded with 0),
    // byte 4 = 0, minor at 5, major at 6.
    void SetVersionTable(const std::string& signature4, int minor, int major)
    {
        char sig[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < 4 && i < signature4.size(); ++i)
            sig[i] = signature4[i];
        Fn<zr7vsim_set_version_table_fn>("zr7vsim_set_version_table")(sig, minor, major);
    }

    // From now until Reset, read transfers hand out `stream` in pieces of the sizes
    // in `reads` (a negative size: that transfer fails with it), then nothing; the
    // model's own replies are never delivered. Writes still reach the model.
    void ScriptReads(const std::vector<std::uint8_t>& stream, const std::vector<long>& reads)
    {
        Fn<zr7vsim_script_reads_fn>("zr7vsim_script_reads")(stream.data(), static_cast<unsigned long>(stream.size()),
                                                             reads.data(), static_cast<unsigned long>(reads.size()));
    }

    std::vector<Transfer> Transfers() const
    {
        std::vector<Transfer> out;
        const unsigned long count = Fn<zr7vsim_transfer_count_fn>("zr7vsim_transfer_count")();
        auto get = Fn<zr7vsim_get_transfer_fn>("zr7vsim_get_transfer");
        for (unsigned long i = 0; i < count; ++i) {
            Transfer t{0, {}, 0};
            const long size = get(i, &t.requestType, &t.result, nullptr, 0);
            if (size < 0)
                break;
            t.data.resize(static_cast<std::size_t>(size));
            get(i, &t.requestType, &t.result, t.data.data(), static_cast<unsigned long>(t.data.size()));
            out.push_back(std::move(t));
        }
        return out;
    }
    // Clears both the transfer log and the log of frames received.
    void ClearTransfers() { Fn<zr7vsim_clear_transfers_fn>("zr7vsim_clear_transfers")(); }

    // Whole frames with a correct sum the device got, in order (wake bytes
    // and junk are not frames).
    std::vector<std::vector<std::uint8_t>> FramesReceived() const
    {
        std::vector<std::vector<std::uint8_t>> out;
        const unsigned long count = Fn<zr7vsim_frame_count_fn>("zr7vsim_frame_count")();
        auto get = Fn<zr7vsim_get_frame_fn>("zr7vsim_get_frame");
        for (unsigned long i = 0; i < count; ++i) {
            const long size = get(i, nullptr, 0);
            if (size < 0)
                break;
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
            get(i, frame.data(), static_cast<unsigned long>(frame.size()));
            out.push_back(std::move(frame));
        }
        return out;
    }

    // Device opened last by usb_open, e.g. "bus1/dev2"; "" if none since Reset.
    std::string OpenedDevice() const
    {
        char name[64] = {};
        const unsigned long length = Fn<zr7vsim_opened_device_fn>("zr7vsim_opened_device")(name, sizeof name);
        return std::string(name, length < sizeof name ? length : sizeof name - 1);
    }
    int OpenCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_open_count")(); }   // successful opens
    int CloseCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_close_count")(); } // usb_close calls
    int InitCount() const { return Fn<zr7vsim_counter_fn>("zr7vsim_init_count")(); }   // usb_init calls

private:
    template <typename F>
    F Fn(const char* name) const
    {
        void* symbol = ::dlsym(handle_, name);
        if (!symbol)
            throw std::runtime_error(std::string("simulator lacks ") + name);
        return reinterpret_cast<F>(symbol);
    }

    void* handle_ = nullptr;
};

} // namespace zr7vsim
