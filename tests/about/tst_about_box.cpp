// The About box as the user sees it, and the main window's action that opens it.

#include "UAbout.h"
#include "UMain.h"

#include <QtTest>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

// Qt Test runs each private slot as one test case; a slot ending in _data only fills the rows that
// the slot of the same name without that suffix runs once per row.
class TestAboutBox : public QObject {
    Q_OBJECT

private slots:
    void showsTheProgramsOwnRecord();
    void formMatchesItsLayout();
    void versionCarriesTheFilesLocalDate_data();
    void versionCarriesTheFilesLocalDate();
    void fileWithoutRecordShowsEmptyValues();
    void okClosesWithAccepted();
    void aboutActionShowsTheBoxOverTheWindowAndFreesIt();
};

// A box built with no path shows the running test binary's own record, so the expected version is
// that binary's file version followed by its modification date as yyyyMMdd in parentheses.
void TestAboutBox::showsTheProgramsOwnRecord()
{
    TfmAbout box;
    QCOMPARE(box.lblFileDiscriptionValue->text(), QStringLiteral("Конфигуратор устройств ZR7V"));
    QCOMPARE(box.lblProductNameValue->text(), QStringLiteral("ZR7V"));
    const QString date = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toString(QStringLiteral("yyyyMMdd"));
    QCOMPARE(box.lblVersionValue->text(), QStringLiteral("1.0.0.0 (%1)").arg(date));
    QVERIFY(!box.lblCopyrightValue->text().isEmpty());
    QVERIFY(box.lblCopyrightValue->text() != QStringLiteral("Права"));
    QVERIFY(!box.lblCommentsValue->text().isEmpty());
    QVERIFY(box.lblCommentsValue->text() != QStringLiteral("Комментарии"));
}

void TestAboutBox::formMatchesItsLayout()
{
    TfmAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(box.size(), QSize(408, 294));
    // Equal minimum and maximum sizes mean the dialog cannot be resized away from 408 by 294.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(box.pLogo->geometry(), QRect(0, 0, 408, 89));
    QCOMPARE(box.pInfo->geometry(), QRect(0, 89, 408, 130));
    QCOMPARE(box.imLogo->pixmap().size(), QSize(332, 72));
    QCOMPARE(box.OKButton->geometry(), QRect(165, 258, 75, 25));
    QCOMPARE(box.OKButton->text(), QStringLiteral("OK"));
    QVERIFY(box.OKButton->isDefault());

    // Captions and values are listed in the same order, so one row index picks a caption label and
    // the value label beside it.
    const QList<QPair<QLabel*, QString>> captions{
        {box.FileDescription, QStringLiteral("Описание :")}, {box.ProductName, QStringLiteral("Продукт :")},
        {box.Version, QStringLiteral("Версия :")}, {box.Copyright, QStringLiteral("Права :")},
        {box.Comments, QStringLiteral("Комментарии :")}};
    const QList<QLabel*> values{box.lblFileDiscriptionValue, box.lblProductNameValue, box.lblVersionValue,
                                box.lblCopyrightValue, box.lblCommentsValue};
    for (int row = 0; row < captions.size(); ++row) {
        QLabel* caption = captions[row].first;
        QCOMPARE(caption->text(), captions[row].second);
        QCOMPARE(caption->parentWidget(), box.pInfo);
        QCOMPARE(caption->x(), 8);
        QCOMPARE(values[row]->y(), caption->y());
        // The caption's text ends before its value begins, whatever the font.
        QVERIFY2(8 + caption->fontMetrics().horizontalAdvance(caption->text()) < values[row]->x(),
                 qPrintable(caption->text()));
        // The value fits the panel and is not cut.
        QVERIFY(values[row]->geometry().right() < box.pInfo->width());
        QVERIFY2(values[row]->fontMetrics().horizontalAdvance(values[row]->text()) <= values[row]->width(),
                 qPrintable(values[row]->text()));
    }
}

void TestAboutBox::versionCarriesTheFilesLocalDate_data()
{
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QString>("version");
    QTest::newRow("5 March 2021") << QDateTime(QDate(2021, 3, 5), QTime(12, 0)) << "1.0.0.0 (20210305)";
    QTest::newRow("first minute of a year") << QDateTime(QDate(2020, 1, 1), QTime(0, 0, 30)) << "1.0.0.0 (20200101)";
    QTest::newRow("last minute of a year") << QDateTime(QDate(2019, 12, 31), QTime(23, 59)) << "1.0.0.0 (20191231)";
}

void TestAboutBox::versionCarriesTheFilesLocalDate()
{
    QFETCH(QDateTime, modified);
    QFETCH(QString, version);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("zr7v-configurator"));
    // The copy carries the binary's record but gets its own modification time, so only the date in
    // parentheses changes from row to row.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    {
        // The file is opened inside its own block so it is closed again, with the new time set,
        // before the box reads it.
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    TfmAbout box;
    box.ShowFileInfo(copy);
    QCOMPARE(box.lblVersionValue->text(), version);
    // The product name still comes from the copy's record, which shows ShowFileInfo reads the path
    // it is given and not the running program.
    QCOMPARE(box.lblProductNameValue->text(), QStringLiteral("ZR7V"));
}

void TestAboutBox::fileWithoutRecordShowsEmptyValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readme.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no version here\n");
        // The time is set only after the text is written and the file closed, since writing would
        // move the modification time again.
        file.close();
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2022, 11, 7), QTime(9, 30)), QFileDevice::FileModificationTime));
    }
    TfmAbout box;
    box.ShowFileInfo(path);
    QCOMPARE(box.lblFileDiscriptionValue->text(), QString());
    QCOMPARE(box.lblProductNameValue->text(), QString());
    // With no record, the version text is the empty version followed by the date, which is why it
    // starts with a space.
    QCOMPARE(box.lblVersionValue->text(), QStringLiteral(" (20221107)"));
    QCOMPARE(box.lblCopyrightValue->text(), QString());
    QCOMPARE(box.lblCommentsValue->text(), QString());
}

void TestAboutBox::okClosesWithAccepted()
{
    TfmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
    QCOMPARE(box.result(), int(QDialog::Accepted));
    QVERIFY(!box.isVisible());

    TfmAbout byEnter;
    byEnter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&byEnter));
    // Return is sent to the dialog, not the button; it accepts because OKButton is the default
    // button.
    QTest::keyClick(&byEnter, Qt::Key_Return);
    QCOMPARE(byEnter.result(), int(QDialog::Accepted));
}

void TestAboutBox::aboutActionShowsTheBoxOverTheWindowAndFreesIt()
{
    TfmMain main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    QPointer<TfmAbout> shown;
    bool modal = false;
    QWidget* parent = nullptr;
    // The zero timer fires only once the modal loop started by the About action is running, so the
    // box is found as the active modal widget; clicking OK ends that loop, without which trigger()
    // would not return.
    QTimer::singleShot(0, this, [&] {
        shown = qobject_cast<TfmAbout*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        modal = shown->isModal();
        parent = shown->parentWidget();
        shown->OKButton->click();
    });
    main.actAbout->trigger();

    QVERIFY(modal);
    QCOMPARE(parent, &main);
    // QPointer becomes null when the box is deleted, so this proves the action deletes the box
    // once its modal call ends, and findChildren shows no box is left under the window.
    QVERIFY(shown.isNull());  // freed when the modal call returned
    QVERIFY(main.findChildren<TfmAbout*>().isEmpty());
}

QTEST_MAIN(TestAboutBox)
#include "tst_about_box.moc"
