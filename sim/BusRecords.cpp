/*
 * Keeps fixed arrays of libusb 0.1 bus and device records in step with a planned list of devices.
 * BuildBusses links the first `count` busses into a chain. BuildDevices frees slots whose device
 * left the plan, then rebuilds each bus's device list in plan order: a slot matching a planned
 * record is reused, and otherwise a free one is taken round-robin. Lookup maps a record pointer
 * the host passes back to its slot. BuildBusses goes first, since BuildDevices drops any record
 * whose bus lies beyond the current bus count.
 */
#include "BusRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zr7vsim {
namespace {

constexpr std::uint16_t kVendor = 0x1000;
constexpr std::uint16_t kProduct = 0x6666;
constexpr std::uint16_t kOtherProduct = 0x6667;
constexpr std::uint16_t kForeignVendor = 0x046D;  // a mouse from another maker
constexpr std::uint16_t kForeignProduct = 0xC077;

// Zeroes the whole record first, so no field or link from the slot's previous device survives; the
// caller links prev and next afterwards. The file name keeps three digits, so device number 1005
// becomes "005".
void FillRecord(struct usb_device& device, const PlannedRecord& record, usb_bus* bus)
{
    std::memset(&device, 0, sizeof device);
    std::snprintf(device.filename, sizeof device.filename, "%03u", record.deviceNumber % 1000u);
    device.bus = bus;
    device.devnum = static_cast<std::uint8_t>(record.deviceNumber);
    device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    device.descriptor.bDescriptorType = USB_DT_DEVICE;
    device.descriptor.bcdUSB = 0x0110;
    device.descriptor.bMaxPacketSize0 = 64;
    const bool foreign = record.kind == RecordKind::Foreign;
    device.descriptor.idVendor = foreign ? kForeignVendor : kVendor;
    device.descriptor.idProduct = foreign                                  ? kForeignProduct
                                  : record.kind == RecordKind::OtherProduct ? kOtherProduct
                                                                            : kProduct;
    device.descriptor.bNumConfigurations = 1;
}

} // namespace

// Kind and bus must match. Units match by model pointer and extra ZR7V records by index.
// OtherProduct and Foreign records match any record of the same kind on the same bus. The device
// number is never compared, so a renumbered device keeps its slot.
bool RecordSlot::Same(const PlannedRecord& other) const
{
    if (record.kind != other.kind || record.bus != other.bus)
        return false;
    if (record.kind == RecordKind::Unit)
        return record.unit == other.unit;
    return record.kind != RecordKind::ExtraZr7v || record.extraIndex == other.extraIndex;
}

// Rewrites all kMaxBusses records, not only the listed ones, so a bus dropped from the count loses
// its forward link. The count is clamped to kMaxBusses. The result is the absolute change: going
// from 2 busses to 1 returns 1.
int BusRecords::BuildBusses(std::size_t count)
{
    const std::size_t before = busCount_;
    busCount_ = std::min(count, kMaxBusses);
    for (std::size_t b = 0; b < kMaxBusses; ++b) {
        usb_bus& bus = busses_[b];
        bus.next = b + 1 < busCount_ ? &busses_[b + 1] : nullptr;
        bus.prev = b > 0 ? &busses_[b - 1] : nullptr;
        std::snprintf(bus.dirname, sizeof bus.dirname, "%03zu", b + 1);
        bus.location = static_cast<std::uint32_t>(b + 1);
    }
    return static_cast<int>(busCount_ > before ? busCount_ - before : before - busCount_);
}

std::size_t BusRecords::TakeFreeSlot()
{
    for (std::size_t tried = 0; tried < kMaxDevices; ++tried) {
        // Searches from nextSlot_ and wraps around. With slots 3 and 5 free and nextSlot_ at 4,
        // slot 5 is taken and the next search starts at 6. A full table gives kMaxDevices.
        const std::size_t i = (nextSlot_ + tried) % kMaxDevices;
        if (slots_[i].record.kind == RecordKind::None) {
            nextSlot_ = (i + 1) % kMaxDevices;
            return i;
        }
    }
    return kMaxDevices;
}

int BusRecords::BuildDevices(const std::vector<PlannedRecord>& planned)
{
    int changes = 0;
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
        RecordSlot& slot = slots_[i];
        if (slot.record.kind == RecordKind::None)
            continue;
        // A slot stays only if its bus is still listed and some planned record is Same; otherwise
        // both slot and record are cleared and counted as a change.
        const bool stays = slot.record.bus < busCount_
                           && std::any_of(planned.begin(), planned.end(),
                                          [&slot](const auto& record) { return slot.Same(record); });
        if (!stays) {
            slot = RecordSlot{};
            std::memset(&devices_[i], 0, sizeof devices_[i]);
            ++changes;
        }
    }
    // Every bus list is rebuilt from scratch; `last` holds each bus's current tail and `positions`
    // its next free place.
    for (auto& bus : busses_)
        bus.devices = nullptr;
    struct usb_device* last[kMaxBusses] = {};
    std::size_t positions[kMaxBusses] = {};
    for (const auto& record : planned) {
        // A record on an unlisted bus gets no slot at all.
        if (record.bus >= busCount_)
            continue;
        std::size_t index = kMaxDevices;
        for (std::size_t i = 0; i < kMaxDevices && index == kMaxDevices; ++i)
            if (slots_[i].record.kind != RecordKind::None && slots_[i].Same(record))
                index = i;
        if (index == kMaxDevices) {
            index = TakeFreeSlot();
            // Once every slot is taken, this and all later planned records stay unlisted.
            if (index == kMaxDevices)
                break;
            ++changes;
        }
        // The planned record overwrites the kept one, so a reused slot picks up a new device
        // number.
        slots_[index].record = record;
        slots_[index].position = positions[record.bus]++;
        struct usb_device& device = devices_[index];
        // FillRecord leaves next null, so each bus's last device ends its list without further
        // work.
        FillRecord(device, record, &busses_[record.bus]);
        device.prev = last[record.bus];
        if (last[record.bus])
            last[record.bus]->next = &device;
        else
            busses_[record.bus].devices = &device;
        last[record.bus] = &device;
    }
    return changes;
}

const RecordSlot* BusRecords::Lookup(const struct usb_device* device) const
{
    // Only a pointer to one of the array's own elements can match; a freed slot's record also
    // gives null.
    for (std::size_t i = 0; i < kMaxDevices; ++i)
        if (&devices_[i] == device)
            return slots_[i].record.kind == RecordKind::None ? nullptr : &slots_[i];
    return nullptr;
}

} // namespace zr7vsim
