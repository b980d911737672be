/*
 * Keeps every simulated unit the shim knows, in plug order, hands out ids and cycling device
 * numbers, and tracks which unit is current. Start reads the environment once and plugs the
 * starting units, either from a units folder or as a count of fresh units. ScanFolder later brings
 * the plugged set in line with the folder's files. Unplugged units stay listed until more than
 * kMaxUnpluggedUnits pile up. A spare with id -1, never plugged, stands in whenever the current id
 * names no remembered unit.
 */
#include "UnitRegistry.h"

#include "StateFile.h"
#include "UnitsFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zr7vsim {
namespace {

// Units on the bus at once; more plugs are refused.
constexpr std::size_t kMaxPluggedUnits = 100;
// Unplugged units kept for inspection; older ones are forgotten.
constexpr std::size_t kMaxUnpluggedUnits = 64;
// Device numbers of units cycle through 1..125, skipping numbers in use, as
// a kernel's do; 126 and 127 belong to the foreign devices of the knobs.
constexpr unsigned kLastUnitDeviceNumber = 125;
constexpr int kMaxUnitsAtStart = 64;

// Examples: unset or "" gives 1, "3" gives 3 and "0" gives none; "3x", "-1" or "65" print a
// warning and give 1.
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

// An empty file is a fresh unit: it gets the factory state at once, so the
// file shows what the unit holds.
void LoadFromFile(SimUnit& unit, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A missing file does not count as empty: it goes to UseStateFile with load set, which starts
    // from the factory state.
    const bool empty = file && std::fgetc(file) == EOF;
    if (file)
        std::fclose(file);
    unit.UseStateFile(path, !empty);
    if (empty)
        unit.SaveState();
}

} // namespace

UnitRegistry::UnitRegistry() : spare_(std::make_shared<SimUnit>(-1, 0))
{
    spare_->Unplug();
}

void UnitRegistry::Start()
{
    latencyMs_ = LatencyFromEnvironment();
    const char* folder = std::getenv("ZR7V_SIM_UNITS_DIR");
    folder_ = folder ? folder : "";
    // With ZR7V_SIM_UNITS_DIR set, ZR7V_SIM_UNITS is not read, and the folder's files alone decide
    // the units.
    unitsAtStart_ = folder_.empty() ? UnitsAtStartFromEnvironment() : 0;
    PlugStartUnits();
}

void UnitRegistry::PlugStartUnits()
{
    if (HasFolder()) {
        ScanFolder();
        return;
    }
    for (int i = 0; i < unitsAtStart_; ++i)
        Plug(true);
    // Only unit 0 gets the shared state file; the other start units live in memory only. With
    // ZR7V_SIM_UNITS=0 there is no unit 0 and no state file is used.
    if (auto first = Find(0))
        first->UseStateFile(StateFilePath(), true);
}

void UnitRegistry::Reset()
{
    // In folder mode no unit survives. Otherwise unit 0 is kept if it is still remembered, even
    // while unplugged.
    auto first = HasFolder() ? nullptr : Find(0);
    for (const auto& unit : units_)
        if (unit != first)
            unit->Unplug();  // handles still on it keep it alive, and fail
    units_.clear();
    // Ids and device numbers start over, so the kept unit is id 0 with device number 1 again.
    nextId_ = 0;
    nextDeviceNumber_ = 1;
    currentId_ = 0;
    spare_->Reset();
    if (HasFolder()) {
        ScanFolder();
        return;
    }
    if (first) {
        first->Reset();
        first->Replug();
        first->SetDeviceNumber(TakeDeviceNumber());
        units_.push_back(first);
        nextId_ = 1;
    }
    // A reset leaves at least one unit, even when the start count was 0, and these plugs carry no
    // latency knob. If unit 0 was no longer remembered, the first Plug here creates a fresh id 0
    // without a state file.
    while (static_cast<int>(units_.size()) < std::max(unitsAtStart_, 1))
        Plug(false);
}

std::shared_ptr<SimUnit> UnitRegistry::Find(int id) const
{
    for (const auto& unit : units_)
        if (unit->Id() == id)
            return unit;
    return nullptr;
}

std::shared_ptr<SimUnit> UnitRegistry::FindOrCurrent(int id) const
{
    if (id != -1)
        return Find(id);
    auto current = Find(currentId_);
    // A current id whose unit was forgotten, or never existed, falls back to the spare.
    return current ? current : spare_;
}

bool UnitRegistry::Select(int id)
{
    // Any remembered unit can be made current, an unplugged one included.
    if (!Find(id))
        return false;
    currentId_ = id;
    return true;
}

std::size_t UnitRegistry::PluggedCount() const
{
    return static_cast<std::size_t>(
        std::count_if(units_.begin(), units_.end(), [](const auto& unit) { return unit->Plugged(); }));
}

std::vector<std::shared_ptr<SimUnit>> UnitRegistry::PluggedByDeviceNumber() const
{
    std::vector<std::shared_ptr<SimUnit>> plugged;
    for (const auto& unit : units_)
        if (unit->Plugged())
            plugged.push_back(unit);
    std::sort(plugged.begin(), plugged.end(),
              [](const auto& a, const auto& b) { return a->DeviceNumber() < b->DeviceNumber(); });
    return plugged;
}

bool UnitRegistry::DeviceNumberInUse(unsigned number) const
{
    return std::any_of(units_.begin(), units_.end(), [number](const auto& unit) {
        return unit->Plugged() && unit->DeviceNumber() == number;
    });
}

unsigned UnitRegistry::TakeDeviceNumber()
{
    for (;;) {
        const unsigned number = nextDeviceNumber_;
        // Example: after 125 comes 1. Plug refuses beyond kMaxPluggedUnits (100) plugged units, so
        // at least 25 of the 125 numbers are free and the loop ends.
        nextDeviceNumber_ = number >= kLastUnitDeviceNumber ? 1 : number + 1;
        if (!DeviceNumberInUse(number))
            return number;
    }
}

std::shared_ptr<SimUnit> UnitRegistry::Plug(bool withLatency)
{
    if (PluggedCount() >= kMaxPluggedUnits)
        return nullptr;
    auto unit = std::make_shared<SimUnit>(nextId_++, TakeDeviceNumber());
    // Only plugs that ask for it get the environment's latency; a latency of 0 is still set.
    if (withLatency && latencyMs_ >= 0)
        unit->Model().SetKnob("reply_latency_ms", latencyMs_);
    units_.push_back(unit);
    return unit;
}

void UnitRegistry::Unplug(const std::shared_ptr<SimUnit>& unit)
{
    unit->Unplug();
    std::size_t unplugged = units_.size() - PluggedCount();
    // Drops the oldest unplugged units, in plug order, until kMaxUnpluggedUnits remain. The
    // current unit is skipped, so the count can stay one above the limit. Example: with 65
    // unplugged, the first unplugged unit that is not current goes.
    for (auto it = units_.begin(); it != units_.end() && unplugged > kMaxUnpluggedUnits;) {
        if (!(*it)->Plugged() && (*it)->Id() != currentId_) {
            it = units_.erase(it);  // handles still on it keep it alive
            --unplugged;
        } else {
            ++it;
        }
    }
}

void UnitRegistry::ScanFolder()
{
    std::string error;
    const auto names = UnitNamesInFolder(folder_, &error);
    // Warns about an unreadable folder only once per loaded shim, because this runs on every
    // device scan.
    if (!error.empty() && !folderWarned_) {
        folderWarned_ = true;
        std::fprintf(stderr, "zr7v-sim: %s\n", error.c_str());
    }
    // Iterates over a copy because Unplug may erase entries from units_. binary_search needs
    // `names` sorted, which UnitNamesInFolder provides. Units with no folder name, such as test
    // plugs, are left alone.
    for (const auto& unit : std::vector<std::shared_ptr<SimUnit>>(units_))
        if (unit->Plugged() && !unit->FolderName().empty()
            && !std::binary_search(names.begin(), names.end(), unit->FolderName())) {
            Unplug(unit);
            std::fprintf(stderr, "zr7v-sim: unit %s unplugged from %s\n", unit->FolderName().c_str(),
                         unit->BusDeviceName().c_str());
        }
    for (const auto& name : names) {
        // Only a plugged unit with this name counts. A file that reappears after its unit was
        // unplugged plugs a fresh unit, with a new id and a new device number.
        const bool known = std::any_of(units_.begin(), units_.end(), [&name](const auto& unit) {
            return unit->Plugged() && unit->FolderName() == name;
        });
        if (known)
            continue;
        auto unit = Plug(true);
        // When the bus is full, the remaining files stay unknown and are tried again on the next
        // scan.
        if (!unit)
            break;
        unit->SetFolderName(name);
        LoadFromFile(*unit, UnitFilePath(folder_, name));
        std::fprintf(stderr, "zr7v-sim: unit %s plugged in as %s\n", name.c_str(), unit->BusDeviceName().c_str());
    }
}

} // namespace zr7vsim
