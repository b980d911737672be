// Writes the sample firmware file used in the README walk-through: two blocks
// of program memory (none of EEPROM, which would overwrite the configuration).
// Usage: zr7v-make-sample-nff OUTPUT.nff

#include "NffBuilder.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Recognisable, deterministic contents: the device's memory after a flash shows
// which bytes came from which block.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.nff\n", argv[0]);
        return 2;
    }
    nfftest::NffBuilder builder;
    builder.AddBlock(1, 0x0000, Pattern(1024, 0x10))
           .AddBlock(1, 0x1000, Pattern(600, 0xA0));
    const std::vector<std::uint8_t> file = builder.Build();

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
