// The frame codec, FindPacket and the receive buffer, without a device.
#include "PacketFrame.h"
#include "RxBuffer.h"

#include <QtTest>

#include <vector>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

// Built independently of BuildFrame: signature, length, command, payload, sum.
Bytes MakeFrame(std::uint8_t command, const Bytes& payload = {})
{
    Bytes f{0x53, 0x52, 0x51, 0x0C};
    const std::size_t length = payload.size() + 1;
    f.push_back(static_cast<std::uint8_t>(length));
    f.push_back(static_cast<std::uint8_t>(length >> 8));
    f.push_back(command);
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (auto b : f)
        sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Junk(std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(0xA0 + i % 7);  // never 0x53
    return out;
}

// Every frame the buffer gives up, taken out the way the engine scans.
std::vector<Bytes> Drain(TRxBuffer& rx)
{
    std::vector<Bytes> frames;
    Bytes frame;
    while (rx.TakeFrame(frame)) {
        frames.push_back(frame);
        if (!rx.CheckPositions())
            break;
    }
    return frames;
}

} // namespace

class TestUsbFrames : public QObject {
    Q_OBJECT
private slots:
    void buildFrame_data();
    void buildFrame();
    void buildFrameRefusesOversizedPayload();
    void findPacket_data();
    void findPacket();
    void framesSurviveAnySplit();
    void compactionKeepsFrameAcrossThePoint();
    void overflowDropsOldestBytesOnly();
};

void TestUsbFrames::buildFrame_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<Bytes>("expected");
    QTest::newRow("ping") << 0 << Bytes{} << Bytes{0x53, 0x52, 0x51, 0x0C, 0x01, 0x00, 0x00, 0x03};
    QTest::newRow("read request") << 0x23 << Bytes{0x00, 0x01, 0, 0, 0x00, 0x01}
                                  << MakeFrame(0x23, {0x00, 0x01, 0, 0, 0x00, 0x01});
    QTest::newRow("sum wraps") << 0xFF << Bytes(300, 0xFF) << MakeFrame(0xFF, Bytes(300, 0xFF));
    QTest::newRow("largest payload") << 0x21 << Bytes(2040, 0x5A) << MakeFrame(0x21, Bytes(2040, 0x5A));
}

void TestUsbFrames::buildFrame()
{
    QFETCH(int, command);
    QFETCH(Bytes, payload);
    QFETCH(Bytes, expected);
    Bytes out(Frame::BuildBufferSize, 0xEE);
    const std::size_t size = BuildFrame(static_cast<std::uint8_t>(command), payload, out);
    out.resize(size);
    QCOMPARE(out, expected);
}

void TestUsbFrames::buildFrameRefusesOversizedPayload()
{
    Bytes out(4096);
    QCOMPARE(BuildFrame(0x21, Bytes(2041), out), std::size_t{0});
    Bytes small(10);
    QCOMPARE(BuildFrame(0x21, Bytes(4), small), std::size_t{0});  // 12 bytes needed
}

void TestUsbFrames::findPacket_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("expected");
    const Bytes ping = MakeFrame(0);
    const Bytes reply = MakeFrame(0x23, {1, 2, 3, 4, 5, 6, 7});
    Bytes badSum = reply;
    badSum.back() ^= 0x01;

    QTest::newRow("frame alone") << reply << 0;
    QTest::newRow("garbage in front") << Cat({Junk(5), ping}) << 5;
    QTest::newRow("wrong sum then valid") << Cat({badSum, ping}) << int(badSum.size());
    QTest::newRow("cut frame then valid") << Cat({Bytes(reply.begin(), reply.end() - 3), ping})
                                           << int(reply.size() - 3);
    QTest::newRow("cut frame alone") << Bytes(reply.begin(), reply.end() - 1) << -1;
    QTest::newRow("seven bytes") << Bytes(ping.begin(), ping.begin() + 7) << -1;
    QTest::newRow("empty") << Bytes{} << -1;
    QTest::newRow("signature without frame") << Bytes{0x53, 0x52, 0x51, 0x0C, 0x53, 0x52, 0x51, 0x0C} << -1;
    // A length field of 0 puts the sum where the command would be.
    QTest::newRow("length zero") << Bytes{0x53, 0x52, 0x51, 0x0C, 0x00, 0x00, 0x02, 0xFF} << 0;
    QTest::newRow("two frames: first found") << Cat({ping, reply}) << 0;
}

void TestUsbFrames::findPacket()
{
    QFETCH(Bytes, data);
    QFETCH(int, expected);
    QCOMPARE(FindPacket(data.data(), data.size()), expected);
}

// The same stream handed over whole, byte by byte and in odd chunks gives the same
// frames in the same order, garbage and broken frames dropped.
void TestUsbFrames::framesSurviveAnySplit()
{
    const Bytes a = MakeFrame(0x01, {3, 'a', 'b', 'c'});
    const Bytes b = MakeFrame(0x30, {0x00, 0x20, 0, 0});
    Bytes broken = MakeFrame(0x10, {1, 2, 3, 4});
    broken.back() += 1;
    const Bytes stream = Cat({Junk(3), a, broken, b, Junk(2)});

    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{5}, std::size_t{13}}) {
        TRxBuffer rx;
        std::vector<Bytes> frames;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            rx.Append(stream.data() + pos, std::min(chunk, stream.size() - pos));
            for (auto& f : Drain(rx))
                frames.push_back(f);
        }
        QCOMPARE(frames.size(), std::size_t{2});
        QCOMPARE(frames[0], a);
        QCOMPARE(frames[1], b);
        QCOMPARE(rx.Unread(), std::size_t{2});  // the trailing junk waits
    }
}

void TestUsbFrames::compactionKeepsFrameAcrossThePoint()
{
    TRxBuffer rx;
    // Fill to just under the compaction threshold with junk that is read past by a
    // frame at its end, then start a frame whose tail comes after compaction.
    const Bytes lead = MakeFrame(0x00);
    const std::size_t junk = TRxBuffer::CompactThreshold - 100 - lead.size();
    const Bytes first = Cat({Junk(junk), lead});
    rx.Append(first.data(), first.size());
    QCOMPARE(Drain(rx).size(), std::size_t{1});
    QCOMPARE(rx.ReadPos(), first.size());

    const Bytes big = MakeFrame(0x23, Junk(250));
    const Bytes head = Cat({Junk(20), Bytes(big.begin(), big.begin() + 60)});
    rx.Append(head.data(), head.size());  // below the threshold: stays in place
    QVERIFY(Drain(rx).empty());
    const Bytes tail(big.begin() + 60, big.end());
    rx.Append(tail.data(), tail.size());  // crosses the threshold: compacts first
    QCOMPARE(rx.ReadPos(), std::size_t{0});
    const auto frames = Drain(rx);
    QCOMPARE(frames.size(), std::size_t{1});
    QCOMPARE(frames[0], big);
    QCOMPARE(rx.DroppedBytes(), std::size_t{0});
}

void TestUsbFrames::overflowDropsOldestBytesOnly()
{
    TRxBuffer rx;
    // More junk than the buffer holds, 256 bytes at a time, then a frame: the
    // buffer never grows, the oldest junk goes, and the frame is still found.
    const Bytes chunk = Junk(256);
    for (int i = 0; i < 40; ++i) {
        rx.Append(chunk.data(), chunk.size());
        QVERIFY(rx.WritePos() <= TRxBuffer::Capacity);
        QVERIFY(Drain(rx).empty());
    }
    QVERIFY(rx.DroppedBytes() > 0);
    QCOMPARE(rx.Unread(), TRxBuffer::Capacity);  // full of the newest junk
    const Bytes frame = MakeFrame(0x22, {0, 0, 0, 0, 0, 1, 0});
    rx.Append(frame.data(), frame.size());
    const auto frames = Drain(rx);
    QCOMPARE(frames.size(), std::size_t{1});
    QCOMPARE(frames[0], frame);

    // A single chunk larger than the whole buffer keeps only its newest bytes.
    TRxBuffer huge;
    const Bytes tooBig = Cat({Junk(TRxBuffer::Capacity + 10), frame});
    huge.Append(tooBig.data(), tooBig.size());
    QCOMPARE(huge.Unread(), TRxBuffer::Capacity);
    QCOMPARE(Drain(huge).size(), std::size_t{1});
}

QTEST_GUILESS_MAIN(TestUsbFrames)
#include "tst_usb_frames.moc"
