#pragma once
// A virtual-time run of the programmer engine on the simulated ZR7V in which, from
// a chosen moment on, the device's replies are a script: the bytes every read
// transfer hands out. Up to that moment the simulator answers as the ZR7V does,
// so each kind of run starts where its own replies matter:
//   identification  from the first tick, the description, sizes and version table
//   read            the configuration read (header, image, verify pass)
//   write           the write pass of a configuration
//   verify          the verify pass after that write
//   firmware        the reflash of a two-block firmware file, from its first block
// The engine may end the run with a result or a clean error; anything else (a
// crash, a sanitizer report, a broken check) is a finding.

#include "FuzzSupport.h"

#include <optional>

namespace fuzz {

enum class RunKind : std::uint8_t { Identification, Read, Write, Verify, Firmware };
inline constexpr int RunKinds = 5;

// Runs `kind` with the script as the device's replies. Without a script the
// simulator answers throughout, and the reads it served from the moment the script
// would have started are returned: the seed of a run that succeeds.
ReadScript RunEngine(RunKind kind, const std::optional<ReadScript>& script);

// The firmware file the firmware runs flash: a program-memory and an EEPROM block.
const Bytes& FirmwareOfRuns();

// The input format of the receive target: a byte choosing the kind, then the script.
Bytes EncodeReceiveInput(RunKind kind, const ReadScript& script);

} // namespace fuzz
