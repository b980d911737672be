// Project files that reach the main window from the command line or by a drop:
// each must end exactly as the same file chosen in "Открыть конфигурацию" does,
// and a drop of anything else must leave the window alone. Drags are delivered
// to the window's native window, so Qt picks the widget under the cursor as it
// does for a drag from a file manager.

#include "OutputsModel.h"
#include "OutputsView.h"
#include "ProjectFileOpening.h"
#include "UMain.h"
#include "WindowSeams.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

const QString Title = QStringLiteral("Конфигуратор ZR7V");

enum class TRoute { Menu, Argument, DropOnList, DropOnComment };

// What a window shows after an open: its caption, its configuration as an image,
// and the boxes it showed on the way.
struct TOutcome {
    QString Caption;
    std::vector<std::uint8_t> Image;
    std::vector<TMessage> Messages;
    bool DropTaken = false;                        // drops only
    Qt::DropAction DropAction = Qt::IgnoreAction;  // drops only: what the source was told
};

std::vector<std::uint8_t> SampleImage()
{
    TConfiguration config;
    config.Identifier = 42;
    config.Comment = u"Стенд 3\r\nвторая строка";
    TOutputData output;
    output.Camera = 7;
    output.Frame = 200;
    SetCommentField(u"Вход А", output.Comment);
    config.Outputs = {output, TOutputData{}};
    std::vector<std::uint8_t> image;
    EncodeConfig(config, image);
    return image;
}

void WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

// Lets the posted open run.
void RunPostedEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

}  // namespace

Q_DECLARE_METATYPE(TRoute)

class TestProjectFileOpening : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void endsAsTheOpenActionDoes_data();
    void endsAsTheOpenActionDoes();
    void argumentIsOpenedOnceTheLoopRuns();
    void noArgumentChangesNothing();
    void otherDropsAreNotTaken_data();
    void otherDropsAreNotTaken();

private:
    // A shown window with drops accepted, as the program starts it.
    std::unique_ptr<TfmMain> MakeWindow();
    // Opens `path` by `route` in `window` and returns what it then shows.
    TOutcome Open(TfmMain& window, TRoute route, const QString& path);
    // Drags `data` onto `window` at `where` (window coordinates) and drops it.
    // True when the drag was taken; the drop is asked for as a move, and `dropAction`
    // is the action answered to the source.
    bool Drop(TfmMain& window, const QPoint& where, const QMimeData& data, Qt::DropActions offered,
              Qt::DropAction& dropAction);
    static QPoint ListPoint(const TfmMain& window);
    static QPoint CommentPoint(const TfmMain& window);

    std::unique_ptr<TWindowSeams> Seams;
    std::unique_ptr<QTemporaryDir> Dir;
};

void TestProjectFileOpening::init()
{
    Seams = std::make_unique<TWindowSeams>();
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

void TestProjectFileOpening::cleanup()
{
    Seams.reset();
    Dir.reset();
}

std::unique_ptr<TfmMain> TestProjectFileOpening::MakeWindow()
{
    auto window = std::make_unique<TfmMain>();
    AcceptProjectFileDrops(*window);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QPoint TestProjectFileOpening::ListPoint(const TfmMain& window)
{
    const QWidget* list = window.vtOutputs->viewport();
    return list->mapTo(&window, list->rect().center());
}

QPoint TestProjectFileOpening::CommentPoint(const TfmMain& window)
{
    const QWidget* comment = window.mComment->viewport();
    return comment->mapTo(&window, comment->rect().center());
}

bool TestProjectFileOpening::Drop(TfmMain& window, const QPoint& where, const QMimeData& data,
                                  Qt::DropActions offered, Qt::DropAction& dropAction)
{
    QWindow* native = window.windowHandle();
    if (!native)
        return false;
    // Shift held: the user asks for a move.
    QDragEnterEvent enter(where, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(native, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(where), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(native, &drop);
    dropAction = drop.dropAction();
    return drop.isAccepted();
}

TOutcome TestProjectFileOpening::Open(TfmMain& window, TRoute route, const QString& path)
{
    Seams->Messages.Messages.clear();
    TOutcome outcome;
    switch (route) {
    case TRoute::Menu:
        Seams->Dialogs.Answer(path);
        window.actOpenProject->trigger();
        break;
    case TRoute::Argument:
        OpenProjectFromArguments(window, {QStringLiteral("zr7v-configurator"), path});
        break;
    case TRoute::DropOnList:
    case TRoute::DropOnComment: {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint where = route == TRoute::DropOnList ? ListPoint(window) : CommentPoint(window);
        outcome.DropTaken = Drop(window, where, data, Qt::CopyAction | Qt::MoveAction, outcome.DropAction);
        break;
    }
    }
    RunPostedEvents();
    outcome.Caption = window.windowTitle();
    EncodeConfig(window.CurrentConfiguration(), outcome.Image);
    outcome.Messages = Seams->Messages.Messages;
    return outcome;
}

void TestProjectFileOpening::endsAsTheOpenActionDoes_data()
{
    QTest::addColumn<TRoute>("route");
    QTest::addColumn<QString>("fileKind");
    const std::pair<const char*, TRoute> routes[] = {
        {"argument", TRoute::Argument}, {"drop on the list", TRoute::DropOnList},
        {"drop on the comment", TRoute::DropOnComment}};
    for (const char* kind : {"good", "damaged", "missing", "folder"})
        for (const auto& [routeName, route] : routes)
            QTest::addRow("%s file, %s", kind, routeName) << route << QString::fromLatin1(kind);
}

void TestProjectFileOpening::endsAsTheOpenActionDoes()
{
    QFETCH(TRoute, route);
    QFETCH(QString, fileKind);
    const std::vector<std::uint8_t> good = SampleImage();
    QString path = Dir->filePath(QStringLiteral("проект 1.zr7v"));
    if (fileKind == QLatin1String("good")) {
        WriteFile(path, good);
    } else if (fileKind == QLatin1String("damaged")) {
        std::vector<std::uint8_t> damaged = good;
        damaged.back() ^= 0x01;  // the checksum
        WriteFile(path, damaged);
    } else if (fileKind == QLatin1String("folder")) {
        QVERIFY(QDir(Dir->path()).mkdir(QFileInfo(path).fileName()));
    }

    const std::unique_ptr<TfmMain> byMenu = MakeWindow();
    const std::unique_ptr<TfmMain> byRoute = MakeWindow();
    QVERIFY(byMenu && byRoute);
    const TOutcome expected = Open(*byMenu, TRoute::Menu, path);
    const TOutcome shown = Open(*byRoute, route, path);
    if (route != TRoute::Argument) {
        QVERIFY(shown.DropTaken);
        // A move would have the file manager delete the project it dragged.
        QCOMPARE(shown.DropAction, Qt::CopyAction);
    }

    QCOMPARE(shown.Caption, expected.Caption);
    QVERIFY(shown.Image == expected.Image);
    QCOMPARE(shown.Messages.size(), expected.Messages.size());
    for (std::size_t i = 0; i < shown.Messages.size(); ++i) {
        QCOMPARE(shown.Messages[i].Kind, expected.Messages[i].Kind);
        QCOMPARE(shown.Messages[i].Caption, expected.Messages[i].Caption);
        QCOMPARE(shown.Messages[i].Text, expected.Messages[i].Text);
    }

    // What the menu does with these files, so that agreeing with it means something.
    if (fileKind == QLatin1String("good")) {
        QCOMPARE(shown.Caption, TfmMain::CaptionForFile(path));
        QVERIFY(shown.Image == good);
        QVERIFY(shown.Messages.empty());
    } else {
        std::vector<std::uint8_t> empty;
        EncodeConfig(TConfiguration{}, empty);
        QCOMPARE(shown.Caption, Title);
        QVERIFY(shown.Image == empty);
        QCOMPARE(shown.Messages.size(), 1u);
    }
}

void TestProjectFileOpening::argumentIsOpenedOnceTheLoopRuns()
{
    const QString path = Dir->filePath(QStringLiteral("a.zr7v"));
    WriteFile(path, SampleImage());
    const std::unique_ptr<TfmMain> window = MakeWindow();
    QVERIFY(window);
    OpenProjectFromArguments(*window, {QStringLiteral("zr7v-configurator"), path, QStringLiteral("ignored.zr7v")});
    // Not yet: a bad file's box must not come up before the window is on the screen.
    QCOMPARE(window->windowTitle(), Title);
    RunPostedEvents();
    QCOMPARE(window->windowTitle(), TfmMain::CaptionForFile(path));
    QVERIFY(Seams->Messages.Messages.empty());
}

void TestProjectFileOpening::noArgumentChangesNothing()
{
    const std::unique_ptr<TfmMain> window = MakeWindow();
    QVERIFY(window);
    std::vector<std::uint8_t> before;
    EncodeConfig(window->CurrentConfiguration(), before);
    OpenProjectFromArguments(*window, {QStringLiteral("zr7v-configurator")});
    OpenProjectFromArguments(*window, {});
    RunPostedEvents();
    std::vector<std::uint8_t> image;
    EncodeConfig(window->CurrentConfiguration(), image);
    QCOMPARE(window->windowTitle(), Title);
    QVERIFY(image == before);
    QVERIFY(Seams->Messages.Messages.empty());
    QVERIFY(Seams->Dialogs.Requests.empty());
}

void TestProjectFileOpening::otherDropsAreNotTaken_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("onComment");

    const QUrl project = QUrl::fromLocalFile(QStringLiteral("/tmp/a.zr7v"));
    const QUrl other = QUrl::fromLocalFile(QStringLiteral("/tmp/b.zr7v"));
    const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("two project files") << QList<QUrl>{project, other} << QString() << copyOrMove << false;
    QTest::newRow("a file of another kind") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.nff"))}
                                            << QString() << copyOrMove << false;
    QTest::newRow("a project on the network") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.zr7v"))}
                                              << QString() << copyOrMove << false;
    QTest::newRow("a project offered only as a move") << QList<QUrl>{project} << QString()
                                                      << int(Qt::MoveAction) << false;
    QTest::newRow("text on the list") << QList<QUrl>{} << QStringLiteral("Камера 5") << copyOrMove << false;
    QTest::newRow("text on the comment") << QList<QUrl>{} << QStringLiteral("Камера 5") << copyOrMove << true;
}

void TestProjectFileOpening::otherDropsAreNotTaken()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(int, offered);
    QFETCH(bool, onComment);
    const std::unique_ptr<TfmMain> window = MakeWindow();
    QVERIFY(window);
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);

    Qt::DropAction dropAction = Qt::IgnoreAction;
    const bool taken = Drop(*window, onComment ? CommentPoint(*window) : ListPoint(*window), data, Qt::DropActions(offered), dropAction);
    RunPostedEvents();

    QCOMPARE(window->windowTitle(), Title);
    QVERIFY(Seams->Messages.Messages.empty());
    QCOMPARE(window->Outputs->Count(), 0);
    // The comment editor still takes text dropped on it, as it did before.
    QCOMPARE(taken, onComment);
    QCOMPARE(window->mComment->toPlainText(), onComment ? text : QString());
}

QTEST_MAIN(TestProjectFileOpening)
#include "tst_project_file_opening.moc"
