// The main window driven as a user drives it: buttons, the outputs list's cell
// editor, the identifier field, the comment editor and the project-file actions.
// Message boxes and file dialogs go to a recorder and a scripted fake.

#include "Application.h"
#include "IdSpinEdit.h"
#include "Kermit16CRC.h"
#include "MessageRecorder.h"
#include "OutputsModel.h"
#include "OutputsView.h"
#include "ScriptedFileDialogs.h"
#include "UMain.h"

#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Title = QStringLiteral("Конфигуратор ZR7V");

// Camera and frame are narrowed to one byte each, so callers pass 0..255. The comment goes through
// SetCommentField, which fills the fixed comment field that commentEntries later checks for zero
// padding.
TOutputData MakeOutput(int camera, int frame, std::u16string_view comment = {})
{
    TOutputData output;
    output.Camera = static_cast<std::uint8_t>(camera);
    output.Frame = static_cast<std::uint8_t>(frame);
    SetCommentField(comment, output.Comment);
    return output;
}

// Turns the stored comment's UTF-16 units into a QString so it can be compared with literals; the
// length comes from CommentText, not from a terminator.
QString CommentOf(const TOutputData& output)
{
    const auto text = CommentText(output);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Yields an empty array when the file cannot be opened, so a missing file fails the later
// comparison instead of stopping here.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY or QCOMPARE here returns only from this helper; the failure is still recorded
// against the running test.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

// Every slot gets a fresh window, message recorder, scripted dialogs and temporary directory from
// init, and cleanup drops them all again, so no test sees another's outputs, messages or answered
// dialogs.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startsEmptyWithPlainCaption();
    void menusAndActions();
    void tabOrder();

    void addStopsAtSixteen();
    void deleteTakesSelectedElseLast_data();
    void deleteTakesSelectedElseLast();
    void deleteOnEmptyListDoesNothing();

    void cameraAndFrameEntries_data();
    void cameraAndFrameEntries();
    void commentEntries_data();
    void commentEntries();
    void numberColumnIsNotEditable();

    void identifierBroughtToBoundWhenLeft_data();
    void identifierBroughtToBoundWhenLeft();
    void identifierTakenWhileStillTyped();
    void identifierOffersNoClipboard();
    void commentLinesJoinedByCrLf();

    void newClearsEverything();
    void saveThenOpenRoundTrip();
    void cancelledDialogsChangeNothing();
    void openOfDamagedFileChangesNothing();
    void fileErrorsReachTheDefaultDisplay_data();
    void fileErrorsReachTheDefaultDisplay();
    void oversizedImageIsRefused_data();
    void oversizedImageIsRefused();
    void decodeThatBreaksOffClosesTheListBracket();
    void decodeNeverLeavesMoreThanSixteenOutputs();

private:
    // Opens the cell editor with a double-click, types `text` and accepts it with Enter.
    bool EditCell(int row, int column, const QString& text);
    void FillWindow();
    QList<TOutputData> OutputsShown() const;

    // Records each box the window would show; tests read Messages->Messages for kind, caption and
    // text.
    std::unique_ptr<TMessageRecorder> Messages;
    // Routes the window's messages into the recorder for as long as it exists, so it is made after
    // the recorder and dropped before it.
    std::unique_ptr<TScopedMessageSink> MessageScope;
    // Hands out the paths queued with Answer and logs each request in Requests, with its kind,
    // filter and default suffix.
    std::unique_ptr<TScriptedFileDialogs> Dialogs;
    std::unique_ptr<TScopedFileDialogs> DialogScope;
    std::unique_ptr<TfmMain> fm;
    std::unique_ptr<QTemporaryDir> Dir;
};

// The recorder and the dialog fake are installed before the window exists, so anything the window
// shows or asks from its first moment lands in them.
void TestMainWindow::init()
{
    Messages = std::make_unique<TMessageRecorder>();
    MessageScope = std::make_unique<TScopedMessageSink>(*Messages);
    Dialogs = std::make_unique<TScriptedFileDialogs>();
    DialogScope = std::make_unique<TScopedFileDialogs>(*Dialogs);
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    fm = std::make_unique<TfmMain>();
    fm->show();
    // The window must be active, or QTest key clicks and Tab presses would not reach the focused
    // child widgets.
    QApplication::setActiveWindow(fm.get());
    QVERIFY(QTest::qWaitForWindowActive(fm.get()));
}

// Teardown runs in reverse: the window goes first so it cannot raise a box after the scopes end,
// and each scope goes before the object it refers to.
void TestMainWindow::cleanup()
{
    fm.reset();
    DialogScope.reset();
    Dialogs.reset();
    MessageScope.reset();
    Messages.reset();
    Dir.reset();
}

// Returns false when the index is invalid, when the double-click opened no line editor (a
// read-only column), or when editing is still open after the event passes.
bool TestMainWindow::EditCell(int row, int column, const QString& text)
{
    const QModelIndex index = fm->Outputs->index(row, column);
    if (!index.isValid())
        return false;
    const QPoint where = fm->vtOutputs->visualRect(index).center();
    // A user's double-click begins with an ordinary press and release.
    QTest::mouseClick(fm->vtOutputs->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(fm->vtOutputs->viewport(), Qt::LeftButton, {}, where);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Focus may sit on some other widget if no editor opened, so both the cast and IsEditing are
    // checked.
    if (!editor || !fm->vtOutputs->IsEditing())
        return false;
    // Select-all then Delete empties the editor first, so the typed text replaces the old value,
    // and an empty entry really reaches the window as empty.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor commits and closes queued, and the window takes the text queued.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return !fm->vtOutputs->IsEditing();
}

// Identifier 42, a two-line comment and three outputs that reach both byte bounds 0 and 255, with
// one output that has no comment; saveThenOpenRoundTrip reads exactly these back.
void TestMainWindow::FillWindow()
{
    fm->edID->setValue(42);
    fm->mComment->setPlainText(QStringLiteral("Первая строка\nвторая"));
    fm->Outputs->Append(MakeOutput(1, 2, u"Вход А"));
    fm->Outputs->Append(MakeOutput(0, 9));
    fm->Outputs->Append(MakeOutput(255, 255, u"последний"));
}

// Copies the outputs, so the snapshot keeps its values after later edits to the model.
QList<TOutputData> TestMainWindow::OutputsShown() const
{
    const auto& outputs = fm->Outputs->Outputs();
    return QList<TOutputData>(outputs.begin(), outputs.end());
}

void TestMainWindow::startsEmptyWithPlainCaption()
{
    QCOMPARE(fm->windowTitle(), Title);
    QCOMPARE(fm->Outputs->Count(), 0);
    QCOMPARE(fm->edID->value(), 1);
    QVERIFY(fm->mComment->toPlainText().isEmpty());
    // The client area has a fixed size, and equal minimum and maximum sizes mean the operator
    // cannot resize the window.
    QCOMPARE(fm->centralWidget()->size(), QSize(706, 504));
    QCOMPARE(fm->minimumSize(), fm->maximumSize());
    QVERIFY(!(fm->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(fm->vtOutputs->header()->isHidden(), false);
    QCOMPARE(fm->vtOutputs->header()->sectionSize(1), 70);
    QCOMPARE(fm->vtOutputs->header()->sectionSize(2), 60);
}

void TestMainWindow::menusAndActions()
{
    QStringList shown;
    // Flattens the menu bar into one list, with a menu title ending in ':' and a separator shown
    // as '—', so the whole layout is compared in a single QCOMPARE.
    for (QAction* menu : fm->menuBar()->actions()) {
        shown << menu->text() + QLatin1Char(':');
        for (QAction* item : menu->menu()->actions()) {
            shown << (item->isSeparator() ? QStringLiteral("—") : item->text());
            // Every item except a separator must carry an icon.
            if (!item->isSeparator())
                QVERIFY2(!item->icon().isNull(), qPrintable(item->text()));
        }
    }
    const QStringList expected{
        "Файл:", "Новая конфигурация", "—", "Открыть конфигурацию", "Сохранить конфигурацию", "—", "Выход",
        "Прошивка:", "Записать конфигурацию в устройство", "Записать конфигурацию из файла в устройство",
        "Прочитать конфигурацию из устройства", "—", "Обновить прошивку устройства",
        "Справка:", "О программе"};
    QCOMPARE(shown, expected);

    // Eleven actions and six icons; the loops then require every icon to render at 16x16 and no
    // action to have a keyboard shortcut.
    QCOMPARE(fm->alMain.size(), 11);
    QCOMPARE(fm->ilActions.size(), 6);
    for (const QIcon& icon : fm->ilActions)
        QVERIFY(!icon.pixmap(16, 16).isNull());
    for (QAction* action : fm->alMain)
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
    QCOMPARE(fm->actReFirmware->property("category").toString(), QStringLiteral("Firmware"));
    QCOMPARE(fm->actOutputDel->property("category").toString(), QStringLiteral("Tree"));
    QCOMPARE(fm->btnAdd->text(), QStringLiteral("Добавить"));
    QCOMPARE(fm->btnDel->text(), QStringLiteral("Удалить"));
    QCOMPARE(fm->gbxSettings->title(), QStringLiteral("Настройки"));
    QCOMPARE(fm->gbxComment->title(), QStringLiteral("Примечание"));
}

void TestMainWindow::tabOrder()
{
    fm->btnAdd->setFocus();
    QList<QWidget*> visited{QApplication::focusWidget()};
    // Five Tab presses starting from btnAdd; the last must land on btnAdd again, proving the cycle
    // closes after the comment editor.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    const QList<QWidget*> expected{fm->btnAdd, fm->btnDel, fm->vtOutputs, fm->edID, fm->mComment, fm->btnAdd};
    QCOMPARE(visited, expected);
}

void TestMainWindow::addStopsAtSixteen()
{
    // Sixteen clicks must give sixteen blank outputs, numbered 1 to 16 in column 0, with nothing
    // selected, no editor open and no message shown.
    for (int i = 0; i < 16; ++i)
        QTest::mouseClick(fm->btnAdd, Qt::LeftButton);
    QCOMPARE(fm->Outputs->Count(), 16);
    QVERIFY(Messages->Messages.empty());
    QVERIFY(fm->vtOutputs->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!fm->vtOutputs->IsEditing());
    for (const TOutputData& output : fm->Outputs->Outputs()) {
        QCOMPARE(output.Camera, 0);
        QCOMPARE(output.Frame, 0);
        QVERIFY(CommentText(output).empty());
    }
    QCOMPARE(fm->Outputs->index(15, 0).data().toString(), QStringLiteral("16"));

    // The seventeenth click is refused with an error dialog, and the count stays at sixteen.
    QTest::mouseClick(fm->btnAdd, Qt::LeftButton);
    QCOMPARE(fm->Outputs->Count(), 16);
    QCOMPARE(Messages->Messages.size(), 1u);
    QCOMPARE(Messages->Messages[0].Kind, TMessageKind::ErrorDialog);
    QCOMPARE(Messages->Messages[0].Text, QStringLiteral("Достигнуто максимальное количество выходов (16)"));
}

void TestMainWindow::deleteTakesSelectedElseLast_data()
{
    // With selectRow at -1 no row is clicked, so btnDel must take the last output.
    QTest::addColumn<int>("selectRow");   // -1: nothing selected
    QTest::addColumn<bool>("rightClick"); // select by a right click instead of a left one
    QTest::addColumn<QList<int>>("camerasLeft");
    // From cameras 10, 20 and 30, deleting row 1 leaves 10 and 30; deleting nothing-selected
    // removes 30.
    QTest::newRow("middle selected") << 1 << false << QList<int>{10, 30};
    QTest::newRow("first selected by right click") << 0 << true << QList<int>{20, 30};
    QTest::newRow("nothing selected: last goes") << -1 << false << QList<int>{10, 20};
}

void TestMainWindow::deleteTakesSelectedElseLast()
{
    QFETCH(int, selectRow);
    QFETCH(bool, rightClick);
    QFETCH(QList<int>, camerasLeft);
    for (int camera : {10, 20, 30})
        fm->Outputs->Append(MakeOutput(camera, 0));
    if (selectRow >= 0) {
        const QPoint where = fm->vtOutputs->visualRect(fm->Outputs->index(selectRow, 1)).center();
        QTest::mouseClick(fm->vtOutputs->viewport(), rightClick ? Qt::RightButton : Qt::LeftButton, {}, where);
        QCOMPARE(fm->vtOutputs->SelectedRow(), selectRow);
    }
    QTest::mouseClick(fm->btnDel, Qt::LeftButton);

    QCOMPARE(fm->Outputs->Count(), 2);
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(fm->Outputs->Output(row).Camera, camerasLeft[row]);
        // Column 0 is renumbered after the delete, so the two remaining rows read 1 and 2
        // whichever row went.
        QCOMPARE(fm->Outputs->index(row, 0).data().toString(), QString::number(row + 1));
    }
    QVERIFY(Messages->Messages.empty());
}

void TestMainWindow::deleteOnEmptyListDoesNothing()
{
    QTest::mouseClick(fm->btnDel, Qt::LeftButton);
    QCOMPARE(fm->Outputs->Count(), 0);
    QVERIFY(Messages->Messages.empty());
}

void TestMainWindow::cameraAndFrameEntries_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("entry");
    // Each refused entry must leave the cell at its old value 5 and show exactly one error dialog.
    QTest::addColumn<int>("stored");  // -1: refused, the old value 5 stays
    for (int column : {1, 2}) {
        // The column prefix keeps row names unique, since the same entries run for the camera
        // column and for the frame column.
        const QByteArray name = column == 1 ? "camera: " : "frame: ";
        QTest::newRow(name + "spaces around 12") << column << " 12 " << 12;
        QTest::newRow(name + "empty stores 0") << column << "" << 0;
        QTest::newRow(name + "spaces only store 0") << column << "   " << 0;
        QTest::newRow(name + "255") << column << "255" << 255;
        QTest::newRow(name + "256 refused") << column << "256" << -1;
        QTest::newRow(name + "-1 refused") << column << "-1" << -1;
        QTest::newRow(name + "a word refused") << column << "abc" << -1;
        // Hexadecimal forms are accepted: "$FF" gives 255, "0x1F" gives 31 and "x10" gives 16,
        // while "$100" is 256 and is refused like "256".
        QTest::newRow(name + "$FF") << column << "$FF" << 255;
        QTest::newRow(name + "0x1F") << column << "0x1F" << 31;
        QTest::newRow(name + "x10") << column << "x10" << 16;
        QTest::newRow(name + "+7") << column << "+7" << 7;
        QTest::newRow(name + "$100 refused") << column << "$100" << -1;
        QTest::newRow(name + "lone $ refused") << column << "$" << -1;
        QTest::newRow(name + "1 2 refused") << column << "1 2" << -1;
        QTest::newRow(name + "huge refused") << column << "99999999999999999999" << -1;
    }
}

void TestMainWindow::cameraAndFrameEntries()
{
    QFETCH(int, column);
    QFETCH(QString, entry);
    QFETCH(int, stored);
    // The output starts as camera 5, frame 5, comment "keep", so the test can see that an edit
    // touches only its own column.
    fm->Outputs->Append(MakeOutput(5, 5, u"keep"));

    QVERIFY(EditCell(0, column, entry));

    const TOutputData& output = fm->Outputs->Output(0);
    const int changed = column == 1 ? output.Camera : output.Frame;
    const int untouched = column == 1 ? output.Frame : output.Camera;
    QCOMPARE(untouched, 5);
    QCOMPARE(CommentOf(output), QStringLiteral("keep"));
    if (stored < 0) {
        QCOMPARE(changed, 5);
        QCOMPARE(Messages->Messages.size(), 1u);
        QCOMPARE(Messages->Messages[0].Kind, TMessageKind::ErrorDialog);
        QCOMPARE(Messages->Messages[0].Text, QStringLiteral("Недопустимое значение. Доступный диапазон 0-255 "));
    } else {
        QCOMPARE(changed, stored);
        QVERIFY(Messages->Messages.empty());
        // An accepted entry is also shown back in decimal, so " 12 " shows as "12" and "$FF" shows
        // as "255".
        QCOMPARE(fm->Outputs->index(0, column).data().toString(), QString::number(stored));
    }
}

void TestMainWindow::commentEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stored");
    QTest::newRow("trimmed") << "  Camera hall   " << "Camera hall";
    QTest::newRow("spaces only clear the comment") << "    " << "";
    QTest::newRow("shorter over longer leaves no trace") << "ab" << "ab";
    // A 300-character entry keeps its first 256 units, which is the length the comment field
    // holds.
    QTest::newRow("longer than 256 keeps 256") << QString(300, u'z') << QString(256, u'z');
}

void TestMainWindow::commentEntries()
{
    QFETCH(QString, entry);
    QFETCH(QString, stored);
    // The old comment is longer than most entries, so leftover characters would show in the
    // padding check below.
    fm->Outputs->Append(MakeOutput(3, 4, u"an older and longer comment"));

    QVERIFY(EditCell(0, 3, entry));

    const TOutputData& output = fm->Outputs->Output(0);
    QCOMPARE(CommentOf(output), stored);
    // Everything after the text is zero, so no part of the older comment survives.
    for (std::size_t i = static_cast<std::size_t>(stored.size()); i < output.Comment.size(); ++i)
        QCOMPARE(int(output.Comment[i]), 0);
    QCOMPARE(output.Camera, 3);
    QVERIFY(Messages->Messages.empty());
}

void TestMainWindow::numberColumnIsNotEditable()
{
    fm->Outputs->Append();
    // EditCell must fail on column 0 because no line editor opens there, and the number cell keeps
    // showing 1.
    QVERIFY(!EditCell(0, 0, QStringLiteral("7")));
    QVERIFY(!fm->vtOutputs->IsEditing());
    QCOMPARE(fm->Outputs->index(0, 0).data().toString(), QStringLiteral("1"));
}

void TestMainWindow::identifierBroughtToBoundWhenLeft_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    // The identifier is brought into 1..255 when the field is left: above 255 becomes 255, while
    // 0, negatives and empty become 1.
    QTest::newRow("in range") << "42" << 42;
    QTest::newRow("above the maximum") << "300" << 255;
    QTest::newRow("far above") << "99999999999999" << 255;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-5" << 1;
    QTest::newRow("empty") << "" << 1;
    // Leading zeros do not make a long entry out of range.
    QTest::newRow("13 characters, value 1") << "0000000000001" << 1;
    QTest::newRow("20 characters, value 255") << "00000000000000000255" << 255;
    QTest::newRow("zeros before 300") << "00000000000000300" << 255;
    QTest::newRow("zeros after a minus") << "-00000000000000007" << 1;
}

void TestMainWindow::identifierBroughtToBoundWhenLeft()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    fm->edID->setValue(77);
    fm->edID->setFocus();
    fm->edID->selectAll();
    QTest::keyClick(fm->edID, Qt::Key_Delete);
    QTest::keyClicks(fm->edID, typed);
    // While typing, the text is kept exactly as entered, even when it is out of range.
    QCOMPARE(fm->edID->text(), typed);  // the entry may pass the bounds while it is typed

    // Tab must move focus on to the comment editor, and leaving the field is what clamps both
    // value and text.
    QTest::keyClick(fm->edID, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), fm->mComment);
    QCOMPARE(fm->edID->value(), value);
    QCOMPARE(fm->edID->text(), QString::number(value));
}

void TestMainWindow::identifierTakenWhileStillTyped()
{
    fm->edID->setFocus();
    fm->edID->selectAll();
    QTest::keyClicks(fm->edID, QStringLiteral("999"));
    // Reading the configuration while the field still has focus already clamps 999 to 255 and
    // writes "255" back into the field.
    QCOMPARE(fm->CurrentConfiguration().Identifier, 255);
    QCOMPARE(fm->edID->text(), QStringLiteral("255"));
}

void TestMainWindow::identifierOffersNoClipboard()
{
    // There is no context menu, and the paste and cut shortcuts leave both the field (45) and the
    // clipboard (123) unchanged.
    QCOMPARE(fm->edID->contextMenuPolicy(), Qt::NoContextMenu);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("123"));
    fm->edID->setValue(45);
    fm->edID->setFocus();
    fm->edID->selectAll();
    QTest::keySequence(fm->edID, QKeySequence::Paste);
    QCOMPARE(fm->edID->text(), QStringLiteral("45"));
    QTest::keySequence(fm->edID, QKeySequence::Cut);
    QCOMPARE(fm->edID->text(), QStringLiteral("45"));
    QCOMPARE(clipboard->text(), QStringLiteral("123"));
}

void TestMainWindow::commentLinesJoinedByCrLf()
{
    // CR, LF, CRLF and U+2028 each start a new block, which gives five lines, and the
    // configuration joins them with CRLF.
    fm->SetComment(u"a\rb\nc\r\nd\u2028e");
    QCOMPARE(fm->mComment->document()->blockCount(), 5);
    QCOMPARE(fm->CurrentConfiguration().Comment, std::u16string(u"a\r\nb\r\nc\r\nd\r\ne"));

    // Typed lines come out the same way, with no break after the last one.
    fm->mComment->clear();
    fm->mComment->setFocus();
    QTest::keyClicks(fm->mComment, QStringLiteral("one"));
    QTest::keyClick(fm->mComment, Qt::Key_Return);
    QTest::keyClicks(fm->mComment, QStringLiteral("two"));
    QCOMPARE(fm->CurrentConfiguration().Comment, std::u16string(u"one\r\ntwo"));
}

void TestMainWindow::newClearsEverything()
{
    FillWindow();
    // A file-style caption is set first so the test can show that New brings back the plain title.
    fm->setWindowTitle(Title + QStringLiteral(" - /tmp/x.zr7v"));
    fm->actNew->trigger();
    QCOMPARE(fm->windowTitle(), Title);
    QCOMPARE(fm->Outputs->Count(), 0);
    QCOMPARE(fm->edID->value(), 1);
    QVERIFY(fm->mComment->toPlainText().isEmpty());
    QVERIFY(Messages->Messages.empty());
}

void TestMainWindow::saveThenOpenRoundTrip()
{
    FillWindow();
    const TConfiguration before = fm->CurrentConfiguration();
    const QString path = Dir->filePath(QStringLiteral("проект.zr7v"));

    // Save must make one Save request with the project filter and suffix, put the path in the
    // caption, and write bytes equal to EncodeConfig of the configuration taken before.
    Dialogs->Answer(path);
    fm->actSaveProject->trigger();
    QCOMPARE(Dialogs->Requests.size(), 1u);
    QCOMPARE(Dialogs->Requests[0].Kind, TScriptedFileDialogs::TKind::Save);
    QCOMPARE(Dialogs->Requests[0].Request.Filter, QStringLiteral("Файлы ZR7V (*.zr7v)"));
    QCOMPARE(Dialogs->Requests[0].Request.DefaultSuffix, QStringLiteral("zr7v"));
    QCOMPARE(fm->windowTitle(), Title + QStringLiteral(" - ") + path);

    std::vector<std::uint8_t> expected;
    QVERIFY(EncodeConfig(before, expected));
    const QByteArray written = ReadAll(path);
    QCOMPARE(written, QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));

    // New empties the window first, so everything checked after Open must come from the file.
    fm->actNew->trigger();
    Dialogs->Answer(path);
    fm->actOpenProject->trigger();
    QCOMPARE(Dialogs->Requests.size(), 2u);
    QCOMPARE(Dialogs->Requests[1].Kind, TScriptedFileDialogs::TKind::Open);
    QCOMPARE(Dialogs->Requests[1].Request.Filter, QStringLiteral("Файлы ZR7V (*.zr7v)"));
    QCOMPARE(Dialogs->Requests[1].Request.DefaultSuffix, QStringLiteral("zr7v"));
    QCOMPARE(fm->windowTitle(), Title + QStringLiteral(" - ") + path);

    const TConfiguration after = fm->CurrentConfiguration();
    QCOMPARE(after.Identifier, 42);
    // The configuration holds CRLF between the comment's lines, while the editor shows a plain
    // newline.
    QCOMPARE(after.Comment, std::u16string(u"Первая строка\r\nвторая"));
    QCOMPARE(fm->mComment->toPlainText(), QStringLiteral("Первая строка\nвторая"));
    QCOMPARE(after.Outputs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(after.Outputs[i].Camera, before.Outputs[i].Camera);
        QCOMPARE(after.Outputs[i].Frame, before.Outputs[i].Frame);
        QVERIFY(after.Outputs[i].Comment == before.Outputs[i].Comment);
    }
    QCOMPARE(fm->Outputs->index(2, 3).data().toString(), QStringLiteral("последний"));
    QVERIFY(Messages->Messages.empty());
}

void TestMainWindow::cancelledDialogsChangeNothing()
{
    FillWindow();
    const QList<TOutputData> outputs = OutputsShown();
    // Both dialogs are answered with no path, as when the operator cancels; the empty directory
    // shows that Save wrote nothing.
    Dialogs->Answer(std::nullopt);
    fm->actOpenProject->trigger();
    Dialogs->Answer(std::nullopt);
    fm->actSaveProject->trigger();
    QCOMPARE(Dialogs->Requests.size(), 2u);
    QCOMPARE(fm->windowTitle(), Title);
    QCOMPARE(fm->Outputs->Count(), outputs.size());
    QCOMPARE(fm->edID->value(), 42);
    QVERIFY(Messages->Messages.empty());
    QVERIFY(QDir(Dir->path()).isEmpty());
}

void TestMainWindow::openOfDamagedFileChangesNothing()
{
    FillWindow();
    const QString path = Dir->filePath(QStringLiteral("damaged.zr7v"));
    Dialogs->Answer(path);
    fm->actSaveProject->trigger();
    QByteArray bytes = ReadAll(path);
    QVERIFY(bytes.size() > 100);
    // Flipping one bit at byte 100 must make Open fail its checksum check with an error dialog.
    bytes[100] = char(bytes[100] ^ 0x01);  // in the padding
    WriteAll(path, bytes);

    // The window state set here (title, identifier 7, one output "stay", empty comment) must all
    // survive the failed open.
    fm->actNew->trigger();
    fm->edID->setValue(7);
    fm->Outputs->Append(MakeOutput(8, 9, u"stay"));
    fm->setWindowTitle(Title + QStringLiteral(" - /earlier.zr7v"));

    Dialogs->Answer(path);
    fm->actOpenProject->trigger();

    QCOMPARE(Messages->Messages.size(), 1u);
    QCOMPARE(Messages->Messages[0].Kind, TMessageKind::ErrorDialog);
    QCOMPARE(Messages->Messages[0].Text, QStringLiteral("Не совпадает контрольная сумма"));
    QCOMPARE(fm->windowTitle(), Title + QStringLiteral(" - /earlier.zr7v"));
    QCOMPARE(fm->edID->value(), 7);
    QCOMPARE(fm->Outputs->Count(), 1);
    QCOMPARE(CommentOf(fm->Outputs->Output(0)), QStringLiteral("stay"));
    QVERIFY(fm->mComment->toPlainText().isEmpty());
}

void TestMainWindow::fileErrorsReachTheDefaultDisplay_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("open a missing file") << false << "missing.zr7v" << "Не могу открыть файл";
    // An empty file name makes the path the temporary directory itself, so Open is pointed at a
    // folder.
    QTest::newRow("open a folder") << false << "" << "Не могу открыть файл";
    QTest::newRow("save into a missing folder") << true << "no/such/folder/x.zr7v" << "Не могу создать файл";
}

void TestMainWindow::fileErrorsReachTheDefaultDisplay()
{
    QFETCH(bool, save);
    QFETCH(QString, fileName);
    QFETCH(QString, messageStart);
    FillWindow();
    const QString path = fileName.isEmpty() ? Dir->path() : Dir->filePath(fileName);

    Dialogs->Answer(path);
    (save ? fm->actSaveProject : fm->actOpenProject)->trigger();

    QCOMPARE(Messages->Messages.size(), 1u);
    const TMessage& shown = Messages->Messages[0];
    // File errors use the ErrorBox kind captioned with the window title, and the text starts with
    // the given prefix, names the path and ends with a period; the window keeps its filled state.
    QCOMPARE(shown.Kind, TMessageKind::ErrorBox);
    QCOMPARE(shown.Caption, Title);
    QVERIFY2(shown.Text.startsWith(messageStart), qPrintable(shown.Text));
    QVERIFY2(shown.Text.contains(path), qPrintable(shown.Text));
    QVERIFY(shown.Text.endsWith(u'.'));
    QCOMPARE(fm->windowTitle(), Title);
    QCOMPARE(fm->edID->value(), 42);
    QCOMPARE(fm->Outputs->Count(), 3);
}

void TestMainWindow::oversizedImageIsRefused_data()
{
    QTest::addColumn<int>("commentUnits");
    QTest::addColumn<bool>("saved");
    // 149 bytes without texts, two more per code unit of the configuration comment.
    QTest::newRow("image of exactly 65535 bytes") << 32693 << true;
    QTest::newRow("one unit more") << 32694 << false;
}

void TestMainWindow::oversizedImageIsRefused()
{
    QFETCH(int, commentUnits);
    QFETCH(bool, saved);
    fm->mComment->setPlainText(QString(commentUnits, u'w'));
    const QString path = Dir->filePath(QStringLiteral("big.zr7v"));
    Dialogs->Answer(path);
    fm->actSaveProject->trigger();

    QCOMPARE(QFile::exists(path), saved);
    if (saved) {
        QCOMPARE(ReadAll(path).size(), 65535);
        QVERIFY(Messages->Messages.empty());
        QCOMPARE(fm->windowTitle(), Title + QStringLiteral(" - ") + path);
    } else {
        QCOMPARE(Messages->Messages.size(), 1u);
        QCOMPARE(Messages->Messages[0].Kind, TMessageKind::ErrorDialog);
        QVERIFY2(Messages->Messages[0].Text.contains(QStringLiteral("65535")), qPrintable(Messages->Messages[0].Text));
        QCOMPARE(fm->windowTitle(), Title);
        // Calling EncodeWindow directly on the oversized configuration must return false, empty
        // the caller's vector {1, 2, 3} and show the refusal once more.
        std::vector<std::uint8_t> image{1, 2, 3};
        Messages->Messages.clear();
        QVERIFY(!fm->EncodeWindow(image));
        QVERIFY(image.empty());
        QCOMPARE(Messages->Messages.size(), 1u);
    }
}

void TestMainWindow::decodeThatBreaksOffClosesTheListBracket()
{
    fm->Outputs->Append(MakeOutput(1, 1));
    // Header and output count, but the slots lie past the end; the checksum matches.
    std::vector<std::uint8_t> image(17, 0);
    image[6] = 15;  // OutputsOffset
    image[10] = 0;  // identifier 0 shows as 1
    image[15] = 16;
    // The checksum covers the 16 header bytes, so decoding gets past the checksum and breaks off
    // inside the list.
    image[16] = CalcCrc8(image.data(), 16);
    fm->edID->setValue(9);

    QVERIFY(!fm->DecodeIntoWindow(image));
    // The model must have left its refill state, with rowCount matching Count, even though
    // decoding returned false.
    QVERIFY(!fm->Outputs->InRefill());
    QCOMPARE(fm->Outputs->rowCount(), fm->Outputs->Count());
    QCOMPARE(fm->edID->value(), 1);
    // The operator learns that only part of the configuration was loaded.
    QCOMPARE(Messages->Messages.size(), 1u);
    QCOMPARE(Messages->Messages[0].Kind, TMessageKind::ErrorDialog);
    QCOMPARE(Messages->Messages[0].Text, QString::fromUtf8(TruncatedImageText));
    // The list still works after the broken image.
    QTest::mouseClick(fm->btnAdd, Qt::LeftButton);
    QCOMPARE(fm->vtOutputs->model()->rowCount(), fm->Outputs->Count());
}

void TestMainWindow::decodeNeverLeavesMoreThanSixteenOutputs()
{
    // 20 used slots, which no encoder writes; the image's checksum is right.
    const std::size_t slotCount = 20;
    // Each slot takes 4 bytes from byte 16, and its first byte, set to 1..20, is checked as camera
    // 1 in the first output; the last byte holds the checksum over everything before it.
    std::vector<std::uint8_t> image(16 + 4 * slotCount + 1, 0);
    image[6] = 15;
    image[10] = 3;
    image[15] = static_cast<std::uint8_t>(slotCount);
    for (std::size_t i = 0; i < slotCount; ++i)
        image[16 + 4 * i] = static_cast<std::uint8_t>(i + 1);
    image.back() = CalcCrc8(image.data(), static_cast<std::int32_t>(image.size() - 1));

    // The result is ignored; only the count limit of 16, the finished refill and the first camera
    // are required, both after decoding and after one more Add.
    fm->DecodeIntoWindow(image);
    QVERIFY(fm->Outputs->Count() <= 16);
    QVERIFY(!fm->Outputs->InRefill());
    QCOMPARE(fm->Outputs->Output(0).Camera, 1);
    QTest::mouseClick(fm->btnAdd, Qt::LeftButton);
    QVERIFY(fm->Outputs->Count() <= 16);
}

int main(int argc, char** argv)
{
    // The application object is built before the test object, so the window and widgets have an
    // application to run in; qExec runs init and cleanup around each slot.
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_main.moc"
