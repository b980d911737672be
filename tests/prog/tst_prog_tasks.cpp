// Memory tasks against the simulated ZR7V: chunking, reply handling, failures, and
// replies that would overrun a buffer or outlive their task.
#include "SimRig.h"

#include <QtTest>

namespace {

// Each byte is seed + 7*i + i/256, cut to 8 bits; since 7*256 is 1792, a multiple of 256, the
// i/256 term is what keeps 256-byte blocks apart: with seed 3, byte 0 is 3 and byte 256 is 4, so a
// chunk stored at the wrong offset shows up as a mismatch.
Bytes Pattern(std::size_t size, std::uint8_t seed = 0)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 256);
    return out;
}

// A connected, identified rig whose queue is empty.
struct IdleRig : SimRig {
    // Every test checks ok before it touches the rig, so a rig that never identified fails the
    // test at once instead of timing out inside a task.
    IdleRig() { ok = WaitIdentified(); }
    bool ok = false;

    // Adds a task with probing handlers (OnStep = SendTaskStep) and starts it.
    TProgTask* Start(std::uint8_t command, std::uint32_t address, std::uint32_t size, std::uint8_t* buffer,
                     TaskProbe& probe)
    {
        // The step handler asks the engine for the task's next request, the done and error
        // handlers only record into the probe, and there is no data handler; the log is cleared
        // before the start so Requests() holds this task's requests alone, and the returned
        // current task lets tests read CurrentAddress afterwards.
        Engine->AddTask(command, address, size, buffer, [this](TProgTask& t) { Engine->SendTaskStep(&t); },
                        [&probe](TProgTask&) { ++probe.Done; },
                        [&probe](TProgTask&, int code, bool stop) { probe.Errors.emplace_back(code, stop); },
                        nullptr);
        ClearLog();
        Engine->StartNextTask();
        return Engine->CurrentTask();
    }
    // Runs virtual time until the probe has seen either a completion or an error, giving up after
    // 20000 virtual ms by default.
    bool WaitEnded(const TaskProbe& probe, VirtualHost::Ms limit = 20000)
    {
        return Host.RunUntil([&] { return probe.Done + probe.Errors.size() > 0; }, limit);
    }
};

// Builds the expected request log for one command; an empty list gives an empty vector, which the
// tests use to say that nothing was sent.
std::vector<Request> Chunks(std::uint8_t command, std::initializer_list<std::pair<std::uint32_t, unsigned>> list)
{
    std::vector<Request> out;
    for (auto [address, length] : list)
        out.push_back({command, address, length});
    return out;
}

} // namespace

// Each slot is one Qt Test case; a slot whose name ends in _data supplies the rows, and its
// namesake runs once for each row with the columns fetched by QFETCH.
class TestTasks : public QObject {
    Q_OBJECT
private slots:
    void readRange_data();
    void readRange();
    void writeAndVerifyRange_data();
    void writeAndVerifyRange();
    void shortReadChunksAskForTheRest();
    void emptyReadChunk_data();
    void emptyReadChunk();
    void verifyMismatchEndsRun();
    void verifyErrorHandlerAlwaysEnds();
    void badAcknowledgements_data();
    void badAcknowledgements();
    void resendWithEmptyQueueSendsPing();
    void replyBoundedByBufferAndFrame_data();
    void replyBoundedByBufferAndFrame();
    void verifyReplyWithoutResultIsBadAck();
    void acknowledgedLength_data();
    void acknowledgedLength();
    void readReplyFromAnotherAddressIsIgnored_data();
    void readReplyFromAnotherAddressIsIgnored();
    void dataHandlerEndingRunStopsReply();
    void dataHandlerRebuildingQueueStopsReply();
    void stepsDriveButtonsAndProgress();
    void emptyWriteOrVerifyNeedsNoRequest_data();
    void emptyWriteOrVerifyNeedsNoRequest();
    void manyEmptyTasksInARow();
    void readReplyCarryingLessThanItAnnounces_data();
    void readReplyCarryingLessThanItAnnounces();
    void readReplyAtAnAddressNotAskedFor_data();
    void readReplyAtAnAddressNotAskedFor();
};

// Reads go out in chunks of at most 256 bytes: 300 bytes from 0x1000 become 256 at 0x1000 and the
// remaining 44 at 0x1100.
void TestTasks::readRange_data()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<uint>("size");
    QTest::addColumn<std::vector<Request>>("requests");
    QTest::newRow("256") << 0u << 256u << Chunks(0x13, {{0, 256}});
    QTest::newRow("257") << 0u << 257u << Chunks(0x13, {{0, 256}, {256, 1}});
    QTest::newRow("512") << 0u << 512u << Chunks(0x13, {{0, 256}, {256, 256}});
    QTest::newRow("from 0x1000, 300") << 0x1000u << 300u << Chunks(0x13, {{0x1000, 256}, {0x1100, 44}});
}

void TestTasks::readRange()
{
    QFETCH(uint, address);
    QFETCH(uint, size);
    QFETCH(std::vector<Request>, requests);
    IdleRig rig;
    QVERIFY(rig.ok);
    // 0x2000 bytes cover every row's range, the largest ending at 0x1000 + 300.
    Bytes program = Pattern(0x2000, 3);
    rig.Sim.SetMemory(zr7vsim::Area::Program, program);
    Bytes buffer(size);
    TaskProbe probe;
    rig.Start(0x13, address, size, buffer.data(), probe);
    QVERIFY(rig.WaitEnded(probe));
    QCOMPARE(probe.Done, 1);
    QVERIFY(probe.Errors.empty());
    QCOMPARE(rig.Requests(), requests);
    QCOMPARE(buffer, Bytes(program.begin() + address, program.begin() + address + size));
}

// The request count is the size in 256-byte chunks, rounded up: 257 bytes need 2, 2048 need 8.
void TestTasks::writeAndVerifyRange_data()
{
    QTest::addColumn<uint>("size");
    QTest::addColumn<int>("requests");
    QTest::newRow("1") << 1u << 1;
    QTest::newRow("256") << 256u << 1;
    QTest::newRow("257") << 257u << 2;
    QTest::newRow("2048") << 2048u << 8;
}

void TestTasks::writeAndVerifyRange()
{
    QFETCH(uint, size);
    QFETCH(int, requests);
    IdleRig rig;
    QVERIFY(rig.ok);
    Bytes data = Pattern(size, 9);
    TaskProbe write;
    rig.Start(0x21, 0, size, data.data(), write);
    QVERIFY(rig.WaitEnded(write));
    QCOMPARE(write.Done, 1);
    const auto sent = rig.Requests();
    QCOMPARE(int(sent.size()), requests);
    for (int i = 0; i < requests; ++i)
        QCOMPARE(sent[i], (Request{0x21, 256u * i, std::min(256u, size - 256u * i)}));
    const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    // A write with command 0x21 lands in the simulator's EEPROM from address 0.
    QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + size), data);

    TaskProbe verify;
    rig.Start(0x22, 0, size, data.data(), verify);
    QVERIFY(rig.WaitEnded(verify));
    QCOMPARE(verify.Done, 1);
    // Verifying the same data against the written EEPROM takes exactly as many requests as the
    // write did.
    QCOMPARE(int(rig.Requests().size()), requests);
}

// A device that gives less than asked moves the task on by what it gave.
void TestTasks::shortReadChunksAskForTheRest()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    // The simulator answers each read with at most 100 bytes.
    rig.Sim.SetKnob("read_chunk_limit", 100);
    Bytes buffer(256);
    TaskProbe probe;
    rig.Start(0x23, 0, 256, buffer.data(), probe);
    QVERIFY(rig.WaitEnded(probe));
    QCOMPARE(probe.Done, 1);
    // Traced: 256 asked, 100 given, so 156 are asked at 100; 100 given again, so 56 are asked at
    // 200; those 56 come back whole and the task is done.
    QCOMPARE(rig.Requests(), Chunks(0x23, {{0, 256}, {100, 156}, {200, 56}}));
    const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    QCOMPARE(buffer, Bytes(eeprom.begin(), eeprom.begin() + 256));
}

void TestTasks::emptyReadChunk_data()
{
    QTest::addColumn<uint>("size");
    QTest::addColumn<bool>("fails");
    QTest::newRow("before the end: code 10") << 100u << true;
    QTest::newRow("nothing left to read: done") << 0u << false;
}

void TestTasks::emptyReadChunk()
{
    QFETCH(uint, size);
    QFETCH(bool, fails);
    IdleRig rig;
    QVERIFY(rig.ok);
    // With this knob the simulator answers a read with no data bytes.
    rig.Sim.SetKnob("empty_read_reply", 1);
    // One spare byte keeps the buffer non-empty in the row whose size is 0.
    Bytes buffer(size + 1);
    TaskProbe probe;
    rig.Start(0x23, 0, size, buffer.data(), probe);
    QVERIFY(rig.WaitEnded(probe));
    QCOMPARE(rig.Requests(), Chunks(0x23, {{0, size}}));  // a 0-byte range still asks, for 0 bytes
    if (fails) {
        // An empty reply before the end of the range fails the task with code 10 and the stop flag
        // set, and the queue is emptied.
        QCOMPARE(probe.Errors, (std::vector<std::pair<int, bool>>{{10, true}}));
        QVERIFY(rig.Engine->TaskList().empty());
    } else {
        QCOMPARE(probe.Done, 1);
        QVERIFY(probe.Errors.empty());
    }
}

void TestTasks::verifyMismatchEndsRun()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    // The simulator reports a verify result other than 0; the first task's error handler is the
    // engine's VerifyErrorHandler, and the second, handler-less task is queued only to show that
    // the run ends with the first.
    rig.Sim.SetKnob("verify_mismatch", 1);
    Bytes data = Pattern(300);
    rig.Engine->AddTask(0x22, 0, 300, data.data(), [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); },
                        nullptr, [&](TProgTask& t, int c, bool s) { rig.Engine->VerifyErrorHandler(t, c, s); },
                        nullptr);
    rig.Engine->AddTask(0x22, 0, 300, data.data(), nullptr, nullptr, nullptr, nullptr);
    rig.ClearLog();
    rig.Engine->StartNextTask();
    QVERIFY(rig.WaitIdle());
    // One request in all means the 300-byte task failed on its first 256-byte chunk and the second
    // task sent nothing.
    QCOMPARE(rig.Requests().size(), std::size_t{1});  // the first chunk already fails
    QCOMPARE(rig.Host.Status(), std::string("Ошибка верификации данных! Попробуйте повторить операцию."));
    QCOMPARE(rig.Host.Memo.back(), std::string("Ошибка: 11 [Verify error (device return result <> 0).]"));
}

void TestTasks::verifyErrorHandlerAlwaysEnds()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    // No buffer and no step handler: the task is failed directly by the test, so its transfer path
    // is never used.
    rig.Engine->AddTask(0x22, 0, 4, nullptr, nullptr, nullptr,
                        [&](TProgTask& t, int c, bool s) { rig.Engine->VerifyErrorHandler(t, c, s); }, nullptr);
    rig.Engine->AddTask(0x22, 0, 4, nullptr, nullptr, nullptr, nullptr, nullptr);
    rig.Engine->StartNextTask();
    // Even with the stop flag false, VerifyErrorHandler empties the whole queue and logs the code
    // with its description.
    rig.Engine->CurrentTask()->Fail(4, false);
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Host.Memo.back(), std::string("Ошибка: 4 [Get EEPROM size error.]"));
}

void TestTasks::badAcknowledgements_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("endsRun");
    // The knob's count is how many bad acknowledgements the simulator gives in a row before a good
    // one; five are tolerated, the sixth ends the run.
    QTest::newRow("write: five wrong addresses") << "bad_ack_address" << 5 << 0x21 << false;
    QTest::newRow("write: sixth wrong address") << "bad_ack_address" << 6 << 0x21 << true;
    QTest::newRow("verify: sixth wrong address, result 0") << "bad_ack_address" << 6 << 0x22 << true;
    QTest::newRow("write: sixth zero length") << "bad_ack_zero_length" << 6 << 0x21 << true;
    QTest::newRow("write: five longer than sent") << "overlong_ack" << 5 << 0x21 << false;
    QTest::newRow("write: sixth longer than sent") << "overlong_ack" << 6 << 0x21 << true;
    QTest::newRow("verify: sixth longer than sent") << "overlong_ack" << 6 << 0x22 << true;
}

// Bad acknowledgements send nothing themselves: Timer1 repeats the request each
// second. The sixth in a row ends the run; a good one in between clears the count.
void TestTasks::badAcknowledgements()
{
    QFETCH(QString, knob);
    QFETCH(int, count);
    QFETCH(int, command);
    QFETCH(bool, endsRun);
    IdleRig rig;
    QVERIFY(rig.ok);
    Bytes data = Pattern(300);
    rig.Sim.SetKnob(knob.toStdString(), count);
    TaskProbe probe;
    rig.Engine->AddTask(static_cast<std::uint8_t>(command), 0, 300, data.data(),
                        [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); }, [&](TProgTask&) { ++probe.Done; },
                        [&](TProgTask&, int c, bool s) { probe.Errors.emplace_back(c, s); rig.Engine->ResetQueue(); },
                        nullptr);
    rig.ClearLog();
    rig.Engine->StartNextTask();
    QVERIFY(rig.Host.RunUntil([&] { return probe.Done + probe.Errors.size() > 0; }, 20000));
    if (endsRun) {
        // Repeated bad acknowledgements fail the task with code 9 and the stop flag set.
        QCOMPARE(probe.Errors, (std::vector<std::pair<int, bool>>{{9, true}}));
        QCOMPARE(rig.Host.Status(), std::string("Ошибка: приходит длина 0, или адрес не равен исходящему."));
        // The first send plus five Timer1 repeats; the sixth bad acknowledgement fails the task
        // instead of causing a seventh send.
        QCOMPARE(rig.Requests().size(), std::size_t{6});  // the first chunk, five times repeated
    } else {
        QCOMPARE(probe.Done, 1);
        QCOMPARE(rig.Requests(), Chunks(static_cast<std::uint8_t>(command),
                                        {{0, 256}, {0, 256}, {0, 256}, {0, 256}, {0, 256}, {0, 256}, {256, 44}}));
        // A good acknowledgement sets the counter back to 0.
        QCOMPARE(rig.Engine->BadAckCount(), 0);
    }
}

void TestTasks::resendWithEmptyQueueSendsPing()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.ClearLog();
    // With no task pending there is nothing to resend: the call returns false and a single command
    // 0 request goes out instead.
    QVERIFY(!rig.Engine->ResendPendingTask());
    const auto sent = rig.Requests(true);
    QCOMPARE(sent.size(), std::size_t{1});
    QCOMPARE(sent[0].command, std::uint8_t{0});
}

// Rows: the reply claims and carries 256 bytes for a 10-byte range, so 10 are taken and the task
// is done; it claims 200 but carries 8 for a 64-byte range, so 8 are taken and the task waits at
// 8; it claims and carries 64 for 64, so it is done.
void TestTasks::replyBoundedByBufferAndFrame_data()
{
    QTest::addColumn<unsigned>("claimed");
    QTest::addColumn<int>("carried");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("taken");
    QTest::newRow("offers more than the range") << 256u << 256 << 10u << 10u;
    QTest::newRow("claims more than the frame holds") << 200u << 8 << 64u << 8u;
    QTest::newRow("exactly the range") << 64u << 64 << 64u << 64u;
}

// Replies are injected into a silent device's link: a read task never writes past
// its buffer, and never takes bytes from beyond the frame.
void TestTasks::replyBoundedByBufferAndFrame()
{
    QFETCH(unsigned, claimed);
    QFETCH(int, carried);
    QFETCH(uint, size);
    QFETCH(uint, taken);
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    // The 0xEE filler also shows, after the test, which bytes the task left untouched.
    std::vector<std::uint8_t> buffer(size, 0xEE);  // exact size: ASan sees any overrun
    TaskProbe probe;
    TProgTask* task = rig.Start(0x13, 0, size, buffer.data(), probe);
    const Bytes data = Pattern(static_cast<std::size_t>(carried), 1);
    // A reply's payload is a 32-bit little-endian address, a 16-bit little-endian length, then the
    // data bytes.
    rig.Inject(DeviceFrame(0x13, Cat({Le32(0), Le16(claimed), data})));
    if (taken == size) {
        QCOMPARE(probe.Done, 1);
    } else {
        QCOMPARE(probe.Done, 0);
        // A partial take keeps the task current, its address moved on by the bytes actually
        // stored.
        QCOMPARE(task->CurrentAddress, taken);
    }
    QCOMPARE(Bytes(buffer.begin(), buffer.begin() + taken), Bytes(data.begin(), data.begin() + taken));
    QVERIFY(std::all_of(buffer.begin() + taken, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

void TestTasks::verifyReplyWithoutResultIsBadAck()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes data = Pattern(16);
    TaskProbe probe;
    rig.Start(0x22, 0, 16, data.data(), probe);
    // A verify reply needs a result byte after the address and length; without one it counts as
    // one bad acknowledgement and the task does not move.
    rig.Inject(DeviceFrame(0x22, Cat({Le32(0), Le16(16)})));  // no result byte
    QCOMPARE(probe.Done, 0);
    QCOMPARE(rig.Engine->BadAckCount(), 1);
    // The same reply with result 0 completes the 16-byte verify at once.
    rig.Inject(DeviceFrame(0x22, Cat({Le32(0), Le16(16), Bytes{0}})));
    QCOMPARE(probe.Done, 1);
}

// A claimed length above what the request carried (256 for a first chunk, or the whole size when
// it is smaller) is a bad acknowledgement: 700 for a 700-byte range is refused because only 256
// went out, and 45 for a 44-byte range is refused too.
void TestTasks::acknowledgedLength_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("claimed");
    QTest::addColumn<uint>("advancedTo");  // 0: a bad acknowledgement
    QTest::addColumn<std::vector<Request>>("next");
    QTest::newRow("write: what was sent") << 0x21 << 300u << 256u << 256u << Chunks(0x21, {{256, 44}});
    // An acknowledgement of 100 moves the task to 100, so the next request carries the remaining
    // 200 bytes from there.
    QTest::newRow("write: less than sent") << 0x21 << 300u << 100u << 100u << Chunks(0x21, {{100, 200}});
    QTest::newRow("write: one more than sent") << 0x21 << 300u << 257u << 0u << Chunks(0x21, {});
    QTest::newRow("write: the whole range at once") << 0x21 << 700u << 700u << 0u << Chunks(0x21, {});
    QTest::newRow("write: last chunk, one more") << 0x21 << 44u << 45u << 0u << Chunks(0x21, {});
    QTest::newRow("verify: one more than sent, result 0") << 0x22 << 300u << 257u << 0u << Chunks(0x22, {});
    QTest::newRow("verify: what was sent") << 0x22 << 300u << 256u << 256u << Chunks(0x22, {{256, 44}});
}

// A device cannot have taken more than the request carried: believing it would
// skip bytes that never went out and still report the range done.
void TestTasks::acknowledgedLength()
{
    QFETCH(int, command);
    QFETCH(uint, size);
    QFETCH(uint, claimed);
    QFETCH(uint, advancedTo);
    QFETCH(std::vector<Request>, next);
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes data = Pattern(size);
    TaskProbe probe;
    TProgTask* task = rig.Start(static_cast<std::uint8_t>(command), 0, size, data.data(), probe);
    rig.ClearLog();
    rig.Inject(DeviceFrame(static_cast<std::uint8_t>(command), Cat({Le32(0), Le16(claimed), Bytes{0}})));
    QCOMPARE(probe.Done, 0);
    QVERIFY(probe.Errors.empty());
    QCOMPARE(task->CurrentAddress, advancedTo);
    // The bad acknowledgement counter is 1 exactly in the rows where the task did not advance.
    QCOMPARE(rig.Engine->BadAckCount(), advancedTo == 0 ? 1 : 0);
    // After a bad acknowledgement nothing is sent straight away; the repeat is left to Timer1.
    QCOMPARE(rig.Requests(), next);
}

// Rows: a second answer at 0 after the first chunk was taken, an answer at 512 while 256 is
// awaited, and an answer at 0x100 while 0 is still awaited.
void TestTasks::readReplyFromAnotherAddressIsIgnored_data()
{
    QTest::addColumn<bool>("firstTaken");
    QTest::addColumn<uint>("address");
    QTest::newRow("the first chunk again") << true << 0u;
    QTest::newRow("a chunk further on") << true << 512u;
    QTest::newRow("the first request answered elsewhere") << false << 0x100u;
}

// A late answer to a repeated request: nothing stored, nothing sent, and the
// answer from the right address still counts afterwards.
void TestTasks::readReplyFromAnotherAddressIsIgnored()
{
    QFETCH(bool, firstTaken);
    QFETCH(uint, address);
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes buffer(768, 0xEE);
    int dataCalls = 0;
    // Only a step handler and a counting data handler, so the test can see whether a reply reached
    // the data handler.
    rig.Engine->AddTask(0x13, 0, 768, buffer.data(), [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); }, nullptr,
                        nullptr, [&](TProgTask&, const std::uint8_t*, std::uint16_t) { ++dataCalls; });
    rig.Engine->StartNextTask();
    const Bytes first = Pattern(256, 1);
    if (firstTaken)
        rig.Inject(DeviceFrame(0x13, Cat({Le32(0), Le16(256), first})));
    // The address the task waits on: 256 once the first chunk was taken, else 0.
    const std::uint32_t expected = firstTaken ? 256 : 0;
    const Bytes before = buffer;
    const int callsBefore = dataCalls;
    rig.ClearLog();

    // A full 256-byte reply at the wrong address must neither store, nor call the data handler,
    // nor send a next request.
    rig.Inject(DeviceFrame(0x13, Cat({Le32(address), Le16(256), Pattern(256, 2)})));
    QCOMPARE(rig.Engine->CurrentTask()->CurrentAddress, expected);
    QCOMPARE(buffer, before);
    QCOMPARE(dataCalls, callsBefore);
    QVERIFY(rig.Requests().empty());

    const Bytes right = Pattern(256, 3);
    // The reply at the awaited address still counts afterwards: it is stored, advances the task by
    // 256 and asks for the next chunk.
    rig.Inject(DeviceFrame(0x13, Cat({Le32(expected), Le16(256), right})));
    QCOMPARE(rig.Engine->CurrentTask()->CurrentAddress, expected + 256);
    QCOMPARE(Bytes(buffer.begin() + expected, buffer.begin() + expected + 256), right);
    QCOMPARE(rig.Requests(), Chunks(0x13, {{expected + 256, 256}}));
}

// The data handler ends the run: the reply must not go on to the freed task.
void TestTasks::dataHandlerEndingRunStopsReply()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes buffer(512);
    int data = 0;
    rig.Engine->AddTask(0x23, 0, 512, buffer.data(), [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); },
                        nullptr, nullptr,
                        [&](TProgTask&, const std::uint8_t*, std::uint16_t) { ++data; rig.Engine->btnStopClick(); });
    rig.Engine->StartNextTask();
    rig.ClearLog();
    rig.Inject(DeviceFrame(0x23, Cat({Le32(0), Le16(4), Bytes{1, 2, 3, 4}})));
    QCOMPARE(data, 1);
    QVERIFY(rig.Engine->TaskList().empty());
    // The data handler runs before the reply's bytes are stored, so ending the run there leaves
    // the buffer untouched.
    QCOMPARE(buffer[0], std::uint8_t{0});  // the reply was not taken
    QVERIFY(rig.Requests().empty());       // and no next chunk was asked for
    QCOMPARE(rig.Host.Status(), std::string("Операция прервана."));
}

// The data handler builds a new queue whose first task has the same command: the
// old reply must not advance it.
void TestTasks::dataHandlerRebuildingQueueStopsReply()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes first(512), second(512);
    // The data handler resets the queue and starts a fresh task with the same command and address,
    // one that the old 4-byte reply at address 0 would otherwise match.
    rig.Engine->AddTask(0x23, 0, 512, first.data(), [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); }, nullptr,
                        nullptr, [&](TProgTask&, const std::uint8_t*, std::uint16_t) {
                            rig.Engine->ResetQueue();
                            rig.Engine->AddTask(0x23, 0, 512, second.data(),
                                                [&](TProgTask& t) { rig.Engine->SendTaskStep(&t); }, nullptr,
                                                nullptr, nullptr);
                            rig.Engine->StartNextTask();
                        });
    rig.Engine->StartNextTask();
    rig.Inject(DeviceFrame(0x23, Cat({Le32(0), Le16(4), Bytes{1, 2, 3, 4}})));
    QCOMPARE(rig.Engine->TaskList().size(), std::size_t{1});
    // The new task is still at 0 and its buffer empty, so the reply that triggered the rebuild was
    // not applied to it.
    QCOMPARE(rig.Engine->CurrentTask()->CurrentAddress, 0u);
    QCOMPARE(second[0], std::uint8_t{0});
}

void TestTasks::stepsDriveButtonsAndProgress()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    Bytes buffer(512);
    TaskProbe probe;
    // Cleared so that the progress log holds only this task's values.
    rig.Host.Progress.clear();
    rig.Start(0x23, 0, 512, buffer.data(), probe);
    QVERIFY(!rig.Host.ApplyEnabled);
    QVERIFY(rig.Host.StopEnabled);
    QCOMPARE(rig.Host.Status(), std::string("Чтение данных..."));
    QVERIFY(rig.WaitEnded(probe));
    // Progress is reported as each chunk is asked for: 0 before the first, and 256 of 512 bytes,
    // 50, before the second.
    QCOMPARE(rig.Host.Progress, (std::vector<int>{0, 50}));
    // Resetting the queue gives back the apply button, disables stop and puts progress back to 0.
    rig.Engine->ResetQueue();
    QVERIFY(rig.Host.ApplyEnabled);
    QVERIFY(!rig.Host.StopEnabled);
    QCOMPARE(rig.Host.Progress.back(), 0);
}

void TestTasks::emptyWriteOrVerifyNeedsNoRequest_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("write EEPROM") << 0x21;
    QTest::newRow("verify EEPROM") << 0x22;
    // The same holds for program memory write (0x11) and verify (0x12) as for EEPROM.
    QTest::newRow("write program memory") << 0x11;
    QTest::newRow("verify program memory") << 0x12;
}

// A write or verify of no bytes: no acknowledgement could be good for it, so it is
// done at once, sends nothing, and nothing fails it later.
void TestTasks::emptyWriteOrVerifyNeedsNoRequest()
{
    QFETCH(int, command);
    IdleRig rig;
    QVERIFY(rig.ok);
    TaskProbe probe;
    TProgEngine& engine = *rig.Engine;
    // Chained as every queue chains its tasks: a finished task must not stay current.
    engine.AddTask(static_cast<std::uint8_t>(command), 0x40, 0, nullptr, [&](TProgTask& t) { engine.SendTaskStep(&t); },
                   [&](TProgTask&) {
                       ++probe.Done;
                       // The completion handler starts the next task, so the finished task does
                       // not remain current and Timer1 finds nothing to repeat.
                       engine.StartNextTask();
                   },
                   [&](TProgTask&, int code, bool stop) { probe.Errors.emplace_back(code, stop); }, nullptr);
    rig.ClearLog();
    engine.StartNextTask();
    QCOMPARE(probe.Done, 1);
    QVERIFY(engine.TaskList().empty());
    QVERIFY(rig.Requests().empty());
    // Eight virtual seconds give Timer1 several chances to resend or fail the finished task;
    // neither may happen.
    rig.Host.RunFor(8000);
    QCOMPARE(probe.Done, 1);
    QVERIFY(probe.Errors.empty());
    QVERIFY(rig.Requests().empty());
}

// Empty tasks chained by their completion handlers, as a file of empty blocks
// queues them: all done, in order, and the next real task runs. A call nested per
// task would overflow the stack long before the end.
void TestTasks::manyEmptyTasksInARow()
{
    IdleRig rig;
    QVERIFY(rig.ok);
    // Two hundred thousand empty write and verify tasks, alternating 0x11 and 0x12, then a real
    // 20-byte write and an empty verify.
    constexpr int EmptyTasks = 200000;
    int finished = 0;
    bool completed = false;
    TProgEngine& engine = *rig.Engine;
    const auto step = [&engine](TProgTask& t) { engine.SendTaskStep(&t); };
    const auto next = [&](TProgTask&) {
        ++finished;
        // StartNextTask returns false once the queue has no task left to start, which marks the
        // whole chain done.
        if (!engine.StartNextTask())
            completed = true;
    };
    for (int i = 0; i < EmptyTasks; ++i)
        engine.AddTask(i % 2 ? 0x12 : 0x11, 0x100, 0, nullptr, step, next, nullptr, nullptr);
    Bytes data = Pattern(20, 4);
    engine.AddTask(0x21, 0, 20, data.data(), step, next, nullptr, nullptr);
    engine.AddTask(0x22, 0, 0, nullptr, step, next, nullptr, nullptr);
    rig.ClearLog();
    // All the empty tasks finish inside this one call, and it returns true because the 20-byte
    // write has been started and now waits for its acknowledgement.
    QVERIFY(engine.StartNextTask());
    QCOMPARE(finished, EmptyTasks);
    QCOMPARE(rig.Requests(), Chunks(0x21, {{0, 20}}));
    // The write's acknowledgement finishes it, the empty verify then finishes at once, and the
    // next StartNextTask finds the queue empty.
    QVERIFY(rig.Host.RunUntil([&] { return completed; }, 5000));
    QCOMPARE(finished, EmptyTasks + 2);
    QVERIFY(engine.TaskList().empty());
    QCOMPARE(rig.Requests(), Chunks(0x21, {{0, 20}}));
}

void TestTasks::readReplyCarryingLessThanItAnnounces_data()
{
    QTest::addColumn<uint>("announced");
    QTest::addColumn<uint>("carried");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<uint>("advancedTo");
    // Rows: any reply that carries no data fails with code 10, whatever length it announces; one
    // carrying 3 of 256 announced bytes moves the task by 3.
    QTest::newRow("announces nothing, carries nothing: code 10") << 0u << 0u << true << 0u;
    QTest::newRow("announces 5, carries nothing: code 10") << 5u << 0u << true << 0u;
    QTest::newRow("announces 256, carries nothing: code 10") << 256u << 0u << true << 0u;
    QTest::newRow("announces 256, carries 3: takes 3") << 256u << 3u << false << 3u;
}

// A read reply is worth the bytes it carries, whatever its length field says: one
// that carries none is an empty chunk, or the same request would go out for ever.
void TestTasks::readReplyCarryingLessThanItAnnounces()
{
    QFETCH(uint, announced);
    QFETCH(uint, carried);
    QFETCH(bool, fails);
    QFETCH(uint, advancedTo);
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes buffer(100, 0xEE);
    TaskProbe probe;
    TProgTask* task = rig.Start(0x13, 0, 100, buffer.data(), probe);
    rig.ClearLog();
    const Bytes data = Pattern(carried, 5);
    rig.Inject(DeviceFrame(0x13, Cat({Le32(0), Le16(announced), data})));
    if (fails) {
        QCOMPARE(probe.Errors, (std::vector<std::pair<int, bool>>{{10, true}}));
        QVERIFY(rig.Engine->TaskList().empty());
        QVERIFY(rig.Requests().empty());
        // A failed reply leaves every buffer byte at its filler value.
        QCOMPARE(buffer, Bytes(100, 0xEE));
    } else {
        QVERIFY(probe.Errors.empty());
        QCOMPARE(task->CurrentAddress, advancedTo);
        QCOMPARE(Bytes(buffer.begin(), buffer.begin() + advancedTo), data);
        // After taking 3 bytes, the next request asks for the remaining 97 from address 3.
        QCOMPARE(rig.Requests(), Chunks(0x13, {{advancedTo, 100 - advancedTo}}));
    }
}

void TestTasks::readReplyAtAnAddressNotAskedFor_data()
{
    QTest::addColumn<bool>("repeated");
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("mismatches");
    // A reply at an address never asked for counts as a mismatch only when no repeat is owed;
    // while one is owed it is taken as that repeat's late answer and ignored.
    QTest::newRow("a chunk ahead, nothing else owed: a mismatch") << false << 512u << 1;
    QTest::newRow("outside the range, nothing else owed: a mismatch") << false << 0x5000u << 1;
    QTest::newRow("a chunk ahead while a repeat is owed: ignored") << true << 512u << 0;
    QTest::newRow("outside the range while a repeat is owed: ignored") << true << 0x5000u << 0;
}

// A read reply from an address that was never asked for is the late answer to a
// repeated request only while such a request is owed; otherwise the device
// answered wrongly, and the mismatch rule counts it. Either way nothing is stored.
void TestTasks::readReplyAtAnAddressNotAskedFor()
{
    QFETCH(bool, repeated);
    QFETCH(uint, address);
    QFETCH(int, mismatches);
    IdleRig rig;
    QVERIFY(rig.ok);
    rig.Sim.SetKnob("silent", 1);
    Bytes buffer(768, 0xEE);
    TaskProbe probe;
    TProgTask* task = rig.Start(0x13, 0, 768, buffer.data(), probe);
    // Resending makes a repeat owed, which is what the rows marked repeated need.
    if (repeated)
        rig.Engine->ResendPendingTask();
    // Snapshot taken after the resend, so the final check sees only what the injected reply did.
    const int silence = rig.Engine->SilenceTotal();
    rig.ClearLog();
    rig.Inject(DeviceFrame(0x13, Cat({Le32(address), Le16(256), Pattern(256, 2)})));
    QCOMPARE(rig.Engine->MismatchCount(), mismatches);
    QCOMPARE(task->CurrentAddress, 0u);
    QCOMPARE(buffer, Bytes(768, 0xEE));
    QVERIFY(rig.Requests().empty());
    QVERIFY(probe.Errors.empty());
    // Neither the ignored reply nor the counted mismatch changes the engine's silence total.
    QCOMPARE(rig.Engine->SilenceTotal(), silence);
}

// Runs the test class with a Qt application that has no GUI.
QTEST_GUILESS_MAIN(TestTasks)
#include "tst_prog_tasks.moc"
