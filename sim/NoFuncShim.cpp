// A libusb 0.1 stand-in that lacks usb_find_devices (and everything after
// it), so that a host's handling of a library missing a function can be
// exercised: a connect attempt gets past usb_find_busses and then finds
// nothing to call.

struct usb_bus;

#define NOFUNC_EXPORT extern "C" __attribute__((visibility("default")))

NOFUNC_EXPORT void usb_init(void) {}

NOFUNC_EXPORT int usb_find_busses(void)
{
    return 0;
}

NOFUNC_EXPORT struct usb_bus* usb_get_busses(void)
{
    return nullptr;
}
