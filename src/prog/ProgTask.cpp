/*
 * Derives a task's kind from its command code and drives the task's life through its handlers:
 * Start rewinds the range and sends the first step, Finish and Fail end the task, and DataArrived
 * passes reply bytes on. Without a handler, a call changes at most the task's own Done and
 * CurrentAddress.
 */
#include "ProgTask.h"

#include <utility>

std::uint8_t TaskKindOf(std::uint8_t command)
{
    // Example: 0x23 gives area 2 and low nibble 3, so Read; 0x01 (area 0) and 0x40 (area 4) are
    // Plain.
    const std::uint8_t area = command >> 4;
    if (area < 1 || area > 3)
        return TaskKind::Plain;
    switch (command & 0x0F) {
    case 1: return TaskKind::Write;
    case 2: return TaskKind::Verify;
    case 3: return TaskKind::Read;
    default: return TaskKind::Plain;
    }
}

TProgTask::TProgTask(std::uint8_t command, std::uint32_t startAddress, std::uint32_t size,
                     std::uint8_t* buffer, StepHandler onStep, DoneHandler onDone,
                     ErrorHandler onError, DataHandler onData)
    : Command(command), StartAddress(startAddress), CurrentAddress(startAddress), Size(size),
      Kind(TaskKindOf(command)), Buffer(buffer), OnStep(std::move(onStep)),
      OnDone(std::move(onDone)), OnError(std::move(onError)), OnData(std::move(onData))
{
}

void TProgTask::Start()
{
    Done = false;
    // Offset becomes 0, so a restarted task moves its whole range again.
    CurrentAddress = StartAddress;
    if (OnStep) {
        // A copy, so the callable survives even when the step frees this task.
        StepHandler step = OnStep;
        step(*this);
    }
}

void TProgTask::Finish()
{
    Done = true;
    if (OnDone) {
        DoneHandler done = OnDone;
        done(*this);
    }
}

void TProgTask::Fail(int code, bool stop)
{
    Done = true;
    if (OnError) {
        ErrorHandler error = OnError;
        error(*this, code, stop);
    }
}

void TProgTask::DataArrived(const std::uint8_t* payload, std::uint16_t length)
{
    // Done is left alone here: only the data handler decides whether the reply ends the task.
    if (OnData) {
        DataHandler data = OnData;
        data(*this, payload, length);
    }
}
