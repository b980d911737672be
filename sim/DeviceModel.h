// The simulated ZR7V: three memories, a description text, a frame parser for
// what the host writes and a queue of replies that the host reads back in
// chunks. Fault knobs bend its behaviour so that tests can reach the host's
// error paths. Plain C++, no USB and no files: the shim owns those.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zr7vsim {

enum class MemoryArea { Program = 1, Eeprom = 2, Table = 3 };

struct DeviceMemories {
    std::vector<std::uint8_t> program;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::uint8_t> table;
};

// Errno-style results a transfer gives when a knob makes it fail.
inline constexpr int kTransferIoError = -5;   // EIO

class DeviceModel {
public:
    // Largest number of bytes one read transfer delivers.
    static constexpr std::size_t kMaxReadChunk = 256;

    DeviceModel();

    // Back to the factory state: memories, description, knobs, counters, logs.
    void Reset();

    // A host-to-device transfer. Returns the byte count, or a negative error
    // when a knob makes it fail (the device then sees nothing). Sets
    // *memoryChanged when a frame altered a memory.
    int HostWrite(const std::uint8_t* bytes, std::size_t count, bool* memoryChanged);
    // A device-to-host transfer of at most `capacity` bytes. Returns the byte
    // count (0 when nothing is queued) or a negative error.
    int HostRead(std::uint8_t* buffer, std::size_t capacity);

    bool SetKnob(const std::string& name, long long value);  // false: unknown name
    long long Knob(const std::string& name) const;           // 0 for unknown names
    static bool IsKnob(const std::string& name);

    const std::vector<std::uint8_t>& Memory(MemoryArea area) const;
    void SetMemory(MemoryArea area, std::vector<std::uint8_t> bytes);
    const DeviceMemories& Memories() const { return memories_; }
    void SetMemories(DeviceMemories memories) { memories_ = std::move(memories); }

    void SetDescription(std::vector<std::uint8_t> cp1251Text);
    void SetVersionTable(const char signature[4], int minor, int major);

    // Whole valid frames received, in order.
    const std::vector<std::vector<std::uint8_t>>& FramesReceived() const { return frames_; }
    void ClearFramesReceived() { frames_.clear(); }
    // Bytes queued for the host and not yet read.
    std::size_t PendingReplyBytes() const;

private:
    struct QueuedReply {
        std::vector<std::uint8_t> bytes;
        std::size_t delivered = 0;
        long long emptyReadsLeft = 0;
        std::chrono::steady_clock::time_point readyAt;  // readable from then on
    };

    void ParseInput(bool* memoryChanged);
    void HandleFrame(std::uint8_t command, const std::uint8_t* payload, std::size_t size,
                     bool* memoryChanged);
    void QueueReply(std::uint8_t command, const std::vector<std::uint8_t>& payload);
    bool TakeCount(const char* knobName);  // true while a "next N" knob is active; counts down
    std::vector<std::uint8_t>* AreaForCommand(std::uint8_t command);
    std::uint32_t ReportedSize(std::uint8_t command);

    DeviceMemories memories_;
    std::vector<std::uint8_t> description_;
    std::map<std::string, long long> knobs_;
    std::vector<std::uint8_t> input_;
    std::deque<QueuedReply> replies_;
    std::vector<std::vector<std::uint8_t>> frames_;
    long long readsSinceFailFromSet_ = 0;
    long long writesSinceFailFromSet_ = 0;
};

// The factory contents of each memory and the description.
DeviceMemories DefaultMemories();
std::vector<std::uint8_t> DefaultDescription();
// A valid configuration image (identifier 7, three outputs, a welcome comment).
std::vector<std::uint8_t> SampleConfigurationImage();

} // namespace zr7vsim
