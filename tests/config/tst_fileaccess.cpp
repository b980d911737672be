// Loading and saving whole files: what is refused, and what a save leaves on disk
// (contents, owner, mode, links, durability). Permission cases run as an ordinary
// user; under root the test acts as "nobody" for them, since root may write anything.
#include "AppError.h"
#include "MemoryStream.h"
#include "NonRegularFiles.h"
#include "UConfTypes.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    return real(fd);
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
        // A new file cannot be made there at all.
        const std::string other = folder.File("new.zr7v");
        QCOMPARE(ErrorOf([&] { Save({4}, other); }), CreateError(other, SystemText(EACCES)));
        QCOMPARE(folder.Entries(), QStringList{"conf.zr7v"});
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
};

QTEST_APPLESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
