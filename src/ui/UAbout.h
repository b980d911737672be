#pragma once
// The About box: the program's description, product, version with the file's
// date, rights notice and comments, all read from the executable's own version
// record each time the box opens.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);

    // Fills the value labels from the file at `path`: its version record and its
    // last-modification date (local time).
    void ShowFileInfo(const QString& path);

    // Components.
    QFrame* pLogo = nullptr;
    QLabel* imLogo = nullptr;
    QFrame* pInfo = nullptr;
    QLabel* FileDescription = nullptr;
    QLabel* lblFileDiscriptionValue = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* lblProductNameValue = nullptr;
    QLabel* Version = nullptr;
    QLabel* lblVersionValue = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* lblCopyrightValue = nullptr;
    QLabel* Comments = nullptr;
    QLabel* lblCommentsValue = nullptr;
    QPushButton* OKButton = nullptr;

private:
    void CreateControls();
    void MakeRow(QLabel*& caption, QLabel*& value, const char* captionName, const char* valueName,
                 const QString& captionText, const QString& placeholder, int valueX, int y);
    // The creation handler: shows the program's own executable.
    void TntFormCreate();
};
