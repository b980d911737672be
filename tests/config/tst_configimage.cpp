// The configuration image: golden bytes, round trips and untrusted images.
#include "Kermit16CRC.h"
#include "RecordingHolder.h"
#include "UConfTypes.h"

#include <QtTest>

using Bytes = std::vector<std::uint8_t>;
// Lets a byte vector serve as a QTest data column.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The comment goes through SetCommentField, which caps it at 256 units and fills the rest of the
// field with zeros.
TOutputData Output(std::uint8_t camera, std::uint8_t frame, std::u16string_view comment = {})
{
    TOutputData output;
    output.Camera = camera;
    output.Frame = frame;
    SetCommentField(comment, output.Comment);
    return output;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The image of identifier 5, one output (camera 3, frame 7, comment "A") and the comment "Hi".
const Bytes WorkedExample = Concat({
    {0x5A, 0x52, 0x37, 0x56, 0x9B, 0x00, 0x0F, 0x00, 0x00, 0x01, 0x05, 0x56, 0x00, 0x0F, 0x00},
    {0x10, 0x03, 0x07, 0x50, 0x00},
    Zeros(60),
    {0x54, 0x00, 0x01, 0x00, 0x41, 0x00},
    {0x5A, 0x00, 0x02, 0x00, 0x48, 0x00, 0x69, 0x00},
    Zeros(60),
    {0x49},
});

// Identifier 1, no outputs and no comment: 15 + 1 + 132 + 1 = 149 bytes, the size the blank-text
// test starts from.
const Bytes EmptyImage = Concat({
    {0x5A, 0x52, 0x37, 0x56, 0x95, 0x00, 0x0F, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x0F, 0x00},
    {0x10},
    Zeros(64 + 68),
    {0xAB},
});

// The last byte is the CRC-8 of every byte before it. Rows that alter bytes reseal the image, so
// it passes the checksum and reaches the decoder's other checks.
void Seal(Bytes& image)
{
    image.back() = CalcCrc8(image.data(), static_cast<std::int32_t>(image.size() - 1));
}

// Stores a 16-bit word low byte first.
void PutWord(Bytes& image, std::size_t offset, std::uint16_t value)
{
    image[offset] = value & 0xFF;
    image[offset + 1] = value >> 8;
}

// qFatal stops the whole run, so use this only for configurations that must encode.
Bytes Encode(const TConfiguration& config)
{
    Bytes image;
    if (!EncodeConfig(config, image))
        qFatal("encoding failed");
    return image;
}

}

class TestConfigImage : public QObject {
    Q_OBJECT
private slots:
    void goldenImages_data()
    {
        QTest::addColumn<int>("identifier");
        QTest::addColumn<bool>("withOutput");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("worked example") << 5 << true << WorkedExample;
        QTest::newRow("empty configuration") << 1 << false << EmptyImage;
    }
    // Encoding must give exactly the golden bytes, and decoding those bytes must give back the
    // same identifier, comment and output count, with the brackets closed.
    void goldenImages()
    {
        QFETCH(int, identifier);
        QFETCH(bool, withOutput);
        QFETCH(Bytes, expected);
        TConfiguration config;
        config.Identifier = static_cast<std::uint8_t>(identifier);
        if (withOutput) {
            config.Outputs.push_back(Output(3, 7, u"A"));
            config.Comment = u"Hi";
        }
        QCOMPARE(Encode(config), expected);

        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(expected, holder), TDecodeResult::Ok);
        QCOMPARE(holder.Config.Identifier, config.Identifier);
        QVERIFY(holder.Config.Comment == config.Comment);
        QCOMPARE(holder.Config.Outputs.size(), config.Outputs.size());
        QCOMPARE(holder.OpenBrackets, 0);
    }

    void decoderHandsItemsOverInOrder()
    {
        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(WorkedExample, holder), TDecodeResult::Ok);
        // The identifier and comment come first, then the outputs between begin and end, each
        // append followed by its comment.
        const std::vector<std::string> expected{"id", "comment", "begin", "append", "output comment", "end"};
        QCOMPARE(holder.Calls, expected);
    }

    void blankTextsGetNoRecordButEnlargeTheImage()
    {
        TConfiguration config;
        config.Comment = u" \t\r\n";
        config.Outputs.push_back(Output(1, 2, u"   "));
        const Bytes image = Encode(config);
        // 149 + 2 × 7: the 4 comment units and the 3 output units each take 2 bytes, even though
        // no text record is written for them.
        QCOMPARE(image.size(), std::size_t(149 + 2 * 7));
        QCOMPARE(image[11] | image[12] << 8, 0);  // no comment record
        QCOMPARE(image[18] | image[19] << 8, 0);  // the output keeps its slot without text
        QCOMPARE(image[16], std::uint8_t(1));
        // From offset 80 up to the checksum byte, the room taken by the blank texts is all zeros.
        QVERIFY(std::all_of(image.begin() + 80, image.end() - 1, [](std::uint8_t b) { return b == 0; }));
    }

    void textsAreTrimmedButInnerBlanksKept()
    {
        TConfiguration config;
        config.Comment = u"  line one\r\nline two\r\n";
        config.Outputs.push_back(Output(9, 9, u"\tmid dle "));
        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(Encode(config), holder), TDecodeResult::Ok);
        // Leading and trailing blanks are trimmed on both texts, while the inner CRLF and inner
        // space are kept.
        QVERIFY(holder.Config.Comment == u"line one\r\nline two");
        QVERIFY(CommentText(holder.Config.Outputs.at(0)) == u"mid dle");
    }

    void roundTripKeepsEverything()
    {
        TConfiguration config;
        config.Identifier = 255;
        config.Comment = u"Конфигурация стенда №2\r\nвторая строка";
        // 256 units fill an output's comment field exactly, so the first output tests the full
        // field.
        const std::u16string full(256, u'Ж');
        for (int i = 0; i < MaxOutputs; ++i)
            config.Outputs.push_back(Output(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(255 - i),
                                            i == 0 ? std::u16string_view(full) : std::u16string_view(u"вых")));
        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(Encode(config), holder), TDecodeResult::Ok);
        QCOMPARE(holder.Config.Identifier, std::uint8_t(255));
        QVERIFY(holder.Config.Comment == config.Comment);
        QCOMPARE(holder.Config.Outputs.size(), std::size_t(16));
        for (std::size_t i = 0; i < 16; ++i) {
            QCOMPARE(holder.Config.Outputs[i].Camera, config.Outputs[i].Camera);
            QCOMPARE(holder.Config.Outputs[i].Frame, config.Outputs[i].Frame);
            QVERIFY(holder.Config.Outputs[i].Comment == config.Outputs[i].Comment);
        }
        QCOMPARE(CommentText(holder.Config.Outputs[0]).size(), std::size_t(256));
    }

    void emptyOutputIsDroppedOnDecoding()
    {
        TConfiguration config;
        // The (0, 0) output is encoded but skipped on decoding, so the output with camera 2
        // becomes the second one.
        config.Outputs = {Output(1, 1), Output(0, 0), Output(2, 2)};
        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(Encode(config), holder), TDecodeResult::Ok);
        QCOMPARE(holder.Config.Outputs.size(), std::size_t(2));
        QCOMPARE(holder.Config.Outputs[1].Camera, std::uint8_t(2));
    }

    void setCommentField()
    {
        TOutputData output;
        // 300 units are cut to 256. A shorter text then zero-fills the rest, so no units of the
        // old text remain.
        SetCommentField(std::u16string(300, u'x'), output.Comment);
        QCOMPARE(CommentText(output).size(), std::size_t(256));
        SetCommentField(u"ab", output.Comment);
        QVERIFY(CommentText(output) == u"ab");
        QVERIFY(std::all_of(output.Comment.begin() + 2, output.Comment.end(), [](char16_t u) { return u == 0; }));
    }

    void encoderRefuses()
    {
        TConfiguration tooMany;
        tooMany.Outputs.assign(17, Output(1, 1));
        Bytes image{1, 2, 3};
        // A refused encode also empties the vector it was given, which held three bytes here.
        QVERIFY(!EncodeConfig(tooMany, image));
        QVERIFY(image.empty());

        // 81 + 68 + 2 × 32693 = 65535 is the largest image the 16-bit fields can describe.
        TConfiguration largest;
        // 32693 units give exactly 65535 bytes; one unit more is refused.
        largest.Comment.assign(32693, u'a');
        QVERIFY(EncodeConfig(largest, image));
        QCOMPARE(image.size(), std::size_t(65535));
        largest.Comment.push_back(u'a');
        QVERIFY(!EncodeConfig(largest, image));
    }

    // Images that fail the checksum or were crafted: never read outside the image,
    // never more than 16 outputs, and a clear result.
    void untrustedImages_data()
    {
        QTest::addColumn<Bytes>("image");
        QTest::addColumn<TDecodeResult>("result");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<QString>("comment");

        // One padding byte changed without resealing fails the checksum; -1 means the output count
        // is not checked.
        Bytes padding = WorkedExample;
        padding[120] = 1;
        QTest::newRow("padding altered") << padding << TDecodeResult::ChecksumMismatch << -1 << QString();

        QTest::newRow("empty stream") << Bytes{} << TDecodeResult::Empty << -1 << QString();

        Bytes foreign = WorkedExample;
        foreign[0] = 'X';
        Seal(foreign);
        // Byte 0 is replaced and the image resealed, yet it still decodes with one output and
        // comment "Hi".
        QTest::newRow("signature is not looked at") << foreign << TDecodeResult::Ok << 1 << "Hi";

        // A 40-byte image whose byte 15 asks for 16 slots of 4 bytes, more than the image holds.
        Bytes shortImage(40, 0);
        shortImage[10] = 4;
        shortImage[6] = 15;
        shortImage[15] = 16;
        Seal(shortImage);
        QTest::newRow("slots past the end") << shortImage << TDecodeResult::Truncated << -1 << QString();

        // Shorter than the 15-byte header, yet the checksum holds: nothing is taken,
        // not even an identifier the image reaches.
        QTest::newRow("one zero byte") << Bytes{0x00} << TDecodeResult::TooShort << -1 << QString();
        // Sizes 11 to 14 reach byte 10, set to 9, but are shorter than the 15-byte header, so the
        // result is TooShort and no callback is made.
        for (std::size_t size : {11, 12, 13, 14}) {
            Bytes headerCut(size, 0);
            headerCut[10] = 9;
            Seal(headerCut);
            QTest::addRow("%zu bytes with an identifier", size) << headerCut << TDecodeResult::TooShort << -1 << QString();
        }

        Bytes commentOutside = WorkedExample;
        // The word at offset 11 now points far past the end of the image.
        PutWord(commentOutside, 11, 0xFFF0);
        Seal(commentOutside);
        QTest::newRow("comment record outside") << commentOutside << TDecodeResult::Truncated << -1 << QString();

        Bytes charsOutside = WorkedExample;
        // Ok with one output; the null comment column means the comment is not compared.
        PutWord(charsOutside, 86, 0xFFF0);
        Seal(charsOutside);
        QTest::newRow("characters outside") << charsOutside << TDecodeResult::Ok << 1 << QString();

        Bytes longCount = WorkedExample;
        // The count claims 65535 units, but only the units that fit before the checksum byte are
        // taken: "Hi" and then 30 zero units.
        PutWord(longCount, 88, 0xFFFF);
        Seal(longCount);
        QTest::newRow("count running past the end")
            << longCount << TDecodeResult::Ok << 1 << QString::fromUtf16(u"Hi") + QString(30, QChar(0));

        // 600 bytes with byte 15 asking for 100 slots, each marked used; the loop condition stops
        // before the checksum byte. The decoder still hands over only 16 outputs.
        Bytes manySlots(600, 0);
        manySlots[6] = 15;
        manySlots[15] = 100;
        for (std::size_t i = 0; i < 100 && 16 + 4 * i + 1 < manySlots.size() - 1; ++i)
            manySlots[16 + 4 * i] = 1;
        Seal(manySlots);
        QTest::newRow("more than 16 used slots") << manySlots << TDecodeResult::Ok << 16 << QString();

        Bytes tableOutside = WorkedExample;
        // Truncated, yet the comment "Hi" is already applied, so the comment is handed over before
        // the output table is read.
        PutWord(tableOutside, 6, 0x1000);
        Seal(tableOutside);
        QTest::newRow("output table outside") << tableOutside << TDecodeResult::Truncated << -1 << "Hi";

        Bytes otherTable = WorkedExample;
        // Changing the word at offset 13 changes nothing, so the decoder does not read it.
        PutWord(otherTable, 13, 0x1234);
        Seal(otherTable);
        QTest::newRow("second table offset ignored") << otherTable << TDecodeResult::Ok << 1 << "Hi";
    }
    void untrustedImages()
    {
        QFETCH(Bytes, image);
        QFETCH(TDecodeResult, result);
        QFETCH(int, outputs);
        QFETCH(QString, comment);

        TRecordingHolder holder;
        // The holder is seeded with a comment and three outputs, so any change made by a decode
        // can be seen.
        holder.Config.Comment = u"before";
        holder.Config.Outputs.assign(3, Output(9, 9));
        QCOMPARE(DecodeConfig(image, holder), result);
        QCOMPARE(holder.OpenBrackets, 0);
        QVERIFY(holder.Config.Outputs.size() <= 16);
        // Every refused result except Truncated must leave the holder without a single callback;
        // Truncated may have applied part of the image.
        if (outputs < 0 && result != TDecodeResult::Truncated) {
            QVERIFY(holder.Calls.empty());  // nothing in the target changed
        } else if (outputs >= 0) {
            QCOMPARE(int(holder.Config.Outputs.size()), outputs);
        }
        if (!comment.isNull())
            QCOMPARE(QString::fromStdU16String(holder.Config.Comment), comment);
    }

    void truncationKeepsWhatWasApplied()
    {
        Bytes image = WorkedExample;
        // The identifier, the comment and the one output are applied before the failure, and the
        // brackets are still closed.
        PutWord(image, 18, 0xFFF0);  // the output's text record lies outside
        Seal(image);
        TRecordingHolder holder;
        QCOMPARE(DecodeConfig(image, holder), TDecodeResult::Truncated);
        QCOMPARE(holder.Config.Identifier, std::uint8_t(5));
        QVERIFY(holder.Config.Comment == u"Hi");
        QCOMPARE(holder.Config.Outputs.size(), std::size_t(1));
        QCOMPARE(holder.OpenBrackets, 0);
    }

    void commentOffsetZeroClearsTheComment()
    {
        TRecordingHolder holder;
        holder.Config.Comment = u"old";
        // EmptyImage has a comment offset of 0, which makes the decoder replace the old comment
        // with an empty one rather than leave it.
        QCOMPARE(DecodeConfig(EmptyImage, holder), TDecodeResult::Ok);
        QVERIFY(holder.Config.Comment.empty());
    }
};

// No QApplication is created; these tests need no event loop.
QTEST_APPLESS_MAIN(TestConfigImage)
#include "tst_configimage.moc"
