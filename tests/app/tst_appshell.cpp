// The application shell: the full-stop rule of the default error display, the
// message routines and their seam, the handler guard and the application's last net.

#include "AppError.h"
#include "AppTitle.h"
#include "Application.h"
#include "ErrorDisplay.h"
#include "HandlerGuard.h"
#include "MessageRecorder.h"
#include "MessageSink.h"

#include <QAction>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <new>

// Lets TMessageKind be a column in QTest data tables.
Q_DECLARE_METATYPE(TMessageKind)

namespace {

// Throws from event handling for QEvent::User only, so the tests can see what happens when an
// exception leaves an event handler; other events go to QObject as usual.
class TThrowingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw TAppError("Block 3 out of size");
        return QObject::event(e);
    }
};

}  // namespace

class TestAppShell : public QObject {
    Q_OBJECT
private slots:
    void fullStopRule_data();
    void fullStopRule();
    void routinesGiveKindCaptionAndText();
    void scopedSinkRestoresThePreviousOne();
    void guardShowsEveryKindOfError_data();
    void guardShowsEveryKindOfError();
    void guardedActionHandlerKeepsTheLoopGoing();
    void notifyIsTheLastNet();
    void realBoxesLook_data();
    void realBoxesLook();
    void realBoxIsModalAndReturnsWhenClosed();
    void realBoxIsWideEnoughForItsCaption();
    void boxesBelongToAWindow_data();
    void boxesBelongToAWindow();
};

// The rows add a full stop after letters of either script, digits, a slash and a character outside
// the BMP, but none after a full stop, !, ), comma, hyphen, space or line break; empty text stays
// empty.
void TestAppShell::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends in a letter") << "Block 3 out of size" << "Block 3 out of size.";
    QTest::newRow("ends in a full stop") << "Файл повреждён." << "Файл повреждён.";
    QTest::newRow("ends in !") << "Готово!" << "Готово!";
    QTest::newRow("ends in )") << "Ошибка (5)" << "Ошибка (5)";
    QTest::newRow("ends in a space") << "Ошибка " << "Ошибка ";
    QTest::newRow("ends in a line break") << "Ошибка\r\n" << "Ошибка\r\n";
    QTest::newRow("ends in a comma (0x2C)") << "a," << "a,";
    QTest::newRow("ends in a hyphen (0x2D)") << "a-" << "a-";
    QTest::newRow("ends in a slash (0x2F)") << "a/" << "a/.";
    QTest::newRow("ends in a digit") << "Ошибка 3" << "Ошибка 3.";
    QTest::newRow("ends in a Cyrillic letter") << "Нет файла" << "Нет файла.";
    QTest::newRow("file name ending in a letter")
        << "Не могу открыть файл \"/tmp/a.zr7v\". No such file or directory"
        << "Не могу открыть файл \"/tmp/a.zr7v\". No such file or directory.";
    // The emoji takes two UTF-16 units, so this row checks the rule on the last character as a
    // whole.
    QTest::newRow("ends outside the BMP") << QString::fromUtf8("smile \xF0\x9F\x98\x80")
                                          << QString::fromUtf8("smile \xF0\x9F\x98\x80.");
    QTest::newRow("empty stays empty") << "" << "";
}

void TestAppShell::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(message), shown);

    // The same text, raised as an error through the display, is shown as an error box.
    TMessageRecorder recorder;
    // The scoped sink sends messages to the recorder for this scope, so no real box opens.
    TScopedMessageSink scope(recorder);
    ShowDefaultError(TAppError(message.toStdString()));
    QCOMPARE(recorder.Messages.size(), 1u);
    QCOMPARE(recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("Конфигуратор ZR7V"));
    QCOMPARE(recorder.Messages[0].Text, shown);
}

// The three routines take std::string, a C string and std::u16string_view; error and info boxes
// carry the program caption, while the error dialog has a caption of its own.
void TestAppShell::routinesGiveKindCaptionAndText()
{
    TMessageRecorder recorder;
    TScopedMessageSink scope(recorder);
    ShowErrorBox(std::string("Библиотека libusb-0.1.so.4 не найдена."));
    ShowInfoBox("Данные успешно загружены!");
    ShowErrorDialog(std::u16string_view(u"Не совпадает контрольная сумма"));

    QCOMPARE(recorder.Messages.size(), 3u);
    QCOMPARE(recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("Конфигуратор ZR7V"));
    QCOMPARE(recorder.Messages[0].Text, QStringLiteral("Библиотека libusb-0.1.so.4 не найдена."));
    QCOMPARE(recorder.Messages[1].Kind, TMessageKind::InfoBox);
    QCOMPARE(recorder.Messages[1].Caption, QStringLiteral("Конфигуратор ZR7V"));
    QCOMPARE(recorder.Messages[1].Text, QStringLiteral("Данные успешно загружены!"));
    QCOMPARE(recorder.Messages[2].Kind, TMessageKind::ErrorDialog);
    QCOMPARE(recorder.Messages[2].Caption, QStringLiteral("Ошибка"));
    QCOMPARE(recorder.Messages[2].Text, QStringLiteral("Не совпадает контрольная сумма"));
}

// Sinks nest: when the inner scope ends, the outer recorder receives messages again.
void TestAppShell::scopedSinkRestoresThePreviousOne()
{
    TMessageRecorder outer;
    TMessageRecorder inner;
    {
        TScopedMessageSink outerScope(outer);
        {
            TScopedMessageSink innerScope(inner);
            ShowInfoBox("inner");
        }
        ShowInfoBox("outer");
    }
    QCOMPARE(inner.Messages.size(), 1u);
    QCOMPARE(inner.Messages[0].Text, QStringLiteral("inner"));
    QCOMPARE(outer.Messages.size(), 1u);
    QCOMPARE(outer.Messages[0].Text, QStringLiteral("outer"));
}

void TestAppShell::guardShowsEveryKindOfError_data()
{
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QString>("shown");
    // Codes: 0 throws TAppError, 1 a std::exception whose what() text is shown, 2 an int, which
    // gets a fixed text, 3 a TAppError with an empty message, which stays empty.
    QTest::newRow("TAppError") << 0 << "Не могу создать файл \"/x\". Permission denied.";
    QTest::newRow("other std::exception") << 1 << "std::bad_alloc.";
    QTest::newRow("no std::exception") << 2 << "Неизвестная ошибка.";
    QTest::newRow("empty message") << 3 << "";
}

void TestAppShell::guardShowsEveryKindOfError()
{
    QFETCH(int, thrown);
    QFETCH(QString, shown);
    TMessageRecorder recorder;
    TScopedMessageSink scope(recorder);
    bool reachedEnd = false;
    // RunGuarded catches whatever the callable throws and reports it once through the sink; the
    // line after the switch is never reached.
    RunGuarded([&] {
        switch (thrown) {
        case 0: throw TAppError("Не могу создать файл \"/x\". Permission denied");
        case 1: throw std::bad_alloc();
        case 2: throw 42;
        default: throw TAppError("");
        }
        reachedEnd = true;
    });
    QVERIFY(!reachedEnd);
    QCOMPARE(recorder.Messages.size(), 1u);
    QCOMPARE(recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QCOMPARE(recorder.Messages[0].Caption, AppTitle());
    QCOMPARE(recorder.Messages[0].Text, shown);
}

void TestAppShell::guardedActionHandlerKeepsTheLoopGoing()
{
    TMessageRecorder recorder;
    TScopedMessageSink scope(recorder);
    QAction action;
    int calls = 0;
    // Guarded wraps the lambda so each trigger's exception is shown instead of leaving the signal
    // emission, and the second trigger still runs.
    QObject::connect(&action, &QAction::triggered, &action, Guarded([&calls] {
                         ++calls;
                         throw TAppError("Ошибка чтения потока");
                     }));
    action.trigger();
    action.trigger();
    QCOMPARE(calls, 2);
    QCOMPARE(recorder.Messages.size(), 2u);
    QCOMPARE(recorder.Messages[1].Text, QStringLiteral("Ошибка чтения потока."));
}

void TestAppShell::notifyIsTheLastNet()
{
    // main builds a TApplication, whose notify must catch exceptions thrown by event handlers.
    QVERIFY(qobject_cast<TApplication*>(QCoreApplication::instance()));
    TMessageRecorder recorder;
    TScopedMessageSink scope(recorder);
    TThrowingObject object;
    QEvent event(QEvent::User);
    // sendEvent returns false when the handler threw, and the error is shown once.
    QVERIFY(!QCoreApplication::sendEvent(&object, &event));
    QCOMPARE(recorder.Messages.size(), 1u);
    QCOMPARE(recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QCOMPARE(recorder.Messages[0].Text, QStringLiteral("Block 3 out of size."));

    // A posted event goes the same way and the loop carries on with the next one.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    bool nextRan = false;
    // This timer is queued after the posted event, so it fires only if the loop went on past the
    // throw; QTRY_VERIFY keeps the loop running until then.
    QTimer::singleShot(0, &object, [&] { nextRan = true; });
    QTRY_VERIFY(nextRan);
    QCOMPARE(recorder.Messages.size(), 2u);
}

void TestAppShell::realBoxesLook_data()
{
    QTest::addColumn<TMessageKind>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("error box") << TMessageKind::ErrorBox << AppTitle() << int(QMessageBox::Critical);
    QTest::newRow("info box") << TMessageKind::InfoBox << AppTitle() << int(QMessageBox::Information);
    QTest::newRow("error dialog") << TMessageKind::ErrorDialog << "Ошибка" << int(QMessageBox::Critical);
}

void TestAppShell::realBoxesLook()
{
    QFETCH(TMessageKind, kind);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QWidget owner;
    owner.setGeometry(10, 10, 200, 100);
    const QString text = QStringLiteral("Файл <a.zr7v> & b");
    // The text holds <, > and &, and must come back unchanged under PlainText, so it is not read
    // as markup.
    auto box = MakeMessageBox(TMessage{kind, caption, text}, &owner);
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(int(box->icon()), icon);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    // The error dialog is centred on the primary screen's free area within one pixel instead of
    // belonging to the owner; the other boxes are children of the owner.
    if (kind == TMessageKind::ErrorDialog) {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(box->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(box->geometry().center().y() - screen.center().y()) <= 1);
    } else {
        QCOMPARE(box->parentWidget(), &owner);
    }
}

void TestAppShell::realBoxIsModalAndReturnsWhenClosed()
{
    // With no sink installed the real box comes up; a timer closes it as a user would.
    QString seenTitle;
    QString seenText;
    // The zero timer runs inside the modal loop of ShowInfoBox; clicking OK lets that call return
    // so the comparisons run.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        seenTitle = box->windowTitle();
        seenText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    ShowInfoBox("Готово");
    QCOMPARE(seenTitle, AppTitle());
    QCOMPARE(seenText, QStringLiteral("Готово"));
}

void TestAppShell::realBoxIsWideEnoughForItsCaption()
{
    // A short text alone would give a box too narrow for its caption, which the
    // window manager then cuts.
    const QString caption = QStringLiteral("Конфигуратор ZR7V - /home/operator/projects/entrance.zr7v");
    auto box = MakeMessageBox(TMessage{TMessageKind::InfoBox, caption, QStringLiteral("OK.")}, nullptr);
    // The caption is measured in a bold copy of the box font, as in a title bar, and the box must
    // ask for more width than that.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    QVERIFY(box->sizeHint().width() > QFontMetrics(titleFont).horizontalAdvance(caption));
}

// MessageBoxOwner must give the modal dialog while it is open and the main window otherwise, right
// after a dialog closed as well.
void TestAppShell::boxesBelongToAWindow_data()
{
    QTest::addColumn<bool>("dialogOpen");
    QTest::addColumn<bool>("dialogClosedBefore");
    QTest::newRow("main window alone") << false << false;
    QTest::newRow("over an open modal dialog") << true << false;
    QTest::newRow("right after a dialog closed") << false << true;
}

void TestAppShell::boxesBelongToAWindow()
{
    QFETCH(bool, dialogOpen);
    QFETCH(bool, dialogClosedBefore);
    QWidget mainWindow;
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    QDialog dialog(&mainWindow);
    dialog.setModal(true);
    if (dialogOpen || dialogClosedBefore) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    if (dialogClosedBefore)
        dialog.close();
    QWidget* expected = dialogOpen ? static_cast<QWidget*>(&dialog) : &mainWindow;
    QCOMPARE(MessageBoxOwner(), expected);
}

// TApplication is built here instead of by QTEST_MAIN, so each test runs under the application's
// own notify.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appshell.moc"
