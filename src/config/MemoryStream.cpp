/*
 * Keeps the position within the content: SetSize and Seek clamp it, and Read and Write move it
 * only over the bytes they copy, so Data.size() - Pos never wraps below zero.
 */
#include "MemoryStream.h"

#include "AppError.h"

#include <algorithm>
#include <cstring>

void TMemoryStream::SetSize(std::size_t size)
{
    Data.resize(size, 0);
    Pos = std::min(Pos, size);
}

void TMemoryStream::Seek(std::size_t position)
{
    Pos = std::min(position, Data.size());
}

std::size_t TMemoryStream::Read(void* target, std::size_t count)
{
    const std::size_t available = Data.size() - Pos;
    const std::size_t n = std::min(count, available);
    if (n > 0)
        std::memcpy(target, Data.data() + Pos, n);
    Pos += n;
    return n;
}

void TMemoryStream::ReadBuffer(void* target, std::size_t count)
{
    // The check comes before Read, so a stream too short throws with the position still unchanged.
    if (count > Data.size() - Pos)
        throw TAppError(ErrorTexts::StreamRead);
    Read(target, count);
}

void TMemoryStream::Write(const void* source, std::size_t count)
{
    if (count == 0)
        return;
    if (Pos + count > Data.size())
        Data.resize(Pos + count, 0);
    std::memcpy(Data.data() + Pos, source, count);
    Pos += count;
}
