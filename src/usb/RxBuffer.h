#pragma once
// The receive buffer that reassembles frames from the bytes the device hands out in
// reads of up to 256 bytes. It has a fixed size and is never overrun.
//
// Frames are taken out one at a time (`TakeFrame`) as copies, because handling a
// frame pumps the message loop, and nested reads may append to and compact the
// buffer while the frame is still in use. The copy goes into storage the caller
// provides, so that taking a frame costs no allocation.

#include "PacketFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class TRxBuffer {
public:
    static constexpr std::size_t Capacity = 8192;
    static constexpr std::size_t CompactThreshold = Capacity - 3072;  // 5120

    // Stores `count` bytes after the unread ones. When the write position would reach
    // the threshold the unread bytes move to the front first. When the unread bytes
    // and the chunk still do not fit, the oldest unread bytes are dropped: they can
    // only be bytes that form no frame, since every whole frame is taken out as soon
    // as it is complete.
    void Append(const std::uint8_t* data, std::size_t count);

    // Finds the next whole frame among the unread bytes. On success the bytes in
    // front of it are dropped, its signature is zeroed in place (so a nested scan
    // can never take it twice), the read position moves past it, and `frame` holds
    // a copy of it. False when no whole frame is there.
    bool TakeFrame(std::vector<std::uint8_t>& frame);
    // The same into `out`, which holds Capacity bytes (no frame is longer): the
    // frame's size, or 0 when no whole frame is there.
    std::size_t TakeFrame(std::span<std::uint8_t, Capacity> out);

    // After a frame has been handled: a read position past the write position means
    // the positions no longer describe the buffer, and both start afresh.
    // True when scanning may go on.
    bool CheckPositions();

    std::size_t ReadPos() const { return RxReadPos; }
    std::size_t WritePos() const { return RxWritePos; }
    std::size_t Unread() const { return RxWritePos - RxReadPos; }
    const std::uint8_t* Data() const { return Buffer.data(); }
    std::size_t DroppedBytes() const { return Dropped; }  // by overflow, over the buffer's life

private:
    void Compact();

    std::array<std::uint8_t, Capacity> Buffer{};
    std::size_t RxReadPos = 0;
    std::size_t RxWritePos = 0;
    std::size_t Dropped = 0;
};
