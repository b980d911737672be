#pragma once
// The programmer engine: all state and operations of one device operation (the USB
// link, the packet exchange, the task queue, identification and the operations of
// the three modes), free of widgets, timers and clocks. Its host drives it with the
// event entry points below and shows what it reports.
//
// The entry points in the first block are the contract with the host (the Qt dialog
// and the tests' virtual-time host) and keep their names and signatures. The rest of
// the class is the engine's own.

#include "ProgHost.h"
#include "ProgTask.h"

#include "FirmwareFile.h"
#include "LibUsb0.h"
#include "MemoryStream.h"
#include "RxBuffer.h"
#include "UnitLock.h"
#include "UsbNodeAccess.h"
#include "UsbUnit.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ProgMode {
inline constexpr std::uint8_t Read = 0;
inline constexpr std::uint8_t Write = 1;
inline constexpr std::uint8_t Reflash = 2;
}

class TProgEngine {
public:
    // Loads the libusb 0.1 library `libraryFile` (the platform's by default) and calls
    // usb_init. Throws TAppError when the library lacks usb_init.
    TProgEngine(IProgHost& host, std::uint8_t mode, std::string libraryFile = DefaultLibUsbFile());
    ~TProgEngine();  // disconnects (as FormDestroy), then releases the library
    TProgEngine(const TProgEngine&) = delete;
    TProgEngine& operator=(const TProgEngine&) = delete;

    static std::string DefaultLibUsbFile();

    // ---- host entry points -------------------------------------------------------
    void FormShow();            // missing library: ShowErrorBox
    void Timer1Timer();         // every 1000 ms from creation
    void ReadTimerTimer();      // every 50 ms while connected: posts WM_READDEVICE
    void ReadDeviceMessage();   // the WM_READDEVICE handler
    void btnApplyClick();       // may throw TAppError (firmware file errors)
    void btnStopClick();
    void chkLogClick(bool checked);
    void FormDestroy();         // disconnects; called by the host before it goes

    std::uint8_t Mode() const;
    bool LibraryLoaded() const;
    const std::string& LibraryFile() const;
    const std::string& StatusText() const;  // the status line as last set
    TMemoryStream& InputStream();   // write mode: the image to write (the main window fills it)
    TMemoryStream& OutputStream();  // read mode: the image read, sized to its ImageSize after a good run
    // Shows every transfer to a trace; none by default.
    void SetTransferObserver(TLibUsb0::TransferObserver observer) { LibUsb.SetTransferObserver(std::move(observer)); }

    // ---- which unit ----------------------------------------------------------------
    // Connect takes the first ZR7V the choice matches; none: the first ZR7V (the
    // window's rule). A run pins its unit with TUnitSelector::Exactly, so that its
    // reconnects go to the same bus:device or fail.
    void SetUnitChoice(std::optional<TUnitSelector> choice);
    const std::optional<TUnitSelector>& UnitChoice() const { return Choice; }
    const std::optional<TUsbUnit>& ConnectedUnit() const { return Connected; }  // while connected
    const std::optional<TUsbUnit>& LastUnit() const { return Last; }  // the unit opened last, kept after a disconnect
    // Why the last Connect that found a unit could not use it.
    enum class TConnectRefusal { None, Permission, Busy };
    TConnectRefusal LastConnectRefusal() const { return Refusal; }
    int BusyHolderPid() const { return BusyPid; }  // when Busy: the holder's pid, 0 unknown

    // ---- the engine's own operations and state follow --------------------------

    // The configurator's version; its high byte is the firmware major version it
    // works with.
    static constexpr std::uint16_t SupportedVersion = 0x0100;
    static constexpr std::uint16_t VendorId = Zr7vVendorId;
    static constexpr std::uint16_t ProductId = Zr7vProductId;
    static constexpr std::size_t DefaultOutputSize = 7936;
    static constexpr std::uint32_t MaxConfigLength = 2048;
    static constexpr std::uint32_t MaxChunk = 256;  // data bytes in one memory request

    // The status line: a text that lacks a final full stop gets one. Setting it
    // reuses the line's storage, so the per-chunk statuses allocate nothing.
    void SetStatus(std::string_view text);

    // USB link.
    int Connect();     // 0 open, 1 no device, 2 cannot be opened or used, 4/5 bus or device scan failed
    int Disconnect();  // 0 closed or nothing open, 3 close failed
    bool IsConnected() const { return DeviceHandle != nullptr; }

    // Packet exchange.
    void SendPacket(std::uint8_t command, const std::uint8_t* payload, std::size_t length);
    void SendCommand(std::uint8_t command);
    void WakeDevice();
    void AppendReceived(const std::uint8_t* data, std::size_t count);
    void ExchangeError(const std::string& text);
    void HandleReadFailure();
    static std::string ErrorCodeText(int code);
    void LogErrorCode(int code);

    // Memory tasks.
    TProgTask* AddTask(std::uint8_t command, std::uint32_t startAddress, std::uint32_t size,
                       std::uint8_t* buffer, TProgTask::StepHandler onStep,
                       TProgTask::DoneHandler onDone, TProgTask::ErrorHandler onError,
                       TProgTask::DataHandler onData);
    TProgTask* FindPendingTask() const;
    // Starts the first pending task; false when none is left (the queue is reset).
    // Write and verify tasks of no bytes are finished at once, without a request;
    // true then, as their completion handlers have taken the run on (or ended it).
    bool StartNextTask();
    bool ResendPendingTask();  // true when a task was pending (its step went out again)
    void SendTaskStep(TProgTask* task);
    void HandleTaskReply(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void ResetQueue();
    void UpdateProgress();
    // Progress of `done` bytes out of `size`, 0..100, halves rounded to even.
    static int ProgressPosition(std::uint32_t done, std::uint32_t size);
    void ReadErrorHandler(TProgTask& task, int code, bool stop);
    void WriteErrorHandler(TProgTask& task, int code, bool stop);
    void VerifyErrorHandler(TProgTask& task, int code, bool stop);

    // Identification.
    void QueueIdentification();
    void DescriptionReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void TableSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void ProgSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void EepromSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void IdentificationDone(TProgTask& task);
    std::pair<bool, std::string> CheckVersion() const;

    // Operations.
    void ReadHeaderReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    void ReadDone(TProgTask& task);
    void WriteDone(TProgTask& task);
    void ReflashDone(TProgTask& task);
    bool LoadFirmwareFile();    // false when the user cancelled; throws TAppError
    bool QueueFirmwareTasks();  // false when the user cancelled; throws TAppError

    // A firmware file already loaded and checked by the caller: the reflash and
    // verify runs take these bytes instead of asking the host for a file, so every
    // unit of a batch gets the very image that was checked. `name` stands for the
    // file in messages. Without one (the dialog), the host's chooser is asked.
    void SetFirmwareImage(std::vector<std::uint8_t> bytes, std::string name);
    // Identification, then the verify pass of every block of the firmware file,
    // writing nothing. A block that differs is noted with its first differing
    // chunk and the run goes on with the next block; any other failure ends the run
    // as in the reflash run. Ends with modal result 1 when every block was checked.
    // Throws TAppError as QueueFirmwareTasks.
    void StartFirmwareVerify();
    struct TVerifyDifference {
        std::size_t Block = 0;     // index in FirmwareBlocks()
        std::uint32_t Address = 0; // the first chunk the device reported as differing
    };
    const std::vector<TVerifyDifference>& VerifyDifferences() const { return Differences; }
    // A host that runs one operation and reads its outcome afterwards (zr7v-cli)
    // switches this on: once the run btnApplyClick started is over, a reconnection
    // does not identify the unit again. The dialog keeps it off: a reconnection with
    // an empty task list identifies the unit, as it did when the dialog opened.
    void SetSingleRun(bool on) { SingleRun = on; }
    // The status line as the run btnApplyClick started left it when it ended: what
    // the link shows after that (a reconnection handled in the same event, say)
    // does not change it. The current status line while no run has ended.
    const std::string& RunEndStatus() const;

    // State, for the host and for tests.
    bool DeviceAnswered() const { return Answered; }
    int MismatchCount() const { return Mismatches; }
    int SilenceTotal() const { return Silence; }
    int ReadFailCount() const { return ReadFails; }
    int BadAckCount() const { return BadAcks; }
    bool Logging() const { return LoggingOn; }
    std::int32_t ConfigLength() const { return ConfigLen; }
    std::uint32_t TableSize() const { return TableSz; }
    std::uint32_t ProgSize() const { return ProgSz; }
    std::uint32_t EepromSize() const { return EepromSz; }
    const std::array<std::uint8_t, 256>& VersionTable() const { return Versions; }
    const std::vector<TFirmwareBlock>& FirmwareBlocks() const { return Blocks; }
    TProgTask* CurrentTask() const { return Current; }
    const std::vector<std::unique_ptr<TProgTask>>& TaskList() const { return Tasks; }
    const TRxBuffer& RxBuffer() const { return Rx; }

private:
    void ProcessReply(std::span<const std::uint8_t> frame);
    // The device is there but cannot be used: result 2, with a memo line when this
    // user lacks the permission or another program holds the unit.
    int ConnectFailed(TConnectRefusal why, int holderPid = 0);
    // Whether sysfs lists a ZR7V that the unit choice allows and whose node this user
    // may not open (libusb's scan passes over such a node).
    bool ChosenNodeRefused(const std::vector<TSysfsUsbDevice>& sysfs) const;
    // A data reply's acknowledgement that names another address than the one asked.
    static constexpr const char* WrongAnswerText = "приходит длина 0, или адрес не равен исходящему.";
    static bool IsMisplacedReadChunk(const TProgTask& task, const std::uint8_t* payload, std::uint16_t length);
    bool IsStaleReply(std::uint8_t command, bool earlierUnanswered, const std::uint8_t* payload,
                      std::uint16_t length) const;
    void DrainStaleReplies();
    static bool MovesNothing(const TProgTask& task);
    void FailCurrent(int code, bool stop);
    bool RefuseOversizedImage();
    std::uint32_t ConfigCap() const;
    TProgTask::StepHandler StepHandler();  // SendTaskStep, as every queue installs it
    // One of the engine's error handlers, bound to this engine.
    TProgTask::ErrorHandler ErrorHandler(void (TProgEngine::*handler)(TProgTask&, int, bool));

    IProgHost& Host;
    TLibUsb0 LibUsb;
    std::uint8_t ModeValue;
    std::string Status;

    // USB link.
    struct usb_device* CurrentDevice = nullptr;
    struct usb_dev_handle* DeviceHandle = nullptr;
    bool PermissionHintShown = false;
    bool BusyHintShown = false;
    std::optional<TUnitSelector> Choice;
    std::optional<TUsbUnit> Connected;
    std::optional<TUsbUnit> Last;
    TConnectRefusal Refusal = TConnectRefusal::None;
    int BusyPid = 0;
    TUnitLock HeldLock;  // taken before usb_open, released after usb_close

    // Exchange.
    int ReadFails = 0;
    TRxBuffer Rx;
    int Mismatches = 0;
    int Silence = 0;
    bool Answered = false;
    // Requests sent per command whose replies have not come back yet; a reply of
    // another command than the current task's is recognised by it as the late answer
    // to a repeated or earlier request. Capped, so that a device answering with such
    // a command instead of the current one still meets the mismatch rule.
    std::array<std::uint8_t, 256> Unanswered{};
    // An alive frame came in place of the current task's answer: the next poll
    // repeats the request.
    bool RepeatOnPoll = false;

    // Queue.
    std::vector<std::unique_ptr<TProgTask>> Tasks;
    // Every task before this index is done (FindPendingTask's starting point).
    mutable std::size_t FirstPending = 0;
    void ClearTasks();
    TProgTask* Current = nullptr;
    int BadAcks = 0;
    // StartNextTask is finishing an empty task, and its handler asked for the next
    // one, which is empty too.
    bool FinishingEmptyTask = false;
    bool EmptyTaskFollows = false;
    std::uint64_t NextSerial = 1;

    // Identification.
    std::array<std::uint8_t, 256> Versions{};
    std::uint32_t TableSz = 8192;
    std::uint32_t ProgSz = 131072;
    std::uint32_t EepromSz = 2048;
    bool LoggingOn = false;

    // The run btnApplyClick started: open; closing once its queue was reset, while
    // its handlers still set their statuses; over from the next event on, with the
    // status it ended with kept.
    enum class TRunState { None, Open, Closing, Over };
    void SealRun();
    TRunState RunState = TRunState::None;
    std::string RunStatus;
    bool SingleRun = false;

    // Operation.
    std::int32_t ConfigLen = -1;
    TMemoryStream Input;
    TMemoryStream Output;
    std::vector<TFirmwareBlock> Blocks;
    std::optional<std::pair<std::vector<std::uint8_t>, std::string>> PresetFirmware;
    std::vector<TVerifyDifference> Differences;
};
