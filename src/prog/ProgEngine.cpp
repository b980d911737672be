// Creation, destruction, the status line and the small host entry points.
#include "ProgEngine.h"

TProgEngine::TProgEngine(IProgHost& host, std::uint8_t mode, std::string libraryFile)
    : Host(host), LibUsb(std::move(libraryFile)), ModeValue(mode)
{
    // The read buffer starts at this size before any device is read; a good read run later sizes
    // it to the image.
    Output.SetSize(DefaultOutputSize);
    LibUsb.Init();
}

TProgEngine::~TProgEngine()
{
    // The host normally called FormDestroy already; this only closes a device
    // left open when it did not. A destructor must not throw.
    if (!IsConnected())
        return;
    try {
        Disconnect();
    } catch (...) {
    }
}

std::string TProgEngine::DefaultLibUsbFile()
{
#ifdef _WIN32
    return "libusb0.dll";
#else
    return "libusb-0.1.so.4";
#endif
}

std::uint8_t TProgEngine::Mode() const { return ModeValue; }
bool TProgEngine::LibraryLoaded() const { return LibUsb.Loaded(); }
const std::string& TProgEngine::LibraryFile() const { return LibUsb.FileName(); }
const std::string& TProgEngine::StatusText() const { return Status; }
TMemoryStream& TProgEngine::InputStream() { return Input; }
TMemoryStream& TProgEngine::OutputStream() { return Output; }

void TProgEngine::SetStatus(std::string_view text)
{
    Status.assign(text);
    // An empty text stays empty; otherwise a missing final full stop is added, so "Done" becomes
    // "Done." while "Done." is unchanged.
    if (!Status.empty() && Status.back() != '.')
        Status += '.';
    Host.ShowStatus(Status);
}

void TProgEngine::SealRun()
{
    // Only a closing run is sealed: the status it has now becomes its end status, and later status
    // changes no longer reach RunEndStatus.
    if (RunState != TRunState::Closing)
        return;
    RunStatus = Status;
    RunState = TRunState::Over;
}

const std::string& TProgEngine::RunEndStatus() const
{
    return RunState == TRunState::Over ? RunStatus : Status;
}

void TProgEngine::FormShow()
{
    if (!LibUsb.Loaded())
        Host.ShowErrorBox("Библиотека " + LibUsb.FileName() +
                          " не найдена. Необходима установка двайвера устройства.");
}

void TProgEngine::chkLogClick(bool checked)
{
    LoggingOn = checked;
}

void TProgEngine::FormDestroy()
{
    Disconnect();
    // Current points at a task owned by Tasks, so it is cleared before ClearTasks destroys the
    // tasks and cannot be left dangling.
    Current = nullptr;
    ClearTasks();
}
