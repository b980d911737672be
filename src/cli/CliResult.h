#pragma once
// How a command ended on one unit: its exit code, its message (the program's
// text), what --json adds, and what plain output shows on success.

#include "DeviceSession.h"
#include "ExitCodes.h"

#include <QJsonObject>

#include <string>
#include <vector>

struct TResult {
    int Exit = ExitCode::Ok;
    std::string Message;
    int ErrorCode = 0;
    QJsonObject Data;
    std::string Text;
    bool Binary = false;             // Text is a project image for "-o -", passed on byte for byte
    std::vector<std::string> Hints;  // the engine's advice, shown beside the message
};

TResult Failed(int exit, const std::string& message);
TResult FileFailure(const std::string& message);
// The run stopped by a signal: 130 for SIGINT, 143 for SIGTERM.
TResult Interrupted();
// A session's outcome with the engine's code and advice.
TResult FromOutcome(const TOutcome& outcome);
