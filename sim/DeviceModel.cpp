/*
 * Simulates the device end of the wire. HostWrite appends host bytes to an input buffer.
 * ParseInput cuts out complete frames with a valid sum, and HandleFrame answers each one by its
 * command. QueueReply wraps each answer in a frame with its delays, and HostRead hands the queued
 * bytes out in chunks of at most kMaxReadChunk. Knobs, a name-to-value map restored by Reset, bend
 * individual steps: they fail transfers, drop or misaddress answers, corrupt sums, pad replies
 * with junk and delay them. The memories, description, reply queue and received-frame log are
 * shared by all these steps.
 */
#include "DeviceModel.h"
#include "SimWire.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zr7vsim {
namespace {

// Bytes the device keeps of an unfinished frame; the host's frames are at
// most 2048 bytes long, so anything older is junk.
constexpr std::size_t kInputLimit = 8192;
// Replies a host that never reads can pile up before the oldest are dropped.
constexpr std::size_t kReplyQueueLimit = 4096;
// Cap on the junk bytes put in front of each reply frame, whatever garbage_before_frames says.
constexpr long long kGarbageLimit = 4096;
// A minute: longer than any host waits for a reply.
constexpr long long kLatencyLimitMs = 60000;
// Frames remembered for tests; a long interactive session forgets the oldest.
constexpr std::size_t kFrameLogLimit = 200000;

// The only names IsKnob and SetKnob accept, with their reset values. A size knob of -1 means the
// real memory size is reported. The map is built once on first use.
const std::map<std::string, long long>& KnobDefaults()
{
    static const std::map<std::string, long long> defaults = {
        {"silent", 0},
        {"ignore_command", 0},
        {"reply_command", 0},
        {"garbage_before_frames", 0},
        {"corrupt_sum", 0},
        {"bad_ack_address", 0},
        {"bad_ack_zero_length", 0},
        {"overlong_ack", 0},
        {"verify_mismatch", 0},
        {"fail_reads_count", 0},
        {"fail_reads_from", 0},
        {"fail_writes_count", 0},
        {"fail_writes_from", 0},
        {"device_absent", 0},
        {"open_fails", 0},
        {"close_fails", 0},
        {"find_busses_negative", 0},
        {"find_devices_negative", 0},
        {"matching_devices", 0},
        {"other_product_device", 0},
        {"prog_size", -1},
        {"eeprom_size", -1},
        {"table_size", -1},
        {"reply_latency_reads", 0},
        {"reply_latency_ms", 0},
        {"read_chunk_limit", 0},
        {"empty_read_reply", 0},
        {"drop_writes", 0},
        {"duplicate_replies", 0},
        {"read_reply_address_offset", 0},
    };
    return defaults;
}

// Bytes of `memory` from `address` on, at most `wanted`.
std::size_t Available(const std::vector<std::uint8_t>& memory, std::uint32_t address, std::size_t wanted)
{
    // An address at or past the end gives 0. Otherwise the count is clamped to the end: with 1024
    // bytes, address 1000 and 256 wanted, the result is 24.
    if (address >= memory.size())
        return 0;
    return std::min(wanted, memory.size() - address);
}

} // namespace

DeviceModel::DeviceModel()
{
    // The constructor and Reset share one factory state.
    Reset();
}

void DeviceModel::Reset()
{
    memories_ = DefaultMemories();
    description_ = DefaultDescription();
    knobs_ = KnobDefaults();
    input_.clear();
    replies_.clear();
    frames_.clear();
    // These counters are zeroed with the knobs, so the fail_*_from knobs count transfers from the
    // reset.
    readsSinceFailFromSet_ = 0;
    writesSinceFailFromSet_ = 0;
}

bool DeviceModel::IsKnob(const std::string& name)
{
    return KnobDefaults().count(name) != 0;
}

bool DeviceModel::SetKnob(const std::string& name, long long value)
{
    auto it = knobs_.find(name);
    if (it == knobs_.end())
        return false;
    it->second = value;
    // Setting a fail_*_from knob restarts its count. A value of 3 lets the next two transfers
    // through and fails the third and every one after it.
    if (name == "fail_reads_from")
        readsSinceFailFromSet_ = 0;
    if (name == "fail_writes_from")
        writesSinceFailFromSet_ = 0;
    return true;
}

long long DeviceModel::Knob(const std::string& name) const
{
    auto it = knobs_.find(name);
    return it == knobs_.end() ? 0 : it->second;
}

bool DeviceModel::TakeCount(const char* knobName)
{
    // A positive value counts down on each use, so 2 applies to the next two calls. Zero never
    // applies. Callers pass only names from KnobDefaults, so no entry is added.
    long long& left = knobs_[knobName];
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;  // negative: every time
}

const std::vector<std::uint8_t>& DeviceModel::Memory(MemoryArea area) const
{
    switch (area) {
    case MemoryArea::Program: return memories_.program;
    case MemoryArea::Eeprom: return memories_.eeprom;
    case MemoryArea::Table: break;
    }
    // Table, and any value outside the enum, lands here.
    return memories_.table;
}

void DeviceModel::SetMemory(MemoryArea area, std::vector<std::uint8_t> bytes)
{
    switch (area) {
    case MemoryArea::Program: memories_.program = std::move(bytes); return;
    case MemoryArea::Eeprom: memories_.eeprom = std::move(bytes); return;
    case MemoryArea::Table: memories_.table = std::move(bytes); return;
    }
}

void DeviceModel::SetDescription(std::vector<std::uint8_t> cp1251Text)
{
    // Only the first 255 bytes are kept.
    if (cp1251Text.size() > 255)  // the count byte cannot say more
        cp1251Text.resize(255);
    description_ = std::move(cp1251Text);
}

void DeviceModel::SetVersionTable(const char signature[4], int minor, int major)
{
    auto& table = memories_.table;
    // Grows the table to 7 bytes filled with 0xFF, keeping any longer contents. The layout is four
    // signature bytes, a zero, minor and major, each truncated to 8 bits.
    if (table.size() < 7)
        table.resize(7, 0xFF);
    for (std::size_t i = 0; i < 4; ++i)
        table[i] = static_cast<std::uint8_t>(signature[i]);
    table[4] = 0;
    table[5] = static_cast<std::uint8_t>(minor);
    table[6] = static_cast<std::uint8_t>(major);
}

std::size_t DeviceModel::PendingReplyBytes() const
{
    std::size_t total = 0;
    // A reply that is partly read counts only its unread remainder.
    for (const auto& reply : replies_)
        total += reply.bytes.size() - reply.delivered;
    return total;
}

int DeviceModel::HostWrite(const std::uint8_t* bytes, std::size_t count, bool* memoryChanged)
{
    // The counter goes up before any failure check, so failed writes count toward fail_writes_from
    // too. A failed write adds nothing to the input.
    ++writesSinceFailFromSet_;
    if (TakeCount("fail_writes_count"))
        return kTransferIoError;
    const long long failFrom = Knob("fail_writes_from");
    if (failFrom > 0 && writesSinceFailFromSet_ >= failFrom)
        return kTransferIoError;

    if (count > 0 && bytes)
        input_.insert(input_.end(), bytes, bytes + count);
    // Keeps only the newest kInputLimit bytes: a 9000-byte buffer drops its oldest 808.
    if (input_.size() > kInputLimit)
        input_.erase(input_.begin(), input_.end() - static_cast<std::ptrdiff_t>(kInputLimit));
    ParseInput(memoryChanged);
    return static_cast<int>(std::min<std::size_t>(count, 0x7FFFFFFF));
}

// Finds frames the way a careful receiver does: a signature, a complete frame
// and a matching sum; anything in front of a good frame (wake bytes, junk,
// broken frames) is dropped with it, and an unfinished tail is kept for the
// next write.
void DeviceModel::ParseInput(bool* memoryChanged)
{
    // Repeats until no complete frame is left, so one write carrying several frames gets all of
    // them handled in order.
    for (;;) {
        const std::size_t n = input_.size();
        std::size_t found = n;
        std::size_t frameSize = 0;
        for (std::size_t k = 0; k + kFrameOverhead <= n; ++k) {
            if (std::memcmp(&input_[k], kFrameSignature, 4) != 0)
                continue;
            // A frame is `length` + 7 bytes: the signature, two length bytes, then `length` bytes
            // starting with the command, then a sum over everything before it.
            const std::size_t length = GetU16(&input_[k + 4]);
            // A signature whose frame is empty, incomplete or has a bad sum is passed over, and
            // the search goes on at the next byte. A false signature in junk therefore cannot hide
            // a real frame behind it.
            if (length == 0 || k + length + 7 > n)
                continue;
            if (AdditiveSum(&input_[k], length + 6) != input_[k + length + 6])
                continue;
            found = k;
            frameSize = length + 7;
            break;
        }
        // With no complete frame, the buffer is left as it is for the next write.
        if (found == n)
            return;
        std::vector<std::uint8_t> frame(input_.begin() + static_cast<std::ptrdiff_t>(found),
                                        input_.begin() + static_cast<std::ptrdiff_t>(found + frameSize));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(found + frameSize));
        // When the log is full, its older half is dropped.
        if (frames_.size() >= kFrameLogLimit)
            frames_.erase(frames_.begin(), frames_.begin() + kFrameLogLimit / 2);
        frames_.push_back(frame);
        // Frames are logged before they are handled, so frames the silent or ignore_command knobs
        // leave unanswered still appear in FramesReceived.
        HandleFrame(frame[6], frame.data() + 7, frameSize - kFrameOverhead, memoryChanged);
    }
}

std::vector<std::uint8_t>* DeviceModel::AreaForCommand(std::uint8_t command)
{
    // The high nibble picks the area: 0x1? program, 0x2? EEPROM, 0x3? table. Any other high nibble
    // gives null, including 0x00 and 0x01, which HandleFrame answers before asking.
    switch (command >> 4) {
    case 1: return &memories_.program;
    case 2: return &memories_.eeprom;
    case 3: return &memories_.table;
    default: return nullptr;
    }
}

std::uint32_t DeviceModel::ReportedSize(std::uint8_t command)
{
    // Reached only for operation 0, so the command is 0x10, 0x20 or 0x30. Any negative knob value
    // reports the memory's actual size.
    const char* knob = command == 0x10 ? "prog_size" : command == 0x20 ? "eeprom_size" : "table_size";
    const long long reported = Knob(knob);
    if (reported < 0)
        return static_cast<std::uint32_t>(AreaForCommand(command)->size());
    return static_cast<std::uint32_t>(reported);
}

void DeviceModel::HandleFrame(std::uint8_t command, const std::uint8_t* payload, std::size_t size,
                              bool* memoryChanged)
{
    if (Knob("silent") != 0)
        return;
    // The knob holds the command plus one, so 0 disables it; 0x13 is ignored with a value of 20.
    if (Knob("ignore_command") == static_cast<long long>(command) + 1)
        return;

    std::vector<std::uint8_t> reply;
    if (command == 0x00) {
        QueueReply(command, reply);
        return;
    }
    if (command == 0x01) {
        // A count byte, then the text; SetDescription keeps the text within what that byte can
        // hold.
        reply.push_back(static_cast<std::uint8_t>(description_.size()));
        reply.insert(reply.end(), description_.begin(), description_.end());
        QueueReply(command, reply);
        return;
    }

    std::vector<std::uint8_t>* memory = AreaForCommand(command);
    // The low nibble is the operation: 0 asks the size, 1 writes, 2 verifies, 3 reads.
    const unsigned operation = command & 0x0Fu;
    if (!memory || operation > 3)
        return;  // not a command of this device: no answer, like the real one
    if (operation == 0) {
        PutU32(reply, ReportedSize(command));
        QueueReply(command, reply);
        return;
    }

    // Data commands start with the address and the byte count; a request too
    // short to hold what it announces is not answered.
    if (size < 6)
        return;
    const std::uint32_t address = GetU32(payload);
    const std::size_t wanted = GetU16(payload + 4);
    // A read carries no data, so its 6 header bytes suffice. A write or verify must also carry all
    // `wanted` bytes.
    if (operation != 3 && size < 6 + wanted)
        return;

    if (operation == 3) {  // read
        // Clamped to the memory's end, so a read past it returns fewer bytes or none.
        // read_chunk_limit caps the count further: with 256 wanted and a limit of 100, 100 bytes
        // come back.
        std::size_t m = Available(*memory, address, wanted);
        const long long chunkLimit = Knob("read_chunk_limit");
        if (chunkLimit > 0)
            m = std::min(m, static_cast<std::size_t>(chunkLimit));
        if (Knob("empty_read_reply") != 0)
            m = 0;
        // The data is the asked-for address's; only the address the reply names moves.
        PutU32(reply, address + static_cast<std::uint32_t>(Knob("read_reply_address_offset")));
        PutU16(reply, static_cast<unsigned>(m));
        if (m > 0)
            reply.insert(reply.end(), memory->begin() + address, memory->begin() + address + m);
        QueueReply(command, reply);
        return;
    }

    const std::uint8_t* data = payload + 6;
    // Only the first m bytes of the data, those inside the memory, are written or compared; the
    // rest is ignored.
    const std::size_t m = Available(*memory, address, wanted);
    std::uint8_t verifyResult = 0;
    if (operation == 1) {  // write
        // Memory is changed, and *memoryChanged set, only when the bytes differ. Rewriting
        // identical data leaves the flag untouched. drop_writes acknowledges without storing.
        if (Knob("drop_writes") == 0 && m > 0
            && !std::equal(data, data + m, memory->begin() + address)) {
            std::copy(data, data + m, memory->begin() + address);
            if (memoryChanged)
                *memoryChanged = true;
        }
    } else {  // verify: compares what the memory holds of the range
        // An empty range always counts as equal. A result byte of 1 means a mismatch, or one
        // forced by verify_mismatch.
        const bool equal = m == 0 || std::equal(data, data + m, memory->begin() + address);
        verifyResult = (equal && Knob("verify_mismatch") == 0) ? 0 : 1;
    }

    // Each ack knob counts down only when applied. overlong_ack is consulted only if
    // bad_ack_zero_length did not apply. The normal length is m, so a range running past the end
    // is acknowledged short.
    const std::uint32_t ackAddress = TakeCount("bad_ack_address") ? address + 1 : address;
    std::size_t ackLength = m;
    if (TakeCount("bad_ack_zero_length"))
        ackLength = 0;
    else if (TakeCount("overlong_ack"))
        ackLength = std::min<std::size_t>(wanted + 1, 0xFFFF);
    PutU32(reply, ackAddress);
    PutU16(reply, static_cast<unsigned>(ackLength));
    if (operation == 2)
        reply.push_back(verifyResult);
    QueueReply(command, reply);
}

void DeviceModel::QueueReply(std::uint8_t command, const std::vector<std::uint8_t>& payload)
{
    // Like ignore_command, the knob holds the command plus one; 0x11 makes every reply carry
    // command 0x10.
    const long long replyCommand = Knob("reply_command");
    if (replyCommand > 0)
        command = static_cast<std::uint8_t>((replyCommand - 1) & 0xFF);

    QueuedReply reply;
    const long long garbage = std::min(Knob("garbage_before_frames"), kGarbageLimit);
    for (long long i = 0; i < garbage; ++i)
        reply.bytes.push_back(i % 2 == 0 ? 0xA5 : 0x00);  // never the signature's first byte
    const auto frame = MakeFrame(command, payload);
    reply.bytes.insert(reply.bytes.end(), frame.begin(), frame.end());
    // The last byte is the frame's sum, so this breaks only the sum check.
    if (TakeCount("corrupt_sum"))
        reply.bytes.back() = static_cast<std::uint8_t>(reply.bytes.back() + 1);
    // Both delays are fixed per reply from the knobs' values at queueing time. The millisecond
    // delay is clamped to 0..kLatencyLimitMs.
    reply.emptyReadsLeft = std::max(0LL, Knob("reply_latency_reads"));
    reply.readyAt = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(std::clamp(Knob("reply_latency_ms"), 0LL, kLatencyLimitMs));

    // A duplicate is an identical second copy. When the queue is full, the oldest reply is dropped
    // to make room for each copy.
    const int copies = Knob("duplicate_replies") != 0 ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        if (replies_.size() >= kReplyQueueLimit)
            replies_.pop_front();
        replies_.push_back(reply);
    }
}

int DeviceModel::HostRead(std::uint8_t* buffer, std::size_t capacity)
{
    // Fails in the same order and by the same counting as HostWrite.
    ++readsSinceFailFromSet_;
    if (TakeCount("fail_reads_count"))
        return kTransferIoError;
    const long long failFrom = Knob("fail_reads_from");
    if (failFrom > 0 && readsSinceFailFromSet_ >= failFrom)
        return kTransferIoError;

    capacity = std::min(capacity, kMaxReadChunk);
    std::size_t delivered = 0;
    const auto now = std::chrono::steady_clock::now();
    // One read may run across several replies, and stops at the first reply not yet due.
    while (delivered < capacity && !replies_.empty()) {
        QueuedReply& head = replies_.front();
        if (head.readyAt > now)
            break;  // still being worked out by the device, and so is all behind it
        if (head.emptyReadsLeft > 0) {
            // A reply still "in the making" holds back everything behind it.
            if (delivered == 0)
                --head.emptyReadsLeft;
            break;
        }
        const std::size_t take = std::min(capacity - delivered, head.bytes.size() - head.delivered);
        // With a null buffer the bytes are still counted and consumed, just not copied.
        if (buffer)
            std::memcpy(buffer + delivered, head.bytes.data() + head.delivered, take);
        head.delivered += take;
        delivered += take;
        if (head.delivered == head.bytes.size())
            replies_.pop_front();
    }
    return static_cast<int>(delivered);
}

} // namespace zr7vsim
