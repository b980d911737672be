// Checksums against catalogue values and the stream test's contract.
#include "Kermit16CRC.h"
#include "MemoryStream.h"

#include <QtTest>

namespace {
// The usual check string; catalogue check values are computed over these nine bytes.
const QByteArray CheckInput = "123456789";

// CRC-16 over the whole array, starting from 0 and with no final XOR, fed one byte at a time
// through Crc16Update.
std::uint16_t Crc16Of(const QByteArray& bytes)
{
    std::uint16_t crc = 0;
    for (char c : bytes)
        crc = Crc16Update(crc, static_cast<std::uint8_t>(c));
    return crc;
}

// Copies the bytes into a memory stream, so each row gets a fresh stream at position 0.
TMemoryStream StreamOf(const QByteArray& bytes)
{
    return TMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
}

class TestChecksums : public QObject {
    Q_OBJECT
private slots:
    void tableEntries()
    {
        QCOMPARE(Crc16Table[1], 0x1189u);
        QCOMPARE(Crc16Table[2], 0x2312u);
        QCOMPARE(Crc16Table[128], 0x8408u);
        // Entries are held in a 32-bit type, but each must fit in 16 bits.
        for (std::uint32_t entry : Crc16Table)
            QCOMPARE(entry & 0xFFFF0000u, 0u);
        // Entry 2 is entry 1 shifted left and entry 3 is their XOR: 0x07 ^ 0x0E = 0x09.
        QCOMPARE(Crc8Table[1], std::uint8_t(0x07));
        QCOMPARE(Crc8Table[2], std::uint8_t(0x0E));
        QCOMPARE(Crc8Table[3], std::uint8_t(0x09));
    }

    void catalogueCheckValues()
    {
        QCOMPARE(Crc16Of(CheckInput), std::uint16_t(0x2189));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(CheckInput.constData());
        QCOMPARE(CalcCrc8(bytes, 9), std::uint8_t(0xF4));
        // A length of zero, or a negative one, reads nothing and returns 0.
        QCOMPARE(CalcCrc8(bytes, 0), std::uint8_t(0));
        QCOMPARE(CalcCrc8(bytes, -5), std::uint8_t(0));
    }

    void streamCrc16_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("passes");
        // The check value 0x2189 appended low byte first passes, and the same word high byte first
        // fails, so the trailer is little-endian.
        QTest::newRow("check input, low byte first") << CheckInput + QByteArray("\x89\x21", 2) << true;
        QTest::newRow("check input, high byte first") << CheckInput + QByteArray("\x21\x89", 2) << false;
        QTest::newRow("one data byte altered") << QByteArray("123456780") + QByteArray("\x89\x21", 2) << false;
        // With an empty payload the CRC is 0, which matches a trailer of 0x0000.
        QTest::newRow("two zero bytes") << QByteArray(2, '\0') << true;
        QTest::newRow("two other bytes") << QByteArray("\x01\x00", 2) << false;
        // Fewer than two bytes cannot hold the trailer, so these fail.
        QTest::newRow("one byte") << QByteArray(1, '\0') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void streamCrc16()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, passes);
        TMemoryStream s = StreamOf(stream);
        // The check starts from mid-stream, yet the passing rows need the whole stream read, and
        // afterwards the position must be back at 0.
        s.Seek(s.Size() / 2);
        QCOMPARE(CheckStreamCrc16(s), passes);
        QCOMPARE(s.Position(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(TestChecksums)
#include "tst_checksums.moc"
