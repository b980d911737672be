/*
 * Each wrapper takes the process-wide enumeration lock, returns its no-library result when Handle
 * is null, and otherwise resolves its export and casts it to the libusb 0.1 signature before
 * calling. The platform helpers load, look up and release the library through the Windows loader
 * or dlopen. ControlMsg alone runs without the lock: it stores its result for LastControlResult
 * and then passes the transfer to the observer, if one is set.
 */
#include "LibUsb0.h"

#include "AppError.h"

#include <usb.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cerrno>
#include <algorithm>
#include <utility>

namespace {

void* LoadLibraryFile(const std::string& file)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
#else
    // RTLD_NOW resolves the library's own references at load time, so a library that cannot
    // resolve them fails here and leaves Handle null. RTLD_LOCAL keeps its symbols out of lookups
    // made by other modules.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void ReleaseLibrary(void* handle)
{
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* FindSymbol(void* handle, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// The C signatures of the functions used, as libusb 0.1 exports them.
using InitFn = void (*)();
using CountFn = int (*)();
using GetBussesFn = usb_bus* (*)();
using OpenFn = usb_dev_handle* (*)(struct usb_device*);
using CloseFn = int (*)(usb_dev_handle*);
using ControlMsgFn = int (*)(usb_dev_handle*, int, int, int, int, char*, int, int);

template <typename Fn>
Fn As(void* symbol)
{
    return reinterpret_cast<Fn>(symbol);
}

std::recursive_mutex& EnumerationMutex()
{
    // A function-local static is built once, in a thread-safe way, on first use. It is recursive,
    // so a thread that holds LockEnumeration across a bus walk can still call FindDevices or Open
    // without deadlocking.
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

TLibUsb0::EnumerationLock TLibUsb0::LockEnumeration()
{
    return EnumerationLock(EnumerationMutex());
}

TLibUsb0::TLibUsb0(std::string fileName)
    : File(std::move(fileName)), Handle(LoadLibraryFile(File))
{
}

TLibUsb0::~TLibUsb0()
{
    if (Handle)
        ReleaseLibrary(Handle);
}

void* TLibUsb0::Symbol(const char* name) const
{
    void* symbol = FindSymbol(Handle, name);
    if (!symbol)
        throw TAppError("Function " + std::string(name) + " not found in " + File +
                        ". Please, update drivers.");
    return symbol;
}

void TLibUsb0::Init()
{
    const auto lock = LockEnumeration();
    if (Handle)
        As<InitFn>(Symbol("usb_init"))();
}

int TLibUsb0::FindBusses()
{
    const auto lock = LockEnumeration();
    return Handle ? As<CountFn>(Symbol("usb_find_busses"))() : NoLibraryResult;
}

int TLibUsb0::FindDevices()
{
    const auto lock = LockEnumeration();
    return Handle ? As<CountFn>(Symbol("usb_find_devices"))() : NoLibraryResult;
}

usb_bus* TLibUsb0::GetBusses()
{
    const auto lock = LockEnumeration();
    return Handle ? As<GetBussesFn>(Symbol("usb_get_busses"))() : nullptr;
}

usb_dev_handle* TLibUsb0::Open(struct usb_device* device)
{
    const auto lock = LockEnumeration();
    return Handle ? As<OpenFn>(Symbol("usb_open"))(device) : nullptr;
}

int TLibUsb0::Close(usb_dev_handle* handle)
{
    const auto lock = LockEnumeration();
    return Handle ? As<CloseFn>(Symbol("usb_close"))(handle) : NoLibraryResult;
}

int TLibUsb0::ControlMsg(usb_dev_handle* handle, int requestType, int request, int value,
                         int index, char* bytes, int size, int timeoutMs)
{
    // LastControl is set here too, so LastControlResult agrees with what the caller got.
    if (!Handle)
        return LastControl = NoLibraryResult;
    LastControl = As<ControlMsgFn>(Symbol("usb_control_msg"))(handle, requestType, request, value,
                                                               index, bytes, size, timeoutMs);
    if (Observer) {
        // Bit 7 of the USB request type is the direction bit; it is set for device-to-host.
        const bool read = (requestType & 0x80) != 0;
        // For a read, only the bytes returned are shown. For example, size 64 with result 8 shows
        // 8, an error shows 0, and a result above size is cut to size. A write shows the whole
        // buffer whatever the result.
        const int shown = read ? std::max(0, std::min(LastControl, size)) : size;
        Observer(requestType, reinterpret_cast<const std::uint8_t*>(bytes), shown, LastControl);
    }
    return LastControl;
}

bool TLibUsb0::RefusedForPermission(int result)
{
    return result == -EPERM || result == -EACCES || result == -EBADF;
}
