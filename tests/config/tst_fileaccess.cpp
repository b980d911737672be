// Loading and saving whole files: what is refused, and what a save leaves on disk
// (contents, owner, mode, links, durability). Permission cases run as an ordinary
// user; under root the test acts as "nobody" for them, since root may write anything.
#include "AppError.h"
#include "MemoryStream.h"
#include "NonRegularFiles.h"
#include "UConfTypes.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <csignal>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr uid_t NobodyId = 65534;

// What the next save's folder sync saw, recorded by the fsync() below.
struct TFolderSyncProbe {
    bool Armed = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Target;
    Bytes Expected;
    int Syncs = 0;
    bool TargetWasInPlace = false;
};
TFolderSyncProbe FolderSync;

// A system call that fails on the files of one folder, or on the folder itself, as a
// full disk, a failing drive or a refused sync would make it fail. Armed in a child
// process only (see OutcomeInChild), so it never outlives the case that set it.
struct TFault {
    std::string Folder;
    std::string Call;       // "write", "fallocate", "ftruncate", "fsync" or "fsync folder"
    long long Budget = 0;   // bytes written, or calls made, before the first failure
    int Error = EIO;
    bool Lasting = false;   // every later call fails too, not only the first
    bool Failed = false;
};
TFault Fault;

// True when the next `call` on `fd` is to fail (errno is then set); `bytes` is what
// a write asks for and becomes what it may still write.
bool FaultHits(int fd, const char* call, std::size_t* bytes = nullptr)
{
    if (Fault.Folder.empty())
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t n = ::readlink(link, name, sizeof name - 1);
    if (n <= 0)
        return false;
    const std::string file(name, static_cast<std::size_t>(n));
    const bool isFolder = file == Fault.Folder;
    const bool inFolder = file.compare(0, Fault.Folder.size() + 1, Fault.Folder + "/") == 0;
    const std::string wanted = isFolder ? std::string(call) + " folder" : std::string(call);
    if ((!isFolder && !inFolder) || wanted != Fault.Call)
        return false;
    if (Fault.Failed && !Fault.Lasting)
        return false;
    if (Fault.Failed) {
        errno = Fault.Error;
        return true;
    }
    const long long cost = bytes ? static_cast<long long>(*bytes) : 1;
    if (cost <= Fault.Budget) {
        Fault.Budget -= cost;
        return false;
    }
    if (bytes && Fault.Budget > 0) {  // a short write first, as a filling disk gives
        *bytes = static_cast<std::size_t>(Fault.Budget);
        Fault.Budget = 0;
        return false;
    }
    Fault.Failed = true;
    errno = Fault.Error;
    return true;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Stands in for the C library's fsync() in this program, so that the test sees
// which folder a save syncs and whether the new file was in place by then.
extern "C" int fsync(int fd)
{
    using TFsync = int (*)(int);
    static const auto real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat info {};
    if (FolderSync.Armed && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == FolderSync.Device
        && info.st_ino == FolderSync.Inode) {
        ++FolderSync.Syncs;
        FolderSync.TargetWasInPlace = ReadFile(FolderSync.Target) == FolderSync.Expected;
    }
    if (fd >= 0 && FaultHits(fd, "fsync"))
        return -1;
    return real(fd);
}

template <typename TReal>
TReal RealCall(const char* name)
{
    return reinterpret_cast<TReal>(::dlsym(RTLD_NEXT, name));
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = RealCall<ssize_t (*)(int, const void*, size_t)>("write");
    if (FaultHits(fd, "write", &size))
        return -1;
    return real(fd, data, size);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real = RealCall<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (FaultHits(fd, "write", &size))
        return -1;
    return real(fd, data, size, offset);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static const auto real = RealCall<int (*)(int, int, off_t, off_t)>("fallocate");
    if (FaultHits(fd, "fallocate"))
        return -1;
    return real(fd, mode, offset, length);
}

extern "C" int ftruncate(int fd, off_t length)
{
    static const auto real = RealCall<int (*)(int, off_t)>("ftruncate");
    if (FaultHits(fd, "ftruncate"))
        return -1;
    return real(fd, length);
}

namespace {

std::string SystemText(int error)
{
    return std::strerror(error);
}

// Under root, acts as "nobody" for its lifetime; otherwise does nothing.
class TAsOrdinaryUser {
public:
    TAsOrdinaryUser() : Active(::geteuid() == 0)
    {
        if (Active && (::setegid(NobodyId) != 0 || ::seteuid(NobodyId) != 0))
            qFatal("cannot act as nobody");
    }
    ~TAsOrdinaryUser()
    {
        if (Active && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot return to root");
    }
    TAsOrdinaryUser(const TAsOrdinaryUser&) = delete;
    TAsOrdinaryUser& operator=(const TAsOrdinaryUser&) = delete;

private:
    bool Active;
};

// A temporary folder the ordinary user of TAsOrdinaryUser owns.
class TUserFolder {
public:
    TUserFolder()
    {
        if (::geteuid() == 0 && ::chown(Dir.path().toLocal8Bit().constData(), NobodyId, NobodyId) != 0)
            qFatal("cannot hand the folder to nobody");
    }
    ~TUserFolder() { ::chmod(Path().c_str(), 0700); }
    std::string Path() const { return Dir.path().toStdString(); }
    std::string File(const char* name) const { return Path() + "/" + name; }
    QStringList Entries() const { return QDir(Dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

private:
    QTemporaryDir Dir;
};

void Save(const Bytes& bytes, const std::string& path)
{
    TMemoryStream(bytes).SaveToFile(path);
}

// The message of the error `action` throws, or a null string when it throws none.
template <typename TAction>
QString ErrorOf(TAction action)
{
    try {
        action();
    } catch (const TAppError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QString OpenError(const std::string& path, const std::string& reason)
{
    return QString::fromStdString(ErrorTexts::FileOpen(path, reason));
}

QString CreateError(const std::string& path, const std::string& reason)
{
    return QString::fromStdString(ErrorTexts::FileCreate(path, reason));
}

// How a save in a child process ended: the message it failed with, or the warning
// it returned (empty when none).
struct TChildOutcome {
    bool Failed = false;
    QString Text;
};

// Saves `bytes` as `path` in a child process acting as the ordinary user, with
// `fault` armed and, when `sizeLimit` is not 0, a file-size limit of that many bytes
// (SIGXFSZ ignored, so a write beyond it fails with EFBIG as with `ulimit -f`).
// The child keeps the limit and the fault away from this process.
TChildOutcome OutcomeInChild(const Bytes& bytes, const std::string& path, const TFault& fault, rlim_t sizeLimit)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        qFatal("no pipe");
    const pid_t child = ::fork();
    if (child < 0)
        qFatal("no fork");
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::geteuid() == 0 && (::setegid(NobodyId) != 0 || ::seteuid(NobodyId) != 0))
            ::_exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { sizeLimit, sizeLimit };
        if (sizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        Fault = fault;
        std::string report;
        try {
            report = "W" + TMemoryStream(bytes).SaveToFile(path);
        } catch (const TAppError& e) {
            report = std::string("E") + e.what();
        }
        Fault = TFault{};
        const bool sent = ::write(pipeEnds[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
        return TChildOutcome{true, QStringLiteral("the saving child ended with status %1").arg(status)};
    return TChildOutcome{report[0] == 'E', QString::fromUtf8(report.substr(1))};
}

// One file of `oldSize` bytes in a folder of the ordinary user, which takes new files
// or not, as the first row of a save test.
struct TSaveScene {
    TUserFolder Folder;
    std::string Path = Folder.File("conf.zr7v");
    Bytes Old;

    TSaveScene(int oldSize, bool folderTakesFiles) : Old(Pattern(oldSize, 1))
    {
        const TAsOrdinaryUser user;
        Save(Old, Path);
        if (!folderTakesFiles && ::chmod(Folder.Path().c_str(), 0555) != 0)
            qFatal("cannot close the folder");
    }
    static Bytes Pattern(int size, int seed)
    {
        Bytes bytes(static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
        return bytes;
    }
};

}  // namespace

class TestFileAccess : public QObject {
    Q_OBJECT
private slots:
    void onlyRegularFilesAreLoaded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("/dev/null") << "/dev/null";
        QTest::newRow("/dev/zero") << "/dev/zero";
        QTest::newRow("folder") << "folder";
    }
    void onlyRegularFilesAreLoaded()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const std::string path = (kind == "folder" ? dir.path() : SpecialFile(dir, kind, "pipe.zr7v")).toStdString();
        QVERIFY(!path.empty());
        const TFifoWatchdog watchdog(QString::fromStdString(path));
        TMemoryStream stream(Bytes{7});
        QCOMPARE(ErrorOf([&] { stream.LoadFromFile(path, ConfImage::MaxImageSize); }),
                 OpenError(path, ErrorTexts::NotRegularFile));
        QVERIFY(stream.Vector() == Bytes{7});
    }

    void filesBeyondTheLimitAreRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("largest project file") << qint64(65535) << qint64(ConfImage::MaxImageSize);
        QTest::newRow("one byte more") << qint64(65536) << qint64(ConfImage::MaxImageSize);
        QTest::newRow("empty file") << qint64(0) << qint64(ConfImage::MaxImageSize);
        QTest::newRow("a 4 GiB sparse file, 10-byte limit") << (qint64(1) << 32) << qint64(10);
    }
    void filesBeyondTheLimitAreRefused()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QTemporaryDir dir;
        const QString path = SpecialFile(dir, "large", "f.zr7v", size);
        QVERIFY(!path.isEmpty());

        TMemoryStream stream;
        const QString error = ErrorOf([&] { stream.LoadFromFile(path.toStdString(), std::uint64_t(limit)); });
        if (size <= limit) {
            QVERIFY2(error.isNull(), qPrintable(error));
            QCOMPARE(qint64(stream.Size()), size);
        } else {
            QCOMPARE(error, OpenError(path.toStdString(), ErrorTexts::FileTooLarge(std::uint64_t(size),
                                                                                    std::uint64_t(limit))));
            QCOMPARE(stream.Size(), std::size_t(0));
        }
    }

    void readOnlyFileIsRefused()
    {
        TUserFolder folder;
        const std::string path = folder.File("conf.zr7v");
        const TAsOrdinaryUser user;
        Save({1, 2, 3}, path);
        QCOMPARE(::chmod(path.c_str(), 0444), 0);
        QCOMPARE(ErrorOf([&] { Save({9}, path); }), CreateError(path, SystemText(EACCES)));
        QVERIFY(ReadFile(path) == Bytes({1, 2, 3}));
        QCOMPARE(folder.Entries(), QStringList{"conf.zr7v"});
    }

    void readOnlyFolderTakesAWriteInPlace()
    {
        TUserFolder folder;
        const std::string path = folder.File("conf.zr7v");
        const TAsOrdinaryUser user;
        Save(Bytes(10, 1), path);
        QCOMPARE(::chmod(folder.Path().c_str(), 0555), 0);

        QVERIFY(ErrorOf([&] { Save({2, 3}, path); }).isNull());
        QVERIFY(ReadFile(path) == Bytes({2, 3}));
        QVERIFY(ErrorOf([&] { Save(Bytes(5000, 4), path); }).isNull());
        QVERIFY(ReadFile(path) == Bytes(5000, 4));
        // A new file cannot be made there at all.
        const std::string other = folder.File("new.zr7v");
        QCOMPARE(ErrorOf([&] { Save({4}, other); }), CreateError(other, SystemText(EACCES)));
        QCOMPARE(folder.Entries(), QStringList{"conf.zr7v"});
    }

    // Written in place, a file whose old bytes cannot be read could not be put back
    // after a failure, so it is not touched at all.
    void writeOnlyFileInAClosedFolderIsKept()
    {
        TUserFolder folder;
        const std::string path = folder.File("conf.zr7v");
        const TAsOrdinaryUser user;
        Save({1, 2, 3}, path);
        QCOMPARE(::chmod(path.c_str(), 0200), 0);
        QCOMPARE(::chmod(folder.Path().c_str(), 0555), 0);

        QCOMPARE(ErrorOf([&] { Save({9}, path); }),
                 QString::fromStdString(ErrorTexts::FileCreate(path, SystemText(EACCES), ErrorTexts::TOldFileState::Kept)));
        QCOMPARE(::chmod(path.c_str(), 0600), 0);
        QVERIFY(ReadFile(path) == Bytes({1, 2, 3}));
    }

    void replacedFileKeepsOwnerGroupAndMode()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("conf.zr7v").toStdString();
        Save({1}, path);
        // Root may hand the file to anyone; an ordinary user keeps it as it is.
        const uid_t owner = ::geteuid() == 0 ? NobodyId : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? NobodyId : ::getegid();
        QCOMPARE(::chown(path.c_str(), owner, group), 0);
        QCOMPARE(::chmod(path.c_str(), 06750), 0);

        Save({2, 2}, path);
        struct stat info {};
        QCOMPARE(::stat(path.c_str(), &info), 0);
        QCOMPARE(info.st_uid, owner);
        QCOMPARE(info.st_gid, group);
        QCOMPARE(int(info.st_mode & 07777), 06750);
        QVERIFY(ReadFile(path) == Bytes({2, 2}));
    }

    void symbolicLinks_data()
    {
        QTest::addColumn<QStringList>("links");  // "name>target", made in this order
        QTest::addColumn<QString>("written");    // the file that gets the bytes; empty: refused
        QTest::newRow("link to a file") << QStringList{"conf.zr7v>real.zr7v"} << "real.zr7v";
        QTest::newRow("dangling link") << QStringList{"conf.zr7v>missing.zr7v"} << "missing.zr7v";
        QTest::newRow("dangling link into a subfolder") << QStringList{"conf.zr7v>sub/x.zr7v"} << "sub/x.zr7v";
        QTest::newRow("chain of links, last one dangling")
            << QStringList{"conf.zr7v>sub/hop", "sub/hop>../end.zr7v"} << "end.zr7v";
        QTest::newRow("loop") << QStringList{"conf.zr7v>other", "other>conf.zr7v"} << QString();
    }
    void symbolicLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        Save({1}, dir.filePath("real.zr7v").toStdString());
        for (const QString& link : links) {
            const QStringList parts = link.split('>');
            QCOMPARE(::symlink(parts[1].toLocal8Bit().constData(), dir.filePath(parts[0]).toLocal8Bit().constData()), 0);
        }
        const std::string path = dir.filePath("conf.zr7v").toStdString();

        const QString error = ErrorOf([&] { Save({5, 6}, path); });
        if (written.isEmpty()) {
            QCOMPARE(error, CreateError(path, SystemText(ELOOP)));
        } else {
            QVERIFY2(error.isNull(), qPrintable(error));
            QVERIFY(ReadFile(dir.filePath(written).toStdString()) == Bytes({5, 6}));
        }
        // The links stay links.
        for (const QString& link : links)
            QVERIFY(QFileInfo(dir.filePath(link.split('>')[0])).isSymLink());
    }

    void folderIsSyncedAfterTheRename()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("conf.zr7v").toStdString();
        Save({1}, path);
        struct stat folder {};
        QCOMPARE(::stat(dir.path().toLocal8Bit().constData(), &folder), 0);
        FolderSync = TFolderSyncProbe{true, folder.st_dev, folder.st_ino, path, Bytes{7, 8, 9}, 0, false};
        Save(FolderSync.Expected, path);
        FolderSync.Armed = false;
        QCOMPARE(FolderSync.Syncs, 1);
        QVERIFY(FolderSync.TargetWasInPlace);
    }

    // A save that fails part-way never leaves the old file damaged without saying
    // so: either it was not touched, or its bytes were put back, or the message
    // says that they could not be.
    void failedSaveSaysWhatBecameOfTheOldFile_data()
    {
        QTest::addColumn<bool>("folderTakesFiles");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<QString>("call");  // the failing call; "limit": a file-size limit of 1 KiB
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("lasting");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("state");  // the message's last line; the file is the old one unless damaged

        const QString kept = QString::fromUtf8("Прежний файл не изменён.");
        const QString restored = QString::fromUtf8("Прежний файл восстановлен.");
        const QString damaged = QString::fromUtf8("Прежний файл повреждён: восстановить его не удалось.");
        QTest::newRow("file-size limit, folder takes no new files")
            << false << 157 << 4096 << "limit" << qint64(0) << false << EFBIG << kept;
        QTest::newRow("file-size limit, temporary file")
            << true << 157 << 4096 << "limit" << qint64(0) << false << EFBIG << kept;
        QTest::newRow("no space to reserve")
            << false << 157 << 4096 << "fallocate" << qint64(0) << false << ENOSPC << kept;
        QTest::newRow("write error part-way, growing the file")
            << false << 157 << 4096 << "write" << qint64(1000) << false << EIO << restored;
        QTest::newRow("write error part-way, shortening the file")
            << false << 4096 << 3000 << "write" << qint64(1000) << false << EIO << restored;
        QTest::newRow("write error part-way and again while restoring")
            << false << 157 << 4096 << "write" << qint64(1000) << true << EIO << damaged;
        QTest::newRow("file sync fails")
            << false << 157 << 4096 << "fsync" << qint64(0) << false << EIO << restored;
        QTest::newRow("cutting to length fails")
            << false << 4096 << 100 << "ftruncate" << qint64(0) << false << EIO << restored;
        QTest::newRow("write error part-way, temporary file")
            << true << 157 << 4096 << "write" << qint64(1000) << false << EIO << kept;
        QTest::newRow("temporary file's sync fails")
            << true << 157 << 4096 << "fsync" << qint64(0) << false << EIO << kept;
    }
    void failedSaveSaysWhatBecameOfTheOldFile()
    {
        QFETCH(bool, folderTakesFiles);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(QString, call);
        QFETCH(qint64, budget);
        QFETCH(bool, lasting);
        QFETCH(int, error);
        QFETCH(QString, state);
        const TSaveScene scene(oldSize, folderTakesFiles);
        const bool limit = call == "limit";
        const TFault fault{scene.Folder.Path(), limit ? std::string() : call.toStdString(), budget, error, lasting, false};

        const TChildOutcome outcome = OutcomeInChild(TSaveScene::Pattern(newSize, 3), scene.Path, fault, limit ? 1024 : 0);
        QVERIFY(outcome.Failed);
        QCOMPARE(outcome.Text, CreateError(scene.Path, SystemText(error)) + "\r\n" + state);
        if (!state.contains(QString::fromUtf8("повреждён")))
            QVERIFY(ReadFile(scene.Path) == scene.Old);
        QCOMPARE(scene.Folder.Entries(), QStringList{"conf.zr7v"});
    }

    // Another user's file that this user may write, in a folder where only a file's
    // owner may replace it: the rename is refused, the file is written in place.
    void fileInAStickyFolderIsWrittenInPlace_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("shared folder 1777") << 01777 << 0666;
        QTest::newRow("team folder 3775") << 03775 << 0664;
    }
    void fileInAStickyFolderIsWrittenInPlace()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        if (::geteuid() != 0)
            QSKIP("making another user's file takes root");
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        const std::string path = folder + "/conf.zr7v";
        Save(Bytes(300, 1), path);
        QCOMPARE(::chown(folder.c_str(), 0, NobodyId), 0);
        QCOMPARE(::chown(path.c_str(), 0, NobodyId), 0);
        QCOMPARE(::chmod(folder.c_str(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(path.c_str(), mode_t(fileMode)), 0);

        {
            const TAsOrdinaryUser user;
            const QString error = ErrorOf([&] { Save({4, 5, 6}, path); });
            QVERIFY2(error.isNull(), qPrintable(error));
        }
        QVERIFY(ReadFile(path) == Bytes({4, 5, 6}));
        struct stat info {};
        QCOMPARE(::stat(path.c_str(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(int(info.st_mode & 07777), fileMode);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"conf.zr7v"});
    }

    // Names as long as a folder entry may be, in bytes, are saved and replaced.
    void longestNamesAreSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("255 ASCII bytes") << QString(250, 'n') + ".zr7v";
        QTest::newRow("122 Cyrillic letters and .zr7v") << QString(122, QChar(0x0416)) + ".zr7v";
        QTest::newRow("127 Cyrillic letters, 254 bytes") << QString(127, QChar(0x0436));
    }
    void longestNamesAreSaved()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const std::string path = dir.filePath(name).toStdString();
        for (const Bytes& bytes : {Bytes{1, 2}, Bytes{3}}) {
            const QString error = ErrorOf([&] { Save(bytes, path); });
            QVERIFY2(error.isNull(), qPrintable(error));
            QVERIFY(ReadFile(path) == bytes);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // The new bytes are in the file, only the system's confirmation is missing: a
    // saved file and a warning, not a failed save.
    void saveWithoutTheLastSyncIsAWarning_data()
    {
        QTest::addColumn<bool>("folderTakesFiles");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<QString>("call");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("folder sync after the rename") << true << 157 << "fsync folder" << qint64(0);
        QTest::newRow("file sync after shortening in place") << false << 4096 << "fsync" << qint64(1);
    }
    void saveWithoutTheLastSyncIsAWarning()
    {
        QFETCH(bool, folderTakesFiles);
        QFETCH(int, oldSize);
        QFETCH(QString, call);
        QFETCH(qint64, budget);
        const TSaveScene scene(oldSize, folderTakesFiles);
        const TFault fault{scene.Folder.Path(), call.toStdString(), budget, EIO, false, false};
        const Bytes saved = TSaveScene::Pattern(100, 5);

        const TChildOutcome outcome = OutcomeInChild(saved, scene.Path, fault, 0);
        QVERIFY2(!outcome.Failed, qPrintable(outcome.Text));
        QCOMPARE(outcome.Text, QString::fromUtf8("Файл \"") + QString::fromStdString(scene.Path)
                                   + QString::fromUtf8("\" сохранён, но система не подтвердила запись на диск: ")
                                   + QString::fromStdString(SystemText(EIO))
                                   + QString::fromUtf8(".\r\nПри сбое питания изменения могут пропасть."));
        QVERIFY(ReadFile(scene.Path) == saved);
        QCOMPARE(scene.Folder.Entries(), QStringList{"conf.zr7v"});
    }

    // Without a fault, a save says nothing more.
    void plainSaveReturnsNoWarning()
    {
        const TSaveScene scene(157, true);
        const TChildOutcome outcome = OutcomeInChild({1}, scene.Path, TFault{}, 0);
        QVERIFY2(!outcome.Failed, qPrintable(outcome.Text));
        QVERIFY(outcome.Text.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
