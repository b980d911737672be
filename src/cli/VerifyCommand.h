#pragma once
// verify FILE.nff: what a verify-only run of the firmware file found, block by
// block. The device's verify reply says only whether a chunk is equal, so a block
// that differs is reported with the address of its first differing chunk.

#include "CliResult.h"

class TProgEngine;

// `operated`: how the run ended; when it ran to its end, the result says whether
// every block is equal (exit 0) or which differ (exit 1).
TResult FirmwareVerifyResult(const TProgEngine& engine, TResult operated);
