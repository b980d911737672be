#pragma once
// The main window. The configuration being edited lives in its controls: the
// identifier in edID, the comment in mComment and the outputs in vtOutputs.
// Every file and device operation is one of its actions; closing it ends the
// application. The window is also the holder the image decoder fills.

#include "FileDialogs.h"
#include "UConfTypes.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>

#include <cstdint>
#include <span>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class TIdSpinEdit;
class TOutputsModel;
class TOutputsView;

// The project file dialogs' filter, and the default suffix of the open and save dialogs.
QString ProjectFileFilter();
inline constexpr const char* ProjectFileSuffix = "zr7v";

// Indexes into TfmMain::ilActions.
namespace ActionIcon {
inline constexpr int Save = 0;
inline constexpr int Open = 1;
inline constexpr int Exit = 2;
inline constexpr int About = 3;
inline constexpr int Device = 4;
inline constexpr int New = 5;
}

class TfmMain : public QMainWindow, public IConfigHolder {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The configuration shown in the window: edID's value, mComment's text with its
    // lines joined by CR LF, and the outputs in list order. An identifier entry that
    // is still being typed is taken first (brought into 1..255), so the value read
    // is always the one the field then shows.
    TConfiguration CurrentConfiguration() const;

    // The image of CurrentConfiguration(). A configuration whose image would pass
    // 65535 bytes is refused with a message (ShowErrorDialog) and false.
    bool EncodeWindow(std::vector<std::uint8_t>& image) const;

    // Decodes an image into the window. On a checksum mismatch shows
    // ChecksumMismatchText (ShowErrorDialog) and changes nothing. True only when the
    // whole image was applied; an image that breaks off keeps what was read up to there.
    bool DecodeIntoWindow(std::span<const std::uint8_t> image);

    // Hands an image to the programmer dialog in write mode and runs it (device actions).
    void WriteImageToDevice(std::span<const std::uint8_t> image);

    // The whole project file `path`, as the file actions read it: a regular file of
    // at most 65535 bytes. Throws TAppError with the file-open text otherwise.
    static std::vector<std::uint8_t> ReadProjectFile(const QString& path);
    // Opens a project file into the window, the one way every face of the window
    // opens one (the open dialog, the command line, a drop): read, decode, and on
    // success name the file in the caption. True when the whole configuration was
    // applied. File errors leave as TAppError for the caller's handler guard.
    bool OpenProject(const QString& path);

    // The window caption for a project file, and the plain one.
    static QString CaptionForFile(const QString& path);

    // IConfigHolder: the decoder's way into the controls.
    void SetIdentifier(std::uint8_t id) override;
    void SetComment(const std::u16string& text) override;
    void BeginOutputs() override;
    void AppendOutput(std::uint8_t camera, std::uint8_t frame) override;
    void SetAppendedOutputComment(std::u16string_view text) override;
    void EndOutputs() override;

    // Components.
    QWidget* pTree = nullptr;
    QWidget* pTreeTop = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDel = nullptr;
    TOutputsView* vtOutputs = nullptr;
    TOutputsModel* Outputs = nullptr;  // the nodes of vtOutputs
    QWidget* pForm = nullptr;
    QGroupBox* gbxSettings = nullptr;
    QLabel* lblID = nullptr;
    TIdSpinEdit* edID = nullptr;
    QGroupBox* gbxComment = nullptr;
    QPlainTextEdit* mComment = nullptr;

    QList<QIcon> ilActions;  // indexed by ActionIcon
    QList<QAction*> alMain;  // all eleven actions; "category" property: "", "Firmware" or "Tree"
    QAction* actNew = nullptr;
    QAction* actOpenProject = nullptr;
    QAction* actSaveProject = nullptr;
    QAction* actExit = nullptr;
    QAction* actAbout = nullptr;
    QAction* actWriteToDevice = nullptr;
    QAction* actWriteToDeviceFromFile = nullptr;
    QAction* actReadFromDevice = nullptr;
    QAction* actReFirmware = nullptr;
    QAction* actOutputAdd = nullptr;
    QAction* actOutputDel = nullptr;

    QMenu* miFile = nullptr;
    QMenu* miFirmware = nullptr;
    QMenu* miHelp = nullptr;

public slots:
    void actNewExecute();
    void actOpenProjectExecute();
    void actSaveProjectExecute();
    void actExitExecute();
    void actAboutExecute();                  // UMainAbout.cpp
    void actWriteToDeviceExecute();          // UMainDeviceActions.cpp
    void actWriteToDeviceFromFileExecute();  // UMainDeviceActions.cpp
    void actReadFromDeviceExecute();         // UMainDeviceActions.cpp
    void actReFirmwareExecute();             // UMainDeviceActions.cpp
    void actOutputAddExecute();
    void actOutputDelExecute();
    // An edited cell was accepted: the editing rules decide what is stored.
    void vtOutputsNewText(int row, int column, const QString& text);

private:
    void CreateIcons();
    void CreateActions();
    void CreateMenu();
    void CreateControls();
    void ConnectHandlers();
    void CenterOnScreen();

    int AppendedRow = -1;  // row of the output the decoder appended last, -1 for none
    // The comment as it was last set, given back as long as the editor still shows
    // it as it did then (SetCommentShown): the editor cannot hold every code unit a
    // comment may carry (U+2029, U+FDD0 and U+FDD1 end its lines).
    std::u16string SetCommentText;
    QString SetCommentShown;
};
