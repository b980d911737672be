// The simulated units a loaded shim knows: which are plugged, their ids and
// device numbers, the current unit, and the units folder that plugs and
// unplugs them by hand. Not thread-safe: the shim calls it under its lock.
#pragma once

#include "SimUnit.h"

#include <memory>
#include <string>
#include <vector>

namespace zr7vsim {

class UnitRegistry {
public:
    UnitRegistry();

    // The units a freshly loaded library has, as the environment says:
    // ZR7V_SIM_UNITS_DIR (the folder's files), else ZR7V_SIM_UNITS fresh units
    // (one by default) of which the first keeps its memories in the state
    // file; ZR7V_SIM_LATENCY_MS for every unit plugged from then on.
    void Start();
    // Back to the start: unit 0 reset in place (handles on it stay good) and
    // numbered 1 again, every other unit unplugged and forgotten. With a units
    // folder, every unit is unplugged and the folder's files plug them again.
    void Reset();

    // A fresh unit under the next device number; null when the bus is full.
    std::shared_ptr<SimUnit> Plug(bool withLatency);
    void Unplug(const std::shared_ptr<SimUnit>& unit);
    bool HasFolder() const { return !folder_.empty(); }
    // The folder's files are the units: a new file plugs one, a file gone unplugs its unit.
    void ScanFolder();

    std::shared_ptr<SimUnit> Find(int id) const;
    // id -1: the current unit, or a stand-in never plugged while there is none.
    std::shared_ptr<SimUnit> FindOrCurrent(int id) const;
    SimUnit& Current() const { return *FindOrCurrent(-1); }
    int CurrentId() const { return currentId_; }
    bool Select(int id);
    std::vector<std::shared_ptr<SimUnit>> PluggedByDeviceNumber() const;

private:
    std::size_t PluggedCount() const;
    bool DeviceNumberInUse(unsigned number) const;
    unsigned TakeDeviceNumber();
    void PlugStartUnits();

    // Every unit still remembered, plugged or not, in the order they were plugged.
    std::vector<std::shared_ptr<SimUnit>> units_;
    int nextId_ = 0;
    unsigned nextDeviceNumber_ = 1;
    int currentId_ = 0;
    std::shared_ptr<SimUnit> spare_;
    long long latencyMs_ = -1;  // from the environment; -1: none
    std::string folder_;
    bool folderWarned_ = false;
    int unitsAtStart_ = 1;
};

} // namespace zr7vsim
