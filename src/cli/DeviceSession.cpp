/*
 * Wraps one programmer engine, driven by a command-line host, in terms of the command line's exit
 * codes. The constructor wires the optional trace observer and the progress callback into the
 * engine and host. Identify and Operate each start work and pump the host with RunUntil until the
 * engine's task list drains. Failure then turns the host's status, memo lines and error boxes into
 * an outcome, and Identity reads the unit's description and version from the memo and the engine's
 * version table. The destructor finishes the progress bar and detaches the host before destroying
 * the engine.
 */
#include "DeviceSession.h"

#include "ExitCodes.h"
#include "UnitChoice.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {
constexpr const char* IdentifiedStatus = "Устройство подключено и идентифицировано.";
constexpr const char* BadTableStatus = "Неверная сигнатура таблицы версии.";
constexpr const char* DevicePrefix = "Устройство: ";
constexpr const char* VersionPrefix = "Версия: ";
constexpr const char* ErrorPrefix = "Ошибка: ";
constexpr std::size_t VersionMinorOffset = 5;
constexpr std::size_t VersionMajorOffset = 6;

bool StartsWith(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at 0, so this is true just when the text begins
    // with the prefix.
    return text.rfind(prefix, 0) == 0;
}
} // namespace

bool IsHintLine(const std::string& line)
{
    // A hint is any line that is not an error code line and does not start with the device or
    // version prefix.
    return ErrorCodeInLine(line) == 0 && !StartsWith(line, DevicePrefix) && !StartsWith(line, VersionPrefix);
}

std::string MissingLibraryText(const std::string& libraryFile)
{
    return "Библиотека " + libraryFile + " не найдена. Необходима установка двайвера устройства.";
}

int ErrorCodeInLine(const std::string& line)
{
    if (!StartsWith(line, ErrorPrefix))
        return 0;
    const std::size_t at = std::strlen(ErrorPrefix);
    int code = 0;
    std::size_t i = at;
    // Reads at most three digits after the prefix, so "Ошибка: 1234 [" yields 0: the fourth digit
    // sits where a space must be.
    for (; i < line.size() && i < at + 3 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    // A code counts only if at least one digit is followed by a space and then '['. "Ошибка: 12
    // [x]" gives 12, but "Ошибка: 12" gives 0, because there is no '[' after the space.
    return i > at && i + 1 < line.size() && line[i] == ' ' && line[i + 1] == '[' ? code : 0;
}

QJsonObject TIdentity::ToJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("description"), QString::fromStdString(Description));
    o.insert(QStringLiteral("firmware_version"), QStringLiteral("%1.%2").arg(Major).arg(Minor));
    o.insert(QStringLiteral("firmware_major"), Major);
    o.insert(QStringLiteral("firmware_minor"), Minor);
    o.insert(QStringLiteral("version_table_valid"), TableValid);
    o.insert(QStringLiteral("compatible"), Compatible);
    o.insert(QStringLiteral("version_message"), QString::fromStdString(VersionMessage));
    o.insert(QStringLiteral("program_size"), static_cast<qint64>(ProgSize));
    o.insert(QStringLiteral("eeprom_size"), static_cast<qint64>(EepromSize));
    o.insert(QStringLiteral("table_size"), static_cast<qint64>(TableSize));
    return o;
}

TDeviceSession::TDeviceSession(TCliContext& context, std::uint8_t mode, TFrameTrace* trace)
    : Context(context), CliHost(context.Clock, context.BusyPoll), Progress(context.Err, context.Clock, context.ErrIsTerminal)
{
    // The engine is built only after the host and progress bar exist, since the callbacks set
    // below refer to them.
    Prog = std::make_unique<TProgEngine>(CliHost, mode, context.LibraryFile);
    if (trace)
        Prog->SetTransferObserver([trace](int type, const std::uint8_t* bytes, int size, int result) {
            trace->Transfer(type, bytes, size, result);
        });
    CliHost.OnProgress = [this](std::uint64_t done, std::uint64_t total) { Progress.Update(done, total); };
    // Attached last, once the observer and progress hooks are in place.
    CliHost.Attach(*Prog);
}

TDeviceSession::~TDeviceSession()
{
    Progress.Finish();
    CliHost.Detach();
    // A destructor must not throw, so anything FormDestroy raises is swallowed.
    try {
        Prog->FormDestroy();
    } catch (...) {
        // A library without usb_close: nothing more can be done on the way out.
    }
}

std::optional<TOutcome> TDeviceSession::Identify(bool wait)
{
    if (!Prog->LibraryLoaded())
        return TOutcome{ExitCode::NoDevice,
                        MissingLibraryText(Prog->LibraryFile()), 0, {}};
    TProgEngine& engine = *Prog;
    // Always lets at least one timer tick run. With wait it keeps pumping until a unit connects;
    // without wait, one tick settles it either way.
    if (!CliHost.RunUntil([&] { return CliHost.Timer1Ticks() >= 1 && (engine.IsConnected() || !wait); }))
        return std::nullopt;
    // No unit after the first tick: Failure(false), so a missing unit maps to NoDevice rather than
    // Device.
    if (!engine.IsConnected())
        return Failure(false);
    Attached = CliHost.LastTimer1Start();  // the tick that connected the unit
    if (engine.ConnectedUnit())
        engine.SetUnitChoice(TUnitSelector::Exactly(*engine.ConnectedUnit()));
    if (!CliHost.RunUntil([&] { return engine.TaskList().empty() || !engine.IsConnected(); }))
        return std::nullopt;
    Progress.Finish();
    // Either status line counts as success, the bad-signature one included; compatibility is
    // judged separately in Identity.
    if (engine.IsConnected() && (CliHost.Status == IdentifiedStatus || CliHost.Status == BadTableStatus))
        return TOutcome{ExitCode::Ok, CliHost.Status, 0, {}};
    return Failure(true);
}

std::optional<TOutcome> TDeviceSession::Operate(TRun run)
{
    TProgEngine& engine = *Prog;
    CliHost.ClearReports();
    const ICliClock::Micros start = Context.Clock.Now();
    // The outcome is this run's: no identification may follow it and take its place.
    engine.SetSingleRun(true);
    if (run == TRun::FirmwareVerify)
        engine.StartFirmwareVerify();
    else
        engine.btnApplyClick();
    if (!CliHost.RunUntil([&] { return engine.TaskList().empty(); }))
        return std::nullopt;
    // The status the run ended with, not what a reconnection in the same event
    // showed after it.
    CliHost.Status = engine.RunEndStatus();
    Progress.Finish();
    // Clock ticks are microseconds: 2,500,000 becomes 2.5 seconds.
    OperationTime = static_cast<double>(Context.Clock.Now() - start) / 1e6;
    Bytes = CliHost.BytesMoved();
    // A ModalResult of 1 is the only success. Anything else is judged with runStarted true,
    // because the unit was already opened.
    if (CliHost.ModalResult == 1)
        return TOutcome{ExitCode::Ok, CliHost.Status, 0, {}};
    return Failure(true);
}

bool TDeviceSession::WaitUntilDetached()
{
    TProgEngine& engine = *Prog;
    return CliHost.RunUntil([&] { return !engine.IsConnected(); });
}

TOutcome TDeviceSession::Failure(bool runStarted) const
{
    TOutcome outcome;
    outcome.Message = CliHost.Status;
    // Every error code line is appended to the message; if several occur, ErrorCode keeps the last
    // one.
    for (const std::string& line : CliHost.MemoLog)
        if (const int code = ErrorCodeInLine(line)) {
            outcome.ErrorCode = code;
            outcome.Message += "\n" + line;
        }
    // The cases are checked in order, first match wins. A busy refusal while unconnected gives
    // NoDevice, then any error box gives Refused (with the last box's text), then code 11 gives
    // VerifyMismatch. Example: code 3 before the run started gives NoDevice; the same code once
    // started gives Device.
    if (Prog->LastConnectRefusal() == TProgEngine::TConnectRefusal::Busy && !Prog->IsConnected()) {
        // No byte went to it: the other program keeps its unit.
        outcome.Exit = ExitCode::NoDevice;
        outcome.Message = BusyUnitText(Prog->BusyHolderPid());
    } else if (!CliHost.ErrorBoxes.empty()) {
        outcome.Exit = ExitCode::Refused;
        outcome.Message = CliHost.ErrorBoxes.back();
    } else if (outcome.ErrorCode == 11) {
        outcome.Exit = ExitCode::VerifyMismatch;
    } else if (!runStarted && (outcome.ErrorCode == 2 || outcome.ErrorCode == 3 || outcome.ErrorCode == 12 ||
                               (outcome.ErrorCode == 0 && !Prog->IsConnected()))) {
        outcome.Exit = ExitCode::NoDevice;
    } else {
        outcome.Exit = ExitCode::Device;
    }
    // Hints keep memo order, drop duplicates and leave out the line already used as the message.
    for (const std::string& line : CliHost.MemoLog)
        if (IsHintLine(line) && line != outcome.Message &&
            std::find(outcome.Hints.begin(), outcome.Hints.end(), line) == outcome.Hints.end())
            outcome.Hints.push_back(line);
    return outcome;
}

TIdentity TDeviceSession::Identity() const
{
    TIdentity id;
    for (const std::string& line : CliHost.Memo)
        if (StartsWith(line, DevicePrefix))
            id.Description = line.substr(std::strlen(DevicePrefix));
    const auto& table = Prog->VersionTable();
    id.Major = table[VersionMajorOffset];
    id.Minor = table[VersionMinorOffset];
    // The table counts as valid only when its first four bytes match the fixed signature.
    id.TableValid = std::memcmp(table.data(), "zr71", 4) == 0;
    const auto [ok, message] = Prog->CheckVersion();
    id.Compatible = ok;
    id.VersionMessage = message;
    id.ProgSize = Prog->ProgSize();
    id.EepromSize = Prog->EepromSize();
    id.TableSize = Prog->TableSize();
    return id;
}
