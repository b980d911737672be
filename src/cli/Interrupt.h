#pragma once
// Ctrl+C (or SIGTERM) ends a run between two transfers, never inside one: the
// handler only notes the signal, and the host's loop looks at it, so the device is
// closed in order on the way out. The exit code then says which signal it was, as
// a shell would report a program killed by it.

#include <csignal>

void InstallInterruptHandler();
bool InterruptRequested();
// What the handler does; tests call it directly.
void RequestInterrupt(int signal = SIGINT);
void ClearInterrupt();
// 128 + the signal that interrupted the run: 130 for SIGINT, 143 for SIGTERM.
int InterruptExitCode();
