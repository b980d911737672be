#pragma once
// The programmer engine: all state and operations of one device operation (the USB
// link, the packet exchange, the task queue, identification and the operations of
// the three modes), free of widgets, timers and clocks. Its host drives it with the
// event entry points below and shows what it reports.
//
// The entry points in the first block are the contract with the host (the Qt dialog
// and the tests' virtual-time host) and keep their names and signatures. The rest of
// the class is the engine's own.

#include "ProgHost.h"

#include "MemoryStream.h"

#include <cstdint>
#include <string>

namespace ProgMode {
inline constexpr std::uint8_t Read = 0;
inline constexpr std::uint8_t Write = 1;
inline constexpr std::uint8_t Reflash = 2;
}

class TProgEngine {
public:
    // Loads the libusb 0.1 library `libraryFile` (the platform's by default) and calls
    // usb_init. Throws TAppError when the library lacks usb_init.
    TProgEngine(IProgHost& host, std::uint8_t mode, std::string libraryFile = DefaultLibUsbFile());
    ~TProgEngine();  // disconnects (as FormDestroy), then releases the library
    TProgEngine(const TProgEngine&) = delete;
    TProgEngine& operator=(const TProgEngine&) = delete;

    static std::string DefaultLibUsbFile();

    // ---- host entry points -------------------------------------------------------
    void FormShow();            // missing library: ShowErrorBox
    void Timer1Timer();         // every 1000 ms from creation
    void ReadTimerTimer();      // every 50 ms while connected: posts WM_READDEVICE
    void ReadDeviceMessage();   // the WM_READDEVICE handler
    void btnApplyClick();       // may throw TAppError (firmware file errors)
    void btnStopClick();
    void chkLogClick(bool checked);
    void FormDestroy();         // disconnects; called by the host before it goes

    std::uint8_t Mode() const;
    bool LibraryLoaded() const;
    const std::string& LibraryFile() const;
    const std::string& StatusText() const;  // the status line as last set
    TMemoryStream& InputStream();   // write mode: the image to write (the main window fills it)
    TMemoryStream& OutputStream();  // read mode: the image read, sized to its ImageSize after a good run

    // ---- the engine's own operations and state follow --------------------------
};
