#pragma once
// The open and save file dialogs, behind a seam so that tests can script the
// user's choice. The default dialogs are Qt's modal file dialogs with their
// default behaviour: the open dialog accepts a name that does not exist (the
// load routine then reports it), the save dialog replaces a file without asking.

#include <QString>

#include <optional>
#include <string>

class QWidget;

struct TFileDialogRequest {
    QString Title;          // empty: the dialog's own title
    QString Filter;         // Qt syntax, e.g. "Файлы ZR7V (*.zr7v)"
    QString DefaultSuffix;  // without the dot; empty: none is added
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
};

// A chosen path as the file system spells it, for the stream and file routines
// that take 8-bit names.
std::string LocalFileName(const QString& path);

// The dialogs in use: the ones installed last, else Qt's.
IFileDialogs& FileDialogs();
// Installs `dialogs` (not owned; nullptr restores Qt's). Returns the ones it replaces.
IFileDialogs* SetFileDialogs(IFileDialogs* dialogs);

class TScopedFileDialogs {
public:
    explicit TScopedFileDialogs(IFileDialogs& dialogs) : Previous(SetFileDialogs(&dialogs)) {}
    ~TScopedFileDialogs() { SetFileDialogs(Previous); }
    TScopedFileDialogs(const TScopedFileDialogs&) = delete;
    TScopedFileDialogs& operator=(const TScopedFileDialogs&) = delete;

private:
    IFileDialogs* Previous;
};
