#pragma once
// A command's input file as it was loaded and checked once, before any unit is
// touched: every unit of a batch gets these very bytes, even when the file is
// replaced meanwhile, and every unit's record names them by their SHA-256.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TCheckedFile {
    std::string Path;
    std::vector<std::uint8_t> Bytes;
    std::string Sha256;  // lower-case hex
};

std::string Sha256Hex(std::span<const std::uint8_t> bytes);
