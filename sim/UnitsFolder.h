// A folder of simulated units, for plugging and unplugging by hand while a
// program runs: each file NAME.state in it is one plugged unit whose memories
// that file keeps. Creating a file plugs a unit, deleting it unplugs it.
#pragma once

#include <string>
#include <vector>

namespace zr7vsim {

inline constexpr const char* kUnitFileSuffix = ".state";

// The unit names (file names without ".state") in the folder, sorted. Other
// files, hidden files and sub-folders are not units. An unreadable folder
// holds no units; `error` then says why.
std::vector<std::string> UnitNamesInFolder(const std::string& folder, std::string* error);
std::string UnitFilePath(const std::string& folder, const std::string& name);
// A unit name is a plain file name: not empty, no '/', not starting with '.'.
bool IsValidUnitName(const std::string& name);

} // namespace zr7vsim
