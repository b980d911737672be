// The simulated device's memories kept on disk, so that they survive the
// host unloading the library and the user restarting the program.
#pragma once

#include "DeviceModel.h"

#include <optional>
#include <string>

namespace zr7vsim {

// Where the state lives: $ZR7V_SIM_STATE when set ("" = nowhere, memory
// only), otherwise $XDG_RUNTIME_DIR/zr7v-sim.state, otherwise
// /tmp/zr7v-sim-<uid>.state. Returns "" for memory only.
std::string StateFilePath();
std::string DefaultStateFilePath();

// Reads a state file. nullopt when it is missing or not a valid state file
// (`error` then says why, empty when the file simply does not exist).
std::optional<DeviceMemories> LoadStateFile(const std::string& path, std::string* error);
// Writes the memories through a temporary file and a rename, so a crash
// never leaves half a state behind. False with `error` set on failure.
bool SaveStateFile(const std::string& path, const DeviceMemories& memories, std::string* error);

} // namespace zr7vsim
