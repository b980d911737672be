/*
 * The main window builds its menus, the outputs list with its add and delete buttons, the
 * identifier field and the comment editor with fixed geometry, and runs every action through a
 * guarded handler. The configuration passes between the controls and an image.
 * CurrentConfiguration gathers identifier, comment and outputs for EncodeWindow. DecodeIntoWindow
 * hands the window itself to DecodeConfig, and SetIdentifier, SetComment and the BeginOutputs to
 * EndOutputs bracket take decoded parts into it. Cell edits arrive from the view's delegate as
 * NewText and are applied by vtOutputsNewText through the editing rules. SetCommentText,
 * SetCommentShown and AppendedRow are the state these methods share.
 */
#include "UMain.h"

#include "AppTitle.h"
#include "HandlerGuard.h"
#include "IdSpinEdit.h"
#include "LineBreaks.h"
#include "MemoryStream.h"
#include "MessageSink.h"
#include "OutputEditRules.h"
#include "OutputsModel.h"
#include "OutputsView.h"
#include "ProgramIcon.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Resources of a static library are registered by hand; outside any namespace.
static void InitActionIcons()
{
    Q_INIT_RESOURCE(ActionIcons);
}

namespace {

// The list panel takes the left 393 pixels of the 706-pixel client area, and the settings and
// comment boxes take the remaining 313.
constexpr int ClientWidth = 706;
constexpr int ClientHeight = 504;
constexpr int TreeWidth = 393;
constexpr int TreeTopHeight = 41;
constexpr int SettingsHeight = 61;
constexpr int CommentHeight = 105;

}  // namespace

QString ProjectFileFilter()
{
    return QStringLiteral("Файлы ZR7V (*.zr7v)");
}

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    InitActionIcons();
    // The flags leave out the maximize button; together with setFixedSize below, the window cannot
    // be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Set before any control is made, so every child inherits it.
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setWindowTitle(AppTitle());

    // Order matters. Icons come before actions, which index ilActions. Actions come before the
    // menu and buttons, which read action texts. Controls come before ConnectHandlers, which
    // connects to them.
    CreateIcons();
    CreateActions();
    CreateMenu();
    CreateControls();
    ConnectHandlers();

    setWindowIcon(ProgramIcon());
    // The menu bar's height is added, so the client area keeps exactly 504 pixels.
    setFixedSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    // Centred only after the size is fixed, since the frame geometry depends on it.
    CenterOnScreen();
}

TfmMain::~TfmMain() = default;

void TfmMain::CreateIcons()
{
    // CreateActions picks icons by index into this list, so the order of names fixes which picture
    // each index means.
    for (const char* name : {"save", "open", "exit", "about", "device", "new"})
        ilActions.append(QIcon(QStringLiteral(":/actions/%1.png").arg(QLatin1String(name))));
}

void TfmMain::CreateActions()
{
    auto make = [this](QAction*& action, const char* name, const char* caption, int icon, const char* category) {
        action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QLatin1String(name));
        // -1 means no icon; the list's add and delete actions use it.
        if (icon >= 0)
            action->setIcon(ilActions[icon]);
        action->setProperty("category", QString::fromUtf8(category));
        alMain.append(action);
    };
    make(actNew, "actNew", "Новая конфигурация", ActionIcon::New, "");
    make(actOpenProject, "actOpenProject", "Открыть конфигурацию", ActionIcon::Open, "");
    make(actSaveProject, "actSaveProject", "Сохранить конфигурацию", ActionIcon::Save, "");
    make(actExit, "actExit", "Выход", ActionIcon::Exit, "");
    make(actAbout, "actAbout", "О программе", ActionIcon::About, "");
    make(actWriteToDevice, "actWriteToDevice", "Записать конфигурацию в устройство", ActionIcon::Device, "Firmware");
    make(actWriteToDeviceFromFile, "actWriteToDeviceFromFile", "Записать конфигурацию из файла в устройство",
         ActionIcon::Device, "Firmware");
    make(actReadFromDevice, "actReadFromDevice", "Прочитать конфигурацию из устройства", ActionIcon::Device, "Firmware");
    make(actReFirmware, "actReFirmware", "Обновить прошивку устройства", ActionIcon::Device, "Firmware");
    make(actOutputAdd, "actOutputAdd", "Добавить", -1, "Tree");
    make(actOutputDel, "actOutputDel", "Удалить", -1, "Tree");
}

void TfmMain::CreateMenu()
{
    miFile = menuBar()->addMenu(QStringLiteral("Файл"));
    miFile->addAction(actNew);
    miFile->addSeparator();
    miFile->addAction(actOpenProject);
    miFile->addAction(actSaveProject);
    miFile->addSeparator();
    miFile->addAction(actExit);

    miFirmware = menuBar()->addMenu(QStringLiteral("Прошивка"));
    miFirmware->addAction(actWriteToDevice);
    miFirmware->addAction(actWriteToDeviceFromFile);
    miFirmware->addAction(actReadFromDevice);
    miFirmware->addSeparator();
    miFirmware->addAction(actReFirmware);

    miHelp = menuBar()->addMenu(QStringLiteral("Справка"));
    miHelp->addAction(actAbout);
}

void TfmMain::CreateControls()
{
    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    pTree = new QWidget(client);
    pTree->setObjectName(QStringLiteral("pTree"));
    pTree->setGeometry(0, 0, TreeWidth, ClientHeight);

    pTreeTop = new QWidget(pTree);
    pTreeTop->setObjectName(QStringLiteral("pTreeTop"));
    pTreeTop->setGeometry(0, 0, TreeWidth, TreeTopHeight);
    btnAdd = new QPushButton(actOutputAdd->text(), pTreeTop);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setGeometry(12, 5, 69, 30);
    btnDel = new QPushButton(actOutputDel->text(), pTreeTop);
    btnDel->setObjectName(QStringLiteral("btnDel"));
    btnDel->setGeometry(87, 5, 72, 30);

    Outputs = new TOutputsModel(this);
    vtOutputs = new TOutputsView(pTree);
    vtOutputs->setObjectName(QStringLiteral("vtOutputs"));
    vtOutputs->setModel(Outputs);
    vtOutputs->setGeometry(0, TreeTopHeight, TreeWidth, ClientHeight - TreeTopHeight);
    QHeaderView* header = vtOutputs->header();
    header->resizeSection(OutputColumn::Number, 50);
    header->resizeSection(OutputColumn::Camera, 70);
    header->resizeSection(OutputColumn::Frame, 60);
    header->resizeSection(OutputColumn::Comment, 207);

    pForm = new QWidget(client);
    pForm->setObjectName(QStringLiteral("pForm"));
    pForm->setGeometry(TreeWidth, 0, ClientWidth - TreeWidth, ClientHeight);

    gbxSettings = new QGroupBox(QStringLiteral("Настройки"), pForm);
    gbxSettings->setObjectName(QStringLiteral("gbxSettings"));
    gbxSettings->setGeometry(0, 0, pForm->width(), SettingsHeight);
    lblID = new QLabel(QStringLiteral("Идентификатор :"), gbxSettings);
    lblID->setObjectName(QStringLiteral("lblID"));
    edID = new TIdSpinEdit(gbxSettings);
    edID->setObjectName(QStringLiteral("edID"));
    // 1 is also the value actNewExecute restores.
    edID->setRange(1, 255);
    edID->setValue(1);
    edID->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edID->setFixedWidth(57);
    lblID->setBuddy(edID);
    auto* settingsLayout = new QHBoxLayout(gbxSettings);
    settingsLayout->addWidget(lblID);
    settingsLayout->addWidget(edID);
    settingsLayout->addStretch();

    gbxComment = new QGroupBox(QStringLiteral("Примечание"), pForm);
    gbxComment->setObjectName(QStringLiteral("gbxComment"));
    gbxComment->setGeometry(0, SettingsHeight, pForm->width(), CommentHeight);
    mComment = new QPlainTextEdit(gbxComment);
    mComment->setObjectName(QStringLiteral("mComment"));
    mComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the editor instead of being typed in, so the tab order set below carries on
    // through it.
    mComment->setTabChangesFocus(true);
    auto* commentLayout = new QVBoxLayout(gbxComment);
    commentLayout->addWidget(mComment);

    setTabOrder(btnAdd, btnDel);
    setTabOrder(btnDel, vtOutputs);
    setTabOrder(vtOutputs, edID);
    setTabOrder(edID, mComment);
}

void TfmMain::ConnectHandlers()
{
    const auto bind = [this](QAction* action, void (TfmMain::*handler)()) {
        // Each handler is reached through a member pointer and runs inside Guarded.
        connect(action, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
    };
    bind(actNew, &TfmMain::actNewExecute);
    bind(actOpenProject, &TfmMain::actOpenProjectExecute);
    bind(actSaveProject, &TfmMain::actSaveProjectExecute);
    bind(actExit, &TfmMain::actExitExecute);
    bind(actAbout, &TfmMain::actAboutExecute);
    bind(actWriteToDevice, &TfmMain::actWriteToDeviceExecute);
    bind(actWriteToDeviceFromFile, &TfmMain::actWriteToDeviceFromFileExecute);
    bind(actReadFromDevice, &TfmMain::actReadFromDeviceExecute);
    bind(actReFirmware, &TfmMain::actReFirmwareExecute);
    bind(actOutputAdd, &TfmMain::actOutputAddExecute);
    bind(actOutputDel, &TfmMain::actOutputDelExecute);

    // The buttons trigger the actions, so a click takes the same guarded path as the menu.
    connect(btnAdd, &QPushButton::clicked, actOutputAdd, &QAction::trigger);
    connect(btnDel, &QPushButton::clicked, actOutputDel, &QAction::trigger);

    // Taken at once, while the row still names the output the edit was made on:
    // the click that ends an edit may go on to delete or move outputs.
    connect(vtOutputs->Delegate(), &TOutputsDelegate::NewText, this,
            [this](int row, int column, const QString& text) {
                RunGuarded([&] { vtOutputsNewText(row, column, text); });
            });
}

void TfmMain::CenterOnScreen()
{
    // Without a primary screen the window keeps its position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

QString TfmMain::CaptionForFile(const QString& path)
{
    // The caption is the title, " - " and the file's absolute path with the platform's separators.
    return AppTitle() + QStringLiteral(" - ") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// ---- the configuration in the controls ----------------------------------------

TConfiguration TfmMain::CurrentConfiguration() const
{
    // interpretText first takes a half-typed identifier, so a typed 300 becomes 255 before value()
    // is read.
    edID->interpretText();
    TConfiguration config;
    config.Identifier = static_cast<std::uint8_t>(edID->value());
    const QString shown = EditorCrLfLines(*mComment->document());
    // When the editor's lines still equal the snapshot taken right after SetComment, the comment
    // is rebuilt from the loaded text. Any unit the editor holds differently from how it was
    // loaded is then kept, and only its breaks become CR LF.
    config.Comment = shown == SetCommentShown ? ToCrLfLines(UnitsToQString(SetCommentText)).toStdU16String()
                                              : shown.toStdU16String();
    config.Outputs = Outputs->Outputs();
    return config;
}

bool TfmMain::EncodeWindow(std::vector<std::uint8_t>& image) const
{
    image.clear();
    const TConfiguration config = CurrentConfiguration();
    // The size is checked before encoding, so the message can name both the size and the limit.
    const std::size_t size = ImageSizeFor(config);
    if (size > ConfImage::MaxImageSize) {
        ShowErrorDialog(QStringLiteral("Конфигурация слишком велика: её образ занял бы %1 байт, "
                                       "допустимо не более %2. Сократите примечание.")
                            .arg(size)
                            .arg(ConfImage::MaxImageSize));
        return false;
    }
    // Each failure shows its own message and returns false, and callers then write nothing.
    if (!EncodeConfig(config, image)) {
        ShowErrorDialog(QStringLiteral("Не удалось составить образ конфигурации."));
        return false;
    }
    return true;
}

bool TfmMain::DecodeIntoWindow(std::span<const std::uint8_t> image)
{
    // The decoder closes the outputs bracket (EndOutputs) on every way out itself.
    const TDecodeResult result = DecodeConfig(image, *this);
    // Checksum, truncation and too-short results each get a message. Any other result that is not
    // Ok returns false with no message here.
    if (result == TDecodeResult::ChecksumMismatch)
        ShowErrorDialog(ChecksumMismatchText);
    // An image whose checksum holds but whose offsets point outside it was not made by
    // this program; the part read so far stays in the window, and the operator is told.
    if (result == TDecodeResult::Truncated)
        ShowErrorDialog(TruncatedImageText);
    if (result == TDecodeResult::TooShort)
        ShowErrorDialog(ImageTooShortText);
    // Only Ok lets OpenProject set the file's caption.
    return result == TDecodeResult::Ok;
}

void TfmMain::SetIdentifier(std::uint8_t id)
{
    edID->setValue(id);  // the spin box brings 0 up to its minimum
}

void TfmMain::SetComment(const std::u16string& text)
{
    mComment->setPlainText(ToEditorLines(UnitsToQString(text)));
    // The loaded text and the editor's view of it right after loading are kept as a pair for
    // CurrentConfiguration's comparison.
    SetCommentText = text;
    SetCommentShown = EditorCrLfLines(*mComment->document());
}

void TfmMain::BeginOutputs()
{
    // -1 until an append succeeds, so a comment arriving before any output is dropped.
    AppendedRow = -1;
    Outputs->BeginRefill();
}

void TfmMain::AppendOutput(std::uint8_t camera, std::uint8_t frame)
{
    TOutputData output;
    output.Camera = camera;
    output.Frame = frame;
    // A refused append sets -1, so the comment meant for it does not land on the previous output.
    AppendedRow = Outputs->AppendInRefill(output) ? Outputs->Count() - 1 : -1;
}

void TfmMain::SetAppendedOutputComment(std::u16string_view text)
{
    if (AppendedRow < 0 || AppendedRow >= Outputs->Count())
        return;
    TOutputData output = Outputs->Output(AppendedRow);
    SetCommentField(text, output.Comment);
    // Inside the refill this sends no dataChanged; the reset at EndOutputs shows the change.
    Outputs->Replace(AppendedRow, output);
}

void TfmMain::EndOutputs()
{
    Outputs->EndRefill();
}

// ---- action handlers ----------------------------------------------------------

void TfmMain::actNewExecute()
{
    // Clear resets the list, SetComment({}) renews the comment snapshot, and the caption loses the
    // file name.
    Outputs->Clear();
    edID->setValue(1);
    SetComment({});
    setWindowTitle(AppTitle());
}

void TfmMain::actOpenProjectExecute()
{
    const std::optional<QString> path = FileDialogs().OpenFileName(
        this, {QStringLiteral("Открыть конфигурацию"), ProjectFileFilter(), QLatin1String(ProjectFileSuffix)});
    // A cancelled dialog gives no path and changes nothing.
    if (path)
        OpenProject(*path);
}

std::vector<std::uint8_t> TfmMain::ReadProjectFile(const QString& path)
{
    TMemoryStream file;
    file.LoadFromFile(LocalFileName(path), ConfImage::MaxImageSize);
    return file.Vector();
}

bool TfmMain::OpenProject(const QString& path)
{
    // A failed decode leaves the caption as it was.
    if (!DecodeIntoWindow(ReadProjectFile(path)))
        return false;
    setWindowTitle(CaptionForFile(path));
    return true;
}

void TfmMain::actSaveProjectExecute()
{
    const std::optional<QString> path = FileDialogs().SaveFileName(
        this, {QStringLiteral("Сохранить конфигурацию"), ProjectFileFilter(), QLatin1String(ProjectFileSuffix)});
    if (!path)
        return;
    std::vector<std::uint8_t> image;
    // The image is made only after a path is chosen. A failed encode has already told the
    // operator, and no file is written.
    if (!EncodeWindow(image))
        return;
    const std::string warning = TMemoryStream(std::move(image)).SaveToFile(LocalFileName(*path));
    // The caption names the file even when a warning follows.
    setWindowTitle(CaptionForFile(*path));
    if (!warning.empty())  // saved, but not confirmed on disk
        ShowErrorBox(warning);
}

void TfmMain::actExitExecute()
{
    close();
}

void TfmMain::actOutputAddExecute()
{
    // Checked here as well as in Append, so the operator gets a message instead of a silent
    // refusal.
    if (Outputs->Count() >= MaxOutputs) {
        ShowErrorDialog(QStringLiteral("Достигнуто максимальное количество выходов (%1)").arg(MaxOutputs));
        return;
    }
    Outputs->Append();
}

void TfmMain::actOutputDelExecute()
{
    if (Outputs->Count() == 0)
        return;
    const int selected = vtOutputs->SelectedRow();
    // With no selection the last output goes: with three outputs and none selected, row 2 is
    // removed.
    Outputs->Remove(selected >= 0 ? selected : Outputs->Count() - 1);
    // A deleted output takes its selection with it and no other output is selected
    // in its place: a second "Удалить" then takes the last output, not the one that
    // moved up.
    vtOutputs->selectionModel()->clear();
}

void TfmMain::vtOutputsNewText(int row, int column, const QString& text)
{
    if (row < 0 || row >= Outputs->Count())
        return;  // the output went away while its cell was being edited
    TOutputData output = Outputs->Output(row);
    // A copy is edited, and the model receives it only when the text was stored.
    switch (ApplyNewText(output, column, text)) {
    case TNewTextResult::Stored:
        Outputs->Replace(row, output);
        break;
    case TNewTextResult::OutOfRange:
        // Queued, so that the warning comes after the cell editor has closed instead
        // of taking the focus from it while it is being committed.
        QMetaObject::invokeMethod(this, [] { RunGuarded([] { ShowErrorDialog(OutOfRangeTextUtf8); }); },
                                  Qt::QueuedConnection);
        break;
    case TNewTextResult::NotEditable:
        // The position column or an unknown column leaves the output as it is.
        break;
    }
}
