// The reflash operation: loading the firmware file and queueing its blocks.
#include "ProgEngine.h"

#include "AppError.h"

bool TProgEngine::LoadFirmwareFile()
{
    Input.Clear();
    const std::optional<std::string> path = Host.ChooseFirmwareFile();
    if (!path)
        return false;
    Input.LoadFromFile(*path);
    Blocks = ParseFirmwareFile(Input, *path);
    return true;
}

bool TProgEngine::QueueFirmwareTasks()
{
    // Tasks of an earlier attempt point into the stream that is about to be refilled.
    for (const auto& task : Tasks)
        if (task->Kind == TaskKind::Write || task->Kind == TaskKind::Verify) {
            ResetQueue();
            break;
        }

    Blocks.clear();
    if (!LoadFirmwareFile())
        return false;
    QueueIdentification();

    const auto done = [this](TProgTask& t) { ReflashDone(t); };
    const auto blockData = [this](const TFirmwareBlock& block, std::size_t index) {
        // The parser has checked this already; the tasks must never read past the file.
        if (std::uint64_t{block.DataOffset} + block.DataSize > Input.Size())
            throw TAppError("Block " + std::to_string(index) + " out of size");
        return Input.Memory() + block.DataOffset;
    };

    for (std::size_t i = 0; i < Blocks.size(); ++i) {
        const TFirmwareBlock& block = Blocks[i];
        const std::uint8_t command = FirmwareWriteCommand(block.BlockType);
        if (command == 0)
            throw TAppError("Unknown block type.");
        AddTask(command, block.Address, block.DataSize, blockData(block, i), StepHandler(), done,
                [this](TProgTask& t, int c, bool s) { WriteErrorHandler(t, c, s); }, nullptr);
    }
    for (std::size_t i = 0; i < Blocks.size(); ++i) {
        const TFirmwareBlock& block = Blocks[i];
        TProgTask* verify = AddTask(FirmwareVerifyCommand(block.BlockType), block.Address,
                                    block.DataSize, blockData(block, i), StepHandler(), done,
                                    nullptr, nullptr);
        verify->OnError = [this](TProgTask& t, int c, bool s) { VerifyErrorHandler(t, c, s); };
    }
    return true;
}
