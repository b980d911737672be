#include "ProjectFileOpening.h"

#include "HandlerGuard.h"
#include "UMain.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

void PostOpenProjectFile(TfmMain& window, const QString& path)
{
    // The window is the timer's context: a window closed before the loop comes
    // round never gets the call.
    QTimer::singleShot(0, &window, [&window, path] { RunGuarded([&] { window.OpenProject(path); }); });
}

// Taken as a copy: a move would tell the file manager to delete the file it dragged.
bool AcceptAsCopy(QDropEvent& event)
{
    if (!(event.possibleActions() & Qt::CopyAction))
        return false;
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

class TProjectFileDropFilter final : public QObject {
public:
    explicit TProjectFileDropFilter(TfmMain& window) : QObject(&window), Window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto& drag = static_cast<QDropEvent&>(*event);
            return !DraggedProjectFile(*drag.mimeData()).isEmpty() && AcceptAsCopy(drag);
        }
        case QEvent::Drop: {
            auto& drop = static_cast<QDropEvent&>(*event);
            const QString path = DraggedProjectFile(*drop.mimeData());
            if (path.isEmpty() || !AcceptAsCopy(drop))
                return false;
            PostOpenProjectFile(Window, path);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    TfmMain& Window;
};

}  // namespace

void OpenProjectFromArguments(TfmMain& window, const QStringList& arguments)
{
    if (arguments.size() > 1)
        PostOpenProjectFile(window, arguments.at(1));
}

void AcceptProjectFileDrops(TfmMain& window)
{
    // A drop goes to the innermost widget under the cursor that accepts drops, so the
    // filter watches the window (for its panels, list and labels) and every field that
    // takes drops itself (the comment editor, the identifier's text).
    window.setAcceptDrops(true);
    auto* filter = new TProjectFileDropFilter(window);
    window.installEventFilter(filter);
    for (QWidget* child : window.findChildren<QWidget*>())
        if (child->acceptDrops())
            child->installEventFilter(filter);
}

QString DraggedProjectFile(const QMimeData& data)
{
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    if (QFileInfo(path).suffix().compare(QLatin1String(ProjectFileSuffix), Qt::CaseInsensitive) != 0)
        return {};
    return path;
}
