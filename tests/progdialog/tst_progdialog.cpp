// The programmer dialog as the operator meets it, and the main window's device
// actions, against the simulated ZR7V in real time on a faster dialog clock (see
// ClockSpeedup). The engine's own tests cover the protocol in virtual time; these
// check what only the real Qt host can get wrong: timers, the posted read message,
// the message pump inside reply handling, closing at any moment, boxes, and the
// hand-over of images to the main window.

#include "DodeVedProgFrm.h"
#include "MemoryStream.h"
#include "MessageRecorder.h"
#include "MessageSink.h"
#include "ScriptedFileDialogs.h"
#include "SimControl.h"
#include "UMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

using zr7vsim::Area;
namespace knob = zr7vsim::knob;

namespace {

const QString Identified = QStringLiteral("Устройство подключено и идентифицировано.");

// The dialogs here run their clock this much faster than the program's: a run that
// takes the operator seconds takes the test a few hundred milliseconds, with the
// same timers, posted reads and message pump, only with shorter intervals.
constexpr int ClockSpeedup = 10;

QString StatusOf(const TDodeVedProgForm& dialog)
{
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("lbStatus"));
    return label ? label->text() : QString();
}

QPushButton* ButtonOf(const TDodeVedProgForm& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

void ClickApply(TDodeVedProgForm& dialog)
{
    QPushButton* apply = ButtonOf(dialog, "btnApply");
    QVERIFY(apply);
    QTest::mouseClick(apply, Qt::LeftButton);
}

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
}

QStringList WithoutRepeats(const QStringList& texts)
{
    QStringList out;
    for (const QString& text : texts)
        if (out.isEmpty() || out.last() != text)
            out << text;
    return out;
}

// Drives the programmer dialog that a main-window action holds open modally:
// every 20 ms `step` sees the dialog; after `limitMs` the dialog is closed so a
// hanging run fails the test instead of blocking it.
class TModalDriver {
public:
    using TStep = std::function<void(TDodeVedProgForm&)>;

    TModalDriver(TfmMain& window, TStep step, int limitMs = 15000)
        : Window(window), Step(std::move(step)), LimitMs(limitMs)
    {
        Poll.setInterval(20);
        QObject::connect(&Poll, &QTimer::timeout, [this] { Tick(); });
    }

    // Runs the action (which returns when its dialog has gone).
    void Run(const std::function<void()>& action)
    {
        Clock.start();
        Poll.start();
        action();
        Poll.stop();
    }

    int DialogsSeen = 0;
    bool HitLimit = false;

private:
    void Tick()
    {
        auto* dialog = Window.findChild<TDodeVedProgForm*>();
        if (!dialog || !dialog->isVisible())
            return;
        if (dialog != Last) {
            Last = dialog;
            ++DialogsSeen;
        }
        if (Clock.elapsed() > LimitMs) {
            HitLimit = true;
            dialog->close();
            return;
        }
        Step(*dialog);
    }

    TfmMain& Window;
    TStep Step;
    int LimitMs;
    QTimer Poll;
    QElapsedTimer Clock;
    const TDodeVedProgForm* Last = nullptr;
};

// A step that starts the operation once, as soon as the device is identified.
TModalDriver::TStep StartWhenIdentified()
{
    auto started = std::make_shared<bool>(false);
    return [started](TDodeVedProgForm& dialog) {
        if (!*started && StatusOf(dialog) == Identified) {
            *started = true;
            ClickApply(dialog);
        }
    };
}

} // namespace

class TestProgDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The dialog on its own.
    void opensInItsInitialState_data();
    void opensInItsInitialState();
    void timersKeepTheProgramsIntervals();
    void longStatusesAreShownWhole_data();
    void longStatusesAreShownWhole();
    void successfulReadShowsStatusesInOrder();
    void silentDeviceTimesOutAndDialogStaysUsable();
    void missingLibraryShowsBoxThenCancels();
    void missingFunctionIsShownAndDialogStaysOpen();
    void versionGateRefusesWrite();
    void firmwareFileErrorIsShownAndDialogStaysOpen();

    // The main window's device actions.
    void writeThenReadRoundTripsTheWindow();
    void fileIsWrittenUnchanged();
    void unreadableFileOpensNoDialog();
    void readNotEndingWithOkLeavesWindowUnchanged();
    void closingMidRunEndsItSilently_data();
    void closingMidRunEndsItSilently();

private:
    // A dialog shown without a modal loop, so the test can wait on it.
    std::unique_ptr<TDodeVedProgForm> ShowDialog(std::uint8_t mode, const std::string& library = "libusb-0.1.so.4");
    bool WaitIdentified(TDodeVedProgForm& dialog, int timeoutMs = 5000);
    // Fills the window with a configuration that exercises every field.
    static void FillWindow(TfmMain& window);
    std::vector<std::uint8_t> Encoded(const TfmMain& window);
    bool HasMessage(TMessageKind kind, const QString& text) const;

    std::optional<zr7vsim::SimHandle> Sim;
    std::optional<TDodeVedProgForm::TScopedClockSpeedup> FastClock;
    TMessageRecorder Recorder;
    std::optional<TScopedMessageSink> SinkScope;
};

void TestProgDialog::initTestCase()
{
    // Held for the whole run: the device's state lives in this process, and the
    // dialogs load the very same library by name.
    Sim.emplace();
}

void TestProgDialog::init()
{
    if (!FastClock)
        FastClock.emplace(ClockSpeedup);
    Sim->Reset();
    Recorder.Messages.clear();
    SinkScope.emplace(Recorder);
}

void TestProgDialog::cleanup()
{
    SinkScope.reset();
}

std::unique_ptr<TDodeVedProgForm> TestProgDialog::ShowDialog(std::uint8_t mode, const std::string& library)
{
    auto dialog = std::make_unique<TDodeVedProgForm>(nullptr, mode, library);
    dialog->show();
    return dialog;
}

bool TestProgDialog::WaitIdentified(TDodeVedProgForm& dialog, int timeoutMs)
{
    return QTest::qWaitFor([&] { return StatusOf(dialog) == Identified; }, timeoutMs);
}

void TestProgDialog::FillWindow(TfmMain& window)
{
    window.SetIdentifier(42);
    window.SetComment(u"Склад №3\r\nвторая строка");
    window.BeginOutputs();
    window.AppendOutput(7, 200);
    window.SetAppendedOutputComment(u"Ворота");
    window.AppendOutput(0, 9);  // (0, 0) without a comment would be an unused slot
    window.SetAppendedOutputComment(u"");
    window.AppendOutput(255, 1);
    window.SetAppendedOutputComment(u"east gate");
    window.EndOutputs();
}

std::vector<std::uint8_t> TestProgDialog::Encoded(const TfmMain& window)
{
    std::vector<std::uint8_t> image;
    if (!window.EncodeWindow(image))
        qWarning("the window's configuration did not encode");
    return image;
}

bool TestProgDialog::HasMessage(TMessageKind kind, const QString& text) const
{
    for (const TMessage& message : Recorder.Messages)
        if (message.Kind == kind && message.Text == text)
            return true;
    return false;
}

// ---- the dialog on its own ----------------------------------------------------------

void TestProgDialog::opensInItsInitialState_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("applyCaption");
    QTest::newRow("read") << int(ProgMode::Read) << QStringLiteral("Прочитать");
    QTest::newRow("write") << int(ProgMode::Write) << QStringLiteral("Записать");
    QTest::newRow("reflash") << int(ProgMode::Reflash) << QStringLiteral("Перепрошить");
}

void TestProgDialog::opensInItsInitialState()
{
    QFETCH(int, mode);
    QFETCH(QString, applyCaption);
    TDodeVedProgForm dialog(nullptr, static_cast<std::uint8_t>(mode));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Программатор"));
    QCOMPARE(dialog.size(), QSize(389, 184));
    QCOMPARE(ButtonOf(dialog, "btnApply")->text(), applyCaption);
    QVERIFY(ButtonOf(dialog, "btnApply")->isEnabled());
    QCOMPARE(ButtonOf(dialog, "btnStop")->text(), QStringLiteral("Прервать"));
    QVERIFY(!ButtonOf(dialog, "btnStop")->isEnabled());
    QCOMPARE(StatusOf(dialog), QStringLiteral("Обновление статуса..."));
    QCOMPARE(dialog.ModalResult(), 0);
    QCOMPARE(dialog.OutputStream().Size(), std::size_t{7936});
    QCOMPARE(dialog.InputStream().Size(), std::size_t{0});
}

void TestProgDialog::timersKeepTheProgramsIntervals()
{
    const auto intervals = [](const TDodeVedProgForm& dialog) {
        const auto* timer1 = dialog.findChild<QTimer*>(QStringLiteral("Timer1"));
        const auto* readTimer = dialog.findChild<QTimer*>(QStringLiteral("ReadTimer"));
        return timer1 && readTimer && timer1->isActive() && !readTimer->isActive()
                   ? std::make_pair(timer1->interval(), readTimer->interval())
                   : std::make_pair(-1, -1);
    };
    {
        const TDodeVedProgForm fast(nullptr, ProgMode::Read);
        QCOMPARE(intervals(fast), std::make_pair(1000 / ClockSpeedup, 50 / ClockSpeedup));
    }
    // The program's own pace, as every dialog outside these tests has it (init()
    // brings the fast clock back for the next test).
    FastClock.reset();
    const TDodeVedProgForm dialog(nullptr, ProgMode::Read);
    QCOMPARE(intervals(dialog), std::make_pair(1000, 50));
}

void TestProgDialog::longStatusesAreShownWhole_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("identified") << Identified;
    QTest::newRow("verify failure") << QStringLiteral("Ошибка верификации данных! Попробуйте повторить операцию.");
    QTest::newRow("foreign signature")
        << QStringLiteral("Не удалось прочитать конфигурацию: сигнатура не опознана - \"ZR7W\".");
}

void TestProgDialog::longStatusesAreShownWhole()
{
    QFETCH(QString, status);
    TDodeVedProgForm dialog(nullptr, ProgMode::Read);
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lbStatus"));
    QVERIFY(label);
    label->setText(status);
    if (label->wordWrap())
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
    else
        QVERIFY(label->fontMetrics().horizontalAdvance(status) <= label->contentsRect().width());
    // Neither under the buttons nor over the memo.
    for (const char* neighbour : {"btnApply", "btnStop", "InfoMemo"}) {
        const auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(neighbour));
        QVERIFY(widget);
        QVERIFY2(!label->geometry().intersects(widget->geometry()), neighbour);
    }
    QVERIFY(dialog.rect().contains(label->geometry()));
}

void TestProgDialog::successfulReadShowsStatusesInOrder()
{
    auto dialog = ShowDialog(ProgMode::Read);
    QVERIFY(WaitIdentified(*dialog));

    QSignalSpy statuses(dialog.get(), &TDodeVedProgForm::StatusShown);
    ClickApply(*dialog);
    QVERIFY(QTest::qWaitFor([&] { return dialog->ModalResult() != 0; }, 10000));

    QStringList shown;
    for (const QList<QVariant>& signal : statuses)
        shown << signal.at(0).toString();
    const QStringList expected{
        QStringLiteral("Инициализация обмена данными..."),
        QStringLiteral("Чтение данных..."),
        Identified,
        QStringLiteral("Чтение данных..."),
        QStringLiteral("Верификация данных..."),
        QStringLiteral("Конфигурация прочитана с устройства."),
    };
    QCOMPARE(WithoutRepeats(shown), expected);
    QCOMPARE(dialog->ModalResult(), int(TDodeVedProgForm::mrOk));
    QVERIFY(!dialog->isVisible());
    // The completion box shows the final status, and only once.
    QCOMPARE(Recorder.Messages.size(), std::size_t{1});
    QCOMPARE(Recorder.Messages[0].Kind, TMessageKind::InfoBox);
    QCOMPARE(Recorder.Messages[0].Text, QStringLiteral("Конфигурация прочитана с устройства."));
    // The stream holds exactly the device's image.
    const std::vector<std::uint8_t> eeprom = Sim->Memory(Area::Eeprom);
    const std::size_t imageSize = std::size_t(eeprom[4]) | std::size_t(eeprom[5]) << 8;
    QCOMPARE(dialog->OutputStream().Vector(), Prefix(eeprom, imageSize));
}

void TestProgDialog::silentDeviceTimesOutAndDialogStaysUsable()
{
    Sim->SetKnob(knob::Silent, 1);
    auto dialog = ShowDialog(ProgMode::Read);

    const QString timedOut = QStringLiteral("Истекло время ожидания. Устройство не отвечает.");
    QVERIFY(QTest::qWaitFor([&] { return StatusOf(*dialog) == timedOut; }, 9000));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->ModalResult(), 0);
    QVERIFY(ButtonOf(*dialog, "btnApply")->isEnabled());
    QVERIFY(!ButtonOf(*dialog, "btnStop")->isEnabled());

    // The device wakes up: a new press runs the whole operation.
    Sim->SetKnob(knob::Silent, 0);
    ClickApply(*dialog);
    QVERIFY(QTest::qWaitFor([&] { return dialog->ModalResult() != 0; }, 10000));
    QCOMPARE(dialog->ModalResult(), int(TDodeVedProgForm::mrOk));
}

void TestProgDialog::missingLibraryShowsBoxThenCancels()
{
    // The operator reads the box for longer than a timer interval; the timers tick
    // meanwhile, as under a real box.
    struct TSlowReader final : IMessageSink {
        std::vector<TMessage> Seen;
        TDodeVedProgForm* Dialog = nullptr;
        bool DialogVisibleWhenDismissed = false;
        int ResultWhenDismissed = -1;
        void Show(const TMessage& message) override
        {
            Seen.push_back(message);
            QTest::qWait(1500 / ClockSpeedup);
            DialogVisibleWhenDismissed = Dialog && Dialog->isVisible();
            ResultWhenDismissed = Dialog ? Dialog->ModalResult() : -1;
        }
    } reader;
    TScopedMessageSink readerScope(reader);

    TDodeVedProgForm dialog(nullptr, ProgMode::Write, "libzr7v-no-such-library.so.0");
    reader.Dialog = &dialog;
    dialog.show();
    QVERIFY(QTest::qWaitFor([&] { return dialog.ModalResult() != 0; }, 4000));

    QCOMPARE(reader.Seen.size(), std::size_t{1});
    QCOMPARE(reader.Seen[0].Kind, TMessageKind::ErrorBox);
    QCOMPARE(reader.Seen[0].Text, QStringLiteral("Библиотека libzr7v-no-such-library.so.0 не найдена. "
                                                 "Необходима установка двайвера устройства."));
    // The dialog stays under its box and closes once the box is dismissed.
    QVERIFY(reader.DialogVisibleWhenDismissed);
    QCOMPARE(reader.ResultWhenDismissed, 0);
    QCOMPARE(dialog.ModalResult(), int(TDodeVedProgForm::mrCancel));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestProgDialog::missingFunctionIsShownAndDialogStaysOpen()
{
    auto dialog = ShowDialog(ProgMode::Read, ZR7V_SIM_NOFUNC_LIBRARY);
    // The first tick tries to connect; the error leaves the timer's handler.
    QVERIFY(QTest::qWaitFor([&] { return !Recorder.Messages.empty(); }, 3000));
    const TMessage& shown = Recorder.Messages.front();
    QCOMPARE(shown.Kind, TMessageKind::ErrorBox);
    QVERIFY2(shown.Text.startsWith(QStringLiteral("Function usb_find_devices not found in ")), qPrintable(shown.Text));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->ModalResult(), 0);

    // Still usable: the operator can close it, with Cancel.
    dialog->close();
    QCOMPARE(dialog->ModalResult(), int(TDodeVedProgForm::mrCancel));
}

void TestProgDialog::versionGateRefusesWrite()
{
    Sim->SetVersionTable("zr71", 0, 2);  // firmware newer than this configurator
    const std::vector<std::uint8_t> eepromBefore = Sim->Memory(Area::Eeprom);
    auto dialog = ShowDialog(ProgMode::Write);
    dialog->InputStream().SetSize(100);
    QVERIFY(QTest::qWaitFor([&] { return StatusOf(*dialog).startsWith(QStringLiteral("Устройство подключено")); },
                            5000));
    Recorder.Messages.clear();

    ClickApply(*dialog);
    const QString aborted = QStringLiteral("Операция прервана.");
    QVERIFY(QTest::qWaitFor([&] { return StatusOf(*dialog) == aborted; }, 5000));
    QTest::qWait(300);

    QCOMPARE(StatusOf(*dialog), aborted);
    QVERIFY(HasMessage(TMessageKind::ErrorBox,
                       QStringLiteral("Версия конфигуратора устарела и несовместима с текщей прошивкой "
                                      "устройства.\r\nНеобходимо обновить конфигуратор.")));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->ModalResult(), 0);
    QVERIFY(ButtonOf(*dialog, "btnApply")->isEnabled());
    QCOMPARE(Sim->Memory(Area::Eeprom), eepromBefore);
}

void TestProgDialog::firmwareFileErrorIsShownAndDialogStaysOpen()
{
    TScriptedFileDialogs files;
    TScopedFileDialogs filesScope(files);
    files.Answer(QStringLiteral("/nonexistent-folder/прошивка.nff"));
    auto dialog = ShowDialog(ProgMode::Reflash);

    ClickApply(*dialog);

    QCOMPARE(files.Requests.size(), std::size_t{1});
    QCOMPARE(files.Requests[0].Request.Title, QStringLiteral("Выберите файл прошивки"));
    QCOMPARE(files.Requests[0].Request.Filter, QStringLiteral("Norvane firmware file (*.nff)"));
    QCOMPARE(files.Requests[0].Request.DefaultSuffix, QStringLiteral("nff"));
    // The load error leaves the button's handler and reaches the default error display.
    QCOMPARE(Recorder.Messages.size(), std::size_t{1});
    QCOMPARE(Recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QVERIFY2(Recorder.Messages[0].Text.contains(QStringLiteral("/nonexistent-folder/прошивка.nff")),
             qPrintable(Recorder.Messages[0].Text));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->ModalResult(), 0);
    QVERIFY(ButtonOf(*dialog, "btnApply")->isEnabled());
}

// ---- the main window's device actions ------------------------------------------------

void TestProgDialog::writeThenReadRoundTripsTheWindow()
{
    TfmMain window;
    FillWindow(window);
    const QString caption = window.windowTitle();
    const std::vector<std::uint8_t> image = Encoded(window);
    QVERIFY(image.size() > 100);

    TModalDriver writer(window, StartWhenIdentified());
    writer.Run([&] { window.actWriteToDeviceExecute(); });
    QVERIFY(!writer.HitLimit);
    QCOMPARE(writer.DialogsSeen, 1);
    QVERIFY(HasMessage(TMessageKind::InfoBox, QStringLiteral("Данные записаны.")));
    QCOMPARE(Prefix(Sim->Memory(Area::Eeprom), image.size()), image);

    window.actNewExecute();
    QVERIFY(Encoded(window) != image);
    window.setWindowTitle(caption);
    Recorder.Messages.clear();

    TModalDriver reader(window, StartWhenIdentified());
    reader.Run([&] { window.actReadFromDeviceExecute(); });
    QVERIFY(!reader.HitLimit);
    QCOMPARE(Encoded(window), image);
    QCOMPARE(window.windowTitle(), caption);
    QCOMPARE(Recorder.Messages.size(), std::size_t{2});
    QCOMPARE(Recorder.Messages[0].Text, QStringLiteral("Конфигурация прочитана с устройства."));
    QCOMPARE(Recorder.Messages[1].Kind, TMessageKind::InfoBox);
    QCOMPARE(Recorder.Messages[1].Text, QStringLiteral("Данные успешно загружены!"));
    // The dialog went with the handler.
    QVERIFY(!window.findChild<TDodeVedProgForm*>());
}

void TestProgDialog::fileIsWrittenUnchanged()
{
    // Not a configuration image at all: the bytes go to the device as they are.
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("не образ.bin"));
    TMemoryStream(bytes).SaveToFile(QFile::encodeName(path).toStdString());

    TfmMain window;
    TScriptedFileDialogs files;
    TScopedFileDialogs filesScope(files);
    files.Answer(path);
    TModalDriver writer(window, StartWhenIdentified());
    writer.Run([&] { window.actWriteToDeviceFromFileExecute(); });

    QVERIFY(!writer.HitLimit);
    QCOMPARE(files.Requests.size(), std::size_t{1});
    QCOMPARE(files.Requests[0].Kind, TScriptedFileDialogs::TKind::Open);
    QCOMPARE(files.Requests[0].Request.Filter, QStringLiteral("Файлы ZR7V (*.zr7v)"));
    QVERIFY(files.Requests[0].Request.DefaultSuffix.isEmpty());
    QVERIFY(HasMessage(TMessageKind::InfoBox, QStringLiteral("Данные записаны.")));
    QCOMPARE(Prefix(Sim->Memory(Area::Eeprom), bytes.size()), bytes);
}

void TestProgDialog::unreadableFileOpensNoDialog()
{
    TfmMain window;
    TScriptedFileDialogs files;
    TScopedFileDialogs filesScope(files);
    files.Answer(QStringLiteral("/nonexistent-folder/missing.zr7v"));
    Sim->ClearTransfers();

    TModalDriver writer(window, [](TDodeVedProgForm&) {}, 3000);
    writer.Run([&] { window.actWriteToDeviceFromFile->trigger(); });

    // The load error leaves the handler and reaches the default error display.
    QCOMPARE(Recorder.Messages.size(), std::size_t{1});
    QCOMPARE(Recorder.Messages[0].Kind, TMessageKind::ErrorBox);
    QVERIFY2(Recorder.Messages[0].Text.contains(QStringLiteral("/nonexistent-folder/missing.zr7v")),
             qPrintable(Recorder.Messages[0].Text));
    QCOMPARE(writer.DialogsSeen, 0);
    QVERIFY(!window.findChild<TDodeVedProgForm*>());
    QVERIFY(Sim->Transfers().empty());
}

void TestProgDialog::readNotEndingWithOkLeavesWindowUnchanged()
{
    TfmMain window;
    FillWindow(window);
    const QString caption = window.windowTitle();
    const std::vector<std::uint8_t> before = Encoded(window);
    QVERIFY(Encoded(window) != Prefix(Sim->Memory(Area::Eeprom), before.size()));

    // The operator closes the dialog once the device is identified, before starting.
    TModalDriver reader(window, [](TDodeVedProgForm& dialog) {
        if (StatusOf(dialog) == Identified)
            dialog.close();
    });
    reader.Run([&] { window.actReadFromDeviceExecute(); });

    QVERIFY(!reader.HitLimit);
    QCOMPARE(reader.DialogsSeen, 1);
    QCOMPARE(Encoded(window), before);
    QCOMPARE(window.windowTitle(), caption);
    QVERIFY(Recorder.Messages.empty());
    QVERIFY(!window.findChild<TDodeVedProgForm*>());
}

void TestProgDialog::closingMidRunEndsItSilently_data()
{
    QTest::addColumn<bool>("fromReplyHandling");
    // The engine pumps messages while it handles a reply; a close can land there.
    QTest::newRow("inside the reply handling") << true;
    QTest::newRow("between two replies") << false;
}

void TestProgDialog::closingMidRunEndsItSilently()
{
    QFETCH(bool, fromReplyHandling);
    // A slow device, so that the write is still going when the window closes.
    Sim->SetKnob(knob::ReplyLatencyReads, 3);
    TfmMain window;
    FillWindow(window);

    bool started = false;
    bool closeRequested = false;
    TModalDriver writer(window, [&](TDodeVedProgForm& dialog) {
        if (!started && StatusOf(dialog) == Identified) {
            started = true;
            if (fromReplyHandling) {
                // Closes from inside the engine, the moment the write pass starts.
                QObject::connect(&dialog, &TDodeVedProgForm::StatusShown, &dialog, [&dialog](const QString& text) {
                    if (text == QStringLiteral("Запись данных..."))
                        dialog.close();
                });
            }
            ClickApply(dialog);
            return;
        }
        if (started && !fromReplyHandling && !closeRequested && ButtonOf(dialog, "btnStop")->isEnabled()) {
            closeRequested = true;
            dialog.close();
        }
    });
    writer.Run([&] { window.actWriteToDeviceExecute(); });

    QVERIFY(!writer.HitLimit);
    QVERIFY(Recorder.Messages.empty());
    QVERIFY(!window.findChild<TDodeVedProgForm*>());
    // Nothing more goes out once the dialog is gone, and the device was released.
    const std::size_t transfers = Sim->Transfers().size();
    QTest::qWait(300);
    QCOMPARE(Sim->Transfers().size(), transfers);
    QCOMPARE(Sim->CloseCount(), Sim->OpenCount());
}

QTEST_MAIN(TestProgDialog)
#include "tst_progdialog.moc"
