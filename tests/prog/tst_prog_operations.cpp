// The three operations end to end against the simulated ZR7V: reading and writing
// the configuration, and flashing firmware files.
#include "AppError.h"
#include "NffBuilder.h"
#include "SimRig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

// A stored image: the signature, its length, then filler. The engine looks at the
// first six bytes only; the decoder is not involved here.
Bytes Image(std::size_t size, unsigned imageSize)
{
    // The header is the four signature bytes followed by the bytes Le16 gives for imageSize, six
    // bytes in all, so imageSize may differ from the real length of the image.
    Bytes out{'Z', 'R', '7', 'V'};
    const Bytes len = Le16(imageSize);
    out.insert(out.end(), len.begin(), len.end());
    // The filler starts at index 6 so the header is kept, and each byte is i * 13 + 1 cut to eight
    // bits; index 6 gives 79 and index 20 gives 261, which becomes 5.
    for (std::size_t i = out.size(); i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    // When size is under six, the loop adds nothing and this cuts the header short: Image(3, n)
    // keeps only 'Z', 'R', '7'.
    out.resize(size);
    return out;
}

// Builds erased memory of `size` bytes with `head` laid over its start; `head` must not be longer
// than `size`, or the copy runs past the end.
Bytes EepromWith(const Bytes& head, std::size_t size = 2048)
{
    Bytes eeprom(size, 0xFF);
    std::copy(head.begin(), head.end(), eeprom.begin());
    return eeprom;
}

// Builds the expected requests in the given order, repeats included, for tests where the chunks
// are uneven or a chunk is sent twice.
std::vector<Request> Chunks(std::uint8_t command, std::initializer_list<std::pair<std::uint32_t, unsigned>> list)
{
    std::vector<Request> out;
    for (auto [address, length] : list)
        out.push_back({command, address, length});
    return out;
}

// Splits `total` bytes from address 0 into 256-byte requests with a shorter last one: Even(c, 700)
// gives (0, 256), (256, 256), (512, 188). A total of 0 gives an empty list.
std::vector<Request> Even(std::uint8_t command, unsigned total)
{
    std::vector<Request> out;
    for (unsigned a = 0; a < total; a += 256)
        out.push_back({command, a, std::min(256u, total - a)});
    return out;
}

std::string WriteFile(const QTemporaryDir& dir, const char* name, const Bytes& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to the chooser.
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The command of each queued task, in queue order, so a test can check how a firmware file was
// turned into tasks.
std::vector<std::uint8_t> QueuedCommands(const TProgEngine& engine)
{
    std::vector<std::uint8_t> out;
    for (const auto& t : engine.TaskList())
        out.push_back(t->Command);
    return out;
}

// One firmware block (its data a pattern of `size` bytes), `copies` times over.
struct BlockSpec {
    std::uint8_t type;
    std::uint32_t address;
    std::size_t size;
    // Each copy is added as a separate block; firmwareEmptyBlocks gives every copy its own pattern
    // seed.
    int copies = 1;
};

} // namespace

// Needed so the vector can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(std::vector<BlockSpec>)

class TestOperations : public QObject {
    Q_OBJECT
private slots:
    // Each _data slot fills the rows for the test slot of the same name, and QTest runs that test
    // once per row.
    void readConfiguration_data();
    void readConfiguration();
    void readForeignSignature();
    void readInShortPieces_data();
    void readInShortPieces();
    void writeConfiguration();
    void writeOverlongAcknowledgement();
    void writeTooLongIsRefused();
    void stopMidWriteThenWriteAgain();
    void firmwareQueueOrder();
    void firmwareUnknownBlockType();
    void firmwareCancelledChoice();
    void firmwarePressedAgainDuringIdentification_data();
    void firmwarePressedAgainDuringIdentification();
    void firmwareFlashEndToEnd();
    void firmwareVersionGate_data();
    void firmwareVersionGate();
    void firmwareEmptyBlocks_data();
    void firmwareEmptyBlocks();
    void readOfAnEmptyImage();
};

void TestOperations::readConfiguration_data()
{
    QTest::addColumn<uint>("imageSize");
    QTest::addColumn<uint>("eepromSize");
    QTest::addColumn<std::vector<Request>>("reads");
    QTest::addColumn<std::vector<Request>>("verifies");
    QTest::newRow("300 bytes: 2 + 2") << 300u << 2048u << Chunks(0x23, {{0, 256}, {256, 44}})
                                      << Chunks(0x22, {{0, 256}, {256, 44}});
    // The read request still covers a full 256 bytes, while the verify asks only for the 100 bytes
    // the header gives.
    QTest::newRow("100 bytes: one of each") << 100u << 2048u << Chunks(0x23, {{0, 256}})
                                            << Chunks(0x22, {{0, 100}});
    // A header claiming 3000 bytes on a 4096-byte device: both reads and verifies stop at 2048,
    // eight 256-byte requests each.
    QTest::newRow("3000 bytes over the 2048 cap") << 3000u << 4096u << Even(0x23, 2048) << Even(0x22, 2048);
}

void TestOperations::readConfiguration()
{
    QFETCH(uint, imageSize);
    QFETCH(uint, eepromSize);
    QFETCH(std::vector<Request>, reads);
    QFETCH(std::vector<Request>, verifies);
    SimRig rig(ProgMode::Read);
    // The image body is capped at the device size so EepromWith's copy fits, while the header
    // still states imageSize.
    const Bytes eeprom = EepromWith(Image(std::min(imageSize, eepromSize), imageSize), eepromSize);
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, eeprom);
    QVERIFY(rig.WaitIdentified());
    // The size comes from identification; the 4096 row shows it is taken from the device and not
    // fixed at 2048.
    QCOMPARE(rig.Engine->EepromSize(), eepromSize);
    // The log and statuses are cleared so that only what the click causes is compared; the
    // expected statuses show the click goes through initialisation and identification again before
    // reading.
    rig.ClearLog();
    rig.Host.Statuses.clear();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.RequestsWith(0x23), reads);
    QCOMPARE(rig.RequestsWith(0x22), verifies);
    // Sized to the image's own length; what was read matches the device.
    const TMemoryStream& out = rig.Engine->OutputStream();
    // The output is sized to the header's length, 3000 in the last row, though at most 2048 bytes
    // were read, so only that prefix is compared below.
    QCOMPARE(out.Size(), std::size_t{imageSize});
    const std::size_t got = std::min<std::size_t>(imageSize, 2048);
    QCOMPARE(Bytes(out.Vector().begin(), out.Vector().begin() + got), Bytes(eeprom.begin(), eeprom.begin() + got));
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Конфигурация прочитана с устройства."});
    // Consecutive repeats of a status are folded into one, while a status that comes back later,
    // like the reading status, is kept twice.
    std::vector<std::string> seen;
    for (const auto& s : rig.Host.Statuses)
        if (seen.empty() || seen.back() != s)
            seen.push_back(s);
    QCOMPARE(seen, (std::vector<std::string>{"Инициализация обмена данными...", "Чтение данных...",
                                              SimRig::Identified, "Чтение данных...", "Верификация данных...",
                                              "Конфигурация прочитана с устройства."}));
}

void TestOperations::readForeignSignature()
{
    SimRig rig(ProgMode::Read);
    // The status shows the signature bytes as text up to the zero byte, so the trailing 'x' never
    // appears in it.
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, EepromWith(Bytes{'A', 'B', 0xC3, 'D', 0, 'x'}));
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitIdle());
    // A refused image leaves the dialog open, sends no verify request and keeps Apply enabled, so
    // the second click below needs no new identification.
    QCOMPARE(rig.Host.ModalResult, 0);
    QCOMPARE(rig.Host.Memo.back(), std::string("Ошибка: 13 [Signature of config is invalid.]"));
    QCOMPARE(rig.Host.Status(), std::string("Не удалось прочитать конфигурацию: сигнатура не опознана - \"ABГD\"."));
    QVERIFY(rig.RequestsWith(0x22).empty());
    QVERIFY(rig.Host.ApplyEnabled);

    // Erased memory has no zero byte: the text stops at the bytes received.
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, Bytes(2048, 0xFF));
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitIdle());
    const std::string shown = rig.Host.Status();
    std::string yas;
    // 256 characters, one per byte of the first 256-byte read, since no zero byte ends the text
    // sooner.
    for (int i = 0; i < 256; ++i)
        yas += "я";
    QCOMPARE(shown, "Не удалось прочитать конфигурацию: сигнатура не опознана - \"" + yas + "\".");
}

void TestOperations::readInShortPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("3 bytes: the signature cut short") << 3;
    QTest::newRow("5 bytes: the length cut short") << 5;
    QTest::newRow("6 bytes: the header exactly") << 6;
    QTest::newRow("7 bytes") << 7;
}

// A device that answers in short pieces: the header is judged once all six of its
// bytes are in, wherever the piece boundaries fall.
void TestOperations::readInShortPieces()
{
    QFETCH(int, piece);
    SimRig rig(ProgMode::Read);
    const Bytes eeprom = EepromWith(Image(300, 300));
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, eeprom);
    QVERIFY(rig.WaitIdentified());
    // Caps how many bytes each reply carries, so the six header bytes arrive split across several
    // replies.
    rig.Sim.SetKnob("read_chunk_limit", piece);
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    // With one-byte pieces the 300 bytes need about 300 replies, hence the long time-out.
    QVERIFY(rig.WaitClosed(120000));
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Engine->ConfigLength(), 300);
    QCOMPARE(rig.Engine->OutputStream().Vector(), Bytes(eeprom.begin(), eeprom.begin() + 300));
    // Verification keeps its 256-byte chunks whatever the read piece size.
    QCOMPARE(rig.RequestsWith(0x22), Chunks(0x22, {{0, 256}, {256, 44}}));
    // The last read starts at the largest multiple of piece not above 299: for 7, 299 / 7 * 7 =
    // 294, so it asks for the remaining 6 bytes; for 1 it asks for byte 299 alone.
    const unsigned lastAt = 299u / unsigned(piece) * unsigned(piece);
    QCOMPARE(rig.RequestsWith(0x23).back(), (Request{0x23, lastAt, 300u - lastAt}));
}

void TestOperations::writeConfiguration()
{
    SimRig rig(ProgMode::Write);
    const Bytes image = Image(2048, 2048);
    rig.Engine->InputStream().Write(image.data(), image.size());
    rig.Engine->InputStream().Seek(0);
    QVERIFY(rig.WaitIdentified());
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    // A full 2048-byte image goes out as eight 256-byte writes and is verified in the same eight
    // chunks.
    QCOMPARE(rig.RequestsWith(0x21), Even(0x21, 2048));
    QCOMPARE(rig.RequestsWith(0x22), Even(0x22, 2048));
    QCOMPARE(rig.Sim.Memory(zr7vsim::Area::Eeprom), image);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Данные записаны."});
    QVERIFY(rig.SawStatus("Запись данных..."));
}

// A device that acknowledges more than it got: the run repeats that chunk instead of
// skipping bytes that never went out, and reports success only for what was written.
void TestOperations::writeOverlongAcknowledgement()
{
    SimRig rig(ProgMode::Write);
    const Bytes image = Image(700, 700);
    rig.Engine->InputStream().Write(image.data(), image.size());
    QVERIFY(rig.WaitIdentified());
    // Memory is erased after identification, so the final comparison sees only what this run
    // wrote.
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, Bytes(2048, 0xFF));
    rig.Sim.SetKnob("overlong_ack", 1);
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Данные записаны."});
    // The first chunk goes out twice, because its overlong acknowledgement is not taken as
    // progress; the rest follow, the last holding 700 - 512 = 188 bytes.
    QCOMPARE(rig.RequestsWith(0x21), Chunks(0x21, {{0, 256}, {0, 256}, {256, 256}, {512, 188}}));
    QCOMPARE(rig.RequestsWith(0x22), Even(0x22, 700));
    const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 700), image);
}

// An image longer than the device can give back is refused before a byte goes out.
void TestOperations::writeTooLongIsRefused()
{
    SimRig rig(ProgMode::Write);
    // One byte over the 2048 the device holds; the contents do not matter, since nothing is sent.
    rig.Engine->InputStream().SetSize(2049);
    QVERIFY(rig.WaitIdentified());
    const Bytes before = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitIdle());
    QVERIFY(rig.RequestsWith(0x21).empty());
    QCOMPARE(rig.Host.Status(), std::string("Операция прервана."));
    QCOMPARE(rig.Host.ErrorBoxes,
             std::vector<std::string>{"Конфигурация (2049 байт) не помещается в память устройства (2048 байт)."});
    QCOMPARE(rig.Sim.Memory(zr7vsim::Area::Eeprom), before);
    QCOMPARE(rig.Host.ModalResult, 0);
}

void TestOperations::stopMidWriteThenWriteAgain()
{
    SimRig rig(ProgMode::Write);
    const Bytes image = Image(2048, 2048);
    rig.Engine->InputStream().Write(image.data(), image.size());
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    // Stops the run once the third write request has been seen.
    QVERIFY(rig.Host.RunUntil([&] { return rig.RequestsWith(0x21).size() == 3; }, 10000));
    rig.Engine->btnStopClick();
    QCOMPARE(rig.Host.Status(), std::string("Операция прервана."));
    QVERIFY(rig.Engine->TaskList().empty());
    rig.Host.RunFor(3000);  // late replies advance nothing
    QCOMPARE(rig.RequestsWith(0x21).size(), std::size_t{3});
    const Bytes partly = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    // The three chunks that went out, 3 × 256 = 768 bytes, landed before the stop.
    QCOMPARE(Bytes(partly.begin(), partly.begin() + 768), Bytes(image.begin(), image.begin() + 768));

    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.RequestsWith(0x21), Even(0x21, 2048));  // from address 0 again
    QCOMPARE(rig.Host.ModalResult, 1);
}

void TestOperations::firmwareQueueOrder()
{
    QTemporaryDir dir;
    const Bytes file = nfftest::NffBuilder()
                           .AddBlock(2, 0x10, Bytes(20, 0x22))
                           .AddBlock(1, 0x400, Bytes(30, 0x11))
                           .AddBlock(2, 0x80, Bytes(10, 0x33))
                           .Build();
    SimRig rig(ProgMode::Reflash);
    // The device stays silent, so no reply moves the queue and it can be inspected exactly as
    // built.
    rig.Sim.SetKnob("silent", 1);
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "three.nff", file));
    rig.Engine->btnApplyClick();
    // Five fixed tasks come first, then every block's write in file order, then every block's
    // verify in the same order: 0x21, 0x11, 0x21 and then 0x22, 0x12, 0x22.
    QCOMPARE(QueuedCommands(*rig.Engine), (std::vector<std::uint8_t>{0x01, 0x30, 0x10, 0x20, 0x33, 0x21, 0x11,
                                                                     0x21, 0x22, 0x12, 0x22}));
    QCOMPARE(rig.Engine->FirmwareBlocks().size(), std::size_t{3});
    const auto& tasks = rig.Engine->TaskList();
    // Task 6 is the write of the one type-1 block, and task 9, its verify, shares its buffer.
    QCOMPARE(tasks[6]->StartAddress, 0x400u);
    QCOMPARE(tasks[6]->Size, 30u);
    QCOMPARE(tasks[9]->Buffer, tasks[6]->Buffer);
    // The first task is current right after the click, with no reply needed.
    QCOMPARE(rig.Engine->CurrentTask(), tasks[0].get());
}

// A bad block type is found before anything is queued: nothing starts, nothing is
// repeated, and the dialog is as it was.
void TestOperations::firmwareUnknownBlockType()
{
    QTemporaryDir dir;
    // A valid type-1 block comes first, so the bad type is found only once the second block is
    // parsed.
    const Bytes file = nfftest::NffBuilder().AddBlock(1, 0, Bytes(4, 1)).AddBlock(3, 0, Bytes(4, 2)).Build();
    SimRig rig(ProgMode::Reflash);
    QVERIFY(rig.WaitIdentified());
    rig.ClearLog();
    const auto statuses = rig.Host.Statuses.size();
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "bad.nff", file));
    try {
        // The error reaches the caller of the click directly; QFAIL marks the row failed if
        // nothing is thrown.
        rig.Engine->btnApplyClick();
        QFAIL("no error raised");
    } catch (const TAppError& e) {
        QCOMPARE(std::string(e.what()), std::string("Unknown block type."));
    }
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Engine->CurrentTask(), nullptr);
    QCOMPARE(rig.Host.Statuses.size(), statuses);
    rig.Host.RunFor(3000);
    QVERIFY(rig.Requests().empty());  // only the idle pings
    // The dialog is back to the identified state, as before the click.
    QCOMPARE(rig.Host.Status(), std::string(SimRig::Identified));
}

// Cancelling the file choice starts nothing, and ends an earlier attempt's run whose
// tasks point into the stream it empties.
void TestOperations::firmwareCancelledChoice()
{
    QTemporaryDir dir;
    SimRig rig(ProgMode::Reflash);
    rig.Sim.SetKnob("silent", 1);
    rig.Host.ChooserAnswers.push_back(
        WriteFile(dir, "one.nff", nfftest::NffBuilder().AddBlock(1, 0, Bytes(8, 5)).Build()));
    rig.Engine->btnApplyClick();
    // One block gives seven tasks: the five fixed ones, then its write and its verify.
    QCOMPARE(rig.Engine->TaskList().size(), std::size_t{7});
    rig.ClearLog();
    rig.Engine->btnApplyClick();  // the chooser has no answer left: cancelled
    QCOMPARE(rig.Host.ChooserCalls, 2);
    // The cancelled choice empties the stream that the earlier run's tasks point into, and that
    // run is ended with it.
    QCOMPARE(rig.Engine->InputStream().Size(), std::size_t{0});
    QVERIFY(rig.Engine->TaskList().empty());
    QCOMPARE(rig.Host.Status(), std::string("Операция прервана."));
    QVERIFY(rig.Sim.Transfers().empty());
}

void TestOperations::firmwarePressedAgainDuringIdentification_data()
{
    QTest::addColumn<int>("second");  // 0 cancelled, 1 damaged file, 2 unknown block type
    QTest::addColumn<QString>("error");
    QTest::newRow("choice cancelled") << 0 << QString();
    // Only the start of the message is fixed; the check below uses startsWith, so text after the
    // line break may vary.
    QTest::newRow("damaged file") << 1 << "Файл поврежден или имеет неверный формат: \r\n";
    QTest::newRow("unknown block type") << 2 << "Unknown block type.";
}

// The run whose tasks point into the stream a second press refills ends, and says
// so, when no new run takes its place; the operator can then start again.
void TestOperations::firmwarePressedAgainDuringIdentification()
{
    QFETCH(int, second);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const Bytes good = nfftest::NffBuilder().AddBlock(1, 0x200, Bytes(300, 0x5A)).Build();
    Bytes damaged = good;
    // Flipping one bit of byte 20 damages the file; the 300-byte block makes it long enough.
    damaged[20] ^= 1;
    const Bytes unknown = nfftest::NffBuilder().AddBlock(4, 0, Bytes(4, 1)).Build();
    SimRig rig(ProgMode::Reflash);
    QVERIFY(rig.WaitIdentified());
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "good.nff", good));
    rig.Engine->btnApplyClick();
    // The second press comes while the first task, identification, is still current.
    QCOMPARE(rig.Engine->CurrentTask()->Command, std::uint8_t{0x01});  // identifying

    // Row 0 queues no answer, so the chooser reports a cancelled choice.
    if (second == 1)
        rig.Host.ChooserAnswers.push_back(WriteFile(dir, "damaged.nff", damaged));
    if (second == 2)
        rig.Host.ChooserAnswers.push_back(WriteFile(dir, "unknown.nff", unknown));
    // Rows 1 and 2 must throw from the click, while row 0 must return normally.
    try {
        rig.Engine->btnApplyClick();
        QVERIFY(error.isEmpty());
    } catch (const TAppError& e) {
        QVERIFY(!error.isEmpty());
        QVERIFY(QString::fromStdString(e.what()).startsWith(error));
    }
    QCOMPARE(rig.Host.Status(), std::string("Операция прервана."));
    QVERIFY(rig.Engine->TaskList().empty());
    QVERIFY(rig.Host.ApplyEnabled);
    rig.ClearLog();
    rig.Host.RunFor(3000);
    // Once the run has ended, three seconds pass with no request to the device.
    QVERIFY(rig.Requests().empty());

    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "again.nff", good));
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Перепрошивка завершена."});
    // The 300-byte block at 0x200 goes out as 256 bytes, then 44 bytes at 0x300.
    QCOMPARE(rig.RequestsWith(0x11), Chunks(0x11, {{0x200, 256}, {0x300, 44}}));
}

void TestOperations::firmwareFlashEndToEnd()
{
    QTemporaryDir dir;
    // Code bytes are i * 3 cut to eight bits, so a misplaced chunk shows up in the comparison.
    const Bytes code = [] { Bytes b(700); for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 3); return b; }();
    const Bytes eepromPart(100, 0x5C);
    const Bytes file = nfftest::NffBuilder().AddBlock(1, 0x200, code).AddBlock(2, 0x100, eepromPart).Build();
    SimRig rig(ProgMode::Reflash);
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "fw.nff", file));
    QVERIFY(rig.WaitIdentified());
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Перепрошивка завершена."});
    // 700 bytes from 0x200 give chunks at 0x200, 0x300 and 0x400, the last holding 188 bytes; the
    // verifies match them.
    QCOMPARE(rig.RequestsWith(0x11), Chunks(0x11, {{0x200, 256}, {0x300, 256}, {0x400, 188}}));
    QCOMPARE(rig.RequestsWith(0x12), Chunks(0x12, {{0x200, 256}, {0x300, 256}, {0x400, 188}}));
    // The 100-byte EEPROM block fits in one request.
    QCOMPARE(rig.RequestsWith(0x21), Chunks(0x21, {{0x100, 100}}));
    QCOMPARE(rig.RequestsWith(0x22), Chunks(0x22, {{0x100, 100}}));
    const Bytes program = rig.Sim.Memory(zr7vsim::Area::Program);
    QCOMPARE(Bytes(program.begin() + 0x200, program.begin() + 0x200 + 700), code);
    const Bytes eeprom = rig.Sim.Memory(zr7vsim::Area::Eeprom);
    // 0x164 is 0x100 + 100, the end of the EEPROM block.
    QCOMPARE(Bytes(eeprom.begin() + 0x100, eeprom.begin() + 0x164), eepromPart);
}

void TestOperations::firmwareVersionGate_data()
{
    QTest::addColumn<int>("firstBlockType");
    QTest::addColumn<bool>("refused");
    QTest::newRow("program memory first: goes on") << 1 << false;
    QTest::newRow("EEPROM first: refused") << 2 << true;
}

// An outdated device may still be flashed, unless the first block goes to EEPROM.
void TestOperations::firmwareVersionGate()
{
    QFETCH(int, firstBlockType);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const Bytes file = nfftest::NffBuilder()
                           .AddBlock(static_cast<std::uint8_t>(firstBlockType), 0, Bytes(40, 1))
                           .AddBlock(static_cast<std::uint8_t>(3 - firstBlockType), 0x40, Bytes(40, 2))
                           .Build();
    SimRig rig(ProgMode::Reflash);
    // Sets the simulator's version table so the device counts as the outdated one of the comment
    // above.
    rig.Sim.SetVersionTable("zr71", 0, 0);
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "fw.nff", file));
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    // A refused run goes idle with the dialog open, while an accepted one closes with a nonzero
    // result, so either ends the wait.
    QVERIFY(rig.WaitIdle() || rig.Host.ModalResult != 0);
    QCOMPARE(rig.Host.ModalResult, refused ? 0 : 1);
    QCOMPARE(rig.Host.ErrorBoxes.size(), std::size_t(refused ? 1 : 0));
    // A refused run sends not a single program write request.
    QCOMPARE(rig.RequestsWith(0x11).empty(), refused);
}

void TestOperations::firmwareEmptyBlocks_data()
{
    QTest::addColumn<std::vector<BlockSpec>>("blocks");
    QTest::newRow("a block, then an empty one") << std::vector<BlockSpec>{{1, 0x400, 64}, {1, 0x800, 0}};
    QTest::newRow("an empty block between two") << std::vector<BlockSpec>{{1, 0x000, 32}, {2, 0x10, 0}, {2, 0x40, 32}};
    QTest::newRow("only empty blocks") << std::vector<BlockSpec>{{1, 0x400, 0}, {2, 0x10, 0}};
    // Fifty thousand empty blocks after one real block, none of which may cost a request.
    QTest::newRow("fifty thousand empty blocks after one")
        << std::vector<BlockSpec>{{1, 0x400, 64}, {1, 0x800, 0, 50000}};
}

// Empty blocks are flashed by doing nothing: the run writes and verifies every
// other block, sends no request for an empty one, and completes.
void TestOperations::firmwareEmptyBlocks()
{
    QFETCH(std::vector<BlockSpec>, blocks);
    QTemporaryDir dir;
    nfftest::NffBuilder builder;
    std::vector<Request> writes;
    std::vector<Request> verifies;
    // The seed is eight bits, so it wraps after 255; patterns may repeat, which the checks allow.
    std::uint8_t seed = 1;
    for (const BlockSpec& block : blocks)
        for (int i = 0; i < block.copies; ++i) {
            builder.AddBlock(block.type, block.address, nfftest::Pattern(block.size, seed++));
            // Only blocks with data are expected on the wire; each is at most 64 bytes, so it
            // takes one request.
            if (block.size > 0) {
                // Type 1 is written with 0x11 and the others with 0x21, each verified with the
                // next command up.
                const std::uint8_t base = block.type == 1 ? 0x11 : 0x21;
                writes.push_back({base, block.address, static_cast<unsigned>(block.size)});
                verifies.push_back({static_cast<std::uint8_t>(base + 1), block.address, static_cast<unsigned>(block.size)});
            }
        }
    SimRig rig(ProgMode::Reflash);
    rig.Host.ChooserAnswers.push_back(WriteFile(dir, "fw.nff", builder.Build()));
    QVERIFY(rig.WaitIdentified());
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Перепрошивка завершена."});
    std::vector<Request> sentWrites;
    std::vector<Request> sentVerifies;
    // Both areas are gathered into one list each, so the comparison also checks the order across
    // them.
    for (const Request& r : rig.Requests()) {
        if (r.command == 0x11 || r.command == 0x21)
            sentWrites.push_back(r);
        if (r.command == 0x12 || r.command == 0x22)
            sentVerifies.push_back(r);
    }
    QCOMPARE(sentWrites, writes);
    QCOMPARE(sentVerifies, verifies);
}

// A stored image whose header gives a length of 0: nothing is left to read or to
// verify after the header, and the read completes instead of failing on a verify
// that no acknowledgement could satisfy.
void TestOperations::readOfAnEmptyImage()
{
    SimRig rig(ProgMode::Read);
    // A 16-byte image whose header gives a length of 0.
    rig.Sim.SetMemory(zr7vsim::Area::Eeprom, EepromWith(Image(16, 0)));
    QVERIFY(rig.WaitIdentified());
    rig.ClearLog();
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed(10000));
    QCOMPARE(rig.Host.ModalResult, 1);
    // Verification is skipped altogether, and the output is sized to the header's 0, not to the 16
    // bytes stored.
    QVERIFY(rig.RequestsWith(0x22).empty());
    QCOMPARE(rig.Engine->OutputStream().Size(), std::size_t{0});
}

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(TestOperations)
#include "tst_prog_operations.moc"
