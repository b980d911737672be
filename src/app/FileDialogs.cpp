/*
 * Runs Qt's modal open and save dialogs, or whatever IFileDialogs has been installed in their
 * place. RunDialog builds a fresh dialog on each call, and both TQtFileDialogs methods only choose
 * its accept mode. FileDialogs returns the installed object, else the Qt one, and SetFileDialogs
 * hands back the pointer it replaced so the caller can restore it.
 */
#include "FileDialogs.h"

#include <QFile>
#include <QFileDialog>

namespace {

std::optional<QString> RunDialog(QWidget* parent, const TFileDialogRequest& request,
                                 QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, request.Title, QString(), request.Filter);
    dialog.setAcceptMode(mode);
    // AnyFile lets the open dialog accept a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (mode == QFileDialog::AcceptSave)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no selection, or an empty first path, counts as a cancel.
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front();
}

class TQtFileDialogs final : public IFileDialogs {
public:
    std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override
    {
        return RunDialog(parent, request, QFileDialog::AcceptOpen);
    }
    std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override
    {
        return RunDialog(parent, request, QFileDialog::AcceptSave);
    }
};

TQtFileDialogs QtDialogs;
// nullptr means Qt's dialogs are in use.
IFileDialogs* Installed = nullptr;

}  // namespace

std::string LocalFileName(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

IFileDialogs& FileDialogs()
{
    return Installed ? *Installed : static_cast<IFileDialogs&>(QtDialogs);
}

IFileDialogs* SetFileDialogs(IFileDialogs* dialogs)
{
    IFileDialogs* previous = Installed;
    Installed = dialogs;
    return previous;
}
