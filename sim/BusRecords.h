// The bus and device records the shim hands to the host, in libusb 0.1's own
// layout. They live as long as the library; a record stays with its device
// while the device is listed, and a rescan rewrites the rest in place, so a
// pointer the host kept from an older scan never dangles. Free records are
// taken round-robin, so a record a device left is reused as late as possible.
#pragma once

#include "SimUnit.h"

#include <usb.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zr7vsim {

// What a record stands for: a unit, or one of the knobs' other devices.
enum class RecordKind { None, Unit, OtherProduct, Foreign, ExtraZr7v };

struct PlannedRecord {
    RecordKind kind;
    std::size_t bus;  // 0-based
    unsigned deviceNumber;
    std::shared_ptr<SimUnit> unit;  // the model behind a ZR7V record
    int extraIndex = 0;             // which of the extra ZR7V records it is
};

struct RecordSlot {
    PlannedRecord record{RecordKind::None, 0, 0, nullptr};
    std::size_t position = 0;  // 0-based place on its bus

    bool Same(const PlannedRecord& other) const;
};

class BusRecords {
public:
    static constexpr std::size_t kMaxBusses = 2;
    static constexpr std::size_t kMaxDevices = 128;

    // Busses 001.. `count`; returns how many came or went.
    int BuildBusses(std::size_t count);
    // Lists the planned devices, in order, on their busses; returns how many came or went.
    int BuildDevices(const std::vector<PlannedRecord>& planned);

    usb_bus* First() { return busCount_ > 0 ? &busses_[0] : nullptr; }
    // The slot behind a record the host passes back; null for a pointer
    // that is no record or a record no device holds.
    const RecordSlot* Lookup(const struct usb_device* device) const;

private:
    std::size_t TakeFreeSlot();

    usb_bus busses_[kMaxBusses] = {};
    struct usb_device devices_[kMaxDevices] = {};
    RecordSlot slots_[kMaxDevices];
    std::size_t nextSlot_ = 0;
    std::size_t busCount_ = 0;
};

} // namespace zr7vsim
