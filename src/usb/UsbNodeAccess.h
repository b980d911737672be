#pragma once
// Whether a USB device with these ids is attached but this process may not open
// its usbfs node (/dev/bus/usb/BBB/DDD) for reading and writing. libusb 0.1's scan
// silently passes over a node it cannot open, so a device without an access rule
// looks absent to it; sysfs still lists the device. Linux only: elsewhere the
// answer is always false.

#include <cstdint>

bool UsbNodeAccessRefused(std::uint16_t vendorId, std::uint16_t productId);
