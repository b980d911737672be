// The receive path: every kind of run of the programmer engine, in virtual time,
// with the fuzzer's bytes as the device's replies (see ReceiveSession.h). The
// first byte chooses the kind, the rest is the read script.
#include "FuzzSupport.h"
#include "ReceiveSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto kind = static_cast<fuzz::RunKind>(data[0] % fuzz::RunKinds);
    fuzz::ReadScript script = fuzz::ParseReadScript(data + 1, size - 1);
#ifdef ZR7V_FUZZ_FIX_CHECKSUMS
    fuzz::FixFrameSums(script.Stream);
#endif
    fuzz::RunEngine(kind, script);
    return 0;
}
