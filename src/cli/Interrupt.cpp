/*
 * Keeps the last signal caught in one flag that the handler sets and the run loop polls between
 * transfers. Zero means no interrupt, and ClearInterrupt puts it back to zero.
 */
#include "Interrupt.h"

#include "ExitCodes.h"

namespace {
volatile std::sig_atomic_t Signal = 0;

extern "C" void OnInterrupt(int signal)
{
    Signal = signal;
}
} // namespace

void InstallInterruptHandler()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return Signal != 0; }
void RequestInterrupt(int signal) { Signal = signal; }
void ClearInterrupt() { Signal = 0; }

int InterruptExitCode()
{
    // Anything but SIGTERM gives Interrupted, including a flag that is still zero.
    return Signal == SIGTERM ? ExitCode::Terminated : ExitCode::Interrupted;
}
