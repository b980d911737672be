// The firmware-file loader. Any bytes give the file's blocks or a TAppError with a
// message; every block it hands out lies inside the file, as the engine relies on
// when it sends the block's bytes.
#include "FuzzSupport.h"

#include "AppError.h"
#include "FirmwareFile.h"
#include "MemoryStream.h"

#include <string>

namespace {
// Keeps the reads of the block bytes from being optimised away.
volatile unsigned Sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bytes bytes(data, data + size);
#ifdef ZR7V_FUZZ_FIX_CHECKSUMS
    fuzz::FixFirmwareCrc(bytes);
#endif
    TMemoryStream file(bytes);
    std::vector<TFirmwareBlock> blocks;
    try {
        blocks = ParseFirmwareFile(file, "/fuzz/firmware.nff");
    } catch (const TAppError& error) {
        FUZZ_CHECK(std::string(error.what()).size() > 0);
        return 0;
    }
    FUZZ_CHECK(file.Size() == bytes.size());
    unsigned sum = 0;
    for (const TFirmwareBlock& block : blocks) {
        FUZZ_CHECK(std::uint64_t{block.DataOffset} + block.DataSize < file.Size());
        // Every byte the engine would send; the sanitizers judge the reads.
        const std::uint8_t* at = file.Memory() + block.DataOffset;
        for (std::uint32_t i = 0; i < block.DataSize; ++i)
            sum += at[i];
        FUZZ_CHECK((FirmwareWriteCommand(block.BlockType) == 0) == (FirmwareVerifyCommand(block.BlockType) == 0));
    }
    Sink = sum;
    return 0;
}
