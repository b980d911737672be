#pragma once
// Everything the programmer engine needs from the world around it: time, events
// and the view. The Qt dialog is the production host (QTimer, a posted event,
// processEvents, real widgets); tests use a virtual-time host. The engine itself
// never sleeps, reads a clock, starts a timer or touches a widget.

#include <optional>
#include <string>

class IProgHost {
public:
    virtual ~IProgHost() = default;

    // Time and events.
    virtual void SetReadTimerEnabled(bool on) = 0;  // ReadTimer, 50 ms; off at creation
    virtual void RestartTimer1() = 0;               // Timer1 (1000 ms, on from creation): next tick a full interval away
    virtual void PostReadDevice() = 0;              // post WM_READDEVICE; handled later by the message loop
    virtual void ProcessMessages() = 0;             // handle all pending messages, timer ticks included
    virtual void Sleep(int milliseconds) = 0;       // blocking pause

    // The view. Texts are UTF-8.
    virtual void ShowStatus(const std::string& text) = 0;  // lbStatus caption, already with its full stop
    virtual void MemoAdd(const std::string& line) = 0;     // InfoMemo; a line may hold CR LF
    virtual void MemoClear() = 0;
    virtual void SetProgress(int position) = 0;            // pgMain, 0..100
    virtual void SetApplyEnabled(bool on) = 0;             // btnApply
    virtual void SetStopEnabled(bool on) = 0;              // btnStop
    virtual void SetModalResult(int result) = 0;           // 1 OK, 2 Cancel: the dialog closes
    virtual void ShowInfoBox(const std::string& text) = 0;
    virtual void ShowErrorBox(const std::string& text) = 0;
    // The firmware file chooser: title "Выберите файл прошивки", filter
    // "Norvane firmware file (*.nff)", default extension ".nff". Empty on cancel.
    virtual std::optional<std::string> ChooseFirmwareFile() = 0;
};
