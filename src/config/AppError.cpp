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

}
