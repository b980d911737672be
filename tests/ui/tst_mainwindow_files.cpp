// What the main window takes from a file or an image: comments unit for unit,
// files that are no project files, and tiny images whose checksum holds.

#include "AppError.h"
#include "FolderSyncFault.h"
#include "Application.h"
#include "IdSpinEdit.h"
#include "Kermit16CRC.h"
#include "MainWindowFixture.h"
#include "NonRegularFiles.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>

using Bytes = std::vector<std::uint8_t>;
// Registers Bytes with Qt's meta-type system so it can be a QTest data column read back with
// QFETCH.
Q_DECLARE_METATYPE(Bytes)

namespace {

const QString Title = QStringLiteral("Конфигуратор ZR7V");

// QVERIFY and QCOMPARE return only from this helper, so a failed write is recorded but the calling
// test still goes on.
void WriteFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

// Overwrites the last byte with CalcCrc8 of all bytes before it, so the checksum holds and only
// length or content can fail; the image must not be empty.
void Seal(Bytes& image)
{
    image.back() = CalcCrc8(image.data(), static_cast<std::int32_t>(image.size() - 1));
}

// The window as a test leaves it before a load that must not change it.
void FillWindow(TMainWindowFixture& f)
{
    // Values a refused load would have to overwrite, checked one by one by VerifyWindowUnchanged.
    f.Window.SetIdentifier(42);
    f.Window.SetComment(u"stay");
    f.AddOutputs({8});
    f.Window.setWindowTitle(Title + QStringLiteral(" - /earlier.zr7v"));
}

void VerifyWindowUnchanged(const TMainWindowFixture& f)
{
    QCOMPARE(f.Window.windowTitle(), Title + QStringLiteral(" - /earlier.zr7v"));
    QCOMPARE(f.Window.edID->value(), 42);
    QVERIFY(f.Window.CurrentConfiguration().Comment == u"stay");
    QCOMPARE(f.Cameras(), QList<int>{8});
}

}  // namespace

class TestMainWindowFiles : public QObject {
    Q_OBJECT
private slots:
    void commentUnitsSurviveLoadingAndSaving_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("taken");  // as the window gives it back
        QTest::newRow("leading U+FEFF") << QStringView(u"\uFEFFtext").toString() << QStringView(u"\uFEFFtext").toString();
        QTest::newRow("leading U+FFFE") << QStringView(u"\uFFFEтекст").toString() << QStringView(u"\uFFFEтекст").toString();
        QTest::newRow("U+00A0") << QStringView(u"a\u00A0b").toString() << QStringView(u"a\u00A0b").toString();
        QTest::newRow("U+2029") << QStringView(u"a\u2029b").toString() << QStringView(u"a\u2029b").toString();
        QTest::newRow("U+FDD0 and U+FDD1") << QStringView(u"a\uFDD0b\uFDD1c").toString() << QStringView(u"a\uFDD0b\uFDD1c").toString();
        // Only the window comment is normalised: lone CR, lone LF and U+2028 each become CR LF,
        // and an existing CR LF stays one pair.
        QTest::newRow("line breaks become CR LF") << QStringView(u"a\rb\nc\u2028d\r\ne").toString() << QStringView(u"a\r\nb\r\nc\r\nd\r\ne").toString();
    }
    void commentUnitsSurviveLoadingAndSaving()
    {
        QFETCH(QString, stored);
        QFETCH(QString, taken);
        TMainWindowFixture f;
        TConfiguration config;
        config.Identifier = 3;
        config.Comment = stored.toStdU16String();
        config.Outputs.resize(1);
        // The output comment is compared against the stored text, not the taken one, so output
        // comments are expected to keep their line breaks as stored.
        SetCommentField(config.Comment, config.Outputs[0].Comment);  // an output comment alike
        Bytes image;
        QVERIFY(EncodeConfig(config, image));

        QVERIFY(f.Window.DecodeIntoWindow(image));
        const TConfiguration back = f.Window.CurrentConfiguration();
        QCOMPARE(QStringView(back.Comment).toString(), taken);
        QCOMPARE(QStringView(CommentText(back.Outputs.at(0))).toString(), stored);
        // Only rows the window kept unchanged can round-trip; for the line-break row the saved
        // bytes would differ from the loaded ones.
        if (stored == taken) {
            Bytes saved;
            QVERIFY(f.Window.EncodeWindow(saved));
            QVERIFY(saved == image);  // saving writes the bytes that were loaded
        }
    }

    void onlyProjectFilesAreTaken_data()
    {
        QTest::addColumn<bool>("toDevice");  // "Записать конфигурацию из файла в устройство"
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString notAFile = QString::fromUtf8(ErrorTexts::NotRegularFile);
        // The file for the "large" rows is made 65536 bytes, the first number in this text.
        const QString tooLarge = QString::fromStdString(ErrorTexts::FileTooLarge(65536, 65535));
        // Each kind of file goes both to Open and to writing a device from a file, since both take
        // a path from the file dialog.
        for (bool toDevice : {false, true}) {
            const char* action = toDevice ? "write to device: " : "open: ";
            QTest::addRow("%snamed pipe", action) << toDevice << "fifo" << notAFile;
            QTest::addRow("%s/dev/zero", action) << toDevice << "/dev/zero" << notAFile;
            QTest::addRow("%s65536 bytes", action) << toDevice << "large" << tooLarge;
        }
    }
    void onlyProjectFilesAreTaken()
    {
        QFETCH(bool, toDevice);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The size matters only for "large"; a null path means the pipe or sparse file could not
        // be made.
        const QString path = SpecialFile(dir, kind, QStringLiteral("project.zr7v"), 65536);
        QVERIFY(!path.isEmpty());
        // Declared before the fixture so it outlives the window; if the load blocks opening the
        // pipe for reading, the writer it opens after two seconds lets that open return.
        const TFifoWatchdog watchdog(path);
        TMainWindowFixture f;
        QVERIFY(f.Active);
        FillWindow(f);
        // A programmer dialog that opens in spite of the refusal is closed again.
        QTimer closer;
        // Every 200 ms any modal widget is closed, so a dialog opened despite the refusal cannot
        // keep trigger() from returning.
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        closer.start(200);

        f.Dialogs.Answer(path);
        (toDevice ? f.Window.actWriteToDeviceFromFile : f.Window.actOpenProject)->trigger();

        // Exactly one error box: the refusal with path and reason, and nothing after it.
        QCOMPARE(f.Messages.Messages.size(), std::size_t(1));
        QCOMPARE(f.Messages.Messages[0].Kind, TMessageKind::ErrorBox);
        QCOMPARE(f.Messages.Messages[0].Text,
                 QStringLiteral("Не могу открыть файл \"%1\". %2").arg(path, reason));
        VerifyWindowUnchanged(f);
    }

    void tinyImagesSayWhatWasLoaded_data()
    {
        QTest::addColumn<Bytes>("image");
        QTest::addColumn<bool>("identifierTaken");
        QTest::newRow("one zero byte") << Bytes{0} << false;
        // Sizes 11 to 14 with a valid checksum still count as too short, so the length is what
        // refuses them; the single zero byte is not sealed.
        for (std::size_t size : {11, 12, 13, 14}) {
            Bytes image(size, 0);
            image[10] = 9;
            Seal(image);
            QTest::addRow("%zu bytes", size) << image << false;
        }
        // A whole header: its identifier is taken, then the output table is missing.
        Bytes header(15, 0);
        // Byte 10 holds the 9 the test expects as the identifier once this 15-byte image is taken.
        header[6] = 15;
        header[10] = 9;
        Seal(header);
        QTest::newRow("15 bytes") << header << true;
    }
    void tinyImagesSayWhatWasLoaded()
    {
        QFETCH(Bytes, image);
        QFETCH(bool, identifierTaken);
        QTemporaryDir dir;
        const QString path = dir.filePath("tiny.zr7v");
        WriteFile(path, image);
        TMainWindowFixture f;
        QVERIFY(f.Active);
        FillWindow(f);

        f.Dialogs.Answer(path);
        f.Window.actOpenProject->trigger();

        QCOMPARE(f.Messages.Messages.size(), std::size_t(1));
        QCOMPARE(f.Messages.Messages[0].Kind, TMessageKind::ErrorDialog);
        // A truncated image is reported in an error dialog yet leaves its identifier in the
        // window; a too-short one leaves everything as FillWindow set it.
        if (identifierTaken) {
            QCOMPARE(f.Messages.Messages[0].Text, QString::fromUtf8(TruncatedImageText));
            QCOMPARE(f.Window.edID->value(), 9);
        } else {
            QCOMPARE(f.Messages.Messages[0].Text, QString::fromUtf8(ImageTooShortText));
            VerifyWindowUnchanged(f);
        }
    }

    // The file is renamed into place but its folder cannot be synced: the save
    // stands (file and caption), and the user is told it is not confirmed on disk.
    void saveWithoutFolderSyncStandsAndWarns()
    {
        TMainWindowFixture f;
        FillWindow(f);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lane.zr7v"));
        f.Dialogs.Answer(path);
        {
            // Kept to a block so the fault is gone before the reopen below; only the save's folder
            // sync fails.
            const TFolderSyncFault fault(dir.path().toStdString(), EIO);
            f.Window.actSaveProject->trigger();
        }

        // The caption takes the new path even though the folder sync failed, since the file itself
        // is in place.
        QCOMPARE(f.Window.windowTitle(), Title + QStringLiteral(" - ") + path);
        QCOMPARE(f.Messages.Messages.size(), std::size_t(1));
        QCOMPARE(f.Messages.Messages[0].Kind, TMessageKind::ErrorBox);
        QCOMPARE(f.Messages.Messages[0].Text,
                 QStringLiteral("Файл \"%1\" сохранён, но система не подтвердила запись на диск: %2.\r\n"
                                "При сбое питания изменения могут пропасть.")
                     .arg(path, QString::fromLocal8Bit(std::strerror(EIO))));
        // Changing the identifier and reopening shows that the 42 comes from the saved file, not
        // from the window still holding it.
        f.Window.edID->setValue(1);
        f.Dialogs.Answer(path);
        f.Window.actOpenProject->trigger();
        QCOMPARE(f.Window.edID->value(), 42);
    }
};

int main(int argc, char** argv)
{
    // The application object must exist before any window; qExec runs each slot once per row of
    // its _data function.
    TApplication app(argc, argv);
    TestMainWindowFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_files.moc"
