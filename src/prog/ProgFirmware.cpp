// The reflash operation: loading the firmware file and queueing its blocks.
#include "ProgEngine.h"

bool TProgEngine::LoadFirmwareFile()
{
    Input.Clear();
    if (PresetFirmware) {
        Input = TMemoryStream(PresetFirmware->first);
        Blocks = ParseFirmwareFile(Input, PresetFirmware->second);
        return true;
    }
    const std::optional<std::string> path = Host.ChooseFirmwareFile();
    if (!path)
        return false;
    Blocks = ReadFirmwareFile(*path, Input, *path);
    return true;
}

bool TProgEngine::QueueFirmwareTasks()
{
    // Tasks of an earlier attempt point into the stream that is about to be refilled:
    // that run ends here, and says so, whether or not a new one takes its place.
    for (const auto& task : Tasks)
        if (task->Kind == TaskKind::Write || task->Kind == TaskKind::Verify) {
            btnStopClick();
            break;
        }

    Blocks.clear();
    if (!LoadFirmwareFile())
        return false;
    // Every block is known before anything is queued, so a bad file starts nothing.
    CheckFirmwareBlockTypes(Blocks);
    QueueIdentification();

    const auto done = [this](TProgTask& t) { ReflashDone(t); };
    // The parser has checked every block against this very stream, so the tasks
    // never read past the file.
    const auto blockData = [this](const TFirmwareBlock& block) { return Input.Memory() + block.DataOffset; };

    for (const TFirmwareBlock& block : Blocks)
        AddTask(FirmwareWriteCommand(block.BlockType), block.Address, block.DataSize, blockData(block),
                StepHandler(), done, ErrorHandler(&TProgEngine::WriteErrorHandler), nullptr);
    for (const TFirmwareBlock& block : Blocks)
        AddTask(FirmwareVerifyCommand(block.BlockType), block.Address, block.DataSize, blockData(block),
                StepHandler(), done, ErrorHandler(&TProgEngine::VerifyErrorHandler), nullptr);
    return true;
}
