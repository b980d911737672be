#include "MessageSink.h"

#include "AppTitle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStringView>
#include <QStyle>

namespace {

class TBoxSink final : public IMessageSink {
public:
    void Show(const TMessage& message) override
    {
        // The box is modal to the whole application, so the other windows are
        // disabled while it is up and focus returns to where it was afterwards.
        auto box = MakeMessageBox(message, MessageBoxOwner());
        box->exec();
    }
};

TBoxSink RealBoxes;
IMessageSink* Installed = nullptr;

QMessageBox::Icon IconFor(TMessageKind kind)
{
    return kind == TMessageKind::InfoBox ? QMessageBox::Information : QMessageBox::Critical;
}

// Window managers cut a caption that does not fit the title bar, and a box with a
// short text is narrow: the box is made wide enough for its caption and the
// title-bar buttons, as the boxes of other desktops are.
void FitCaption(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    constexpr int TitleBarExtras = 120;  // window icon, three buttons, frame
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TitleBarExtras;
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void Post(TMessageKind kind, const QString& caption, const QString& text)
{
    MessageSink().Show(TMessage{kind, caption, text});
}

}  // namespace

QWidget* MessageBoxOwner()
{
    // The modal window on top first: a run's dialog stays the owner even while the
    // operator works in another program and nothing of ours is active.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // A box raised just after a dialog closed, before the main window is active
    // again, still belongs to a window: otherwise it gets no icon and can end up
    // behind the window it blocks.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && widget->windowType() != Qt::Popup
            && widget->windowType() != Qt::ToolTip)
            return widget;
    }
    return nullptr;
}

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
    FitCaption(*box);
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
    ShowErrorDialog(QStringView(text).toString());
}
void ShowErrorDialog(const char* text) { ShowErrorDialog(QString::fromUtf8(text)); }
