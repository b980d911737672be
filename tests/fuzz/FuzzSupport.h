#pragma once
// Shared pieces of the fuzz targets: the property check, the read-script input
// format of the receive-path targets, and the checksum fix-ups of the variants
// that let the fuzzer reach past a checksum.
//
// Every target defines LLVMFuzzerTestOneInput. It is linked either with libFuzzer
// (ZR7V_FUZZ=ON) or with ReplayMain.cpp, which feeds it the files of the seed
// corpus and the crash reproducers as an ordinary test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// A broken property is a finding like a crash: the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

// The bytes a device hands out, cut into the read transfers that deliver them.
// Input format: a series of entries, each a size byte h followed by h bytes (fewer
// at the end of the input); h = 255 stands for a read transfer that fails.
struct ReadScript {
    static constexpr std::uint8_t FailedRead = 255;
    static constexpr long FailedReadResult = -5;  // EIO, as libusb 0.1 reports it

    Bytes Stream;              // every byte delivered, in order
    std::vector<long> Reads;   // bytes per read transfer; FailedReadResult for a failure
};
ReadScript ParseReadScript(const std::uint8_t* data, std::size_t size);
// The inverse, for building seeds: reads over 254 bytes are split.
Bytes EncodeReadScript(const ReadScript& script);

// Gives every whole frame in `stream` (signature, length, command, payload) its
// correct additive sum; frames are taken one after the other, as a device sends them.
void FixFrameSums(Bytes& stream);
// A configuration image closed by its correct CRC-8.
void FixConfigCrc(Bytes& image);
// A firmware file closed by its correct CRC-16, low byte first.
void FixFirmwareCrc(Bytes& file);

} // namespace fuzz
