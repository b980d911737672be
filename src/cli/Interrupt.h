#pragma once
// Ctrl+C (or SIGTERM) ends a run between two transfers, never inside one: the
// handler only raises a flag that the host's loop looks at, so the device is
// closed in order on the way out.

void InstallInterruptHandler();
bool InterruptRequested();
void RequestInterrupt();  // what the handler does; tests call it directly
void ClearInterrupt();
