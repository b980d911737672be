// The frame scanner and the receive buffer, fed the device's bytes in the reads
// that deliver them, and once more as one oversized chunk. Every frame taken out
// is whole, carries its signature and a correct sum, and the buffer's positions
// always describe its bytes.
#include "FuzzSupport.h"

#include "ByteOrder.h"
#include "PacketFrame.h"
#include "RxBuffer.h"

namespace {

void CheckFrame(const fuzz::Bytes& frame)
{
    FUZZ_CHECK(frame.size() >= Frame::HeaderSize);
    FUZZ_CHECK(ReadLe32(frame.data()) == Frame::PacketSignature);
    FUZZ_CHECK(frame.size() == Frame::SizeFor(ReadLe16(frame.data() + Frame::LengthOffset)));
    FUZZ_CHECK(FrameSum(frame.data(), frame.size() - 1) == frame.back());
}

void CheckPositions(const TRxBuffer& rx)
{
    FUZZ_CHECK(rx.ReadPos() <= rx.WritePos());
    FUZZ_CHECK(rx.WritePos() <= TRxBuffer::Capacity);
}

// Takes every whole frame out, as the engine does after each read.
std::size_t Drain(TRxBuffer& rx)
{
    std::size_t frames = 0;
    fuzz::Bytes frame;
    while (rx.TakeFrame(frame)) {
        CheckFrame(frame);
        ++frames;
        FUZZ_CHECK(rx.CheckPositions());
        CheckPositions(rx);
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ReadScript script = fuzz::ParseReadScript(data, size);
#ifdef ZR7V_FUZZ_FIX_CHECKSUMS
    fuzz::FixFrameSums(script.Stream);
#endif
    const fuzz::Bytes& stream = script.Stream;

    const int first = FindPacket(stream.data(), stream.size());
    FUZZ_CHECK(first >= -1);
    if (first >= 0) {
        const auto at = static_cast<std::size_t>(first);
        const std::size_t frameSize = Frame::SizeFor(ReadLe16(stream.data() + at + Frame::LengthOffset));
        FUZZ_CHECK(at + frameSize <= stream.size());
        CheckFrame(fuzz::Bytes(stream.begin() + first, stream.begin() + static_cast<std::ptrdiff_t>(at + frameSize)));
    }

    TRxBuffer reads;
    std::size_t at = 0;
    std::size_t framesInReads = 0;
    for (long read : script.Reads) {
        if (read <= 0)
            continue;
        reads.Append(stream.data() + at, static_cast<std::size_t>(read));
        at += static_cast<std::size_t>(read);
        CheckPositions(reads);
        framesInReads += Drain(reads);
    }
    FUZZ_CHECK(framesInReads == 0 || first >= 0);

    TRxBuffer whole;
    whole.Append(stream.data(), stream.size());
    CheckPositions(whole);
    Drain(whole);
    FUZZ_CHECK(whole.Unread() <= TRxBuffer::Capacity);
    return 0;
}
