#pragma once
// The exit codes of zr7v-cli, one per kind of outcome, so that a script can tell a
// bad file from an absent device from a unit that failed its verify pass. The man
// page and the README list the same table.

namespace ExitCode {
inline constexpr int Ok = 0;
inline constexpr int Differ = 1;          // diff: the file and the device differ
inline constexpr int Usage = 2;           // bad command line
inline constexpr int File = 3;            // a file cannot be read, written or understood
inline constexpr int NoDevice = 4;        // nothing to open: no ZR7V, no access to it, or no libusb 0.1
inline constexpr int Device = 5;          // a run started and failed: the device or the link (code in
                                          // the message), a unit unplugged on the way
inline constexpr int VerifyMismatch = 6;  // the device's memory differs from what was sent
inline constexpr int Refused = 7;         // version gate, or an image too large for the device
inline constexpr int Interrupted = 130;   // SIGINT, as shells report it
inline constexpr int Terminated = 143;    // SIGTERM, likewise

// A run that a signal stopped, rather than one that failed.
inline constexpr bool StoppedBySignal(int exit) { return exit == Interrupted || exit == Terminated; }
}
