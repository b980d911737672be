#pragma once
// One queued device operation: a command, a range of device addresses, the host
// buffer that holds the range, and four handlers for its steps, completion, failure
// and data. The task list owns its tasks; a handler may end the run and so free
// every task, the one that called it included.

#include <cstdint>
#include <functional>

namespace TaskKind {
inline constexpr std::uint8_t Plain = 0;
inline constexpr std::uint8_t Read = 1;
inline constexpr std::uint8_t Write = 2;
inline constexpr std::uint8_t Verify = 3;
}

// Device command codes: high nibble the memory area, low nibble the operation.
namespace Cmd {
inline constexpr std::uint8_t Ping = 0x00;
inline constexpr std::uint8_t Description = 0x01;
inline constexpr std::uint8_t ProgSize = 0x10;
inline constexpr std::uint8_t ProgWrite = 0x11;
inline constexpr std::uint8_t ProgVerify = 0x12;
inline constexpr std::uint8_t ProgRead = 0x13;
inline constexpr std::uint8_t EepromSize = 0x20;
inline constexpr std::uint8_t EepromWrite = 0x21;
inline constexpr std::uint8_t EepromVerify = 0x22;
inline constexpr std::uint8_t EepromRead = 0x23;
inline constexpr std::uint8_t TableSize = 0x30;
inline constexpr std::uint8_t TableWrite = 0x31;
inline constexpr std::uint8_t TableVerify = 0x32;
inline constexpr std::uint8_t TableRead = 0x33;
}

// The kind a command implies: x1 write, x2 verify, x3 read for the three memory
// areas; every other command is plain.
std::uint8_t TaskKindOf(std::uint8_t command);

class TProgTask {
public:
    using StepHandler = std::function<void(TProgTask&)>;
    using DoneHandler = std::function<void(TProgTask&)>;
    using ErrorHandler = std::function<void(TProgTask&, int code, bool stop)>;
    // payload: the reply's bytes after the command; length: the frame's length field,
    // which counts the command byte, so the payload holds length - 1 bytes.
    using DataHandler = std::function<void(TProgTask&, const std::uint8_t* payload, std::uint16_t length)>;

    TProgTask(std::uint8_t command, std::uint32_t startAddress, std::uint32_t size,
              std::uint8_t* buffer, StepHandler onStep, DoneHandler onDone,
              ErrorHandler onError, DataHandler onData);

    void Start();
    // Finish and Fail mark the task done, then call the handler and touch the task
    // no more: the handler may free it.
    void Finish();
    void Fail(int code, bool stop);
    void DataArrived(const std::uint8_t* payload, std::uint16_t length);

    // Bytes of the range already moved, and bytes still to move (0 once the device
    // has acknowledged more than the range).
    std::uint32_t Offset() const { return CurrentAddress - StartAddress; }
    std::uint32_t Remaining() const { return Offset() < Size ? Size - Offset() : 0; }

    bool Done = false;
    std::uint8_t Command = 0;
    std::uint32_t StartAddress = 0;
    std::uint32_t CurrentAddress = 0;
    std::uint32_t Size = 0;
    std::uint8_t Kind = TaskKind::Plain;
    std::uint8_t* Buffer = nullptr;  // Size bytes; not owned
    StepHandler OnStep;
    DoneHandler OnDone;
    ErrorHandler OnError;
    DataHandler OnData;

    // Distinguishes this task from any later one, even one that reuses its memory.
    std::uint64_t Serial = 0;
};
