/*
 * Stores a unit's three memories as one binary file: an 8-byte magic, then the program, EEPROM and
 * table areas in that order, each as a little-endian u32 size followed by its bytes. SaveStateFile
 * builds the whole image in memory, writes it to a temporary file beside the target and renames it
 * over the target. LoadStateFile reads the whole file and accepts it only when the magic matches,
 * all three areas parse and no byte is left over.
 */
#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace zr7vsim {
namespace {

constexpr char kMagic[8] = {'Z', 'R', '7', 'V', 'S', 'I', 'M', '1'};
// No ZR7V memory comes near this; a larger size means a damaged file.
constexpr std::uint32_t kMaxAreaSize = 16u * 1024u * 1024u;

// Example: a 3-byte area appends 03 00 00 00 and then its three bytes, so three empty areas make a
// 20-byte file.
void AppendArea(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& area)
{
    const auto size = static_cast<std::uint32_t>(area.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((size >> shift) & 0xFFu));
    out.insert(out.end(), area.begin(), area.end());
}

// Moves `at` past the area it reads. Returns false on a short size field, on a size over
// kMaxAreaSize, or when fewer bytes are left than the size says. The subtractions assume `at`
// never passes in.size(), which each successful step keeps.
bool TakeArea(const std::vector<std::uint8_t>& in, std::size_t& at, std::vector<std::uint8_t>& area)
{
    if (in.size() - at < 4)
        return false;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= static_cast<std::uint32_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
    at += 4;
    if (size > kMaxAreaSize || in.size() - at < size)
        return false;
    area.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                in.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return true;
}

} // namespace

std::string DefaultStateFilePath()
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        return std::string(runtimeDir) + "/zr7v-sim.state";
    return "/tmp/zr7v-sim-" + std::to_string(static_cast<unsigned long>(::getuid())) + ".state";
}

std::string StateFilePath()
{
    const char* configured = std::getenv("ZR7V_SIM_STATE");
    // A variable that is set but empty returns "", which callers take as memory only; only an
    // unset variable falls back to the default.
    if (configured)
        return configured;
    return DefaultStateFilePath();
}

std::optional<DeviceMemories> LoadStateFile(const std::string& path, std::string* error)
{
    if (error)
        error->clear();
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened, a missing one for instance, gives nullopt with `error` left
    // empty.
    if (!file)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        if (error)
            *error = "not a ZR7V simulator state file: " + path;
        return std::nullopt;
    }
    DeviceMemories memories;
    std::size_t at = sizeof kMagic;
    if (!TakeArea(bytes, at, memories.program) || !TakeArea(bytes, at, memories.eeprom)
        || !TakeArea(bytes, at, memories.table) || at != bytes.size()) {
        if (error)
            *error = "damaged ZR7V simulator state file: " + path;
        return std::nullopt;
    }
    return memories;
}

bool SaveStateFile(const std::string& path, const DeviceMemories& memories, std::string* error)
{
    std::vector<std::uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
    AppendArea(bytes, memories.program);
    AppendArea(bytes, memories.eeprom);
    AppendArea(bytes, memories.table);

    // The temporary sits next to `path`, so the rename stays on one file system and replaces the
    // old file in one step. The pid keeps two processes from writing the same temporary.
    const std::string temporary = path + ".tmp." + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        if (!file) {
            if (error)
                *error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace zr7vsim
