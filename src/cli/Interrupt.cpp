#include "Interrupt.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t Flag = 0;

extern "C" void OnInterrupt(int)
{
    Flag = 1;
}
} // namespace

void InstallInterruptHandler()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return Flag != 0; }
void RequestInterrupt() { Flag = 1; }
void ClearInterrupt() { Flag = 0; }
