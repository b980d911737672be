#pragma once
// Run-time binding of the libusb 0.1 library. The library is loaded by file name
// when the object is made and released with it. Every wrapper looks its function up
// by exported name at each call, so no function pointer outlives the call; a library
// that lacks a function makes the wrapper throw TAppError naming the function and
// the library file. Without the library each wrapper gives its fixed "no library"
// result, which is never negative, so the caller simply finds no device.

// The record types stay opaque here; the code that walks them includes <usb.h>
// (for the layouts only: no libusb function is linked).
struct usb_bus;
struct usb_device;
struct usb_dev_handle;

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TLibUsb0 {
public:
    // Sees every control transfer once it has returned: the request type, the bytes
    // (those written, or those read when the result is positive) and the result.
    // For a trace of the traffic; it must not call back into the library.
    using TransferObserver =
        std::function<void(int requestType, const std::uint8_t* bytes, int size, int result)>;

    // Result of the counting and closing wrappers when no library is loaded.
    static constexpr int NoLibraryResult = 6;

    explicit TLibUsb0(std::string fileName);
    ~TLibUsb0();
    TLibUsb0(const TLibUsb0&) = delete;
    TLibUsb0& operator=(const TLibUsb0&) = delete;

    bool Loaded() const { return Handle != nullptr; }
    const std::string& FileName() const { return File; }

    // libusb 0.1 keeps one bus list for the whole process: every scan rebuilds it and
    // every open and close reads it. Each wrapper of those calls holds this lock
    // while it runs, so engines in several threads of one process may use the
    // library; a walk along the list that GetBusses returns holds it too, from the
    // scan to the open. Control transfers on different handles do not take it.
    using EnumerationLock = std::unique_lock<std::recursive_mutex>;
    static EnumerationLock LockEnumeration();

    void Init();                           // skipped without the library
    int FindBusses();
    int FindDevices();
    struct usb_bus* GetBusses();                  // null without the library
    struct usb_dev_handle* Open(struct usb_device* device);  // null without the library
    int Close(struct usb_dev_handle* handle);
    int ControlMsg(struct usb_dev_handle* handle, int requestType, int request, int value,
                   int index, char* bytes, int size, int timeoutMs);
    void SetTransferObserver(TransferObserver observer) { Observer = std::move(observer); }

    // The result of the last control transfer; 0 before the first.
    int LastControlResult() const { return LastControl; }
    // Whether a control transfer's result (libusb 0.1 gives the negative errno) says
    // that this user may not use the device. When libusb cannot open the node at all
    // it still hands out a handle, one without a descriptor (EBADF); when it may only
    // read the node it opens it read-only, and usbfs refuses every request (EPERM).
    static bool RefusedForPermission(int result);

private:
    // The exported function `name`; throws TAppError when the library lacks it.
    void* Symbol(const char* name) const;

    std::string File;
    void* Handle = nullptr;
    int LastControl = 0;
    TransferObserver Observer;
};
