// The packet exchange: sending frames, polling the device, reassembling and
// dispatching replies, repetition and time-out.
#include "ProgEngine.h"

#include <algorithm>

namespace {
constexpr int TransferTimeoutMs = 5000;
constexpr int WriteRequestType = 0x40;  // vendor, host to device, recipient device
constexpr int ReadRequestType = 0xC0;   // vendor, device to host, recipient device
constexpr int ReadSize = 256;
constexpr int Timer1IntervalMs = 1000;
constexpr int SilenceLimitMs = 5000;
constexpr int ReadFailLimit = 15;       // the sixteenth failure in a row gives up
constexpr int MismatchLimit = 8;        // the ninth mismatch in a row gives up
constexpr int WakePauseMs = 100;
constexpr int ReadFailPauseMs = 20;
constexpr std::uint8_t WakeBytes[4] = {0x2B, 0x2B, 0x2B, 0x2B};
// Replies remembered as owed per command; more is a device that answers wrongly.
constexpr std::uint8_t UnansweredLimit = 32;
// Reads that empty the device after opening; a device that gives more is left to
// the poll.
constexpr int DrainReadLimit = 64;
constexpr std::size_t ChunkHeaderSize = 6;  // a data reply's address and chunk length
}

void TProgEngine::SendPacket(std::uint8_t command, const std::uint8_t* payload, std::size_t length)
{
    // Built on the stack: connecting below sends frames of its own (the wake-up ping,
    // the first identification request) before this one goes out.
    std::array<std::uint8_t, Frame::BuildBufferSize> frame;
    const std::size_t size = BuildFrame(
        command, std::span<const std::uint8_t>(payload, payload ? length : 0), frame);
    if (size == 0)
        return;  // a payload over 2040 bytes has no frame; no caller builds one

    if (!IsConnected()) {
        const int result = Connect();
        Silence = 0;
        std::string error;
        switch (result) {
        case 0: break;
        case 1: case 4: case 5: error = "Устройство не найдено"; break;
        case 2: error = "Не удается подключиться к устройству"; break;
        default: error = "Неизвестная ошибка!"; break;
        }
        if (!error.empty()) {
            FailCurrent(12, true);
            SetStatus(error);
            return;
        }
        SetStatus("Устройство подключено");
    }

    if (LibUsb.ControlMsg(DeviceHandle, WriteRequestType, 0, 0, 0,
                          reinterpret_cast<char*>(frame.data()), static_cast<int>(size),
                          TransferTimeoutMs) < 0)
        SetStatus("Ошибка связи");
    else if (Unanswered[command] < UnansweredLimit)
        ++Unanswered[command];
}

void TProgEngine::SendCommand(std::uint8_t command)
{
    SendPacket(command, nullptr, 0);
}

void TProgEngine::WakeDevice()
{
    if (!IsConnected())
        return;
    Host.Sleep(WakePauseMs);
    std::uint8_t wake[3] = {WakeBytes[0], WakeBytes[1], WakeBytes[2]};
    if (LibUsb.ControlMsg(DeviceHandle, WriteRequestType, 0, 0, 0, reinterpret_cast<char*>(wake),
                          3, TransferTimeoutMs) < 0)
        SetStatus("Ошибка связи.");
    else
        Host.Sleep(WakePauseMs);
    SendCommand(Cmd::Ping);
}

void TProgEngine::ReadTimerTimer()
{
    SealRun();
    // The repeat an unasked-for alive frame called for goes out with the poll: a
    // device that answers every request so would otherwise be sent the next one at
    // once, as fast as the bus carries them.
    if (RepeatOnPoll) {
        RepeatOnPoll = false;
        if (Current)
            ResendPendingTask();
    }
    Host.PostReadDevice();
}

void TProgEngine::ReadDeviceMessage()
{
    SealRun();
    if (!IsConnected())
        return;
    std::array<std::uint8_t, ReadSize> chunk{};
    const int result = LibUsb.ControlMsg(DeviceHandle, ReadRequestType, 0, 0, 0,
                                         reinterpret_cast<char*>(chunk.data()), ReadSize,
                                         TransferTimeoutMs);
    if (result < 0) {
        HandleReadFailure();
        return;
    }
    ReadFails = 0;
    if (result > 0) {
        // A library that claims more than the buffer holds is not believed.
        AppendReceived(chunk.data(), std::min<std::size_t>(static_cast<std::size_t>(result), ReadSize));
        Host.PostReadDevice();
    }
}

void TProgEngine::AppendReceived(const std::uint8_t* data, std::size_t count)
{
    Rx.Append(data, count);
    // One copy per nesting level, on the stack: a nested read during ProcessReply
    // takes its frames into its own.
    std::array<std::uint8_t, TRxBuffer::Capacity> frame;
    while (const std::size_t size = Rx.TakeFrame(frame)) {
        ProcessReply(std::span<const std::uint8_t>(frame.data(), size));
        if (!Rx.CheckPositions())
            break;
    }
}

void TProgEngine::DrainStaleReplies()
{
    // A reconnection after a failed read repeats the request at once: what the device
    // holds then is that request's answer, and reading it is the poll's, whose
    // failures count.
    if (ReadFails > 0 && ReadFails <= ReadFailLimit)
        return;
    std::array<std::uint8_t, ReadSize> chunk{};
    for (int i = 0; i < DrainReadLimit; ++i) {
        const int result = LibUsb.ControlMsg(DeviceHandle, ReadRequestType, 0, 0, 0,
                                             reinterpret_cast<char*>(chunk.data()), ReadSize,
                                             TransferTimeoutMs);
        if (result < 0)
            return;  // the poll meets the failure and deals with it
        ReadFails = 0;
        if (result == 0)
            return;
    }
}

bool TProgEngine::IsStaleReply(std::uint8_t command, bool earlierUnanswered, const std::uint8_t* payload,
                               std::uint16_t length) const
{
    const TProgTask* task = Current;
    if (!task || command == Cmd::Ping)
        return false;
    if (command != task->Command)
        return earlierUnanswered;
    if (task->Kind == TaskKind::Plain || Frame::PayloadSize(length) < ChunkHeaderSize)
        return false;
    const std::uint32_t address = ReadLe32(payload);
    // A read chunk is taken only from the address asked for: a repeated request's
    // second answer would otherwise land one chunk further on. Another address is
    // such an answer when it names a chunk already taken, or while another request
    // of this command is still owed; otherwise the device answered at the wrong
    // place, and ProcessReply counts it.
    if (task->Kind == TaskKind::Read)
        return address != task->CurrentAddress &&
               (address - task->StartAddress < task->Offset() || Unanswered[command] > 0);
    // A write or verify acknowledgement of a chunk already acknowledged answers a
    // repeat of its request; any other address is the device's fault.
    return address - task->StartAddress < task->Offset();
}

void TProgEngine::ProcessReply(std::span<const std::uint8_t> frame)
{
    // `frame` is this call's own copy: nested reads below may reuse the receive buffer.
    // A run that ended on the previous frame has its outcome by now.
    SealRun();
    const std::uint8_t command = frame[Frame::CommandOffset];
    const std::uint16_t length = ReadLe16(frame.data() + Frame::LengthOffset);
    // Points one past the frame's bytes when it has no payload; the handlers read
    // only length - 1 bytes from it.
    const std::uint8_t* payload = frame.data() + std::min<std::size_t>(Frame::PayloadOffset, frame.size());
    const bool earlierUnanswered = Unanswered[command] > 0;
    if (earlierUnanswered)
        --Unanswered[command];
    if (command == Cmd::Ping)
        Answered = true;
    // The answer to an earlier request says nothing about the current one: it
    // advances nothing, is no mismatch, and does not hold the time-out off.
    if (IsStaleReply(command, earlierUnanswered, payload, length))
        return;
    // An alive frame no ping asked for, while a task waits, is the device answering
    // the task's request with "alive": that is no answer either. The request goes
    // out again with the next poll, and the time-out keeps running, so a device
    // that never answers otherwise still ends the run.
    if (command == Cmd::Ping && !earlierUnanswered && Current) {
        RepeatOnPoll = true;
        return;
    }
    Silence = 0;
    Host.RestartTimer1();
    Host.ProcessMessages();

    TProgTask* task = Current;
    if (!task)
        return;
    // Nested replies may have moved the run on meanwhile.
    if (IsStaleReply(command, earlierUnanswered, payload, length))
        return;
    if (command == task->Command && !IsMisplacedReadChunk(*task, payload, length)) {
        Mismatches = 0;
        RepeatOnPoll = false;
        const std::uint64_t serial = task->Serial;
        task->DataArrived(payload, length);
        // The data handler may have failed the task, reset the queue or built a new
        // one: go on only with the very task the reply was for.
        if (Current && Current->Serial == serial && !Current->Done)
            HandleTaskReply(*Current, payload, length);
        return;
    }
    if (command == Cmd::Ping) {
        ResendPendingTask();
        return;
    }
    ++Mismatches;
    if (Mismatches > MismatchLimit && command == task->Command)
        ExchangeError(WrongAnswerText);  // the right command, at the wrong address
    else if (Mismatches > MismatchLimit)
        ExchangeError("входящие команды (" + std::to_string(command) +
                      ") не соответствуют посылаемым (" + std::to_string(task->Command) + ")");
    else if (Mismatches >= 2)
        ResendPendingTask();
}

bool TProgEngine::IsMisplacedReadChunk(const TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    return task.Kind == TaskKind::Read && Frame::PayloadSize(length) >= ChunkHeaderSize &&
           ReadLe32(payload) != task.CurrentAddress;
}

void TProgEngine::ExchangeError(const std::string& text)
{
    FailCurrent(9, true);
    ResetQueue();
    SetStatus(text.empty() ? std::string("Ошибка обмена данными") : "Ошибка: " + text);
}

void TProgEngine::HandleReadFailure()
{
    Disconnect();
    ++ReadFails;
    Host.Sleep(ReadFailPauseMs);
    if (ReadFails <= ReadFailLimit) {
        ResendPendingTask();
        return;
    }
    FailCurrent(8, true);
    ResetQueue();
}

void TProgEngine::Timer1Timer()
{
    SealRun();
    if (!LibUsb.Loaded()) {
        Host.SetModalResult(2);
        return;
    }
    Host.ProcessMessages();
    if (!Answered) {
        if (IsConnected()) {
            WakeDevice();
        } else {
            Connect();
            Silence = 0;
        }
    }
    if (!ResendPendingTask())
        return;
    Silence += Timer1IntervalMs;
    if (Silence > SilenceLimitMs) {
        FailCurrent(14, true);
        SetStatus("Истекло время ожидания. Устройство не отвечает.");
    }
}

std::string TProgEngine::ErrorCodeText(int code)
{
    switch (code) {
    case 2: return "Can't set connection.";
    case 3: return "Device not fount.";
    case 4: return "Get EEPROM size error.";
    case 5: return "Get Table size error.";
    case 6: return "Get Prog size error.";
    case 7: return "Get device description error.";
    case 8: return "Can't reconnect to device.";
    case 9: return "Task fail (various reasons).";
    case 10: return "Read error.";
    case 11: return "Verify error (device return result <> 0).";
    case 12: return "Can't send package: no connection.";
    case 13: return "Signature of config is invalid.";
    case 14: return "Time out.";
    default: return "Unknown error!";
    }
}

void TProgEngine::LogErrorCode(int code)
{
    Host.MemoAdd("Ошибка: " + std::to_string(code) + " [" + ErrorCodeText(code) + "]");
}
