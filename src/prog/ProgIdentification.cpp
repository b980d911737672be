// Identification: the device's description, memory sizes and version table, and
// the check that its firmware and this configurator fit together.
#include "ProgEngine.h"

#include "Cp1251.h"

#include <algorithm>
#include <cstring>

namespace {
// The first four bytes of the version table must equal these for the table to be taken as valid;
// IdentificationDone and CheckVersion both compare against them.
constexpr std::uint8_t VersionSignature[4] = {'z', 'r', '7', '1'};
// Positions of the minor and major version bytes in the table; the memo shows major first, so
// Versions[6] = 3 and Versions[5] = 1 print as "3.1".
constexpr std::size_t MinorOffset = 5;
constexpr std::size_t MajorOffset = 6;

// The 32-bit size at the payload's start; 0 (a failure) when the reply is too short.
std::uint32_t ReportedSize(const std::uint8_t* payload, std::uint16_t length)
{
    // A device reporting a size of 0 is treated the same as a short reply, so each caller reads 0
    // as failure.
    return Frame::PayloadSize(length) >= 4 ? ReadLe32(payload) : 0;
}
} // namespace

// Drops whatever run was queued and queues five reads in order: description, table size, program
// size, EEPROM size and the version table. Each finished task starts the next, and the last one
// calls IdentificationDone. Callers add their operation's tasks after this.
void TProgEngine::QueueIdentification()
{
    Current = nullptr;
    ClearTasks();
    Silence = 0;
    SetStatus("Инициализация обмена данными...");

    const auto step = StepHandler();
    const auto next = [this](TProgTask&) { StartNextTask(); };
    const auto error = ErrorHandler(&TProgEngine::ReadErrorHandler);
    // Turns a member handler into a data callback bound to this engine.
    const auto data = [this](void (TProgEngine::*handler)(TProgTask&, const std::uint8_t*, std::uint16_t)) {
        return [this, handler](TProgTask& t, const std::uint8_t* p, std::uint16_t l) { (this->*handler)(t, p, l); };
    };

    AddTask(Cmd::Description, 0, 0, nullptr, step, next, error, data(&TProgEngine::DescriptionReceived));
    AddTask(Cmd::TableSize, 0, 0, nullptr, step, next, error, data(&TProgEngine::TableSizeReceived));
    AddTask(Cmd::ProgSize, 0, 0, nullptr, step, next, error, data(&TProgEngine::ProgSizeReceived));
    AddTask(Cmd::EepromSize, 0, 0, nullptr, step, next, error, data(&TProgEngine::EepromSizeReceived));
    // The table size reported by this run bounds the version-table read of the next.
    AddTask(Cmd::TableRead, 0, std::min<std::uint32_t>(TableSz, Versions.size()), Versions.data(),
            step, [this](TProgTask& t) { IdentificationDone(t); }, error, nullptr);
}

void TProgEngine::DescriptionReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    if (!LoggingOn)
        Host.MemoClear();
    const std::size_t size = Frame::PayloadSize(length);
    if (size == 0) {  // not even the count byte
        task.Fail(7, false);
        return;
    }
    // The count byte is not trusted beyond the bytes the frame holds.
    const std::size_t count = std::min<std::size_t>(payload[0], size - 1);
    // Example: payload[0] = 10 with only 6 payload bytes gives count = min(10, 5) = 5, so the name
    // stops at the frame's end.
    Host.MemoAdd("Устройство: " + Cp1251ToUtf8(payload + 1, count));
}

void TProgEngine::TableSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    // On failure the earlier TableSz is kept, and the task fails with code 5 without the stop
    // flag.
    if (const std::uint32_t size = ReportedSize(payload, length))
        TableSz = size;
    else
        task.Fail(5, false);
}

void TProgEngine::ProgSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    if (const std::uint32_t size = ReportedSize(payload, length))
        ProgSz = size;
    else
        task.Fail(6, false);
}

void TProgEngine::EepromSizeReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    if (const std::uint32_t size = ReportedSize(payload, length))
        EepromSz = size;
    else
        task.Fail(4, false);
}

void TProgEngine::IdentificationDone(TProgTask&)
{
    Current = nullptr;
    // The first pending task is the operation queued after identification. With none, the queue is
    // reset below.
    TProgTask* next = FindPendingTask();

    // This only sets the status text; whether the run goes on is decided by CheckVersion.
    if (std::memcmp(Versions.data(), VersionSignature, 4) != 0) {
        SetStatus("Неверная сигнатура таблицы версии.");
    } else {
        SetStatus("Устройство подключено и идентифицировано.");
        Host.MemoAdd("Версия: " + std::to_string(Versions[MajorOffset]) + "." +
                     std::to_string(Versions[MinorOffset]));
    }

    const auto [ok, message] = CheckVersion();
    if (!ok) {
        Host.MemoAdd(message);
        // An incompatible version stops the run only when the next task reads or writes EEPROM or
        // the table. Any other next task, such as a firmware write or verify, still starts, and
        // the message is only logged.
        if (next) {
            const std::uint8_t c = next->Command;
            if (c == Cmd::EepromWrite || c == Cmd::EepromRead || c == Cmd::TableWrite ||
                c == Cmd::TableRead) {
                btnStopClick();
                Host.ShowErrorBox(message);
                return;
            }
        }
    }
    // When RefuseOversizedImage returns true, nothing is started.
    if (next && RefuseOversizedImage())
        return;
    if (next)
        StartNextTask();
    else
        ResetQueue();
}

std::pair<bool, std::string> TProgEngine::CheckVersion() const
{
    if (std::memcmp(Versions.data(), VersionSignature, 4) != 0)
        return {false, "Неверная сигнатура таблицы версии: " + Cp1251ToUtf8(Versions.data(), 4) +
                           ". Необходимо перепрошить устройство!"};
    // Only the high byte, the major version, is compared; the minor is ignored. Example:
    // SupportedVersion 0x0305 gives 3, so device major 2 means outdated firmware and 4 means an
    // outdated configurator.
    const unsigned supportedMajor = SupportedVersion >> 8;
    const unsigned major = Versions[MajorOffset];
    if (major < supportedMajor)
        return {false, "Версия прошивки устарела и несовместима с конфигуратором.\r\n"
                       "Необходимо обновить прошивку до версии " + std::to_string(supportedMajor)};
    if (major > supportedMajor)
        return {false, "Версия конфигуратора устарела и несовместима с текщей прошивкой устройства.\r\n"
                       "Необходимо обновить конфигуратор."};
    return {true, std::string()};
}
