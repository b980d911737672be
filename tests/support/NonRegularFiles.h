#pragma once
// Files that are no files to load, for the tests of the load routines: named
// pipes, devices and files larger than a format can be.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A path for a load test: "fifo" makes the named pipe `name` in `dir`, "large" the
// sparse file `name` of `size` bytes there; any other kind is a path already
// ("/dev/zero"). A null string when the file cannot be made.
inline QString SpecialFile(const QTemporaryDir& dir, const QString& kind, const QString& name, qint64 size = 0)
{
    if (kind == QLatin1String("fifo")) {
        const QString path = dir.filePath(name);
        return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? path : QString();
    }
    if (kind == QLatin1String("large")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size) ? path : QString();  // sparse: nothing written
    }
    return kind;
}

// After a while it opens the writing end of a named pipe and closes it again, so
// that a load that waits on the pipe goes on (and fails its test) instead of
// hanging the test program. For any other file it does nothing.
class TFifoWatchdog {
public:
    explicit TFifoWatchdog(const QString& path)
        : Thread([this, fifo = path.toStdString()] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
              while (!Stop && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              struct stat info {};
              if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
                  return;
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~TFifoWatchdog()
    {
        Stop = true;
        Thread.join();
    }
    TFifoWatchdog(const TFifoWatchdog&) = delete;
    TFifoWatchdog& operator=(const TFifoWatchdog&) = delete;

private:
    std::atomic<bool> Stop{false};
    std::thread Thread;
};
