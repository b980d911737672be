#pragma once
// An error that carries a message for the user (UTF-8). Load routines raise it;
// the default error display shows its text when it leaves an event handler.

#include <cstdint>
#include <stdexcept>
#include <string>

class TAppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The standard texts of stream and file failures, as the user sees them.
namespace ErrorTexts {
inline constexpr const char* StreamRead = "Ошибка чтения потока";
inline constexpr const char* RangeCheck = "Ошибка выхода за границы (Range check)";
// "Не могу открыть файл "<path>". <system error text>"
std::string FileOpen(const std::string& path, const std::string& systemText);
// "Не могу создать файл "<path>". <system error text>"
std::string FileCreate(const std::string& path, const std::string& systemText);
// What a save that failed once it had begun writing left of the file it was to
// replace, said on a line of its own after the file-create text.
enum class TOldFileState {
    Kept,      // never touched
    Restored,  // written part-way, then its old bytes put back
    Damaged,   // written part-way, and its old bytes could not be put back
};
std::string FileCreate(const std::string& path, const std::string& systemText, TOldFileState state);
// A save that completed but whose last sync to disk failed: the file holds the new
// bytes, yet a power cut could still undo that.
std::string SavedWithoutSync(const std::string& path, const std::string& systemText);
// The reasons given for files that are no files to load or save, in the system's place.
inline constexpr const char* NotRegularFile = "Это не обычный файл, а папка, канал или устройство.";
std::string FileTooLarge(std::uint64_t size, std::uint64_t maxSize);
}
