#pragma once
// --log FILE: one JSON Lines record per unit and run, appended to the file, so a
// production line keeps a quality record of which unit got what. Each record is
// written whole with one write, then flushed to the disk (fsync) before the next
// unit is started: a crash or a power cut loses nothing already reported.

#include "CliResult.h"
#include "DeviceSession.h"

#include <QJsonObject>

#include <string>

class TRunLog {
public:
    TRunLog() = default;
    ~TRunLog();
    TRunLog(const TRunLog&) = delete;
    TRunLog& operator=(const TRunLog&) = delete;

    // Opens `path` for appending, creating it when missing. False with the message.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return Fd >= 0; }
    // Appends `record` as one line and syncs it. False with the message when any
    // part of it could not be kept.
    bool Append(const QJsonObject& record, std::string& error);

private:
    std::string Path;
    int Fd = -1;
};

// The record's own time: now, in ISO 8601 with the local zone's offset.
QString RecordTime();

// A unit's record: when, which unit, what was asked with which file, how it ended
// (result "ok", "differs", "blank", "failed" or "interrupted", exit code, the
// engine's error code), how long the unit took, the bytes moved, and what
// identification said about the unit (null where it did not get that far).
QJsonObject LogRecord(const std::string& command, const TResult& result, double seconds, const TIdentity& identity);

// The word for how a unit's run ended, as the records and the result lines say it.
const char* ResultWord(const TResult& result);
