// The verify-only run of a firmware file: the reflash run's verify pass without its
// write pass, for checking what a unit holds.
#include "ProgEngine.h"

void TProgEngine::SetFirmwareImage(std::vector<std::uint8_t> bytes, std::string name)
{
    PresetFirmware.emplace(std::move(bytes), std::move(name));
}

void TProgEngine::StartFirmwareVerify()
{
    ConfigLen = -1;
    Differences.clear();
    Blocks.clear();
    if (!LoadFirmwareFile())
        return;
    CheckFirmwareBlockTypes(Blocks);
    QueueIdentification();

    const auto done = [this](TProgTask&) {
        if (StartNextTask())
            return;
        SetStatus("Проверка прошивки завершена.");
        Host.SetModalResult(1);
    };
    for (std::size_t i = 0; i < Blocks.size(); ++i) {
        const TFirmwareBlock& block = Blocks[i];
        const auto failed = [this, i, done](TProgTask& t, int code, bool stop) {
            if (code != 11) {
                VerifyErrorHandler(t, code, stop);
                return;
            }
            // The device's verify reply says only equal or not, for the chunk it has
            // just acknowledged: the task's chunks start every MaxChunk bytes from
            // the block's start, and the acknowledged one ends at CurrentAddress.
            const std::uint32_t acknowledged = t.CurrentAddress - t.StartAddress;
            const std::uint32_t chunk = acknowledged > 0 ? (acknowledged - 1) / MaxChunk * MaxChunk : 0;
            Differences.push_back({i, t.StartAddress + chunk});
            done(t);
        };
        AddTask(FirmwareVerifyCommand(block.BlockType), block.Address, block.DataSize,
                Input.Memory() + block.DataOffset, StepHandler(), done, failed, nullptr);
    }
    RunState = TRunState::Open;
    StartNextTask();
}
