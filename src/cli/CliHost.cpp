#include "CliHost.h"

#include "FlagScope.h"
#include "Interrupt.h"

#include <algorithm>

void TCliHost::Attach(TProgEngine& engine)
{
    Engine = &engine;
    Timer1Due = Clock.Now();
}

void TCliHost::ClearReports()
{
    MemoLog.clear();
    InfoBoxes.clear();
    ErrorBoxes.clear();
    ModalResult = 0;
    PeakDone = 0;
}

void TCliHost::SetReadTimerEnabled(bool on)
{
    if (on && !ReadTimerOn)
        LastPoll = Clock.Now();
    ReadTimerOn = on;
}

void TCliHost::RestartTimer1()
{
    Timer1Due = Clock.Now() + Timer1Interval;
}

void TCliHost::ProcessMessages()
{
    // The messages waiting now, not those the handled ones post: as a message pump
    // called from inside a handler, it must come back.
    for (int pending = PostedReads; pending > 0 && PostedReads > 0; --pending)
        HandlePostedRead();
    FireDueTimers();
}

void TCliHost::MemoAdd(const std::string& line)
{
    Memo.push_back(line);
    MemoLog.push_back(line);
}

void TCliHost::SetProgress(int)
{
    if (!Engine)
        return;
    const std::uint64_t done = CountBytesMoved();
    if (OnProgress)
        OnProgress(done, BytesToMove);
}

void TCliHost::SetApplyEnabled(bool)
{
    CountBytesMoved();
}

void TCliHost::SetStopEnabled(bool)
{
    CountBytesMoved();
}

std::uint64_t TCliHost::CountBytesMoved()
{
    if (!Engine)
        return 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    for (const auto& task : Engine->TaskList()) {
        // The operation's own bytes: not the identification's look at the version table.
        if (task->Kind == TaskKind::Plain || task->Command == Cmd::TableRead)
            continue;
        total += task->Size;
        // Acknowledged or received: a task that failed part-way counts what moved.
        done += std::min<std::uint64_t>(task->Offset(), task->Size);
    }
    BytesToMove = total;
    // Progress is reported as each request goes out, so the last acknowledgement
    // is seen only where a run ends: the engine enables the buttons before it
    // empties the task list. What moved is the most that was ever counted.
    PeakDone = std::max(PeakDone, done);
    return done;
}

bool TCliHost::RunUntil(const std::function<bool()>& done)
{
    while (!done()) {
        if (InterruptRequested())
            return false;
        if (!Step())
            return done();
    }
    return true;
}

ICliClock::Micros TCliHost::PollInterval() const
{
    const TProgTask* task = Engine ? Engine->CurrentTask() : nullptr;
    return task && !task->Done ? BusyPoll : IdlePollInterval;
}

bool TCliHost::Step()
{
    if (!Engine)
        return false;
    if (PostedReads > 0) {
        HandlePostedRead();
        return true;
    }
    ICliClock::Micros next = Timer1Due;
    if (ReadTimerOn)
        next = std::min(next, LastPoll + PollInterval());
    Clock.SleepUntil(next);
    FireDueTimers();
    return true;
}

void TCliHost::HandlePostedRead()
{
    --PostedReads;
    Engine->ReadDeviceMessage();
}

void TCliHost::FireDueTimers()
{
    if (!Engine)
        return;
    const ICliClock::Micros now = Clock.Now();
    if (Timer1Due <= now && !InTimer1) {
        Timer1Due = now + Timer1Interval;
        Timer1Start = now;
        ++Ticks;
        TFlagScope scope(InTimer1);
        Engine->Timer1Timer();
    }
    if (ReadTimerOn && LastPoll + PollInterval() <= Clock.Now() && !InReadTimer) {
        LastPoll = Clock.Now();
        TFlagScope scope(InReadTimer);
        Engine->ReadTimerTimer();
    }
}
