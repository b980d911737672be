/*
 * One simulated unit. Each control transfer goes either to the device model (writes) or to the
 * model or a scripted read stream (reads), and every transfer is logged. Memory changes are
 * mirrored into an optional state file. A write that changes memory marks the unit dirty, and
 * saves happen at most once per 100 ms. Changes still pending are flushed on unplug, or on
 * destruction of a plugged unit.
 */
#include "SimUnit.h"

#include "StateFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zr7vsim {
namespace {

// Transfers remembered for tests; a long interactive session forgets the oldest.
constexpr std::size_t kLogLimit = 200000;
// Least time between two saves of a unit's state file while the host writes.
constexpr std::chrono::milliseconds kSaveInterval(100);

} // namespace

void ReadScript::Start(std::vector<std::uint8_t> bytes, std::vector<long> reads)
{
    active_ = true;
    bytes_ = std::move(bytes);
    reads_ = std::move(reads);
    nextRead_ = 0;
    at_ = 0;
}

void ReadScript::Stop()
{
    // Start with empty vectors clears the bytes, sizes and positions; active_ is cleared
    // afterwards because Start sets it.
    Start({}, {});
    active_ = false;
}

int ReadScript::Next(std::uint8_t* data, std::size_t size)
{
    // Once every scripted size has been used, each further read delivers 0 bytes.
    if (nextRead_ >= reads_.size())
        return 0;
    const long entry = reads_[nextRead_++];
    // A negative entry is returned as that transfer's result and consumes no bytes.
    if (entry < 0)
        return static_cast<int>(entry);
    // Delivers the smallest of the entry, the buffer size and the bytes left. For example, entry
    // 10, size 64 and 4 bytes left give 4.
    const std::size_t count = std::min({static_cast<std::size_t>(entry), size, bytes_.size() - at_});
    if (count > 0)
        std::memcpy(data, bytes_.data() + at_, count);
    at_ += count;
    return static_cast<int>(count);
}

SimUnit::SimUnit(int id, unsigned deviceNumber) : id_(id), deviceNumber_(deviceNumber)
{
}

SimUnit::~SimUnit()
{
    if (plugged_)
        SavePendingChanges();
}

void SimUnit::Unplug()
{
    // The destructor saves only plugged units, so this flush is an unplugged unit's last save.
    SavePendingChanges();
    plugged_ = false;
}

std::string SimUnit::BusDeviceName() const
{
    char name[16];
    // The modulo keeps three digits, e.g. device number 1002 gives "001:002".
    std::snprintf(name, sizeof name, "001:%03u", deviceNumber_ % 1000u);
    return name;
}

void SimUnit::UseStateFile(const std::string& path, bool load)
{
    statePath_ = path;
    saveWarned_ = false;
    // With load false the path is adopted for later saves without being read.
    if (path.empty() || !load)
        return;
    std::string error;
    if (auto memories = LoadStateFile(path, &error))
        model_.SetMemories(std::move(*memories));
    else if (!error.empty())
        std::fprintf(stderr, "zr7v-sim: %s; starting from the factory state\n", error.c_str());
}

void SimUnit::MemoryChanged()
{
    unsavedChanges_ = true;
    // A change within 100 ms of the last save only sets the flag. It is written by a later change
    // or by SavePendingChanges.
    if (std::chrono::steady_clock::now() - lastSave_ >= kSaveInterval)
        SaveState();
}

void SimUnit::SavePendingChanges()
{
    if (unsavedChanges_)
        SaveState();
}

void SimUnit::SaveState()
{
    // The flag and timestamp are updated even without a state file, so throttling works the same
    // when memory-only.
    unsavedChanges_ = false;
    lastSave_ = std::chrono::steady_clock::now();
    if (statePath_.empty())
        return;
    // A unit of a units folder whose file is gone has been unplugged by hand
    // (the next scan sees it): writing the file again would plug it back in.
    if (!folderName_.empty() && ::access(statePath_.c_str(), F_OK) != 0)
        return;
    std::string error;
    // saveWarned_ limits the warning to one per UseStateFile call.
    if (!SaveStateFile(statePath_, model_.Memories(), &error) && !saveWarned_) {
        saveWarned_ = true;
        std::fprintf(stderr, "zr7v-sim: %s\n", error.c_str());
    }
}

void SimUnit::Reset()
{
    unsavedChanges_ = false;  // the factory state is not written over the file
    model_.Reset();
    script_.Stop();
    transfers_.clear();
}

void SimUnit::ClearLogs()
{
    transfers_.clear();
    model_.ClearFramesReceived();
}

void SimUnit::Log(int requestType, const std::uint8_t* data, std::size_t size, int result)
{
    // At 200000 entries the oldest 100000 are dropped at once, not one per call.
    if (transfers_.size() >= kLogLimit)
        transfers_.erase(transfers_.begin(), transfers_.begin() + kLogLimit / 2);
    LoggedTransfer entry{requestType, {}, result};
    if (data && size > 0)
        entry.data.assign(data, data + size);
    transfers_.push_back(std::move(entry));
}

int SimUnit::Transfer(bool toDevice, int requestType, std::uint8_t* data, std::size_t size)
{
    if (toDevice) {
        bool changed = false;
        const int result = model_.HostWrite(data, size, &changed);
        if (changed)
            MemoryChanged();
        Log(requestType, data, size, result);
        return result;
    }
    const int result = script_.Active() ? script_.Next(data, size) : model_.HostRead(data, size);
    // A failed or empty read logs no data bytes.
    Log(requestType, data, result > 0 ? static_cast<std::size_t>(result) : 0, result);
    return result;
}

long long LatencyFromEnvironment()
{
    const char* text = std::getenv("ZR7V_SIM_LATENCY_MS");
    // Returns -1 for an unset, empty, non-numeric or negative value, as distinct from 0 ms.
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (*end != '\0' || ms < 0) {
        std::fprintf(stderr, "zr7v-sim: ZR7V_SIM_LATENCY_MS=%s is not a number of milliseconds; ignored\n", text);
        return -1;
    }
    return ms;
}

} // namespace zr7vsim
