// Project files are loaded and saved through the memory stream; a failed save
// must leave the previous file intact.
#include "AppError.h"
#include "MemoryStream.h"
#include "UConfTypes.h"

#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Each slot builds its own TMemoryStream and, where it needs files, its own QTemporaryDir, so no
// state carries from one test to the next.
class TestMemoryStream : public QObject {
    Q_OBJECT
private slots:
    // Position 1 of a three-byte stream leaves two bytes, so a three-byte ReadBuffer must throw
    // and leave the position at 1. The two-byte read that follows then yields 2 and 3, and a plain
    // Read at the end returns 0 instead of throwing.
    void readBufferRefusesToRunPastTheEnd()
    {
        TMemoryStream s(std::vector<std::uint8_t>{1, 2, 3});
        std::uint8_t out[4] = {};
        s.Seek(1);
        QVERIFY_THROWS_EXCEPTION(TAppError, s.ReadBuffer(out, 3));
        QCOMPARE(s.Position(), std::size_t(1));
        s.ReadBuffer(out, 2);
        QCOMPARE(out[1], std::uint8_t(3));
        QCOMPARE(s.Read(out, 4), std::size_t(0));
    }

    void saveThenLoadRoundTrips()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("conf.zr7v").toStdString();
        TMemoryStream out(std::vector<std::uint8_t>{0, 1, 2, 255});
        out.SaveToFile(path);
        TMemoryStream in;
        in.LoadFromFile(path, ConfImage::MaxImageSize);
        QVERIFY(in.Vector() == out.Vector());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary file left
    }

    void missingFileNamesTheFile()
    {
        TMemoryStream s(std::vector<std::uint8_t>{7});
        try {
            s.LoadFromFile("/nonexistent/dir/x.zr7v", ConfImage::MaxImageSize);
            QFAIL("no error");
        } catch (const TAppError& e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(u"Не могу открыть файл \"/nonexistent/dir/x.zr7v\". "));
        }
        // The failed load must not touch the stream: it still holds the single byte it was built
        // with.
        QCOMPARE(s.Size(), std::size_t(1));
    }

    void failedSaveKeepsThePreviousFile()
    {
        if (::geteuid() == 0)
            QSKIP("root ignores directory permissions");
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.zr7v");
        TMemoryStream(std::vector<std::uint8_t>{1, 2, 3}).SaveToFile(path.toStdString());
        // Neither a new file in the folder nor a write of the file itself is allowed.
        ::chmod(dir.path().toLocal8Bit().constData(), 0555);
        ::chmod(path.toLocal8Bit().constData(), 0444);
        try {
            // The save must report that it cannot create the target path. The folder's write
            // permission is given back afterwards so the load below can run and the temporary
            // folder can be removed.
            TMemoryStream(std::vector<std::uint8_t>{9}).SaveToFile(path.toStdString());
            QFAIL("no error");
        } catch (const TAppError& e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8("Не могу создать файл \"") + path + "\". "));
        }
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);
        TMemoryStream in;
        in.LoadFromFile(path.toStdString(), ConfImage::MaxImageSize);
        QCOMPARE(in.Size(), std::size_t(3));
    }

    void writeFailingPartWayKeepsThePreviousFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.zr7v");
        TMemoryStream(std::vector<std::uint8_t>{1, 2, 3}).SaveToFile(path.toStdString());

        // A file-size limit makes the write stop after a few bytes, as a full disk would.
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Past the limit the kernel sends SIGXFSZ, which by default ends the process. Ignoring it
        // makes the write fail with an error instead, which SaveToFile turns into TAppError.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
        bool failed = false;
        try {
            // A hundred bytes cannot fit under the four-byte limit, so the write stops part-way.
            TMemoryStream(std::vector<std::uint8_t>(100, 9)).SaveToFile(path.toStdString());
        } catch (const TAppError&) {
            failed = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        // The limit and the handler are restored before any check, since a failing QVERIFY returns
        // at once and would leave them in force for the tests that follow.
        QVERIFY(failed);
        TMemoryStream in;
        in.LoadFromFile(path.toStdString(), ConfImage::MaxImageSize);
        QVERIFY(in.Vector() == std::vector<std::uint8_t>({1, 2, 3}));
        // Only the original file remains, so no partly written data is left behind under another
        // name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    void savingKeepsTheFilesPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("conf.zr7v");
        TMemoryStream(std::vector<std::uint8_t>{1}).SaveToFile(path.toStdString());
        ::chmod(path.toLocal8Bit().constData(), 0640);
        // The second save rewrites a file whose mode was narrowed to 0640, and the mode must come
        // through unchanged rather than be reset.
        TMemoryStream(std::vector<std::uint8_t>{2}).SaveToFile(path.toStdString());
        struct stat info {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0640);
    }
};

// No application object is created, since these tests use only files and the stream.
QTEST_APPLESS_MAIN(TestMemoryStream)
#include "tst_memorystream.moc"
