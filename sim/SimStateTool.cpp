// zr7v-sim-state: shows or resets the simulated device's state file, so a
// walk-through can start from a known device.
//   zr7v-sim-state [show]   what the state file holds
//   zr7v-sim-state reset    delete it: the device starts from the factory state
//   zr7v-sim-state factory  write the factory state into it
#include "DeviceModel.h"
#include "SimWire.h"
#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "show";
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
    if (command == "factory") {
        std::string error;
        if (!zr7vsim::SaveStateFile(path, zr7vsim::DefaultMemories(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return Show(path);
    }
    std::fprintf(stderr, "usage: zr7v-sim-state [show|reset|factory]\n");
    return 2;
}
