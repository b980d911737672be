// The device actions of the main window: writing the window's configuration or a
// project file into the device, reading it back, and updating the firmware. Each
// runs one programmer dialog, modally, and destroys it on every way out.

#include "UMain.h"

#include "DodeVedProgFrm.h"
#include "FileDialogs.h"
#include "MemoryStream.h"
#include "MessageSink.h"

#include <memory>
#include <optional>
#include <vector>

// Each dialog belongs to the handler that shows it (a unique_ptr there): it is
// deleted only after exec() has returned, when none of its own handlers is on the
// stack any more.

void TfmMain::WriteImageToDevice(std::span<const std::uint8_t> image)
{
    const auto programmer = std::make_unique<TDodeVedProgForm>(this, ProgMode::Write);
    programmer->InputStream() = TMemoryStream(std::vector<std::uint8_t>(image.begin(), image.end()));
    programmer->exec();
}

void TfmMain::actWriteToDeviceExecute()
{
    std::vector<std::uint8_t> image;
    if (!EncodeWindow(image))
        return;  // the refusal has been shown
    WriteImageToDevice(image);
}

void TfmMain::actWriteToDeviceFromFileExecute()
{
    // No default suffix: the operator may pick any file, and its bytes go to the
    // device as they are.
    const TFileDialogRequest request{QString(), ProjectFileFilter(), QString()};
    const std::optional<QString> path = FileDialogs().OpenFileName(this, request);
    if (!path)
        return;
    // An unreadable file, or one no image can be, leaves the handler here.
    WriteImageToDevice(ReadProjectFile(*path));
}

void TfmMain::actReadFromDeviceExecute()
{
    const auto programmer = std::make_unique<TDodeVedProgForm>(this, ProgMode::Read);
    programmer->exec();
    if (programmer->ModalResult() != TDodeVedProgForm::mrOk)
        return;
    const TMemoryStream& image = programmer->OutputStream();
    if (DecodeIntoWindow(image.Bytes()))
        ShowInfoBox("Данные успешно загружены!");
}

void TfmMain::actReFirmwareExecute()
{
    const auto programmer = std::make_unique<TDodeVedProgForm>(this, ProgMode::Reflash);
    programmer->exec();
}
