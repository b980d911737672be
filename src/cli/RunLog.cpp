/*
 * Appends one compact JSON line per unit to a log file opened with O_APPEND, retries short and
 * interrupted writes, and then syncs it. LogRecord builds that line from a result and the unit's
 * identity. Missing or empty facts become JSON null rather than empty strings or zeros. ResultWord
 * gives the single word that both the record and the result lines use for the outcome.
 */
#include "RunLog.h"

#include "AppError.h"
#include "ExitCodes.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::string WriteFailure(const std::string& path, int error)
{
    return "Не удалось записать журнал " + path + ": " + std::strerror(error) + ".";
}
} // namespace

TRunLog::~TRunLog()
{
    if (Fd >= 0)
        ::close(Fd);
}

bool TRunLog::Open(const std::string& path, std::string& error)
{
    // O_APPEND places every write at the current end of the file, even when another process
    // appends to it too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = ErrorTexts::FileCreate(path, std::strerror(errno));
        return false;
    }
    // The previous descriptor is closed only after the new open succeeded. A failed Open leaves
    // the earlier log in use.
    if (Fd >= 0)
        ::close(Fd);
    Fd = fd;
    Path = path;
    return true;
}

bool TRunLog::Append(const QJsonObject& record, std::string& error)
{
    // Compact form holds no newlines, so with the added '\n' each record is exactly one line.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');
    const char* at = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(Fd, at, static_cast<std::size_t>(left));
        // A write interrupted by a signal before writing anything is simply retried.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress, so it is reported as EIO rather than looping
        // forever.
        if (written <= 0) {
            error = WriteFailure(Path, written < 0 ? errno : EIO);
            return false;
        }
        at += written;
        left -= written;
    }
    // A pipe or a terminal has nothing to sync; a file must reach the disk.
    if (::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = WriteFailure(Path, errno);
        return false;
    }
    return true;
}

QString RecordTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to a fixed offset equal to the local one makes the ISO text carry that offset
    // explicitly.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject LogRecord(const std::string& command, const TResult& result, double seconds, const TIdentity& identity)
{
    const auto text = [](const std::string& s) { return s.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(s)); };
    // A text the result carries, or null.
    const auto carried = [&result](const char* key) {
        const QJsonValue value = result.Data.value(QLatin1String(key));
        return value.isString() && !value.toString().isEmpty() ? value : QJsonValue();
    };
    QJsonObject o;
    o.insert(QStringLiteral("time"), RecordTime());
    o.insert(QStringLiteral("port_path"), carried("port_path"));
    o.insert(QStringLiteral("bus_device"), carried("bus_device"));
    o.insert(QStringLiteral("command"), QString::fromStdString(command));
    o.insert(QStringLiteral("file"), carried("file"));
    o.insert(QStringLiteral("sha256"), carried("sha256"));
    o.insert(QStringLiteral("result"), QString::fromLatin1(ResultWord(result)));
    o.insert(QStringLiteral("exit_code"), result.Exit);
    // Error code 0 means the engine reported none, and it is logged as null.
    o.insert(QStringLiteral("error_code"), result.ErrorCode ? QJsonValue(result.ErrorCode) : QJsonValue());
    o.insert(QStringLiteral("message"), QString::fromStdString(result.Message));
    o.insert(QStringLiteral("seconds"), seconds);
    // Runs that moved no data and carry no "bytes" field log 0.
    o.insert(QStringLiteral("bytes"), result.Data.value(QStringLiteral("bytes")).toInteger(0));
    o.insert(QStringLiteral("description"), text(identity.Description));
    o.insert(QStringLiteral("firmware_version"),
             identity.TableValid ? QJsonValue(QStringLiteral("%1.%2").arg(identity.Major).arg(identity.Minor)) : QJsonValue());
    return o;
}

// The checks run in order of precedence. A result with the Differ exit and "blank": true is logged
// as "blank", not "differs". Any other non-Ok exit that is not a signal's is "failed".
const char* ResultWord(const TResult& result)
{
    if (result.Exit == ExitCode::Ok)
        return "ok";
    if (result.Data.value(QStringLiteral("blank")).toBool())
        return "blank";
    if (result.Exit == ExitCode::Differ)
        return "differs";
    if (ExitCode::StoppedBySignal(result.Exit))
        return "interrupted";
    return "failed";
}
