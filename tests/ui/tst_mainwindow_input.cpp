// What the operator types and clicks in the main window: a cell edit ended by a
// click on another control, the selection after "Удалить", a middle click in
// "Идентификатор", and units typed into the comment editor.

#include "Application.h"
#include "IdSpinEdit.h"
#include "MainWindowFixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestMainWindowInput : public QObject {
    Q_OBJECT
private slots:
    void cellEditEndedByAButtonLandsOnItsOutput_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<int>>("cameras");
        // The edited output 2 is the selected one, so "Удалить" takes it, edit and all.
        QTest::newRow("Удалить") << "btnDel" << QList<int>{10, 40};
        QTest::newRow("Добавить") << "btnAdd" << QList<int>{10, 77, 40, 0};
    }
    void cellEditEndedByAButtonLandsOnItsOutput()
    {
        QFETCH(QString, button);
        QFETCH(QList<int>, cameras);
        TMainWindowFixture f;
        QVERIFY(f.Active);
        f.AddOutputs({10, 30, 40});

        // Output 2's camera cell opened by a double-click, 77 typed, no Enter.
        const QPoint cell = f.Window.vtOutputs->visualRect(f.Window.Outputs->index(1, 1)).center();
        QTest::mouseClick(f.Window.vtOutputs->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(f.Window.vtOutputs->viewport(), Qt::LeftButton, {}, cell);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("77"));

        // One press and release on the button ends the edit and runs its action.
        QTest::mouseClick(f.Window.findChild<QPushButton*>(button), Qt::LeftButton);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();

        QCOMPARE(f.Cameras(), cameras);
        QVERIFY(!f.Window.vtOutputs->IsEditing());
        QVERIFY(f.Messages.Messages.empty());
    }

    void outOfRangeEntryIsWarnedAfterTheEditorClosed()
    {
        TMainWindowFixture f;
        QVERIFY(f.Active);
        f.AddOutputs({10});
        f.Window.vtOutputsNewText(0, 1, QStringLiteral("256"));
        QVERIFY(f.Messages.Messages.empty());  // not while the editor is being committed
        QCoreApplication::processEvents();
        QCOMPARE(f.Messages.Messages.size(), std::size_t(1));
        QCOMPARE(f.Messages.Messages[0].Text, QStringLiteral("Недопустимое значение. Доступный диапазон 0-255 "));
        QCOMPARE(f.Cameras(), QList<int>{10});
    }

    void deleteLeavesNothingSelected()
    {
        TMainWindowFixture f;
        QVERIFY(f.Active);
        f.AddOutputs({10, 20, 30, 40});
        f.ClickCell(1, 1);
        QCOMPARE(f.Window.vtOutputs->SelectedRow(), 1);

        QTest::mouseClick(f.Window.btnDel, Qt::LeftButton);
        QCOMPARE(f.Cameras(), (QList<int>{10, 30, 40}));
        QCOMPARE(f.Window.vtOutputs->SelectedRow(), -1);
        // So the next "Удалить" takes the last output, not the one that moved up.
        QTest::mouseClick(f.Window.btnDel, Qt::LeftButton);
        QCOMPARE(f.Cameras(), (QList<int>{10, 30}));
    }

    // Needs a platform with a primary selection; ctest runs it under Xvfb as well.
    void identifierTakesNoMiddleClickPaste()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection())
            QSKIP("this platform has no primary selection");
        TIdSpinEdit field;
        field.setRange(1, 255);
        field.setValue(45);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        clipboard->setText(QStringLiteral("123"), QClipboard::Selection);
        QLineEdit* line = field.findChild<QLineEdit*>();
        QVERIFY(line);
        QTest::mouseClick(line, Qt::MiddleButton, {}, line->rect().center());
        QCOMPARE(field.text(), QStringLiteral("45"));
    }

    void typedCommentKeepsItsUnits()
    {
        TMainWindowFixture f;
        QVERIFY(f.Active);
        f.Window.mComment->setFocus();
        QTest::keyClicks(f.Window.mComment, QStringView(u"a\u00A0b ").toString());
        QTest::keyClick(f.Window.mComment, Qt::Key_Return);
        QTest::keyClicks(f.Window.mComment, QStringLiteral("c"));
        QCOMPARE(f.Window.CurrentConfiguration().Comment, std::u16string(u"a\u00A0b \r\nc"));
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestMainWindowInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_input.moc"
