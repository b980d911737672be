// The three operations: reading and writing the configuration, and their ends.
#include "ProgEngine.h"

#include "Cp1251.h"
#include "UConfTypes.h"

#include <algorithm>

TProgTask::StepHandler TProgEngine::StepHandler()
{
    return [this](TProgTask& t) { SendTaskStep(&t); };
}

TProgTask::ErrorHandler TProgEngine::ErrorHandler(void (TProgEngine::*handler)(TProgTask&, int, bool))
{
    return [this, handler](TProgTask& t, int code, bool stop) { (this->*handler)(t, code, stop); };
}

void TProgEngine::btnApplyClick()
{
    ConfigLen = -1;
    switch (ModeValue) {
    case ProgMode::Read:
        QueueIdentification();
        // Sized before the task takes its address: the stream must not move during the run.
        Output.SetSize(DefaultOutputSize);
        AddTask(Cmd::EepromRead, 0, 512, Output.Memory(), StepHandler(),
                [this](TProgTask& t) { ReadDone(t); }, ErrorHandler(&TProgEngine::ReadErrorHandler),
                [this](TProgTask& t, const std::uint8_t* p, std::uint16_t l) { ReadHeaderReceived(t, p, l); });
        break;
    case ProgMode::Write: {
        QueueIdentification();
        const auto size = static_cast<std::uint32_t>(Input.Size());
        const auto done = [this](TProgTask& t) { WriteDone(t); };
        AddTask(Cmd::EepromWrite, 0, size, Input.Memory(), StepHandler(), done,
                ErrorHandler(&TProgEngine::WriteErrorHandler), nullptr);
        AddTask(Cmd::EepromVerify, 0, size, Input.Memory(), StepHandler(), done,
                ErrorHandler(&TProgEngine::VerifyErrorHandler), nullptr);
        break;
    }
    case ProgMode::Reflash:
        if (!QueueFirmwareTasks())
            return;
        break;
    default:
        return;
    }
    RunState = TRunState::Open;
    StartNextTask();
}

std::uint32_t TProgEngine::ConfigCap() const
{
    return std::min(EepromSz, MaxConfigLength);
}

void TProgEngine::ReadHeaderReceived(TProgTask& task, const std::uint8_t* payload, std::uint16_t length)
{
    if (ConfigLen > 0)
        return;
    const std::size_t payloadSize = Frame::PayloadSize(length);
    if (payloadSize < 6 || !task.Buffer)
        return;  // no chunk in this reply: the header has not been seen yet
    const std::uint32_t cap = ConfigCap();

    // The chunk as the device gave it, at its place in the image, bounded by the
    // bytes the frame holds and by the stream the task reads into.
    const std::size_t at = task.Offset();
    const std::size_t room = Output.Size() > at ? Output.Size() - at : 0;
    const std::size_t copied = std::min<std::size_t>({ReadLe16(payload + 4), payloadSize - 6, room});
    if (copied > 0)
        std::copy_n(payload + 6, copied, task.Buffer + at);
    // A device that answers in short pieces has not given the signature and the
    // length yet: judged on part of them, a good image would look foreign or empty.
    const std::size_t received = std::min(at, Output.Size()) + copied;
    if (received < ConfImage::ImageSizeOffset + 2)
        return;

    if (task.Command == Cmd::EepromRead) {
        if (!std::equal(ConfSignature.begin(), ConfSignature.end(), task.Buffer)) {
            // Taken before Fail: the failure ends the run and frees the task.
            const std::string found = Cp1251ToUtf8(task.Buffer, received);
            task.Fail(13, true);
            ResetQueue();
            SetStatus("Не удалось прочитать конфигурацию: сигнатура не опознана - \"" + found + "\".");
            return;
        }
        const std::uint16_t imageSize = ReadLe16(task.Buffer + ConfImage::ImageSizeOffset);
        ConfigLen = static_cast<std::int32_t>(std::min<std::uint32_t>(cap, imageSize));
        UpdateProgress();
        task.Size = static_cast<std::uint32_t>(ConfigLen);
        AddTask(Cmd::EepromVerify, task.StartAddress, task.Size, task.Buffer, StepHandler(), task.OnDone,
                ErrorHandler(&TProgEngine::VerifyErrorHandler), nullptr);
    }
    if (ConfigLen <= 0)
        ConfigLen = static_cast<std::int32_t>(cap);
}

void TProgEngine::ReadDone(TProgTask&)
{
    if (StartNextTask())
        return;
    SetStatus("Конфигурация прочитана с устройства.");
    // The image's own length, even where it passes what was read: the decoder
    // judges the image as a whole.
    if (Output.Size() >= ConfImage::ImageSizeOffset + 2)
        Output.SetSize(ReadLe16(Output.Memory() + ConfImage::ImageSizeOffset));
    Host.ShowInfoBox(Status);
    Host.SetModalResult(1);
}

void TProgEngine::WriteDone(TProgTask&)
{
    if (StartNextTask())
        return;
    SetStatus("Данные записаны.");
    Host.ShowInfoBox(Status);
    Host.SetModalResult(1);
}

void TProgEngine::ReflashDone(TProgTask&)
{
    if (StartNextTask())
        return;
    SetStatus("Перепрошивка завершена");
    Host.ShowInfoBox(Status);
    Host.SetModalResult(1);
}

void TProgEngine::btnStopClick()
{
    ResetQueue();
    SetStatus("Операция прервана");
}

bool TProgEngine::RefuseOversizedImage()
{
    // A configuration longer than the device can give back could be written, but
    // never read back whole: refuse it before the first byte goes out.
    const TProgTask* next = FindPendingTask();
    if (ModeValue != ProgMode::Write || !next || next->Command != Cmd::EepromWrite)
        return false;
    const std::uint32_t cap = ConfigCap();
    if (Input.Size() <= cap)
        return false;
    const std::string message = "Конфигурация (" + std::to_string(Input.Size()) +
                                " байт) не помещается в память устройства (" +
                                std::to_string(cap) + " байт).";
    btnStopClick();
    Host.MemoAdd(message);
    Host.ShowErrorBox(message);
    return true;
}
