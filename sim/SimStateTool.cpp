// zr7v-sim-state: shows or resets the simulated device's state file, so a
// walk-through can start from a known device, and plugs and unplugs units in
// a units folder (ZR7V_SIM_UNITS_DIR) while a program runs.
//   zr7v-sim-state [show]            what the state file holds
//   zr7v-sim-state reset             delete it: the device starts from the factory state
//   zr7v-sim-state factory           write the factory state into it
//   zr7v-sim-state units DIR         the units plugged through the folder
//   zr7v-sim-state plug DIR NAME     plug unit NAME in, in the factory state
//   zr7v-sim-state unplug DIR NAME   unplug unit NAME (its memories go with its file)
#include "DeviceModel.h"
#include "SimWire.h"
#include "StateFile.h"
#include "UnitsFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kUsageError = 2;

void ShowImage(const std::vector<std::uint8_t>& eeprom)
{
    if (eeprom.size() < 6 || std::memcmp(eeprom.data(), "ZR7V", 4) != 0) {
        std::printf("  EEPROM: no configuration image\n");
        return;
    }
    const std::size_t size = zr7vsim::GetU16(eeprom.data() + 4);
    if (size < 2 || size > eeprom.size()) {
        std::printf("  EEPROM: configuration image with impossible length %zu\n", size);
        return;
    }
    const bool sumOk = zr7vsim::ImageCrc8(eeprom.data(), size - 1) == eeprom[size - 1];
    std::printf("  EEPROM: configuration image, %zu bytes, identifier %u, checksum %s\n", size,
                size > 10 ? eeprom[10] : 0u, sumOk ? "good" : "BAD");
}

int Show(const std::string& path)
{
    std::printf("state file: %s\n", path.c_str());
    std::string error;
    const auto memories = zr7vsim::LoadStateFile(path, &error);
    if (!memories) {
        std::printf("  %s\n", error.empty() ? "absent: the device starts from the factory state" : error.c_str());
        return error.empty() ? 0 : 1;
    }
    std::printf("  program memory %zu bytes, EEPROM %zu bytes, table memory %zu bytes\n", memories->program.size(),
                memories->eeprom.size(), memories->table.size());
    const auto& table = memories->table;
    if (table.size() >= 7)
        std::printf("  version table: signature \"%.4s\", version %u.%u\n", reinterpret_cast<const char*>(table.data()),
                    table[6], table[5]);
    ShowImage(memories->eeprom);
    return 0;
}

bool WriteFactoryState(const std::string& path)
{
    std::string error;
    if (zr7vsim::SaveStateFile(path, zr7vsim::DefaultMemories(), &error))
        return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

int StateFileCommand(const std::string& command)
{
    const std::string path = zr7vsim::StateFilePath();
    if (path.empty()) {
        std::fprintf(stderr, "ZR7V_SIM_STATE is empty: the simulator keeps no state file\n");
        return 1;
    }
    if (command == "show")
        return Show(path);
    if (command == "reset") {
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "cannot delete %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("removed %s\n", path.c_str());
        return 0;
    }
    return WriteFactoryState(path) ? Show(path) : 1;
}

int ListUnits(const std::string& folder)
{
    std::string error;
    const auto names = zr7vsim::UnitNamesInFolder(folder, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const auto& name : names)
        std::printf("%s\n", name.c_str());
    return 0;
}

// The file appears whole (written aside, then renamed), so a program that
// rescans the folder meanwhile never plugs in half a unit.
int PlugUnit(const std::string& folder, const std::string& name)
{
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot create the units folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string path = zr7vsim::UnitFilePath(folder, name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        std::fprintf(stderr, "unit %s is already plugged in (%s)\n", name.c_str(), path.c_str());
        return 1;
    }
    if (!WriteFactoryState(path))
        return 1;
    std::printf("plugged in %s\n", path.c_str());
    return 0;
}

int UnplugUnit(const std::string& folder, const std::string& name)
{
    const std::string path = zr7vsim::UnitFilePath(folder, name);
    if (std::remove(path.c_str()) != 0) {
        std::fprintf(stderr, "cannot unplug unit %s: %s: %s\n", name.c_str(), path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("unplugged %s\n", path.c_str());
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: zr7v-sim-state [show|reset|factory]\n"
                         "       zr7v-sim-state units DIR\n"
                         "       zr7v-sim-state plug|unplug DIR NAME\n");
    return kUsageError;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "show" : args[0];
    if (command == "show" || command == "reset" || command == "factory")
        return args.size() <= 1 ? StateFileCommand(command) : Usage();
    if (command == "units")
        return args.size() == 2 ? ListUnits(args[1]) : Usage();
    if (command != "plug" && command != "unplug")
        return Usage();
    if (args.size() != 3)
        return Usage();
    if (!zr7vsim::IsValidUnitName(args[2])) {
        std::fprintf(stderr, "%s is no unit name: a file name without '/' that does not start with '.'\n",
                     args[2].c_str());
        return kUsageError;
    }
    return command == "plug" ? PlugUnit(args[1], args[2]) : UnplugUnit(args[1], args[2]);
}
