// How the programmer dialog looks and takes the keyboard: where the focus is when
// it opens, a status line longer than its place, and the firmware file choice
// given something that is no firmware file. Against the simulated ZR7V.

#include "AppError.h"
#include "DodeVedProgFrm.h"
#include "FirmwareFile.h"
#include "MessageRecorder.h"
#include "MessageSink.h"
#include "ScriptedFileDialogs.h"
#include "SimControl.h"
#include "NonRegularFiles.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using zr7vsim::Area;

namespace {

// Looks the label up by object name on each call. Callers use the pointer without a null check, so
// the name must stay the same as in the dialog's form.
QLabel* StatusLabel(const TDodeVedProgForm& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("lbStatus"));
}

// Same lookup as StatusLabel for the Apply button. Several tests click the result directly, so a
// renamed button fails them at once.
QPushButton* ApplyButton(const TDodeVedProgForm& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("btnApply"));
}

}  // namespace

// Each test runs against one simulator handle kept for the whole run. init() puts it back to its
// reset state and routes the program's messages into Recorder, so tests see no memory, knobs or
// messages left by an earlier test.
class TestProgDialogView : public QObject {
    Q_OBJECT
private slots:
    // Created once rather than per test; init() relies on it being present.
    void initTestCase() { Sim.emplace(); }
    void init()
    {
        // Undoes whatever memory a previous test set, such as the erased EEPROM in
        // longStatusStaysInItsPlace.
        Sim->Reset();
        // Cleared before the sink is installed, so the count in
        // firmwareChoiceTakesOnlyFirmwareFiles sees only its own message.
        Recorder.Messages.clear();
        // The sink is redirected only while SinkScope holds a value. cleanup() ends the scope so
        // the next init() can emplace a fresh one.
        SinkScope.emplace(Recorder);
    }
    void cleanup() { SinkScope.reset(); }

    // Each row pairs a mode with a different activation key, so all three modes and Return, Space
    // and Enter are covered.
    void opensWithTheStartButtonFocused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("key");
        QTest::newRow("read, Enter") << int(ProgMode::Read) << int(Qt::Key_Return);
        QTest::newRow("write, Space") << int(ProgMode::Write) << int(Qt::Key_Space);
        QTest::newRow("reflash, Enter") << int(ProgMode::Reflash) << int(Qt::Key_Enter);
    }
    void opensWithTheStartButtonFocused()
    {
        QFETCH(int, mode);
        QFETCH(int, key);
        TScriptedFileDialogs files;  // the reflash file choice is cancelled
        const TScopedFileDialogs filesScope(files);
        TDodeVedProgForm dialog(nullptr, static_cast<std::uint8_t>(mode));
        dialog.show();
        // The window is made active before waiting on it, so QApplication::focusWidget() reports
        // the dialog's own focus and not a null.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPushButton* apply = ApplyButton(dialog);
        // The Apply button must hold the focus as soon as the dialog opens, with Stop next in the
        // tab order.
        QCOMPARE(QApplication::focusWidget(), apply);
        QCOMPARE(apply->nextInFocusChain(), dialog.findChild<QPushButton*>(QStringLiteral("btnStop")));

        // Counts clicked emissions. It stays at 0 after the memo key press and must reach exactly
        // 1 after one key on the button.
        QSignalSpy pressed(apply, &QPushButton::clicked);
        // Enter elsewhere, in the read-only memo, starts nothing.
        auto* memo = dialog.findChild<QWidget*>(QStringLiteral("InfoMemo"));
        QVERIFY(memo);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(pressed.count(), 0);
        // The focus comes back explicitly, because the memo took it above.
        apply->setFocus();
        // The key goes to whatever widget has the focus, so this checks both where the focus is
        // and that the key activates the button.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        QCOMPARE(pressed.count(), 1);
    }

    void longStatusStaysInItsPlace()
    {
        // An erased EEPROM: the foreign "signature" runs on for the whole chunk.
        Sim->SetMemory(Area::Eeprom, std::vector<std::uint8_t>(2048, 0xFF));
        TDodeVedProgForm dialog(nullptr, ProgMode::Read);
        // Records every status string the dialog emits in full, before the label shortens it.
        // last() is the most recent one.
        QSignalSpy statuses(&dialog, &TDodeVedProgForm::StatusShown);
        dialog.show();
        QLabel* label = StatusLabel(dialog);
        const QString identified = QStringLiteral("Устройство подключено и идентифицировано.");
        // Apply is clicked only after the device is identified, so the read really starts. Both
        // waits give up after 5000 ms.
        QVERIFY(QTest::qWaitFor([&] { return label->text() == identified; }, 5000));
        QTest::mouseClick(ApplyButton(dialog), Qt::LeftButton);
        const QString failure = QStringLiteral("Не удалось прочитать конфигурацию: сигнатура не опознана");
        // Waits on the tooltip rather than the text, because the visible text is shortened and
        // only the tooltip holds the whole status.
        QVERIFY(QTest::qWaitFor([&] { return label->toolTip().startsWith(failure); }, 5000));

        const QString whole = statuses.last().at(0).toString();
        QCOMPARE(label->toolTip(), whole);
        // At least 256 copies of this one character survive in the full status, so the long part
        // coming from the 2048 erased bytes is kept intact.
        QVERIFY(whole.count(QChar(u'я')) >= 256);
        // What is shown fits the label's place, wrapped as the label wraps it.
        const QRect room = label->contentsRect();
        // Measures the visible text with the same word wrap and alignment the label uses inside
        // its contents rectangle. A result larger than the room means the text spills out of the
        // label.
        const QRect needed = QFontMetrics(label->font()).boundingRect(room, Qt::TextWordWrap | label->alignment(),
                                                                      label->text());
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(), qPrintable(label->text()));
        // Wrapping may have put line breaks into the shortened text, so they become spaces before
        // the prefix is compared.
        QVERIFY2(QString(label->text()).replace(u'\n', u' ').startsWith(failure), qPrintable(label->text()));
        // The shortened text must end with U+2026, the horizontal ellipsis.
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        // Short statuses are shown whole and need no tooltip.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnStop")), Qt::LeftButton);
        QTest::mouseClick(ApplyButton(dialog), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return label->toolTip().isEmpty(); }, 5000));
        // An empty tooltip, with the text equal to the last emitted status, shows the short status
        // was not cut.
        QCOMPARE(label->text(), statuses.last().at(0).toString());
    }

    // Expected reasons come from ErrorTexts rather than literal strings, so the rows follow any
    // change in wording. The size row expects one byte more than MaxFirmwareFileSize.
    void firmwareChoiceTakesOnlyFirmwareFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString notAFile = QString::fromUtf8(ErrorTexts::NotRegularFile);
        QTest::newRow("named pipe") << "fifo" << notAFile;
        QTest::newRow("/dev/zero") << "/dev/zero" << notAFile;
        QTest::newRow("larger than blocks can address")
            << "large" << QString::fromStdString(ErrorTexts::FileTooLarge(MaxFirmwareFileSize + 1, MaxFirmwareFileSize));
    }
    void firmwareChoiceTakesOnlyFirmwareFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Makes a file of the row's kind in the temporary directory, one byte over the firmware
        // limit. An empty path means it could not be made.
        const QString path = SpecialFile(dir, kind, QStringLiteral("firmware.nff"), qint64(MaxFirmwareFileSize + 1));
        QVERIFY(!path.isEmpty());
        const TFifoWatchdog watchdog(path);
        TScriptedFileDialogs files;
        const TScopedFileDialogs filesScope(files);
        // The next file dialog the program opens returns this path, as if the user had chosen it.
        files.Answer(path);
        TDodeVedProgForm dialog(nullptr, ProgMode::Reflash);
        dialog.show();

        QTest::mouseClick(ApplyButton(dialog), Qt::LeftButton);

        // A rejected file gives exactly one message, an error box built from the path and the
        // reason.
        QCOMPARE(Recorder.Messages.size(), std::size_t(1));
        QCOMPARE(Recorder.Messages[0].Kind, TMessageKind::ErrorBox);
        QCOMPARE(Recorder.Messages[0].Text, QStringLiteral("Не могу открыть файл \"%1\". %2").arg(path, reason));
        // The status keeps its initial text and Apply stays enabled, so choosing a rejected file
        // starts no reflash.
        QCOMPARE(StatusLabel(dialog)->text(), QStringLiteral("Обновление статуса..."));
        QVERIFY(ApplyButton(dialog)->isEnabled());
    }

private:
    // Optional, so that it is constructed in initTestCase and not when the test object is built.
    std::optional<zr7vsim::SimHandle> Sim;
    TMessageRecorder Recorder;
    // Empty between tests. While it holds a value, messages go to Recorder.
    std::optional<TScopedMessageSink> SinkScope;
};

QTEST_MAIN(TestProgDialogView)
#include "tst_progdialog_view.moc"
