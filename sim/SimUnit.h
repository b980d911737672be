// One simulated ZR7V as the bus sees it: its device model, its place on the
// bus, the state file that keeps its memories, the log of transfers it saw and
// an optional script of read results. The shim holds several of these; a
// unit stays alive after it is unplugged so that tests can still look at it
// and so that handles opened on it fail cleanly instead of dangling.
#pragma once

#include "DeviceModel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr7vsim {

struct LoggedTransfer {
    int requestType;
    std::vector<std::uint8_t> data;
    int result;
};

// Read results handed out instead of the device's replies: each entry is the
// size of one read's piece of `bytes` (a negative entry is the transfer's
// error result); past the end the device is silent.
class ReadScript {
public:
    void Start(std::vector<std::uint8_t> bytes, std::vector<long> reads);
    void Stop();
    bool Active() const { return active_; }
    int Next(std::uint8_t* data, std::size_t size);

private:
    bool active_ = false;
    std::vector<std::uint8_t> bytes_;
    std::vector<long> reads_;
    std::size_t nextRead_ = 0;
    std::size_t at_ = 0;
};

class SimUnit {
public:
    SimUnit(int id, unsigned deviceNumber);
    ~SimUnit();  // a plugged unit keeps its last changes in its state file
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    int Id() const { return id_; }
    unsigned DeviceNumber() const { return deviceNumber_; }
    void SetDeviceNumber(unsigned number) { deviceNumber_ = number; }
    // "001:007": bus and device number as libusb's records give them.
    std::string BusDeviceName() const;

    bool Plugged() const { return plugged_; }
    // Saves changes not saved yet, then leaves the bus.
    void Unplug();
    void Replug() { plugged_ = true; }

    // The name of the unit's file in a units folder ("" for other units).
    const std::string& FolderName() const { return folderName_; }
    void SetFolderName(std::string name) { folderName_ = std::move(name); }

    // Keeps the memories in `path` from now on ("" = memory only). `load`:
    // start from what the file holds (the factory state when it is missing,
    // empty or damaged, with a word on stderr for a damaged one).
    void UseStateFile(const std::string& path, bool load);
    void SaveState();
    // After the host changed a memory: saves at once, unless the last save
    // was less than a moment ago; then the change waits for the next save,
    // the next close of a handle or the unloading of the library. A flash
    // of many small writes then costs a few saves instead of one per write.
    void MemoryChanged();
    void SavePendingChanges();

    // Back to the factory state; the state file and the place on the bus stay.
    void Reset();

    DeviceModel& Model() { return model_; }
    const DeviceModel& Model() const { return model_; }
    ReadScript& Script() { return script_; }

    // A control transfer that reached this plugged, present unit with a valid
    // request; the result is logged. `toDevice`: host-to-device.
    int Transfer(bool toDevice, int requestType, std::uint8_t* data, std::size_t size);
    void Log(int requestType, const std::uint8_t* data, std::size_t size, int result);
    const std::vector<LoggedTransfer>& Transfers() const { return transfers_; }
    void ClearLogs();

    int OpenHandles() const { return openHandles_; }
    void HandleOpened() { ++openHandles_; }
    void HandleClosed() { --openHandles_; }

private:
    int id_;
    unsigned deviceNumber_;
    bool plugged_ = true;
    std::string folderName_;
    std::string statePath_;
    bool saveWarned_ = false;
    bool unsavedChanges_ = false;
    std::chrono::steady_clock::time_point lastSave_{};
    DeviceModel model_;
    ReadScript script_;
    std::vector<LoggedTransfer> transfers_;
    int openHandles_ = 0;
};

// ZR7V_SIM_LATENCY_MS: how long every unit takes to answer, for measuring a
// host against a device that is not instant. -1 when unset; not a number:
// -1, with a word on stderr.
long long LatencyFromEnvironment();

} // namespace zr7vsim
