#pragma once
// A host for TProgEngine that runs in virtual time: a clock that moves only when the
// test (or the engine's Sleep) moves it, Timer1 ticking every 1000 ms from the
// moment an engine is attached, ReadTimer every 50 ms while enabled, and a queue of
// posted WM_READDEVICE messages. Everything the engine shows is recorded.
//
// The event loop follows the toolkit's: a posted message is handled before time
// moves on; when none is waiting the clock jumps to the next due timer tick. A
// timer does not tick again inside its own handler, and ProcessMessages handles the
// messages waiting when it was called plus the ticks then due.
//
// Usage:
//   VirtualHost host;
//   TProgEngine engine(host, ProgMode::Read, libraryPath);
//   host.Attach(engine);
//   host.RunUntil([&] { return host.Status() == "..."; }, 10000);

#include "ProgEngine.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class VirtualHost : public IProgHost {
public:
    using Ms = long long;
    static constexpr Ms Timer1Interval = 1000;
    static constexpr Ms ReadTimerInterval = 50;

    // The engine whose handlers the loop calls; Timer1 starts counting now.
    void Attach(TProgEngine& engine)
    {
        Engine = &engine;
        Timer1Due = Clock + Timer1Interval;
    }
    void Detach() { Engine = nullptr; }

    // ---- IProgHost -------------------------------------------------------------
    void SetReadTimerEnabled(bool on) override
    {
        if (on && !ReadTimerOn)
            ReadTimerDue = Clock + ReadTimerInterval;
        ReadTimerOn = on;
    }
    void RestartTimer1() override { Timer1Due = Clock + Timer1Interval; }
    void PostReadDevice() override { ++PostedReads; }
    void ProcessMessages() override
    {
        ++ProcessMessagesCalls;
        for (int pending = PostedReads; pending > 0 && PostedReads > 0; --pending)
            HandlePostedRead();
        FireDueTimers();
    }
    void Sleep(int milliseconds) override
    {
        Clock += milliseconds;
        SleptMs += milliseconds;
    }

    void ShowStatus(const std::string& text) override { Statuses.push_back(text); }
    void MemoAdd(const std::string& line) override
    {
        Memo.push_back(line);
        MemoHistory.push_back(line);
    }
    void MemoClear() override
    {
        Memo.clear();
        ++MemoClears;
    }
    void SetProgress(int position) override { Progress.push_back(position); }
    void SetApplyEnabled(bool on) override { ApplyEnabled = on; }
    void SetStopEnabled(bool on) override { StopEnabled = on; }
    void SetModalResult(int result) override { ModalResult = result; }
    void ShowInfoBox(const std::string& text) override { InfoBoxes.push_back(text); }
    void ShowErrorBox(const std::string& text) override { ErrorBoxes.push_back(text); }
    std::optional<std::string> ChooseFirmwareFile() override
    {
        ++ChooserCalls;
        if (ChooserAnswers.empty())
            return std::nullopt;
        std::optional<std::string> answer = ChooserAnswers.front();
        ChooserAnswers.pop_front();
        return answer;
    }

    // ---- the loop ----------------------------------------------------------------
    // Handles one event: a waiting message, or the next timer tick (the clock jumps
    // to it, but never past `limit`). False when nothing happened before `limit`.
    bool Step(Ms limit)
    {
        if (!Engine || (StopWhenClosed && ModalResult != 0))
            return false;
        if (PostedReads > 0) {
            HandlePostedRead();
            return true;
        }
        const Ms next = NextTick();
        if (next > limit)
            return false;
        if (next > Clock)
            Clock = next;
        FireDueTimers();
        return true;
    }

    // Runs the loop for `ms` of virtual time (or until the dialog closes).
    void RunFor(Ms ms)
    {
        const Ms end = Clock + ms;
        while (Step(end)) {
        }
        if (Clock < end && !(StopWhenClosed && ModalResult != 0))
            Clock = end;
    }

    // Runs until `done` holds, for at most `limitMs` of virtual time. True when it held.
    bool RunUntil(const std::function<bool()>& done, Ms limitMs)
    {
        const Ms end = Clock + limitMs;
        while (!done()) {
            if (!Step(end))
                return done();
        }
        return true;
    }

    // ---- what the engine showed -------------------------------------------------
    const std::string& Status() const
    {
        static const std::string none;
        return Statuses.empty() ? none : Statuses.back();
    }
    bool SawStatus(const std::string& text) const
    {
        for (const auto& s : Statuses)
            if (s == text)
                return true;
        return false;
    }
    bool MemoHas(const std::string& line) const
    {
        for (const auto& l : Memo)
            if (l == line)
                return true;
        return false;
    }
    Ms Now() const { return Clock; }

    Ms Clock = 0;
    std::vector<std::string> Statuses;
    std::vector<std::string> Memo;         // as InfoMemo shows it now
    std::vector<std::string> MemoHistory;  // every line ever added
    int MemoClears = 0;
    std::vector<int> Progress;
    bool ApplyEnabled = true;
    bool StopEnabled = false;
    int ModalResult = 0;
    std::vector<std::string> InfoBoxes;
    std::vector<std::string> ErrorBoxes;
    std::deque<std::optional<std::string>> ChooserAnswers;  // nullopt: the user cancels
    int ChooserCalls = 0;
    int ProcessMessagesCalls = 0;
    Ms SleptMs = 0;
    int Timer1Ticks = 0;
    bool StopWhenClosed = true;  // a modal result closes the dialog: the loop stops

    bool ReadTimerEnabled() const { return ReadTimerOn; }
    int PostedReadCount() const { return PostedReads; }

private:
    Ms NextTick() const
    {
        Ms next = Timer1Due;
        if (ReadTimerOn && ReadTimerDue < next)
            next = ReadTimerDue;
        return next;
    }

    void HandlePostedRead()
    {
        --PostedReads;
        Engine->ReadDeviceMessage();
    }

    void FireDueTimers()
    {
        if (!Engine)
            return;
        if (Timer1Due <= Clock && !InTimer1) {
            Timer1Due = Clock + Timer1Interval;
            InTimer1 = true;
            ++Timer1Ticks;
            try {
                Engine->Timer1Timer();
            } catch (...) {
                InTimer1 = false;
                throw;
            }
            InTimer1 = false;
        }
        if (ReadTimerOn && ReadTimerDue <= Clock && !InReadTimer) {
            ReadTimerDue = Clock + ReadTimerInterval;
            InReadTimer = true;
            Engine->ReadTimerTimer();
            InReadTimer = false;
        }
    }

    TProgEngine* Engine = nullptr;
    Ms Timer1Due = Timer1Interval;
    Ms ReadTimerDue = 0;
    bool ReadTimerOn = false;
    bool InTimer1 = false;
    bool InReadTimer = false;
    int PostedReads = 0;
};
