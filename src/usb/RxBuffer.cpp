/*
 * Keeps received bytes in one fixed array between a read position and a write position. Append
 * stores chunks at the write end, compacting the array or dropping the oldest unread bytes to make
 * room. TakeFrame scans from the read position with FindPacket, copies one frame out and moves
 * past it. CheckPositions resets both positions when the read position has passed the write
 * position.
 */
#include "RxBuffer.h"

#include <cstring>

void TRxBuffer::Compact()
{
    const std::size_t unread = RxWritePos - RxReadPos;
    if (RxReadPos > 0 && unread > 0)
        std::memmove(Buffer.data(), Buffer.data() + RxReadPos, unread);
    RxWritePos = unread;
    RxReadPos = 0;
}

void TRxBuffer::Append(const std::uint8_t* data, std::size_t count)
{
    if (count == 0)
        return;
    if (count > Capacity) {
        // Only the newest bytes of an oversized chunk can still end in a frame.
        Dropped += count - Capacity;
        data += count - Capacity;
        count = Capacity;
    }
    if (RxWritePos + count >= CompactThreshold)
        Compact();
    if (RxWritePos + count > Capacity) {
        // Example: after compaction, 7000 unread bytes and a 2000-byte chunk give drop = 808, so
        // the newest 6192 bytes are kept and the array ends full at 8192.
        const std::size_t drop = RxWritePos + count - Capacity;
        std::memmove(Buffer.data(), Buffer.data() + drop, RxWritePos - drop);
        RxWritePos -= drop;
        Dropped += drop;
    }
    std::memcpy(Buffer.data() + RxWritePos, data, count);
    RxWritePos += count;
}

bool TRxBuffer::TakeFrame(std::vector<std::uint8_t>& frame)
{
    // Copies into an array of Capacity bytes on the stack, then into the vector at the frame's
    // exact size.
    std::array<std::uint8_t, Capacity> copy;
    const std::size_t size = TakeFrame(copy);
    if (size == 0)
        return false;
    frame.assign(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

std::size_t TRxBuffer::TakeFrame(std::span<std::uint8_t, Capacity> out)
{
    if (RxReadPos >= RxWritePos)
        return 0;
    const int k = FindPacket(Buffer.data() + RxReadPos, RxWritePos - RxReadPos);
    if (k < 0)
        return 0;
    RxReadPos += static_cast<std::size_t>(k);
    std::uint8_t* start = Buffer.data() + RxReadPos;
    // FindPacket found the whole frame inside the buffer, so it fits `out`.
    const std::size_t size = Frame::SizeFor(ReadLe16(start + Frame::LengthOffset));
    std::memcpy(out.data(), start, size);
    std::memset(start, 0, 4);
    RxReadPos += size;
    return size;
}

bool TRxBuffer::CheckPositions()
{
    if (RxReadPos > RxWritePos) {
        RxReadPos = 0;
        RxWritePos = 0;
        return false;
    }
    return true;
}
