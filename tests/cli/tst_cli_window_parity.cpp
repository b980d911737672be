// `zr7v-cli read -o` promises the file the main window would save after reading the
// same device. The two faces keep a decoded configuration in different ways (the
// window in its controls, the command line in a plain value), so this holds only
// while both follow the same rules: each image below goes through the real window
// and through the command line's path, and the two saved images must be the same
// bytes.

#include <QtTest>

#include "ConfigJson.h"
#include "MessageRecorder.h"
#include "UConfTypes.h"
#include "UMain.h"

#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::u16string)

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ImageOf(std::uint8_t identifier, const std::u16string& comment, const std::u16string& outputComment)
{
    TConfiguration config;
    config.Identifier = identifier;
    config.Comment = comment;
    TOutputData output;
    output.Camera = 7;
    output.Frame = 9;
    SetCommentField(outputComment, output.Comment);
    config.Outputs.push_back(output);
    Bytes image;
    if (!EncodeConfig(config, image))
        qFatal("the fixture's configuration does not encode");
    return image;
}

} // namespace

class TestCliWindowParity : public QObject {
    Q_OBJECT
private slots:
    void savedFileMatchesTheWindow_data()
    {
        QTest::addColumn<int>("identifier");
        QTest::addColumn<std::u16string>("comment");
        QTest::addColumn<std::u16string>("outputComment");
        QTest::newRow("plain") << 12 << std::u16string(u"Въезд, полоса 2") << std::u16string(u"Камера у ворот");
        QTest::newRow("identifier 0") << 0 << std::u16string(u"x") << std::u16string();
        QTest::newRow("line breaks of every kind")
            << 3 << std::u16string(u"одна\nдве\rтри\r\nчетыре\u2028пять") << std::u16string(u"a\nb");
        QTest::newRow("units the editor cannot hold")
            << 4 << std::u16string(u"a\u2029b\uFDD0c\uFDD1d") << std::u16string();
        QTest::newRow("no-break space and marks")
            << 5 << std::u16string(u"\uFEFFa\u00A0b\u00A0") << std::u16string(u"\uFFFEz");
        QTest::newRow("empty") << 255 << std::u16string() << std::u16string();
    }
    void savedFileMatchesTheWindow()
    {
        QFETCH(int, identifier);
        QFETCH(std::u16string, comment);
        QFETCH(std::u16string, outputComment);
        const Bytes image = ImageOf(static_cast<std::uint8_t>(identifier), comment, outputComment);

        TMessageRecorder messages;
        const TScopedMessageSink scope(messages);
        TfmMain window;
        QVERIFY(window.DecodeIntoWindow(image));
        Bytes fromWindow;
        QVERIFY(window.EncodeWindow(fromWindow));
        QVERIFY(messages.Messages.empty());

        TConfiguration config;
        QCOMPARE(DecodeToConfiguration(image, config), TDecodeResult::Ok);
        KeepAsWindowDoes(config);
        Bytes fromCli;
        QVERIFY(EncodeConfig(config, fromCli));

        QCOMPARE(fromCli, fromWindow);
    }
};

QTEST_MAIN(TestCliWindowParity)
#include "tst_cli_window_parity.moc"
