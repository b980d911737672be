// Writes the sample firmware file used in the README walk-through: two blocks
// of program memory (none of EEPROM, which would overwrite the configuration).
// Usage: zr7v-make-sample-nff OUTPUT.nff

#include "NffBuilder.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.nff\n", argv[0]);
        return 2;
    }
    nfftest::NffBuilder builder;
    builder.AddBlock(1, 0x0000, nfftest::Pattern(1024, 0x10))
           .AddBlock(1, 0x1000, nfftest::Pattern(600, 0xA0));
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
