#pragma once
// The three message routines every window uses, and the seam they go through.
// The default sink shows real modal boxes; tests install a recorder (see
// MessageRecorder.h) so that no test ever waits on a modal window.
// Call them from the GUI thread only.

#include <QString>

#include <memory>
#include <string>
#include <string_view>

class QMessageBox;
class QWidget;

enum class TMessageKind {
    ErrorBox,     // error icon, one OK button, the application title as caption
    InfoBox,      // information icon, one OK button, the application title as caption
    ErrorDialog,  // error icon, one OK button, caption "Ошибка", centred on the screen
};

struct TMessage {
    TMessageKind Kind = TMessageKind::ErrorBox;
    QString Caption;
    QString Text;
};

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Shows the message and returns when the user has closed it.
    virtual void Show(const TMessage& message) = 0;
};

// The sink in use: the one installed last, else the one showing real boxes.
IMessageSink& MessageSink();
// Installs `sink` (not owned; nullptr restores the real boxes). Returns the one it replaces.
IMessageSink* SetMessageSink(IMessageSink* sink);

// Installs a sink for the lifetime of this object and puts the previous one back.
class TScopedMessageSink {
public:
    explicit TScopedMessageSink(IMessageSink& sink) : Previous(SetMessageSink(&sink)) {}
    ~TScopedMessageSink() { SetMessageSink(Previous); }
    TScopedMessageSink(const TScopedMessageSink&) = delete;
    TScopedMessageSink& operator=(const TScopedMessageSink&) = delete;

private:
    IMessageSink* Previous;
};

inline constexpr const char* ErrorDialogCaptionUtf8 = "Ошибка";

// Texts in std::string and const char* are UTF-8.
void ShowErrorBox(const QString& text);
void ShowErrorBox(const std::string& text);
void ShowErrorBox(const char* text);
void ShowInfoBox(const QString& text);
void ShowInfoBox(const std::string& text);
void ShowInfoBox(const char* text);
void ShowErrorDialog(const QString& text);
void ShowErrorDialog(std::u16string_view text);
void ShowErrorDialog(const char* text);

// The window the real sink's boxes belong to: the modal window on top, else the
// active window, else the first visible top-level window; nullptr when none is shown.
QWidget* MessageBoxOwner();

// The box the real sink shows for `message`, not yet shown. ErrorBox and InfoBox
// boxes belong to `owner`; the ErrorDialog box is placed in the middle of the screen.
std::unique_ptr<QMessageBox> MakeMessageBox(const TMessage& message, QWidget* owner);
