#pragma once
// How a command ended on one unit: its exit code, its message (the program's
// text), what --json adds, and what plain output shows on success.

#include "ExitCodes.h"

#include <QJsonObject>

#include <string>

struct TResult {
    int Exit = ExitCode::Ok;
    std::string Message;
    int ErrorCode = 0;
    QJsonObject Data;
    std::string Text;
};
