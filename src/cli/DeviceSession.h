#pragma once
// One programmer engine with its command-line host, as the GUI has one dialog per
// operation: connect and identify, run the operation, and say how it ended in
// terms of the command line's exit codes.

#include "CliContext.h"
#include "CliHost.h"
#include "FrameTrace.h"
#include "ProgressBar.h"

#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TOutcome {
    int Exit = 0;
    std::string Message;  // the program's own text (status line, refusal, error code line)
    int ErrorCode = 0;    // the engine's code (2..14), 0 when none was raised
    // The engine's other advice on a failure, such as the udev rule a user needs to
    // open the unit: memo lines that are neither the message nor its code lines.
    std::vector<std::string> Hints;
    bool Ok() const { return Exit == 0; }
};

// What identification learnt about the device.
struct TIdentity {
    std::string Description;
    int Major = 0;
    int Minor = 0;
    bool TableValid = false;
    bool Compatible = false;
    std::string VersionMessage;  // why not compatible
    std::uint32_t ProgSize = 0;
    std::uint32_t EepromSize = 0;
    std::uint32_t TableSize = 0;
    QJsonObject ToJson() const;
};

class TDeviceSession {
public:
    // `trace`: the --trace writer, or null; one serves every unit of a run. Throws
    // TAppError when the library lacks usb_init.
    TDeviceSession(TCliContext& context, std::uint8_t mode, TFrameTrace* trace);
    ~TDeviceSession();
    TDeviceSession(const TDeviceSession&) = delete;
    TDeviceSession& operator=(const TDeviceSession&) = delete;

    // Connects and identifies. With `wait`, waits for a unit to be attached first.
    // nullopt when interrupted.
    std::optional<TOutcome> Identify(bool wait);
    // Runs the operation of the mode (the start button) to its end; or, for a
    // firmware file, its verify pass alone.
    enum class TRun { Apply, FirmwareVerify };
    std::optional<TOutcome> Operate(TRun run = TRun::Apply);
    // Keeps the link until the unit is detached. False when interrupted.
    bool WaitUntilDetached();

    // The unit this session may connect to; none: the first ZR7V. Once connected,
    // the session keeps to that very unit (bus:device): the reconnects inside its
    // run go there or fail, and never adopt a unit plugged in meanwhile.
    void ChooseUnit(std::optional<TUnitSelector> choice) { Prog->SetUnitChoice(std::move(choice)); }
    // The unit connected last; none before the first connect.
    const std::optional<TUsbUnit>& Unit() const { return Prog->LastUnit(); }

    TIdentity Identity() const;
    TProgEngine& Engine() { return *Prog; }
    TCliHost& Host() { return CliHost; }
    // The last operation's duration, and the bytes it moved, verify pass included.
    double OperationSeconds() const { return OperationTime; }
    std::uint64_t OperationBytes() const { return Bytes; }
    // When the unit was found attached; nullopt while none has been.
    std::optional<ICliClock::Micros> UnitStart() const { return Attached; }

private:
    // `runStarted`: the unit was opened, so losing it is a failed run, not an
    // absent unit.
    TOutcome Failure(bool runStarted) const;

    TCliContext& Context;
    TCliHost CliHost;
    TProgressBar Progress;
    std::unique_ptr<TProgEngine> Prog;
    std::optional<ICliClock::Micros> Attached;
    double OperationTime = 0;
    std::uint64_t Bytes = 0;
};

// The message for a libusb 0.1 library that cannot be loaded.
std::string MissingLibraryText(const std::string& libraryFile);

// The engine's error code in an InfoMemo line "Ошибка: N [...]", or 0.
int ErrorCodeInLine(const std::string& line);
// An InfoMemo line of advice: not an error code line, not the device's description
// or version.
bool IsHintLine(const std::string& line);
