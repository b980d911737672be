#include "MessageSink.h"

#include "AppTitle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

namespace {

class TBoxSink final : public IMessageSink {
public:
    void Show(const TMessage& message) override
    {
        // The box is modal to the whole application, so the other windows are
        // disabled while it is up and focus returns to where it was afterwards.
        auto box = MakeMessageBox(message, QApplication::activeWindow());
        box->exec();
    }
};

TBoxSink RealBoxes;
IMessageSink* Installed = nullptr;

QMessageBox::Icon IconFor(TMessageKind kind)
{
    return kind == TMessageKind::InfoBox ? QMessageBox::Information : QMessageBox::Critical;
}

void Post(TMessageKind kind, const QString& caption, const QString& text)
{
    MessageSink().Show(TMessage{kind, caption, text});
}

}  // namespace

IMessageSink& MessageSink()
{
    return Installed ? *Installed : static_cast<IMessageSink&>(RealBoxes);
}

IMessageSink* SetMessageSink(IMessageSink* sink)
{
    IMessageSink* previous = Installed;
    Installed = sink;
    return previous;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const TMessage& message, QWidget* owner)
{
    auto box = std::make_unique<QMessageBox>(IconFor(message.Kind), message.Caption,
                                             message.Text, QMessageBox::Ok, owner);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);  // texts may hold file names with '<' or '&'
    if (message.Kind == TMessageKind::ErrorDialog) {
        box->adjustSize();
        QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // An explicit position keeps QDialog from centring the box on its owner.
            box->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, box->size(),
                                                 screen->availableGeometry()));
        }
    }
    return box;
}

void ShowErrorBox(const QString& text) { Post(TMessageKind::ErrorBox, AppTitle(), text); }
void ShowErrorBox(const std::string& text) { ShowErrorBox(QString::fromUtf8(text)); }
void ShowErrorBox(const char* text) { ShowErrorBox(QString::fromUtf8(text)); }

void ShowInfoBox(const QString& text) { Post(TMessageKind::InfoBox, AppTitle(), text); }
void ShowInfoBox(const std::string& text) { ShowInfoBox(QString::fromUtf8(text)); }
void ShowInfoBox(const char* text) { ShowInfoBox(QString::fromUtf8(text)); }

void ShowErrorDialog(const QString& text)
{
    Post(TMessageKind::ErrorDialog, QString::fromUtf8(ErrorDialogCaptionUtf8), text);
}
void ShowErrorDialog(std::u16string_view text)
{
    ShowErrorDialog(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}
void ShowErrorDialog(const char* text) { ShowErrorDialog(QString::fromUtf8(text)); }
