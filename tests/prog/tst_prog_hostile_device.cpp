// A device that may send anything: random garbage, frames with random commands and
// payloads whose inner lengths lie, frames cut short, frames with wrong sums, fed to
// the engine during every kind of task; and the receive buffer's frame scanner
// against a plain reference scanner. Every stream comes from a fixed seed, so a
// failure repeats. The sanitizer build is the real judge of the first part: the
// checks here cover what a sanitizer cannot see (canaries inside one allocation,
// progress, stream sizes, an engine that still works afterwards).
#include "SimRig.h"

#include "PacketFrame.h"
#include "RxBuffer.h"
#include "UConfTypes.h"

#include <QtTest>

#include <algorithm>
#include <random>

namespace {

using Rng = std::mt19937;

unsigned Uniform(Rng& rng, unsigned lo, unsigned hi)
{
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
}
bool Chance(Rng& rng, unsigned percent) { return Uniform(rng, 0, 99) < percent; }

Bytes RandomBytes(Rng& rng, std::size_t count)
{
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    return out;
}

const Bytes Signature = {0x53, 0x52, 0x51, 0x0C};

// Signature, the length field as given, `body` (command and payload), then the sum
// of everything before it, or a wrong one. The length field need not match the body.
Bytes RawFrame(std::uint16_t lengthField, const Bytes& body, bool goodSum, Rng& rng)
{
    Bytes f = Cat({Signature, Le16(lengthField), body});
    const std::uint8_t sum = zr7vsim::AdditiveSum(f.data(), f.size());
    f.push_back(goodSum ? sum : static_cast<std::uint8_t>(sum + Uniform(rng, 1, 255)));
    return f;
}

// Garbage that now and then holds a signature, or the start of one.
Bytes Garbage(Rng& rng, std::size_t count)
{
    Bytes out = RandomBytes(rng, count);
    if (count >= 8 && Chance(rng, 50)) {
        const std::size_t at = Uniform(rng, 0, static_cast<unsigned>(count - 4));
        std::copy_n(Signature.begin(), Uniform(rng, 1, 4), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

// A payload size: mostly short, sometimes up to the largest a frame can carry.
std::size_t PayloadSize(Rng& rng)
{
    switch (Uniform(rng, 0, 3)) {
    case 0: return Uniform(rng, 0, 8);
    case 1: return Uniform(rng, 0, 300);
    case 2: return Uniform(rng, 0, static_cast<unsigned>(Frame::MaxPayload));
    default: return Chance(rng, 50) ? Frame::MaxPayload : 262;
    }
}

// A chunk length as a data reply states it: true, small, the request's, or absurd.
std::uint16_t ClaimedChunk(Rng& rng, std::size_t actual)
{
    switch (Uniform(rng, 0, 5)) {
    case 0: return 0;
    case 1: return static_cast<std::uint16_t>(std::min<std::size_t>(actual, 0xFFFF));
    case 2: return static_cast<std::uint16_t>(Uniform(rng, 1, 16));
    case 3: return 256;
    case 4: return 0xFFFF;
    default: return static_cast<std::uint16_t>(Uniform(rng, 0, 0xFFFF));
    }
}

// What the engine is doing when the bytes arrive.
enum class Kind { Plain, Read, Write, Verify, Identification, ConfigRead, ReadIntoOutput };

// A task buffer inside a larger allocation, with canary bytes on either side that
// no task may touch.
struct GuardedBuffer {
    static constexpr std::size_t Guard = 64;
    static constexpr std::uint8_t Canary = 0xA5;

    GuardedBuffer(std::size_t size, Rng& rng) : Storage(size + 2 * Guard, Canary)
    {
        const Bytes body = RandomBytes(rng, size);
        std::copy(body.begin(), body.end(), Storage.begin() + Guard);
    }
    std::uint8_t* Data() { return Storage.data() + Guard; }
    bool CanariesIntact() const
    {
        return std::all_of(Storage.begin(), Storage.begin() + Guard, [](auto b) { return b == Canary; }) &&
               std::all_of(Storage.end() - Guard, Storage.end(), [](auto b) { return b == Canary; });
    }
    Bytes Storage;
};

// The engine on the simulator, with a task of one kind always running while bytes
// from a hostile device arrive.
class HostileSession {
public:
    HostileSession(Kind kind, unsigned seed) : SessionKind(kind), Random(seed)
    {
        Ok = Rig.WaitIdentified();
        OutputMemory = Rig.Engine->OutputStream().Memory();
    }

    bool Ok = false;
    SimRig Rig;

    // Makes sure a task of the session's kind runs; false when it could not start.
    bool Arm()
    {
        TProgEngine& engine = *Rig.Engine;
        if (engine.CurrentTask() && !engine.CurrentTask()->Done)
            return true;
        engine.btnStopClick();  // ends whatever is left before the buffers go
        if (Rig.Host.ModalResult == 1)
            ++ReadsCompleted;
        Rig.Host.ModalResult = 0;
        Rig.ClearLog();
        ++Runs;

        const auto step = [&engine](TProgTask& t) { engine.SendTaskStep(&t); };
        // Like the engine's own handlers, these end the run: a finished task must not
        // stay current, or every ping from the device would draw another ping.
        const auto done = [this, &engine](TProgTask&) {
            ++Finished;
            engine.StartNextTask();
        };
        const auto error = [this, &engine](TProgTask&, int, bool) {
            ++Failed;
            engine.ResetQueue();
        };
        std::uint8_t command = 0;
        switch (SessionKind) {
        case Kind::Plain:
            command = static_cast<std::uint8_t>(Uniform(Random, 0, 1) ? 0x05 : 0x40);
            break;
        case Kind::Read: command = Cmd::ProgRead; break;
        case Kind::Write: command = Cmd::ProgWrite; break;
        case Kind::Verify: command = Cmd::ProgVerify; break;
        case Kind::Identification:
            engine.QueueIdentification();
            return engine.StartNextTask();
        case Kind::ConfigRead: {
            // The device answers identification itself, plainly (a device that repeats
            // its replies can end an identification by the mismatch rule), but never
            // the configuration read: its header comes from the hostile stream.
            const bool noisy = Noisy;
            SetNoisy(false);
            Rig.Sim.SetKnob(zr7vsim::knob::Silent, 0);
            Rig.Host.RunFor(2000);  // replies still queued from the last run go unheeded
            Rig.Sim.SetKnob(zr7vsim::knob::IgnoreCommand, Cmd::EepromRead + 1);
            engine.btnApplyClick();
            OutputMemory = engine.OutputStream().Memory();
            const bool reading = Rig.Host.RunUntil(
                [&] { return engine.CurrentTask() && engine.CurrentTask()->Command == Cmd::EepromRead; }, 20000);
            SetNoisy(noisy);
            return reading;
        }
        case Kind::ReadIntoOutput:
            engine.AddTask(Cmd::EepromRead, 0, static_cast<std::uint32_t>(engine.OutputStream().Size()),
                           engine.OutputStream().Memory(), step, done, error, nullptr);
            OutputMemory = engine.OutputStream().Memory();
            return engine.StartNextTask();
        }
        // A fresh buffer of a fresh size for every run, so the ends fall everywhere.
        const std::size_t size = Chance(Random, 20) ? Uniform(Random, 0, 8) : Uniform(Random, 1, 1500);
        Buffer = std::make_unique<GuardedBuffer>(size, Random);
        Original = Buffer->Storage;
        const std::uint32_t address = Chance(Random, 50) ? 0 : Uniform(Random, 0, 0xFFFF0000u);
        engine.AddTask(command, address, static_cast<std::uint32_t>(size), Buffer->Data(), step, done, error,
                       nullptr);
        return engine.StartNextTask();
    }

    // A silent device leaves the hostile stream alone on the line. A noisy one also
    // answers the engine's requests, with junk, bad sums and repeats of its own, and
    // its replies arrive through nested reads while injected frames are handled.
    void SetNoisy(bool noisy)
    {
        namespace knob = zr7vsim::knob;
        Noisy = noisy;
        Rig.Sim.SetKnob(knob::Silent, noisy ? 0 : 1);
        Rig.Sim.SetKnob(knob::GarbageBeforeFrames, noisy ? Uniform(Random, 0, 40) : 0);
        Rig.Sim.SetKnob(knob::CorruptSum, noisy ? Uniform(Random, 0, 3) : 0);
        Rig.Sim.SetKnob(knob::DuplicateReplies, noisy ? Uniform(Random, 0, 1) : 0);
    }

    // One piece of the hostile stream, aimed at the task that runs now.
    Bytes NextPiece()
    {
        switch (Uniform(Random, 0, 9)) {
        case 0: return Garbage(Random, Uniform(Random, 1, 600));
        case 1: {  // a frame cut short; the rest never comes
            Bytes f = Frame();
            f.resize(Uniform(Random, 1, static_cast<unsigned>(f.size() - 1)));
            return f;
        }
        case 2: {  // a length field that does not match the bytes that follow
            const Bytes body = Cat({Bytes{Command()}, Payload(Command())});
            return RawFrame(static_cast<std::uint16_t>(Uniform(Random, 0, 0xFFFF)), body, true, Random);
        }
        case 3: {  // a wrong sum
            const Bytes body = Cat({Bytes{Command()}, Payload(Command())});
            return RawFrame(static_cast<std::uint16_t>(body.size()), body, false, Random);
        }
        case 4: return RawFrame(0, {}, true, Random);  // not even a command byte
        default: return Frame();
        }
    }

    // Feeds `bytes` in reads of random sizes, checking after each one.
    void Feed(const Bytes& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size() && !QTest::currentTestFailed()) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at,
                                                        Chance(Random, 90) ? Uniform(Random, 1, 256)
                                                                           : Uniform(Random, 257, 9000));
            Rig.Engine->AppendReceived(bytes.data() + at, n);
            at += n;
            ++Chunks;
            CheckInvariants();
        }
    }

    // Lets virtual time pass, so repeats, time-outs and nested reads happen too.
    void Idle()
    {
        Rig.Host.RunFor(Uniform(Random, 0, 2500));
        CheckInvariants();
    }

    void CheckInvariants()
    {
        TProgEngine& engine = *Rig.Engine;
        for (int position : Rig.Host.Progress)
            QVERIFY2(position >= 0 && position <= 100, qPrintable(QString::number(position)));
        Rig.Host.Progress.clear();

        if (Buffer) {
            QVERIFY2(Buffer->CanariesIntact(), "a task wrote outside its buffer");
            if (SessionKind == Kind::Write || SessionKind == Kind::Verify)
                QVERIFY2(Buffer->Storage == Original, "a write or verify task changed the data it sends");
        }

        const TRxBuffer& rx = engine.RxBuffer();
        QVERIFY(rx.ReadPos() <= rx.WritePos());
        QVERIFY(rx.WritePos() <= TRxBuffer::Capacity);

        const TMemoryStream& output = engine.OutputStream();
        const bool running = engine.CurrentTask() != nullptr;
        if (running || Rig.Host.ModalResult == 0) {
            // A task may hold the stream's memory: it neither moves nor changes size.
            QCOMPARE(output.Size(), TProgEngine::DefaultOutputSize);
            QVERIFY(output.Memory() == OutputMemory);
        } else {
            // A finished read leaves the image's own length, a 16-bit value that
            // (unless it cut the stream shorter than itself) still stands in the stream.
            QVERIFY(output.Size() <= 0xFFFF);
            if (output.Size() >= ConfImage::ImageSizeOffset + 2)
                QCOMPARE(output.Size(), std::size_t{ReadLe16(output.Memory() + ConfImage::ImageSizeOffset)});
        }
        QVERIFY(engine.ConfigLength() <= static_cast<std::int32_t>(TProgEngine::MaxConfigLength));
        for (const auto& task : engine.TaskList())
            if (task->Buffer == engine.OutputStream().Memory())
                QVERIFY(task->Size <= output.Size());
    }

    int Runs = 0;
    int Finished = 0;
    int Failed = 0;
    int Chunks = 0;
    int ReadsCompleted = 0;

private:
    std::uint8_t Command()
    {
        const TProgTask* task = Rig.Engine->CurrentTask();
        const unsigned pick = Uniform(Random, 0, 99);
        if (task && pick < 55)
            return task->Command;
        if (pick < 65)
            return Cmd::Ping;
        if (pick < 80) {
            static constexpr std::uint8_t known[] = {0x01, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21,
                                                     0x22, 0x23, 0x30, 0x31, 0x32, 0x33};
            return known[Uniform(Random, 0, static_cast<unsigned>(std::size(known) - 1))];
        }
        return static_cast<std::uint8_t>(Uniform(Random, 0, 255));
    }

    // A payload shaped like a reply to `command`, with lengths inside it that may lie.
    Bytes Payload(std::uint8_t command)
    {
        const TProgTask* task = Rig.Engine->CurrentTask();
        if (Chance(Random, 15))
            return RandomBytes(Random, PayloadSize(Random));
        switch (command) {
        case Cmd::Description: {
            const Bytes text = RandomBytes(Random, Uniform(Random, 0, 300));
            return Cat({Bytes{static_cast<std::uint8_t>(Uniform(Random, 0, 255))}, text});
        }
        case Cmd::ProgSize: case Cmd::EepromSize: case Cmd::TableSize: {
            Bytes size = Le32(Chance(Random, 30) ? Uniform(Random, 0, 3) : Uniform(Random, 0, 0xFFFFFFFFu));
            size.resize(Uniform(Random, 0, 8));
            return size;
        }
        default: break;
        }
        if (TaskKindOf(command) == TaskKind::Plain)
            return RandomBytes(Random, PayloadSize(Random));

        // Address, chunk length, data.
        const std::uint32_t address =
            task && Chance(Random, 70) ? task->CurrentAddress : Uniform(Random, 0, 0xFFFFFFFFu);
        Bytes data = RandomBytes(Random, std::min(PayloadSize(Random), Frame::MaxPayload - 6));
        if (TaskKindOf(command) == TaskKind::Read && Chance(Random, 60)) {
            // Often a configuration header, with any image size at all.
            static constexpr unsigned sizes[] = {0, 1, 5, 6, 7, 100, 300, 2047, 2048, 2049, 7936, 7937, 0xFFFF};
            const unsigned imageSize = Chance(Random, 70) ? sizes[Uniform(Random, 0, static_cast<unsigned>(std::size(sizes) - 1))]
                                                          : Uniform(Random, 0, 0xFFFF);
            const Bytes header = Cat({Bytes(ConfSignature.begin(), ConfSignature.end()), Le16(imageSize)});
            const std::size_t keep = Chance(Random, 80) ? header.size() : Uniform(Random, 0, 6);
            data.resize(std::max(data.size(), keep));
            std::copy_n(header.begin(), keep, data.begin());
        }
        if (TaskKindOf(command) == TaskKind::Verify && !data.empty() && Chance(Random, 50))
            data[0] = 0;  // the data agrees: lets verifies, and so whole reads, complete
        Bytes payload = Cat({Le32(address), Le16(ClaimedChunk(Random, data.size())), data});
        if (Chance(Random, 10))
            payload.resize(Uniform(Random, 0, 6));  // too short for its own header
        return payload;
    }

    Bytes Frame()
    {
        const std::uint8_t command = Command();
        return DeviceFrame(command, Payload(command));
    }

    Kind SessionKind;
    Rng Random;
    std::unique_ptr<GuardedBuffer> Buffer;
    Bytes Original;
    std::uint8_t* OutputMemory = nullptr;
    bool Noisy = false;
};

// ---- the reference scanner -------------------------------------------------------

// Frames as a straightforward reading of the format finds them, in a stream that
// keeps at most `keep` unread bytes (the oldest go first): at each offset from the
// start, a signature, a length field L, the L + 7 bytes there, a matching sum, and at
// least 8 bytes from the offset to the end.
class ReferenceScanner {
public:
    explicit ReferenceScanner(std::size_t keep) : Keep(keep) {}

    std::vector<Bytes> Append(const Bytes& chunk)
    {
        Unread.insert(Unread.end(), chunk.begin(), chunk.end());
        if (Unread.size() > Keep) {
            Dropped += Unread.size() - Keep;
            Unread.erase(Unread.begin(), Unread.end() - static_cast<std::ptrdiff_t>(Keep));
        }
        std::vector<Bytes> found;
        for (;;) {
            const long offset = Find(Unread);
            if (offset < 0)
                break;
            const auto k = static_cast<std::size_t>(offset);
            const std::size_t end = k + Unread[k + 4] + (Unread[k + 5] << 8) + 7;
            found.emplace_back(Unread.begin() + offset, Unread.begin() + static_cast<std::ptrdiff_t>(end));
            Unread.erase(Unread.begin(), Unread.begin() + static_cast<std::ptrdiff_t>(end));
        }
        return found;
    }

    static long Find(const Bytes& s)
    {
        for (std::size_t k = 0; k + 8 <= s.size(); ++k) {
            if (!std::equal(Signature.begin(), Signature.end(), s.begin() + static_cast<std::ptrdiff_t>(k)))
                continue;
            const std::size_t length = s[k + 4] + (s[k + 5] << 8);
            if (k + length + 7 > s.size())
                continue;
            unsigned sum = 0;
            for (std::size_t i = k; i < k + length + 6; ++i)
                sum += s[i];
            if ((sum & 0xFF) == s[k + length + 6])
                return static_cast<long>(k);
        }
        return -1;
    }

    Bytes Unread;
    std::size_t Dropped = 0;

private:
    std::size_t Keep;
};

enum class StreamShape { Mixed, GarbageOnly, LongWithoutFrames, ZeroAndHugeLengths };

// A stream of pieces for the scanner tests.
Bytes ScannerPiece(StreamShape shape, Rng& rng)
{
    auto valid = [&rng](std::size_t payload) {
        return zr7vsim::MakeFrame(static_cast<std::uint8_t>(Uniform(rng, 0, 255)), RandomBytes(rng, payload));
    };
    switch (shape) {
    case StreamShape::GarbageOnly:
        return Garbage(rng, Uniform(rng, 1, 700));
    case StreamShape::LongWithoutFrames: {
        // Signatures whose frames never complete or never sum up.
        Bytes piece = RandomBytes(rng, Uniform(rng, 1, 3000));
        if (Chance(rng, 30)) {
            Bytes f = valid(Uniform(rng, 0, 300));
            f.back() = static_cast<std::uint8_t>(f.back() + 1);
            piece.insert(piece.end(), f.begin(), f.end());
        }
        if (Chance(rng, 30)) {
            Bytes head = Cat({Signature, Le16(Uniform(rng, 8200, 0xFFFF))});
            piece.insert(piece.begin(), head.begin(), head.end());
        }
        return piece;
    }
    case StreamShape::ZeroAndHugeLengths:
        switch (Uniform(rng, 0, 3)) {
        case 0: return RawFrame(0, {}, true, rng);
        case 1: return RawFrame(static_cast<std::uint16_t>(Uniform(rng, 1000, 0xFFFF)), RandomBytes(rng, 10), true, rng);
        case 2: return valid(Frame::MaxPayload);
        default: return Garbage(rng, Uniform(rng, 1, 64));
        }
    case StreamShape::Mixed:
        break;
    }
    switch (Uniform(rng, 0, 5)) {
    case 0: return Garbage(rng, Uniform(rng, 1, 400));
    case 1: {
        Bytes f = valid(PayloadSize(rng));
        f.resize(Uniform(rng, 1, static_cast<unsigned>(f.size())));
        return f;
    }
    case 2: {
        Bytes f = valid(PayloadSize(rng));
        f.back() = static_cast<std::uint8_t>(f.back() + Uniform(rng, 1, 255));
        return f;
    }
    default: return valid(PayloadSize(rng));
    }
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(StreamShape)

class TestHostileDevice : public QObject {
    Q_OBJECT
private slots:
    void chaosDuringTask_data();
    void chaosDuringTask();
    void findPacketMatchesReference();
    void rxBufferMatchesReference_data();
    void rxBufferMatchesReference();
};

void TestHostileDevice::chaosDuringTask_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("plain task") << Kind::Plain << 11u;
    QTest::newRow("read task") << Kind::Read << 12u;
    QTest::newRow("write task") << Kind::Write << 13u;
    QTest::newRow("verify task") << Kind::Verify << 14u;
    QTest::newRow("identification") << Kind::Identification << 15u;
    QTest::newRow("configuration read, any header") << Kind::ConfigRead << 16u;
    QTest::newRow("read into the output stream") << Kind::ReadIntoOutput << 17u;
}

void TestHostileDevice::chaosDuringTask()
{
    QFETCH(Kind, kind);
    QFETCH(unsigned, seed);
    HostileSession session(kind, seed);
    QVERIFY(session.Ok);
    for (int piece = 0; piece < 1500 && !QTest::currentTestFailed(); ++piece) {
        if (piece % 100 == 0)
            session.SetNoisy(piece % 200 == 100);
        QVERIFY2(session.Arm(), qPrintable(QString("run %1 did not start: %2")
                                               .arg(session.Runs)
                                               .arg(QString::fromStdString(session.Rig.Host.Status()))));
        Bytes bytes;
        for (int i = 0, n = static_cast<int>(piece % 4) + 1; i < n; ++i) {
            const Bytes p = session.NextPiece();
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        session.Feed(bytes);
        if (piece % 16 == 15)
            session.Idle();
    }
    if (QTest::currentTestFailed())
        return;
    qInfo("%d chunks over %d runs: %d finished, %d failed, %d configuration reads completed", session.Chunks,
          session.Runs, session.Finished, session.Failed, session.ReadsCompleted);
    QVERIFY(session.Chunks > 1000);
    QVERIFY(session.Runs > 1);  // the stream did end runs, so every phase of a task was hit

    // The engine still works: a whole configuration read against the plain device.
    SimRig& rig = session.Rig;
    rig.Engine->btnStopClick();
    session.SetNoisy(false);
    rig.Sim.SetKnob(zr7vsim::knob::Silent, 0);
    rig.Sim.SetKnob(zr7vsim::knob::IgnoreCommand, 0);
    rig.Host.ModalResult = 0;
    rig.Host.InfoBoxes.clear();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Конфигурация прочитана с устройства."});
    const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    const Bytes& output = rig.Engine->OutputStream().Vector();
    QVERIFY(!output.empty() && output.size() <= eeprom.size());
    QCOMPARE(output, Bytes(eeprom.begin(), eeprom.begin() + static_cast<std::ptrdiff_t>(output.size())));
}

void TestHostileDevice::findPacketMatchesReference()
{
    // Random buffers with frames, cut frames and wrong sums; every prefix length a
    // read could leave, the direct result against the reference's.
    Rng rng(21);
    for (int round = 0; round < 400; ++round) {
        Bytes stream;
        while (stream.size() < 3000) {
            const Bytes p = ScannerPiece(StreamShape::Mixed, rng);
            stream.insert(stream.end(), p.begin(), p.end());
        }
        for (int cut = 0; cut < 20; ++cut) {
            const std::size_t n = Uniform(rng, 0, static_cast<unsigned>(stream.size()));
            const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            QCOMPARE(FindPacket(prefix.data(), prefix.size()), static_cast<int>(ReferenceScanner::Find(prefix)));
        }
    }
}

void TestHostileDevice::rxBufferMatchesReference_data()
{
    QTest::addColumn<StreamShape>("shape");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("maxChunk");
    QTest::addColumn<bool>("mustDrop");
    QTest::newRow("frames, garbage, cut frames, wrong sums") << StreamShape::Mixed << 31u << 256 << false;
    QTest::newRow("the same in large chunks") << StreamShape::Mixed << 32u << 5000 << false;
    QTest::newRow("garbage only") << StreamShape::GarbageOnly << 33u << 256 << false;
    QTest::newRow("long stream without frames") << StreamShape::LongWithoutFrames << 34u << 256 << true;
    QTest::newRow("long stream without frames, chunks over the capacity")
        << StreamShape::LongWithoutFrames << 35u << 20000 << true;
    QTest::newRow("zero and huge length fields") << StreamShape::ZeroAndHugeLengths << 36u << 700 << false;
}

void TestHostileDevice::rxBufferMatchesReference()
{
    QFETCH(StreamShape, shape);
    QFETCH(unsigned, seed);
    QFETCH(int, maxChunk);
    QFETCH(bool, mustDrop);
    Rng rng(seed);
    Bytes stream;
    while (stream.size() < 400000) {
        const Bytes p = ScannerPiece(shape, rng);
        stream.insert(stream.end(), p.begin(), p.end());
    }

    TRxBuffer rx;
    ReferenceScanner reference(TRxBuffer::Capacity);
    std::size_t at = 0;
    std::size_t frames = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, Uniform(rng, 1, static_cast<unsigned>(maxChunk)));
        const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        const std::vector<Bytes> expected = reference.Append(chunk);

        rx.Append(chunk.data(), chunk.size());
        std::vector<Bytes> found;
        Bytes frame;
        while (rx.TakeFrame(frame)) {
            found.push_back(frame);
            QVERIFY(rx.CheckPositions());
        }
        QCOMPARE(found, expected);
        frames += found.size();

        // What is left unread is the newest part of the stream, no more than fits.
        QVERIFY(rx.ReadPos() <= rx.WritePos() && rx.WritePos() <= TRxBuffer::Capacity);
        QCOMPARE(rx.Unread(), reference.Unread.size());
        QVERIFY2(std::equal(reference.Unread.begin(), reference.Unread.end(), rx.Data() + rx.ReadPos()),
                 "the unread bytes are not the stream's newest ones");
        QCOMPARE(rx.DroppedBytes(), reference.Dropped);
    }
    if (mustDrop)
        QVERIFY(rx.DroppedBytes() > 0);
    if (shape == StreamShape::LongWithoutFrames)
        QCOMPARE(frames, std::size_t{0});
    else if (shape != StreamShape::GarbageOnly)
        QVERIFY(frames > 100);
}

QTEST_GUILESS_MAIN(TestHostileDevice)
#include "tst_prog_hostile_device.moc"
