// A libusb 0.1 stand-in for counting the program's allocations: one ZR7V that
// answers every request from fixed buffers and allocates nothing itself, so that
// whatever a test counts while it runs is the program's own. It acknowledges
// every write and verify (result 0), reads zeros, and reports firmware 1.0 and
// memories large enough for any test image.
//
// Built with ZR7V_REFUSING_DEVICE, it is a ZR7V whose node this user may list but
// not use: every transfer is refused with -EACCES, as usbfs refuses a node opened
// without write permission.
#include <usb.h>

#include <cerrno>

#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint8_t Signature[4] = {0x53, 0x52, 0x51, 0x0C};

usb_bus Bus;
struct usb_device Device;
int HandleStorage;
std::uint8_t Reply[2048];
std::size_t ReplySize = 0;
std::size_t ReplyRead = 0;  // handed out in reads of at most 256 bytes, as a device does

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Answer(std::uint8_t command, const std::uint8_t* payload, std::size_t size)
{
    std::uint8_t* out = Reply + 7;
    std::size_t n = 0;
    const unsigned operation = command & 0x0F;
    if (command == 0x01) {
        std::memcpy(out, "\x04ZR7V", 5);
        n = 5;
    } else if (command >= 0x10 && operation == 0) {
        Put32(out, 65536);
        n = 4;
    } else if (command >= 0x10 && operation <= 3 && size >= 6) {
        const unsigned chunk = payload[4] | payload[5] << 8;
        std::memcpy(out, payload, 6);
        n = 6;
        if (operation == 2)
            out[n++] = 0;  // verify: equal
        if (operation == 3) {
            std::memset(out + n, 0, chunk);
            if (command == 0x33 && chunk >= 7)
                std::memcpy(out + n, "zr71\0\0\1", 7);  // version table: 1.0
            n += chunk;
        }
    }
    std::memcpy(Reply, Signature, 4);
    Reply[4] = static_cast<std::uint8_t>(n + 1);
    Reply[5] = static_cast<std::uint8_t>((n + 1) >> 8);
    Reply[6] = command;
    unsigned sum = 0;
    for (std::size_t i = 0; i < n + 7; ++i)
        sum += Reply[i];
    Reply[n + 7] = static_cast<std::uint8_t>(sum);
    ReplySize = n + 8;
    ReplyRead = 0;
}

} // namespace

EXPORT void usb_init(void) {}
EXPORT int usb_find_busses(void) { return 0; }
EXPORT int usb_find_devices(void) { return 0; }
EXPORT struct usb_bus* usb_get_busses(void)
{
    Device.descriptor.idVendor = 0x1000;
    Device.descriptor.idProduct = 0x6666;
    Device.bus = &Bus;
    Bus.devices = &Device;
    return &Bus;
}
EXPORT usb_dev_handle* usb_open(struct usb_device*) { return reinterpret_cast<usb_dev_handle*>(&HandleStorage); }
EXPORT int usb_close(usb_dev_handle*) { return 0; }
EXPORT int usb_control_msg(usb_dev_handle*, int requestType, int, int, int, char* bytes, int size, int)
{
#ifdef ZR7V_REFUSING_DEVICE
    (void)requestType;
    (void)bytes;
    (void)size;
    return -EACCES;
#endif
    auto* data = reinterpret_cast<std::uint8_t*>(bytes);
    if ((requestType & 0x80) == 0) {
        if (size >= 8 && std::memcmp(data, Signature, 4) == 0)
            Answer(data[6], data + 7, static_cast<std::size_t>(size) - 8);
        return size;
    }
    const std::size_t left = ReplySize - ReplyRead;
    const std::size_t n = left < static_cast<std::size_t>(size) ? left : static_cast<std::size_t>(size);
    std::memcpy(data, Reply + ReplyRead, n);
    ReplyRead += n;
    return static_cast<int>(n);
}
