#include "CliHost.h"

#include "Interrupt.h"

#include <algorithm>

namespace {
// Sets a flag for the length of a handler, also when the handler throws.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlagScope() { Flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& Flag;
};
} // namespace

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
    if (!OnProgress || !Engine)
        return;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    for (const auto& task : Engine->TaskList()) {
        // The operation's own bytes: not the identification's look at the version table.
        if (task->Kind == TaskKind::Plain || task->Command == Cmd::TableRead)
            continue;
        total += task->Size;
        done += task->Done ? task->Size : std::min(task->Offset(), task->Size);
    }
    OnProgress(done, total);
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
