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

std::string FileTooLarge(std::uint64_t size, std::uint64_t maxSize)
{
    return "Файл слишком велик: " + std::to_string(size) + " байт, допустимо не более "
           + std::to_string(maxSize) + ".";
}

}
