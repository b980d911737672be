/*
 * Builds the file error texts the user sees from a path and the system's error text.
 */
#include "AppError.h"

namespace ErrorTexts {

std::string FileOpen(const std::string& path, const std::string& systemText)
{
    return "Не могу открыть файл \"" + path + "\". " + systemText;
}

std::string FileCreate(const std::string& path, const std::string& systemText)
{
    return "Не могу создать файл \"" + path + "\". " + systemText;
}

std::string FileCreate(const std::string& path, const std::string& systemText, TOldFileState state)
{
    // An enumerator the switch does not list leaves this empty, so only the line break follows the
    // file-create text.
    const char* line = "";
    switch (state) {
    case TOldFileState::Kept:
        line = "Прежний файл не изменён.";
        break;
    case TOldFileState::Restored:
        line = "Прежний файл восстановлен.";
        break;
    case TOldFileState::Damaged:
        line = "Прежний файл повреждён: восстановить его не удалось.";
        break;
    }
    return FileCreate(path, systemText) + "\r\n" + line;
}

std::string SavedWithoutSync(const std::string& path, const std::string& systemText)
{
    // A full stop follows the system text, then a second line after CR LF.
    return "Файл \"" + path + "\" сохранён, но система не подтвердила запись на диск: " + systemText
           + ".\r\nПри сбое питания изменения могут пропасть.";
}

std::string FileTooLarge(std::uint64_t size, std::uint64_t maxSize)
{
    // Both sizes are printed as plain decimal byte counts.
    return "Файл слишком велик: " + std::to_string(size) + " байт, допустимо не более "
           + std::to_string(maxSize) + ".";
}

}
