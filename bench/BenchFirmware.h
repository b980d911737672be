#pragma once
// The benchmarks' firmware file: one program-memory block of `size` bytes of a
// fixed pattern, written to `path`.

#include "NffBuilder.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void WriteBenchFirmware(const std::string& path, std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const std::vector<std::uint8_t> nff = nfftest::NffBuilder().AddBlock(1, 0, data).Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(nff.data()),
                                                 static_cast<std::streamsize>(nff.size()));
}
