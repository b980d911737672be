#pragma once
// A growable in-memory byte stream with a position, the way project files,
// firmware files and device images are held while the program works on them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : Data(std::move(bytes)) {}

    std::size_t Size() const { return Data.size(); }
    // Resizes; new bytes are zero. The position is clamped to the new size.
    void SetSize(std::size_t size);
    void Clear() { Data.clear(); Pos = 0; }

    std::size_t Position() const { return Pos; }
    // Positions beyond the end are clamped to the end.
    void Seek(std::size_t position);

    // Reads up to count bytes at the position; returns how many were read.
    std::size_t Read(void* target, std::size_t count);
    // Reads exactly count bytes or throws TAppError(ErrorTexts::StreamRead);
    // on failure the position is left unchanged.
    void ReadBuffer(void* target, std::size_t count);
    // Writes at the position, growing the stream as needed.
    void Write(const void* source, std::size_t count);

    std::uint8_t* Memory() { return Data.data(); }
    const std::uint8_t* Memory() const { return Data.data(); }
    std::span<const std::uint8_t> Bytes() const { return Data; }
    std::span<std::uint8_t> Bytes() { return Data; }
    const std::vector<std::uint8_t>& Vector() const { return Data; }

    // Replaces the content with the whole file; position 0. Only a regular file of at
    // most maxSize bytes is taken: a pipe, a device or a folder is refused without
    // waiting on it, and a larger file before anything is read into memory. Throws
    // TAppError with the file-open text on any failure; the content is then unchanged.
    void LoadFromFile(const std::string& path, std::uint64_t maxSize);
    // Writes the whole content as the file `path`, created or replaced (MemoryStreamFiles.cpp).
    // A file the user may not write is refused, as a missing folder is. The bytes go to
    // a temporary file with a short name in the same folder first, which takes the old
    // file's owner, group and mode where the process may set them and is renamed over
    // it only when everything was written; the folder is then synced, so a save
    // reported done survives a power cut. Where the folder takes no new files or the
    // old file cannot be replaced (a sticky folder), a writable file is overwritten in
    // place instead, its space reserved first and its old bytes kept in memory to be
    // put back should a write fail. A symbolic link is followed to the file it names,
    // which is created when missing; a loop of links is refused.
    // Throws TAppError with the file-create text on failure; once writing has begun on
    // a replacement, a second line says whether the old file was kept, restored or
    // damaged. Returns a warning for the user when the file was saved but the system
    // did not confirm it on disk (ErrorTexts::SavedWithoutSync), else an empty string.
    std::string SaveToFile(const std::string& path) const;

private:
    std::vector<std::uint8_t> Data;
    std::size_t Pos = 0;
};
