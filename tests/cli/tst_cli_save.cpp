// What zr7v-cli says when a file it saves is in place but its folder cannot be
// synced: the command succeeds, and the warning goes to stderr or into the JSON.
#include <QtTest>

#include "CliClock.h"
#include "CliCommands.h"
#include "CliContext.h"
#include "ExitCodes.h"
#include "FolderSyncFault.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sstream>

class TestCliSave : public QObject {
    Q_OBJECT
private slots:
    // Each row runs the same save once with plain text output and once with --json.
    void saveWithoutFolderSyncSucceedsWithAWarning_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("--json") << true;
    }
    void saveWithoutFolderSyncSucceedsWithAWarning()
    {
        QFETCH(bool, json);
        QTemporaryDir dir;
        const std::string input = dir.filePath("lane.json").toStdString();
        const std::string output = dir.filePath("lane.zr7v").toStdString();
        {
            QFile file(QString::fromStdString(input));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A minimal input configuration: identifier 12 and one output with camera 1 and frame
            // 2.
            file.write(R"({"identifier": 12, "outputs": [{"camera": 1, "frame": 2}]})");
        }
        std::vector<std::string> args{"make", input, "-o", output};
        if (json)
            args.push_back("--json");
        std::ostringstream out;
        std::ostringstream err;
        TVirtualClock clock;
        TCliContext context{out, err, clock, std::string(), false};

        int exit = -1;
        {
            // The fault is held on the temporary folder with EIO only while RunCli runs; the block
            // ends it before any check reads the folder.
            const TFolderSyncFault fault(dir.path().toStdString(), EIO);
            exit = RunCli(args, context);
        }

        // The expected warning is built from the output path and the system's text for EIO in the
        // local encoding, with its two lines joined by a bare LF.
        const QString warning = QString::fromUtf8("Файл \"") + QString::fromStdString(output)
                                + QString::fromUtf8("\" сохранён, но система не подтвердила запись на диск: ")
                                + QString::fromLocal8Bit(std::strerror(EIO))
                                + QString::fromUtf8(".\nПри сбое питания изменения могут пропасть.");
        // A failed folder sync still ends with ExitCode::Ok, and the saved file must exist.
        QCOMPARE(exit, ExitCode::Ok);
        QVERIFY(QFileInfo::exists(QString::fromStdString(output)));
        if (json) {
            const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(out.str())).object();
            QCOMPARE(report.value("ok").toBool(), true);
            // The JSON warning may carry CRLF line breaks, so they are turned into LF before it is
            // compared with the LF form built above.
            QCOMPARE(report.value("warning").toString().replace("\r\n", "\n"), warning);
            // In JSON mode all output, the warning included, goes to stdout as one object, and
            // stderr stays empty.
            QCOMPARE(QString::fromStdString(err.str()), QString());
        } else {
            // In text mode stdout holds only the line naming the saved file, and stderr holds the
            // warning followed by a newline.
            QCOMPARE(QString::fromStdString(out.str()),
                     QString::fromUtf8("Конфигурация сохранена в файл ") + QString::fromStdString(output) + ".\n");
            QCOMPARE(QString::fromStdString(err.str()), warning + "\n");
        }
    }
};

QTEST_APPLESS_MAIN(TestCliSave)
#include "tst_cli_save.moc"
