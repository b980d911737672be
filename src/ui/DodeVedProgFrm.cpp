#include "DodeVedProgFrm.h"

#include "FileDialogs.h"
#include "HandlerGuard.h"
#include "MessageSink.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int ClientWidth = 389;
constexpr int ClientHeight = 184;
constexpr int Timer1Interval = 1000;
constexpr int ReadTimerInterval = 50;
constexpr int StatusTop = 37;     // below the buttons (8 + 25)
constexpr int StatusHeight = 34;  // up to the memo at 72

// A status that does not fit its place, wrapped, keeps the lines that fit and
// ends in an ellipsis on the last one: an unbreakable text (a foreign signature of
// 256 bytes) would otherwise run past the dialog's edge and over the memo.
QString FitStatus(const QLabel& label, const QString& status)
{
    const QRect room = label.contentsRect();
    const QFontMetrics metrics(label.font());
    const QRect needed = metrics.boundingRect(room, Qt::TextWordWrap | label.alignment(), status);
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return status;

    const int lines = std::max(1, room.height() / metrics.lineSpacing());
    QTextLayout layout(status, label.font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrapping);
    QString shown;
    qsizetype rest = 0;
    layout.beginLayout();
    for (int i = 0; i + 1 < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(room.width());
        if (line.naturalTextWidth() > room.width())
            break;  // a word wider than the line: the ellipsis comes within it
        shown += QStringView(status).mid(line.textStart(), line.textLength()).trimmed();
        shown += u'\n';
        rest = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return shown + metrics.elidedText(status.mid(rest), Qt::ElideRight, room.width());
}

int ClockSpeedup = 1;  // 1 in the program; tests may make the dialog's clock run faster

int OnDialogClock(int milliseconds)
{
    return milliseconds > 0 ? std::max(1, milliseconds / ClockSpeedup) : milliseconds;
}

} // namespace

TDodeVedProgForm::TScopedClockSpeedup::TScopedClockSpeedup(int factor) : Previous(ClockSpeedup)
{
    ClockSpeedup = std::max(1, factor);
}

TDodeVedProgForm::TScopedClockSpeedup::~TScopedClockSpeedup()
{
    ClockSpeedup = Previous;
}

TDodeVedProgForm::TDodeVedProgForm(QWidget* owner, std::uint8_t mode, std::string libraryFile)
    : QDialog(owner)
{
    BuildControls();
    // The engine comes last: its constructor may already report to the widgets.
    Prog = std::make_unique<TProgEngine>(static_cast<IProgHost&>(*this), mode, std::move(libraryFile));

    if (mode == ProgMode::Write)
        btnApply->setText(QStringLiteral("Записать"));
    else if (mode == ProgMode::Reflash)
        btnApply->setText(QStringLiteral("Перепрошить"));
    Prog->chkLogClick(chkLog->isChecked());

    // The start button, first in the tab order, has the focus when the dialog
    // opens, so that Enter or Space starts the operation.
    setTabOrder(btnApply, btnStop);
    setTabOrder(btnStop, InfoMemo);
    btnApply->setFocus(Qt::OtherFocusReason);

    // Timer1 ticks from creation to destruction; the first tick connects.
    Timer1->start();
}

TDodeVedProgForm::~TDodeVedProgForm()
{
    Destroying = true;
    Closed = true;
    Timer1->stop();
    ReadTimer->stop();
    if (Prog) {
        // Disconnects; a failure here (a library without usb_close) is shown like any
        // other handler error, but never leaves the destructor.
        TProgEngine* engine = Prog.get();
        RunGuarded([engine] { engine->FormDestroy(); });
        Prog.reset();
    }
}

void TDodeVedProgForm::BuildControls()
{
    setObjectName(QStringLiteral("DodeVedProgForm"));
    setWindowTitle(QStringLiteral("Программатор"));
    setModal(true);
    setFixedSize(ClientWidth, ClientHeight);
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    btnApply = new QPushButton(QStringLiteral("Прочитать"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnApply->setGeometry(12, 8, 130, 25);
    btnApply->setAutoDefault(true);  // Enter on the focused start button presses it

    btnStop = new QPushButton(QStringLiteral("Прервать"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setGeometry(248, 8, 130, 25);
    btnStop->setAutoDefault(false);
    btnStop->setEnabled(false);

    // Kept for the logging switch of identification; the operator never sees it.
    chkLog = new QCheckBox(QStringLiteral("Logging"), this);
    chkLog->setObjectName(QStringLiteral("chkLog"));
    chkLog->setGeometry(248, 36, 97, 13);
    chkLog->setChecked(false);
    chkLog->hide();

    lbStatus = new QLabel(QStringLiteral("Обновление статуса..."), this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    // The failure statuses ("Ошибка верификации данных! Попробуйте повторить
    // операцию.", a foreign signature with the bytes found) are wider than the
    // dialog in most desktop fonts. They wrap to a second line in the free band
    // between the buttons and the memo; a one-line status stays centred about y 48.
    // What does not fit even so is cut (ShowStatus).
    lbStatus->setGeometry(12, StatusTop, 364, StatusHeight);
    lbStatus->setTextFormat(Qt::PlainText);
    lbStatus->setWordWrap(true);
    lbStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setGeometry(12, 72, 364, 73);
    InfoMemo->setReadOnly(true);
    // The window's face colour tells the operator the text cannot be edited.
    QPalette memoPalette = InfoMemo->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
    InfoMemo->setPalette(memoPalette);

    pgMain = new QProgressBar(this);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    pgMain->setGeometry(12, 159, 364, 17);
    pgMain->setRange(0, 100);
    pgMain->setValue(0);
    pgMain->setTextVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(OnDialogClock(Timer1Interval));

    ReadTimer = new QTimer(this);
    ReadTimer->setObjectName(QStringLiteral("ReadTimer"));
    ReadTimer->setInterval(OnDialogClock(ReadTimerInterval));

    connect(btnApply, &QPushButton::clicked, this, [this] { Handle([this] { btnApplyClick(); }); });
    connect(btnStop, &QPushButton::clicked, this, [this] { Handle([this] { btnStopClick(); }); });
    connect(chkLog, &QCheckBox::toggled, this, [this](bool on) { Handle([this, on] { chkLogClick(on); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Handle([this] { Timer1Timer(); }); });
    connect(ReadTimer, &QTimer::timeout, this, [this] { Handle([this] { ReadTimerTimer(); }); });
}

TMemoryStream& TDodeVedProgForm::InputStream()
{
    return Prog->InputStream();
}

TMemoryStream& TDodeVedProgForm::OutputStream()
{
    return Prog->OutputStream();
}

void TDodeVedProgForm::Handle(const std::function<void()>& handler)
{
    if (Closed || !Prog)
        return;
    RunGuarded(handler);
}

// ---- window events --------------------------------------------------------------

void TDodeVedProgForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (Shown || e->spontaneous())
        return;
    Shown = true;
    // Queued, so that a box about a missing library opens over the visible dialog
    // rather than before it has been drawn.
    QTimer::singleShot(0, this, [this] { Handle([this] { FormShow(); }); });
}

bool TDodeVedProgForm::event(QEvent* e)
{
    if (e->type() == ReadDeviceEventType) {
        Handle([this] { Prog->ReadDeviceMessage(); });
        return true;
    }
    return QDialog::event(e);
}

void TDodeVedProgForm::keyPressEvent(QKeyEvent* e)
{
    // Escape does not close the window: a stray key press must not abort a write.
    // The title bar's close button is the way out.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    // Enter presses the start button only while it has the focus: Qt would otherwise
    // take it as the dialog's default button, and Enter in the memo would start a write.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !qobject_cast<QPushButton*>(focusWidget())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TDodeVedProgForm::done(int r)
{
    if (!Closed) {
        Closed = true;
        // A window closed by the user, at any point of a run, counts as Cancel.
        if (Result == mrNone)
            Result = (r == QDialog::Accepted) ? mrOk : mrCancel;
        // Nothing more runs: the timers stop and pending handlers find the run ended.
        Timer1->stop();
        ReadTimer->stop();
    }
    QDialog::done(Result == mrOk ? QDialog::Accepted : QDialog::Rejected);
}

// ---- handlers ---------------------------------------------------------------------

void TDodeVedProgForm::FormShow()
{
    Prog->FormShow();
}

void TDodeVedProgForm::btnApplyClick()
{
    Prog->btnApplyClick();
}

void TDodeVedProgForm::btnStopClick()
{
    Prog->btnStopClick();
}

void TDodeVedProgForm::chkLogClick(bool checked)
{
    Prog->chkLogClick(checked);
}

void TDodeVedProgForm::Timer1Timer()
{
    Prog->Timer1Timer();
}

void TDodeVedProgForm::ReadTimerTimer()
{
    Prog->ReadTimerTimer();
}

// ---- the engine's host ------------------------------------------------------------

void TDodeVedProgForm::SetReadTimerEnabled(bool on)
{
    if (on && !Closed) {
        if (!ReadTimer->isActive())
            ReadTimer->start();
    } else {
        ReadTimer->stop();
    }
}

void TDodeVedProgForm::RestartTimer1()
{
    if (!Closed)
        Timer1->start();
}

void TDodeVedProgForm::PostReadDevice()
{
    if (!Closed)
        QCoreApplication::postEvent(this, new QEvent(ReadDeviceEventType));
}

void TDodeVedProgForm::ProcessMessages()
{
    // While the dialog is being destroyed its events must not be dispatched any more.
    if (!Destroying)
        QCoreApplication::processEvents();
}

void TDodeVedProgForm::Sleep(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(OnDialogClock(milliseconds)));
}

void TDodeVedProgForm::ShowStatus(const std::string& text)
{
    const QString status = QString::fromStdString(text);  // UTF-8
    const QString shown = FitStatus(*lbStatus, status);
    lbStatus->setText(shown);
    lbStatus->setToolTip(shown == status ? QString() : status);  // the whole text, when cut
    emit StatusShown(status);
}

void TDodeVedProgForm::MemoAdd(const std::string& line)
{
    QString text = QString::fromStdString(line);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    InfoMemo->appendPlainText(text);
}

void TDodeVedProgForm::MemoClear()
{
    InfoMemo->clear();
}

void TDodeVedProgForm::SetProgress(int position)
{
    pgMain->setValue(std::clamp(position, 0, 100));
}

void TDodeVedProgForm::SetApplyEnabled(bool on)
{
    btnApply->setEnabled(on);
}

void TDodeVedProgForm::SetStopEnabled(bool on)
{
    btnStop->setEnabled(on);
}

void TDodeVedProgForm::SetModalResult(int result)
{
    if (Closed)
        return;
    const int wanted = (result == mrOk) ? mrOk : mrCancel;
    // Timers keep ticking under a message box; a result set meanwhile closes the
    // dialog only once the box is gone, so the box never loses its window.
    if (BoxDepth > 0) {
        PendingResult = wanted;
        return;
    }
    Result = wanted;
    done(Result == mrOk ? QDialog::Accepted : QDialog::Rejected);
}

void TDodeVedProgForm::ShowBox(bool error, const std::string& text)
{
    // A run the operator has closed ends silently.
    if (Closed)
        return;
    {
        struct TBoxOpen {
            int& Depth;
            explicit TBoxOpen(int& depth) : Depth(depth) { ++Depth; }
            ~TBoxOpen() { --Depth; }
        } boxOpen(BoxDepth);
        if (error)
            ::ShowErrorBox(text);
        else
            ::ShowInfoBox(text);
    }
    if (BoxDepth == 0 && PendingResult != mrNone) {
        const int pending = PendingResult;
        PendingResult = mrNone;
        SetModalResult(pending);
    }
}

void TDodeVedProgForm::ShowInfoBox(const std::string& text)
{
    ShowBox(false, text);
}

void TDodeVedProgForm::ShowErrorBox(const std::string& text)
{
    ShowBox(true, text);
}

std::optional<std::string> TDodeVedProgForm::ChooseFirmwareFile()
{
    if (Closed)
        return std::nullopt;
    const TFileDialogRequest request{QStringLiteral("Выберите файл прошивки"),
                                     QStringLiteral("Norvane firmware file (*.nff)"), QStringLiteral("nff")};
    const std::optional<QString> path = FileDialogs().OpenFileName(this, request);
    if (!path || path->isEmpty())
        return std::nullopt;
    return LocalFileName(*path);
}
