#include "ReceiveSession.h"

#include "SimRig.h"

#include "AppError.h"
#include "NffBuilder.h"
#include "UConfTypes.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzz {
namespace {

// Virtual time a scripted run may take beyond one ReadTimer tick per scripted read:
// long enough for the engine to give up on a silent device (six Timer1 ticks
// after the last reply) and for a tick after that.
constexpr VirtualHost::Ms SettleMs = 8000;

// A two-block firmware file (program memory and EEPROM), written once per process.
class FirmwareFixture {
public:
    FirmwareFixture()
        : Path(std::filesystem::temp_directory_path() / ("zr7v-fuzz-" + std::to_string(::getpid()) + ".nff"))
    {
        nfftest::NffBuilder builder;
        builder.AddBlock(1, 0x0000, nfftest::Pattern(300, 0x10)).AddBlock(2, 0x0100, nfftest::Pattern(40, 0xA0));
        Bytes = builder.Build();
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    }
    ~FirmwareFixture()
    {
        std::error_code ignored;
        std::filesystem::remove(Path, ignored);
    }
    FirmwareFixture(const FirmwareFixture&) = delete;
    FirmwareFixture& operator=(const FirmwareFixture&) = delete;

    std::filesystem::path Path;
    fuzz::Bytes Bytes;

};

const FirmwareFixture& Firmware()
{
    static const FirmwareFixture fixture;
    return fixture;
}

// The configuration a write run sends: every field used.
const Bytes& ConfigImage()
{
    static const Bytes image = [] {
        TConfiguration config;
        config.Identifier = 42;
        config.Comment = u"Склад №3\r\nвторая строка";
        for (std::uint8_t i = 0; i < 3; ++i) {
            TOutputData output;
            output.Camera = static_cast<std::uint8_t>(7 + i);
            output.Frame = static_cast<std::uint8_t>(200 - i);
            SetCommentField(i == 1 ? u"" : u"Ворота", output.Comment);
            config.Outputs.push_back(output);
        }
        Bytes out;
        EncodeConfig(config, out);
        return out;
    }();
    return image;
}

std::uint8_t ModeOf(RunKind kind)
{
    switch (kind) {
    case RunKind::Write: case RunKind::Verify: return ProgMode::Write;
    case RunKind::Firmware: return ProgMode::Reflash;
    default: return ProgMode::Read;
    }
}

// The command of the task whose start hands the replies over to the script.
std::uint8_t ScriptFrom(RunKind kind)
{
    switch (kind) {
    case RunKind::Read: return Cmd::EepromRead;
    case RunKind::Write: return Cmd::EepromWrite;
    case RunKind::Verify: return Cmd::EepromVerify;
    case RunKind::Firmware: return Cmd::ProgWrite;
    default: return Cmd::Ping;
    }
}

ReadScript ReadsServed(const zr7vsim::SimHandle& sim)
{
    ReadScript served;
    for (const zr7vsim::Transfer& transfer : sim.Transfers()) {
        if (transfer.requestType != 0xC0)
            continue;
        served.Reads.push_back(transfer.result < 0 ? ReadScript::FailedReadResult : transfer.result);
        served.Stream.insert(served.Stream.end(), transfer.data.begin(), transfer.data.end());
    }
    return served;
}

// What must hold whatever the device sent.
void CheckEngine(SimRig& rig, RunKind kind, const Bytes& input)
{
    TProgEngine& engine = *rig.Engine;
    for (int position : rig.Host.Progress)
        FUZZ_CHECK(position >= 0 && position <= 100);
    const TRxBuffer& rx = engine.RxBuffer();
    FUZZ_CHECK(rx.ReadPos() <= rx.WritePos() && rx.WritePos() <= TRxBuffer::Capacity);
    FUZZ_CHECK(engine.ConfigLength() <= static_cast<std::int32_t>(TProgEngine::MaxConfigLength));
    // What is written and verified is never changed by the device's replies.
    FUZZ_CHECK(engine.InputStream().Vector() == input);
    const TMemoryStream& output = engine.OutputStream();
    if (kind == RunKind::Read && rig.Host.ModalResult == 1)
        FUZZ_CHECK(output.Size() <= ConfImage::MaxImageSize);
    for (const auto& task : engine.TaskList())
        if (task->Buffer == output.Memory())
            FUZZ_CHECK(task->Size <= output.Size());
}

} // namespace

ReadScript RunEngine(RunKind kind, const std::optional<ReadScript>& script)
{
    // The simulator stays loaded between runs: libFuzzer reads the coverage counters
    // of every library it has seen, and an unloaded one would take them with it.
    static const zr7vsim::SimHandle keepLoaded;
    SimRig rig(ModeOf(kind));
    TProgEngine& engine = *rig.Engine;
    VirtualHost& host = rig.Host;
    Bytes input;
    try {
        if (kind != RunKind::Identification) {
            if (!rig.WaitIdentified())
                return {};
            if (kind == RunKind::Firmware) {
                host.ChooserAnswers.push_back(Firmware().Path.string());
                input = Firmware().Bytes;
            } else if (ModeOf(kind) == ProgMode::Write) {
                input = ConfigImage();
                engine.InputStream() = TMemoryStream(input);
            }
            engine.btnApplyClick();
            const std::uint8_t from = ScriptFrom(kind);
            if (!host.RunUntil([&] { return engine.CurrentTask() && engine.CurrentTask()->Command == from; }, 20000))
                return {};
        }
        rig.ClearLog();
        // A run ends with its operation; identification ends with the device identified.
        const auto ended = [&] {
            return kind == RunKind::Identification
                       ? host.Status() == SimRig::Identified && engine.TaskList().empty()
                       : host.ModalResult != 0;
        };
        if (script) {
            rig.Sim.SetKnob(zr7vsim::knob::Silent, 1);
            rig.Sim.ScriptReads(script->Stream, script->Reads);
            const auto ticks = static_cast<VirtualHost::Ms>(script->Reads.size());
            host.RunUntil(ended, ticks * VirtualHost::ReadTimerInterval + SettleMs);
        } else {
            host.RunUntil(ended, 60000);
        }
    } catch (const TAppError&) {
        // A clean error: the dialog shows it and stays open.
    }
    CheckEngine(rig, kind, input);
    return script ? ReadScript{} : ReadsServed(rig.Sim);
}

const Bytes& FirmwareOfRuns()
{
    return Firmware().Bytes;
}

Bytes EncodeReceiveInput(RunKind kind, const ReadScript& script)
{
    Bytes out{static_cast<std::uint8_t>(kind)};
    const Bytes body = EncodeReadScript(script);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace fuzz
