// The task queue: building, running and ending a run of memory tasks, and the
// per-kind request and reply handling.
#include "ProgEngine.h"

#include "FlagScope.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr std::uint32_t MaxChunk = TProgEngine::MaxChunk;
constexpr std::size_t RequestHeader = 6;  // address (32-bit) and chunk length (16-bit)

// The bytes the task's next request carries (write, verify) or asks for (read).
std::uint32_t ChunkLength(const TProgTask& task)
{
    return std::min(MaxChunk, task.Remaining());
}
}

TProgTask* TProgEngine::AddTask(std::uint8_t command, std::uint32_t startAddress,
                                std::uint32_t size, std::uint8_t* buffer,
                                TProgTask::StepHandler onStep, TProgTask::DoneHandler onDone,
                                TProgTask::ErrorHandler onError, TProgTask::DataHandler onData)
{
    auto task = std::make_unique<TProgTask>(command, startAddress, size, buffer, std::move(onStep),
                                            std::move(onDone), std::move(onError), std::move(onData));
    task->Serial = NextSerial++;
    Tasks.push_back(std::move(task));
    return Tasks.back().get();
}

TProgTask* TProgEngine::FindPendingTask() const
{
    // Tasks only ever become done, and only a pending one is started again, so the
    // search goes on from where the last one stopped: a run of many tasks does not
    // pass over all the finished ones at every step.
    while (FirstPending < Tasks.size() && Tasks[FirstPending]->Done)
        ++FirstPending;
    return FirstPending < Tasks.size() ? Tasks[FirstPending].get() : nullptr;
}

void TProgEngine::ClearTasks()
{
    Tasks.clear();
    FirstPending = 0;
}

bool TProgEngine::StartNextTask()
{
    for (;;) {
        Current = FindPendingTask();
        if (!Current) {
            ResetQueue();
            return false;
        }
        if (!MovesNothing(*Current)) {
            Current->Start();
            return true;
        }
        // A write or verify of no bytes has nothing to send, and no acknowledgement
        // could be good for it: it is done at once. Its completion handler comes back
        // here for the next task; when that one is empty too, this loop finishes it,
        // so that a file of many empty blocks does not nest a call per block.
        if (FinishingEmptyTask) {
            EmptyTaskFollows = true;
            return true;
        }
        EmptyTaskFollows = false;
        {
            const TFlagScope finishing(FinishingEmptyTask);
            Current->Finish();
        }
        if (!EmptyTaskFollows)
            return true;  // the handler started a task, ended the run, or chained nothing
    }
}

bool TProgEngine::MovesNothing(const TProgTask& task)
{
    // A read of no bytes still asks, for 0 bytes: the device's empty answer ends it.
    return task.Size == 0 && (task.Kind == TaskKind::Write || task.Kind == TaskKind::Verify);
}

bool TProgEngine::ResendPendingTask()
{
    RepeatOnPoll = false;  // this is the repeat
    TProgTask* pending = FindPendingTask();
    // Only whether there was one is reported: sending may end the run and free it.
    SendTaskStep(pending);
    return pending != nullptr;
}

void TProgEngine::SendTaskStep(TProgTask* task)
{
    if (!task) {
        SendCommand(Cmd::Ping);
        return;
    }
    const std::uint8_t kind = task->Kind;
    if (kind == TaskKind::Plain) {
        SendCommand(task->Command);
        UpdateProgress();
        return;
    }

    Host.SetApplyEnabled(false);
    Host.SetStopEnabled(true);
    const std::uint32_t n = ChunkLength(*task);
    std::array<std::uint8_t, RequestHeader + MaxChunk> request{};
    WriteLe32(request.data(), task->CurrentAddress);
    WriteLe16(request.data() + 4, static_cast<std::uint16_t>(n));
    std::size_t requestSize = RequestHeader;
    if (kind == TaskKind::Write || kind == TaskKind::Verify) {
        if (n > 0 && task->Buffer)
            std::copy_n(task->Buffer + task->Offset(), n, request.data() + RequestHeader);
        requestSize += n;
    }
    // The status goes first, so that the text of a failed send (which may also end
    // the run and free the task) is the one that stays.
    SetStatus(kind == TaskKind::Read    ? "Чтение данных..."
              : kind == TaskKind::Write ? "Запись данных..."
                                        : "Верификация данных...");
    SendPacket(task->Command, request.data(), requestSize);
    UpdateProgress();
}

void TProgEngine::HandleTaskReply(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    if (task.Kind == TaskKind::Plain) {
        task.Finish();
        return;
    }
    // Data replies carry at least the address and the chunk length.
    const std::size_t payloadSize = Frame::PayloadSize(length);
    if (payloadSize < RequestHeader)
        return;
    const std::uint32_t address = ReadLe32(payload);
    const std::uint16_t m = ReadLe16(payload + 4);

    if (task.Kind == TaskKind::Read) {
        // What the frame really carries: a reply that announces bytes it does not
        // hold gives nothing, like an empty one, or the same request would go out
        // for ever.
        const std::uint32_t given = std::min<std::uint32_t>(m, static_cast<std::uint32_t>(payloadSize - RequestHeader));
        if (given > 0) {
            // Never past the task's buffer: a device that offers more than the range
            // still needs gets only what fits.
            const std::uint32_t take = std::min(given, task.Remaining());
            if (take > 0 && task.Buffer)
                std::copy_n(payload + RequestHeader, take, task.Buffer + task.Offset());
            task.CurrentAddress += take;
        }
        if (given == 0 && task.Remaining() > 0) {
            task.Fail(10, true);
            ResetQueue();
            return;
        }
        if (task.Remaining() > 0)
            SendTaskStep(&task);
        else
            task.Finish();
        return;
    }

    // Write and verify. A verify reply that lacks its result byte cannot confirm
    // anything, and a device cannot have taken more bytes than the request carried
    // (the run would skip the rest unsent): both count as bad acknowledgements.
    const bool hasResult = payloadSize > RequestHeader;
    const bool good = m != 0 && m <= ChunkLength(task) && address == task.CurrentAddress &&
                      (task.Kind != TaskKind::Verify || hasResult);
    if (!good) {
        ++BadAcks;
        if (BadAcks > 5)
            ExchangeError(WrongAnswerText);
        return;
    }
    BadAcks = 0;
    task.CurrentAddress += m;
    if (task.Kind == TaskKind::Verify && payload[RequestHeader] != 0)
        task.Fail(11, true);
    else if (task.Remaining() > 0)
        SendTaskStep(&task);
    else
        task.Finish();
}

void TProgEngine::ResetQueue()
{
    RepeatOnPoll = false;
    // The handler or caller that ended the run sets its status after this; the next
    // event seals it.
    if (RunState == TRunState::Open)
        RunState = TRunState::Closing;
    Mismatches = 0;
    BadAcks = 0;
    Host.SetStopEnabled(false);
    Host.SetApplyEnabled(true);
    Current = nullptr;
    ClearTasks();
    UpdateProgress();
}

int TProgEngine::ProgressPosition(std::uint32_t done, std::uint32_t size)
{
    if (size == 0)
        return 0;
    const double position = std::nearbyint(static_cast<double>(done) / size * 100.0);
    return static_cast<int>(std::clamp(position, 0.0, 100.0));
}

void TProgEngine::UpdateProgress()
{
    if (!Current || Current->Done)
        Host.SetProgress(0);
    else
        Host.SetProgress(ProgressPosition(Current->Offset(), Current->Size));
}

void TProgEngine::FailCurrent(int code, bool stop)
{
    if (Current)
        Current->Fail(code, stop);
}

void TProgEngine::ReadErrorHandler(TProgTask&, int code, bool stop)
{
    if (stop)
        ResetQueue();
    LogErrorCode(code);
    SetStatus("Ошибка чтения данных! Попробуйте повторить операцию.");
    // A failure that does not stop the run (a missing description or memory size)
    // leaves the earlier value in place: the run goes on with the next task.
    if (!stop && Current && Current->Done)
        StartNextTask();
}

void TProgEngine::WriteErrorHandler(TProgTask&, int code, bool stop)
{
    if (stop)
        ResetQueue();
    LogErrorCode(code);
    SetStatus("Ошибка записи данных!");
}

void TProgEngine::VerifyErrorHandler(TProgTask&, int code, bool)
{
    ResetQueue();
    LogErrorCode(code);
    SetStatus("Ошибка верификации данных! Попробуйте повторить операцию.");
}
