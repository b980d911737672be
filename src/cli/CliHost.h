#pragma once
// The command line's host of the programmer engine: the dialog's timers without a
// window. Timer1 ticks every 1000 ms as in the dialog (so repetitions and the
// silence time-out are the same), its first tick comes at once instead of a second
// after start. The reply poll runs every millisecond while a request is
// outstanding and falls back to the dialog's 50 ms when the engine has nothing in
// flight; a read that returned data is followed at once by the next, as in the
// dialog. Everything the engine shows is kept for the command to report.

#include "CliClock.h"
#include "ProgEngine.h"

#include <functional>
#include <string>
#include <vector>

class TCliHost : public IProgHost {
public:
    static constexpr ICliClock::Micros Timer1Interval = 1'000'000;
    static constexpr ICliClock::Micros BusyPollInterval = 1'000;
    static constexpr ICliClock::Micros IdlePollInterval = 50'000;

    explicit TCliHost(ICliClock& clock, ICliClock::Micros busyPoll = BusyPollInterval)
        : Clock(clock), BusyPoll(busyPoll) {}

    // The engine whose handlers the loop calls; its first Timer1 tick is due now.
    void Attach(TProgEngine& engine);
    void Detach() { Engine = nullptr; }

    // Runs the loop until `done` holds. False when the run was interrupted first.
    bool RunUntil(const std::function<bool()>& done);
    int Timer1Ticks() const { return Ticks; }
    // When the last Timer1 tick began (the one that connected, after a connect).
    ICliClock::Micros LastTimer1Start() const { return Timer1Start; }

    // Forgets what the engine reported so far (before an operation starts).
    void ClearReports();
    // The bytes the data tasks moved since ClearReports: acknowledged by the device
    // or received from it, verify pass included.
    std::uint64_t BytesMoved() const { return PeakDone; }

    // ---- IProgHost ---------------------------------------------------------------
    void SetReadTimerEnabled(bool on) override;
    void RestartTimer1() override;
    void PostReadDevice() override { ++PostedReads; }
    void ProcessMessages() override;
    void Sleep(int milliseconds) override { Clock.SleepFor(ICliClock::Micros{milliseconds} * 1000); }
    void ShowStatus(const std::string& text) override { Status = text; }
    void MemoAdd(const std::string& line) override;
    void MemoClear() override { Memo.clear(); }
    void SetProgress(int position) override;
    void SetApplyEnabled(bool on) override;
    void SetStopEnabled(bool on) override;
    void SetModalResult(int result) override { ModalResult = result; }
    void ShowInfoBox(const std::string& text) override { InfoBoxes.push_back(text); }
    void ShowErrorBox(const std::string& text) override { ErrorBoxes.push_back(text); }
    std::optional<std::string> ChooseFirmwareFile() override { return FirmwareFile; }

    // ---- what the engine reported ------------------------------------------------
    std::string Status;
    std::vector<std::string> Memo;        // as the dialog's InfoMemo would show it
    std::vector<std::string> MemoLog;     // every line since ClearReports
    std::vector<std::string> InfoBoxes;
    std::vector<std::string> ErrorBoxes;
    int ModalResult = 0;
    std::optional<std::string> FirmwareFile;  // the answer to the file chooser
    // Called on every progress change with the bytes moved and the bytes to move in
    // the data tasks of the run.
    std::function<void(std::uint64_t done, std::uint64_t total)> OnProgress;

private:
    bool Step();
    void FireDueTimers();
    void HandlePostedRead();
    ICliClock::Micros PollInterval() const;
    std::uint64_t CountBytesMoved();

    ICliClock& Clock;
    ICliClock::Micros BusyPoll;
    TProgEngine* Engine = nullptr;
    ICliClock::Micros Timer1Due = 0;
    ICliClock::Micros LastPoll = 0;
    bool ReadTimerOn = false;
    bool InTimer1 = false;
    bool InReadTimer = false;
    int PostedReads = 0;
    int Ticks = 0;
    std::uint64_t PeakDone = 0;
    std::uint64_t BytesToMove = 0;
    ICliClock::Micros Timer1Start = 0;
};
