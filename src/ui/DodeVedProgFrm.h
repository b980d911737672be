#pragma once
// The programmer dialog "Программатор": one modal window per device operation
// (read, write or reflash). All protocol state lives in the engine it owns; the
// dialog is the engine's host: it gives it timers, a posted "read device" message,
// a message pump, a blocking sleep and the widgets it reports to.

#include "ProgEngine.h"
#include "ProgHost.h"

#include <QDialog>
#include <QEvent>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TDodeVedProgForm : public QDialog, private IProgHost {
    Q_OBJECT

public:
    // The result in the numbering the rest of the program uses.
    enum : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

    // Builds the dialog for one run in `mode` (ProgMode). Throws TAppError when the
    // library lacks usb_init. The caller shows it with exec() and deletes it after
    // exec() has returned, never from inside one of its handlers.
    TDodeVedProgForm(QWidget* owner, std::uint8_t mode,
                     std::string libraryFile = TProgEngine::DefaultLibUsbFile());
    ~TDodeVedProgForm() override;

    TDodeVedProgForm(const TDodeVedProgForm&) = delete;
    TDodeVedProgForm& operator=(const TDodeVedProgForm&) = delete;

    // 0 while the run goes on, 1 when an operation completed, 2 when the window was
    // closed or the library is missing.
    int ModalResult() const { return Result; }

    TMemoryStream& InputStream();
    TMemoryStream& OutputStream();

    // Test seam: while one lives, dialogs made afterwards run their clock `factor` times
    // faster (both timer intervals and the blocking sleep divided by it), so that tests
    // of the Qt host run whole device operations in a fraction of their real time. The
    // engine counts time in timer ticks and sleeps only, so it sees the same run.
    // The program never makes one.
    class TScopedClockSpeedup {
    public:
        explicit TScopedClockSpeedup(int factor);
        ~TScopedClockSpeedup();
        TScopedClockSpeedup(const TScopedClockSpeedup&) = delete;
        TScopedClockSpeedup& operator=(const TScopedClockSpeedup&) = delete;

    private:
        int Previous;
    };

    // The posted event that stands for the "read device" window message.
    static constexpr QEvent::Type ReadDeviceEventType = static_cast<QEvent::Type>(QEvent::User + 100);

    void done(int r) override;

signals:
    // Every status line the run shows, in order, as it is set.
    void StatusShown(const QString& text);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildControls();
    // Runs one handler of the dialog; an error that leaves it is shown by the
    // application's default error display and the dialog stays usable. Nothing runs
    // once the dialog has closed or is going away.
    void Handle(const std::function<void()>& handler);

    void FormShow();
    void btnApplyClick();
    void btnStopClick();
    void chkLogClick(bool checked);
    void Timer1Timer();
    void ReadTimerTimer();

    // IProgHost
    void SetReadTimerEnabled(bool on) override;
    void RestartTimer1() override;
    void PostReadDevice() override;
    void ProcessMessages() override;
    void Sleep(int milliseconds) override;
    void ShowStatus(const std::string& text) override;
    void MemoAdd(const std::string& line) override;
    void MemoClear() override;
    void SetProgress(int position) override;
    void SetApplyEnabled(bool on) override;
    void SetStopEnabled(bool on) override;
    void SetModalResult(int result) override;
    void ShowInfoBox(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    std::optional<std::string> ChooseFirmwareFile() override;

    // Controls, owned by the dialog as their Qt parent.
    QPushButton* btnApply = nullptr;
    QTimer* ReadTimer = nullptr;
    QTimer* Timer1 = nullptr;
    QProgressBar* pgMain = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lbStatus = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    QCheckBox* chkLog = nullptr;

    void ShowBox(bool error, const std::string& text);

    int Result = mrNone;
    int PendingResult = mrNone;  // set while a box was open, applied when it closes
    int BoxDepth = 0;
    bool Shown = false;
    bool Closed = false;      // the run has ended: no handler runs any more
    bool Destroying = false;

    // Declared last: destroyed first, while the widgets it reports to still exist.
    std::unique_ptr<TProgEngine> Prog;
};
