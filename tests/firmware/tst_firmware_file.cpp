// The firmware-file parser against files built byte by byte by NffBuilder.

#include "AppError.h"
#include "FirmwareFile.h"
#include "MemoryStream.h"
#include "NffBuilder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

using nfftest::NffBuilder;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

// Parse errors quote this name, not the path the bytes were read from, so this path never needs to
// exist.
const std::string FilePath = "/home/operator/firmware/new.nff";
const QString Damaged = QStringLiteral("Файл поврежден или имеет неверный формат: \r\n") + QString::fromStdString(FilePath);
const QString BadSignature = QStringLiteral("Файл имеет неверную сигнатуру: \r\n") + QString::fromStdString(FilePath);
const QString Newer = QStringLiteral("Файл более новой версии. Для его использования необходимо обновить конфигуратор.");
// Device addresses are 32-bit: a block may reach up to 2^32 but not past it.
constexpr std::uint64_t AddressSpace = std::uint64_t{1} << 32;

// Appends the checksum to a body, for rows that shape the body by hand yet must still pass the
// checksum test.
Bytes WithCrc(Bytes body)
{
    nfftest::AppendCrc(body);
    return body;
}

// A valid file with three placed blocks, used as a base for damage.
NffBuilder ThreeBlocks()
{
    NffBuilder b;
    // Two blocks share type 1, and the second block's address 0x10 lies inside the 40 bytes of the
    // first, yet the file is accepted, so overlapping device ranges are not refused.
    b.AddBlock(1, 0x0000, Bytes(40, 0x11)).AddBlock(2, 0x0010, Bytes(8, 0x22)).AddBlock(1, 0x0400, Bytes(16, 0x33));
    return b;
}

std::vector<TFirmwareBlock> Parse(const Bytes& bytes)
{
    TMemoryStream stream(bytes);
    return ParseFirmwareFile(stream, FilePath);
}

// Returns the error text, or a marker when parsing succeeds, so a row that wrongly parses fails
// the comparison and shows the marker.
QString FailureOf(const Bytes& bytes)
{
    try {
        Parse(bytes);
    } catch (const TAppError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<parsed>");
}

} // namespace

class TestFirmwareFile : public QObject {
    Q_OBJECT

private slots:
    void minimalFileHasNoBlocks();
    void descriptorsAreReadInFileOrder();
    void acceptedFiles_data();
    void acceptedFiles();
    void refusedFiles_data();
    void refusedFiles();
    void blockCommands_data();
    void blockCommands();
    void mutatedFilesParseOrFailCleanly();
    void sampleFileFlashesProgramMemoryOnly();
    void filesOnDisk_data();
    void filesOnDisk();
};

void TestFirmwareFile::minimalFileHasNoBlocks()
{
    // The smallest file is the 14-byte header plus the two checksum bytes, with no descriptors.
    const Bytes file = NffBuilder().Build();
    QCOMPARE(file.size(), std::size_t{16});
    QCOMPARE(Parse(file).size(), std::size_t{0});
}

void TestFirmwareFile::descriptorsAreReadInFileOrder()
{
    NffBuilder b;
    // Raw descriptors carry any field values without adding data. The 30 bytes of padding let the
    // first two blocks (0x14+3 and 1+10) fit inside the file, and the third block has size 0.
    b.AddRawBlock(2, 0x00000014, 0x04030201, 3)
     .AddRawBlock(1, 0x00000001, 0xA1B2C3D4, 0x0000000A)
     .AddRawBlock(7, 0, 0xFFFFFFFF, 0)
     .Padding(30);
    const std::vector<TFirmwareBlock> blocks = Parse(b.Build());
    QCOMPARE(blocks.size(), std::size_t{3});
    QCOMPARE(blocks[0].BlockType, std::uint8_t{2});
    QCOMPARE(blocks[0].DataOffset, 0x14u);
    QCOMPARE(blocks[0].Address, 0x04030201u);
    QCOMPARE(blocks[0].DataSize, 3u);
    QCOMPARE(blocks[1].BlockType, std::uint8_t{1});
    QCOMPARE(blocks[1].DataOffset, 1u);
    QCOMPARE(blocks[1].Address, 0xA1B2C3D4u);
    QCOMPARE(blocks[1].DataSize, 10u);
    // The parser leaves block types to the task builder.
    QCOMPARE(blocks[2].BlockType, std::uint8_t{7});
    QCOMPARE(blocks[2].Address, 0xFFFFFFFFu);
}

void TestFirmwareFile::acceptedFiles_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<quint32>("firstOffset");

    NffBuilder v0;
    v0.FormatVersion(0).AddBlock(1, 0, Bytes(4, 1));
    // Version 0 is still read. The first data follows the 14-byte header and one 13-byte
    // descriptor, at offset 27.
    QTest::newRow("format version 0") << v0.Build() << 1 << quint32(27);

    NffBuilder h20;
    h20.HeaderSize(20).AddBlock(1, 0, Bytes(4, 1));
    // A declared header longer than 14 bytes changes nothing: data still starts at 27.
    QTest::newRow("header size 20 reads 14 bytes") << h20.Build() << 1 << quint32(27);

    // Only 12 header bytes are taken: the upper half of the count is never read.
    NffBuilder h12;
    h12.HeaderSize(12).BlockCount(0x00050001).AddBlock(1, 0, Bytes(4, 1));
    // The count 0x00050001 is read as 1 from its low half, and the table starts at 12, so the data
    // is at 12 + 13 = 25.
    QTest::newRow("header size 12 reads 12 bytes") << h12.Build() << 1 << quint32(25);

    // The block may take in the first checksum byte, but not the last.
    NffBuilder last;
    last.AddRawBlock(1, 10, 0, 0).Padding(5);
    // Raw descriptors add no data, so this probe has the same size the edge file will have. The
    // block from offset 10 then stops one byte short of the end.
    const auto size = static_cast<quint32>(last.FileSize());
    NffBuilder edge;
    edge.AddRawBlock(1, 10, 0, size - 1 - 10).Padding(5);
    QTest::newRow("block ends one byte before the end") << edge.Build() << 1 << quint32(10);

    // Three descriptors take 39 bytes after the header, so the first block's data is at 53.
    QTest::newRow("three placed blocks") << ThreeBlocks().Build() << 3 << quint32(14 + 39);

    NffBuilder empty;
    empty.AddRawBlock(2, 0, 0, 0);
    // A zero-size block at offset 0 is accepted even though that offset points into the header.
    QTest::newRow("empty block at offset 0") << empty.Build() << 1 << quint32(0);

    QTest::newRow("block ends at the last device address")
        << NffBuilder().AddBlock(1, 0xFFFFFF00, Bytes(256, 7)).Build() << 1 << quint32(27);
    QTest::newRow("one byte at the last device address")
        << NffBuilder().AddBlock(2, 0xFFFFFFFF, Bytes(1, 7)).Build() << 1 << quint32(27);
}

void TestFirmwareFile::acceptedFiles()
{
    QFETCH(Bytes, file);
    QFETCH(int, blocks);
    QFETCH(quint32, firstOffset);

    const std::vector<TFirmwareBlock> parsed = Parse(file);
    QCOMPARE(int(parsed.size()), blocks);
    QCOMPARE(parsed.front().DataOffset, firstOffset);
    // Every accepted block must end before the file's last byte and no later than the top of the
    // address space.
    for (const TFirmwareBlock& block : parsed) {
        QVERIFY(std::uint64_t{block.DataOffset} + block.DataSize < file.size());
        QVERIFY(std::uint64_t{block.Address} + block.DataSize <= AddressSpace);
    }
}

void TestFirmwareFile::refusedFiles_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<QString>("message");

    const Bytes good = ThreeBlocks().Build();

    Bytes flipped = good;
    // Byte 20 lies in the first descriptor, so after the flip the checksum no longer matches and
    // the file counts as damaged.
    flipped[20] ^= 0x01;
    QTest::newRow("a changed byte") << flipped << Damaged;

    Bytes swapped = ThreeBlocks().BuildBody();
    // The right checksum in the other byte order must fail too, so the byte order is checked and
    // not just the value.
    nfftest::AppendCrc(swapped, true);
    QTest::newRow("checksum high byte first") << swapped << Damaged;

    QTest::newRow("empty file") << Bytes{} << Damaged;
    QTest::newRow("one byte") << Bytes{0x00} << Damaged;
    // Files shorter than 16 bytes count as damaged even when the checksum matches, as this row and
    // the 14-byte one below show.
    QTest::newRow("two zero bytes (empty body, checksum 0)") << Bytes{0x00, 0x00} << Damaged;
    Bytes header12 = NffBuilder().BuildBody();
    header12.resize(12);
    QTest::newRow("14 bytes with a good checksum") << WithCrc(header12) << Damaged;

    QTest::newRow("wrong signature") << NffBuilder().WithSignature(0x3520CEFB).Build() << BadSignature;
    // The header size limits how much of the header is read, so with 0 or 7 the signature is not
    // read whole and the signature test fails.
    QTest::newRow("header size 0 reads no signature") << NffBuilder().HeaderSize(0).Padding(14).Build() << BadSignature;
    QTest::newRow("header size 7 cuts the signature") << NffBuilder().HeaderSize(7).Padding(14).Build() << BadSignature;
    // With both faults present, the signature message wins.
    QTest::newRow("signature is tested before the version")
        << NffBuilder().WithSignature(0).FormatVersion(2).Build() << BadSignature;

    QTest::newRow("format version 2") << NffBuilder().FormatVersion(2).Build() << Newer;
    QTest::newRow("format version 0xFFFF") << NffBuilder().FormatVersion(0xFFFF).Build() << Newer;

    // Negative counts are refused by range before any descriptor is read, and the padding shows
    // that the refusal does not depend on the file being short.
    QTest::newRow("negative block count") << NffBuilder().BlockCount(-1).Padding(40).Build()
                                          << QString::fromUtf8(ErrorTexts::RangeCheck);
    QTest::newRow("lowest block count") << NffBuilder().BlockCount(INT32_MIN).Build()
                                        << QString::fromUtf8(ErrorTexts::RangeCheck);

    const QString streamRead = QString::fromUtf8(ErrorTexts::StreamRead);
    QTest::newRow("count one more than the descriptors")
        << NffBuilder().BlockCount(2).AddRawBlock(1, 0, 0, 1).Build() << streamRead;
    // A huge count fails as a read past the end once the 100 padding bytes are used up. 13 ×
    // 0x13B13B14 is 2^32 + 4, so a 32-bit table size would come to only 4 bytes.
    QTest::newRow("largest count") << NffBuilder().BlockCount(INT32_MAX).Padding(100).Build() << streamRead;
    // 13 x 0x13B13B14 wraps a 32-bit sum to a tiny number.
    QTest::newRow("count whose table size wraps 32 bits")
        << NffBuilder().BlockCount(0x13B13B14).Padding(100).Build() << streamRead;
    Bytes cut = ThreeBlocks().BuildBody();
    // The body is cut 6 bytes into the second 13-byte descriptor, and a good checksum is added so
    // that the cut is what fails.
    cut.resize(14 + 13 + 6);
    QTest::newRow("file cut inside the second descriptor") << WithCrc(cut) << streamRead;

    NffBuilder second;
    second.AddBlock(1, 0, Bytes(4, 1)).AddRawBlock(2, 30, 0, 4000).AddBlock(1, 8, Bytes(4, 2));
    // Block indexes in the message count from 0, and the bad middle descriptor is reported even
    // though a good one follows it.
    QTest::newRow("second of three out of size") << second.Build() << QStringLiteral("Block 1 out of size");

    NffBuilder probe;
    probe.AddRawBlock(1, 10, 0, 0).Padding(5);
    const auto size = static_cast<std::uint32_t>(probe.FileSize());
    NffBuilder atEnd;
    // Here the block reaches the file's very last byte, one byte further than the accepted edge
    // row, and is refused.
    atEnd.AddRawBlock(1, 10, 0, size - 10).Padding(5);
    QTest::newRow("block ends at the end of the file") << atEnd.Build() << QStringLiteral("Block 0 out of size");

    QTest::newRow("offset 0xFFFFFFFF does not wrap")
        << NffBuilder().AddRawBlock(1, 0xFFFFFFFF, 0, 2).Build() << QStringLiteral("Block 0 out of size");
    QTest::newRow("size 0xFFFFFFFF does not wrap")
        << NffBuilder().AddRawBlock(1, 1, 0, 0xFFFFFFFF).Build() << QStringLiteral("Block 0 out of size");
    QTest::newRow("offset past the end, size 0")
        << NffBuilder().AddRawBlock(1, 1000, 0, 0).Build() << QStringLiteral("Block 0 out of size");

    // The requests of such a block would wrap to device address 0.
    QTest::newRow("block runs past the last device address")
        << NffBuilder().AddBlock(1, 0xFFFFFFFF, Bytes(2, 1)).Build() << QStringLiteral("Block 0 out of size");
    QTest::newRow("second block runs past the last device address")
        << NffBuilder().AddBlock(1, 0, Bytes(4, 1)).AddBlock(2, 0xFFFFFF00, Bytes(257, 2)).Build()
        << QStringLiteral("Block 1 out of size");
}

void TestFirmwareFile::refusedFiles()
{
    QFETCH(Bytes, file);
    QFETCH(QString, message);
    QCOMPARE(FailureOf(file), message);
}

void TestFirmwareFile::blockCommands_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("verify");
    QTest::newRow("program memory") << 1 << 0x11 << 0x12;
    QTest::newRow("EEPROM") << 2 << 0x21 << 0x22;
    // Only types 1 and 2 have commands; every other type tried here gets 0 for both.
    QTest::newRow("type 0") << 0 << 0 << 0;
    QTest::newRow("table memory is not flashed") << 3 << 0 << 0;
    QTest::newRow("type 0xFF") << 0xFF << 0 << 0;
}

void TestFirmwareFile::blockCommands()
{
    QFETCH(int, type);
    QFETCH(int, write);
    QFETCH(int, verify);
    QCOMPARE(int(FirmwareWriteCommand(std::uint8_t(type))), write);
    QCOMPARE(int(FirmwareVerifyCommand(std::uint8_t(type))), verify);
}

// Damaged files of every shape: the only acceptable outcomes are descriptors
// that lie inside the file, or a TAppError. The checksum is mostly made right
// again after the damage, or nearly every input would stop at the first test.
void TestFirmwareFile::mutatedFilesParseOrFailCleanly()
{
    // The seeds are bodies without a checksum, so the mutations act before AppendCrc.
    const std::vector<Bytes> seeds = {
        NffBuilder().BuildBody(),
        ThreeBlocks().BuildBody(),
        NffBuilder().HeaderSize(12).AddBlock(2, 0, Bytes(3, 9)).BuildBody(),
    };
    // A fixed seed makes every run mutate the same way, so a failure can be repeated.
    std::mt19937 random(20240229);
    int parsed = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes body = seeds[random() % seeds.size()];
        const int edits = 1 + int(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // Each edit sets a byte, flips one bit, truncates the body to a random length
            // (possibly empty), or appends up to 15 copies of a random byte.
            switch (random() % 4) {
            case 0: if (!body.empty()) body[random() % body.size()] = std::uint8_t(random()); break;
            case 1: if (!body.empty()) body[random() % body.size()] ^= std::uint8_t(1u << (random() % 8)); break;
            case 2: body.resize(random() % (body.size() + 1)); break;
            default: body.insert(body.end(), random() % 16, std::uint8_t(random())); break;
            }
        }
        // One round in eight keeps a stale checksum, so the checksum test itself is also reached.
        if (random() % 8 != 0)
            nfftest::AppendCrc(body);
        try {
            const std::vector<TFirmwareBlock> blocks = Parse(body);
            for (const TFirmwareBlock& block : blocks) {
                // The same bounds as for accepted files: inside the file and not past the address
                // space.
                QVERIFY(std::uint64_t{block.DataOffset} + block.DataSize < body.size());
                QVERIFY(std::uint64_t{block.Address} + block.DataSize <= AddressSpace);
            }
            ++parsed;
        } catch (const TAppError&) {
            ++refused;
        }
    }
    // Both outcomes must have been reached, or the mutations test nothing.
    QVERIFY(parsed > 100);
    QVERIFY(refused > 100);
}

void TestFirmwareFile::sampleFileFlashesProgramMemoryOnly()
{
    TMemoryStream sample;
    sample.LoadFromFile(ZR7V_SAMPLE_NFF, MaxFirmwareFileSize);
    const std::vector<TFirmwareBlock> blocks = ParseFirmwareFile(sample, ZR7V_SAMPLE_NFF);
    // Every block of the sample must be type 1, which blockCommands_data maps to the
    // program-memory commands.
    QVERIFY(!blocks.empty());
    // An EEPROM block would overwrite the device's configuration.
    for (const TFirmwareBlock& block : blocks)
        QCOMPARE(block.BlockType, std::uint8_t{1});
}

void TestFirmwareFile::filesOnDisk_data()
{
    QTest::addColumn<Bytes>("content");
    QTest::addColumn<quint64>("extendedTo");  // 0: as written; else a hole up to this size
    QTest::addColumn<QString>("message");      // empty: loads; "too large": refused unread
    QTest::addColumn<int>("blocks");

    const NffBuilder one = NffBuilder().AddBlock(1, 0x100, Bytes(16, 0x42));
    NffBuilder atBound = one;
    // Padding grows the file until it is exactly MaxFirmwareFileSize bytes, the largest size that
    // is still read.
    atBound.Padding(MaxFirmwareFileSize - one.FileSize());
    QTest::newRow("a valid file at the bound") << atBound.Build() << quint64(0) << QString() << 1;
    QTest::newRow("a small valid file") << one.Build() << quint64(0) << QString() << 1;

    Bytes damaged = one.Build();
    // Flipping the last byte spoils only the checksum.
    damaged.back() ^= 0xFF;
    QTest::newRow("damaged") << damaged << quint64(0) << Damaged << 0;
    QTest::newRow("signature") << NffBuilder().WithSignature(0x12345678).Build() << quint64(0) << BadSignature << 0;
    QTest::newRow("newer format") << NffBuilder().FormatVersion(2).Build() << quint64(0) << Newer << 0;
    QTest::newRow("block out of size")
        << NffBuilder().AddBlock(1, 0, Bytes(4, 1)).AddRawBlock(1, 5000, 0, 1).Build() << quint64(0)
        << QStringLiteral("Block 1 out of size") << 0;
    QTest::newRow("table longer than the file")
        << NffBuilder().BlockCount(1000).Build() << quint64(0) << QString::fromStdString(ErrorTexts::StreamRead) << 0;
    // Zeros throughout carry a good checksum (0) and no signature.
    QTest::newRow("zeros up to the bound") << Bytes{} << quint64(MaxFirmwareFileSize) << BadSignature << 0;

    QTest::newRow("a valid header, one byte over the bound")
        << one.Build() << quint64(MaxFirmwareFileSize + 1) << QStringLiteral("too large") << 0;
    // The 300 MB hole takes no disk space, and the refusal must come before any of it is read.
    QTest::newRow("300 MB of junk") << Bytes(64, 0xA7) << quint64(300) * 1000 * 1000 << QStringLiteral("too large") << 0;
}

// The loader on real files: within the bound, each fault keeps its own message;
// above it, the file is refused by its size without being read.
void TestFirmwareFile::filesOnDisk()
{
    QFETCH(Bytes, content);
    QFETCH(quint64, extendedTo);
    QFETCH(QString, message);
    QFETCH(int, blocks);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("firmware.nff"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(reinterpret_cast<const char*>(content.data()), qint64(content.size())), qint64(content.size()));
        if (extendedTo > 0)
            QVERIFY(file.resize(qint64(extendedTo)));  // sparse: the hole takes no disk space
    }
    TMemoryStream stream;
    QString failure;
    std::vector<TFirmwareBlock> parsed;
    try {
        // The file is opened by its real path, but parse errors name FilePath; only the size
        // refusal names the real path.
        parsed = ReadFirmwareFile(path.toStdString(), stream, FilePath);
    } catch (const TAppError& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (message.isEmpty()) {
        QCOMPARE(failure, QString());
        QCOMPARE(int(parsed.size()), blocks);
        // On success the stream holds the whole file, so its length equals the written content.
        QCOMPARE(stream.Size(), content.size());
    } else if (message == QStringLiteral("too large")) {
        const std::string expected =
            ErrorTexts::FileOpen(path.toStdString(), ErrorTexts::FileTooLarge(extendedTo, MaxFirmwareFileSize));
        QCOMPARE(failure, QString::fromStdString(expected));
        // A file refused by size leaves the stream empty.
        QCOMPARE(stream.Size(), std::size_t{0});
    } else {
        // Every other fault gives the same message as the in-memory parser.
        QCOMPARE(failure, message);
    }
}

// The GUI-less main creates a core application object but no widgets.
QTEST_GUILESS_MAIN(TestFirmwareFile)
#include "tst_firmware_file.moc"
