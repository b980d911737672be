// Start-up: the application object, the main window as the only top-level
// window (so it owns the one taskbar entry), and the event loop, which ends when
// the main window closes. The program reads no settings or environment; its only
// argument is a project file to open, as a file manager passes it.

#include "Application.h"
#include "ProjectFileOpening.h"
#include "UMain.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    // The application's name identifies it to the desktop (window class, .desktop
    // file). The title shown in captions is AppTitle(); it is not made the display
    // name because Qt would then append it to every window caption.
    QApplication::setApplicationName(QStringLiteral("zr7v-configurator"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zr7v-configurator"));

    // The program speaks Russian whatever the desktop's language, so the toolkit's
    // own dialogs (file choice, the editors' context menus) do too, where Qt's
    // Russian catalogue is installed; without it they stay in English.
    QTranslator toolkitTexts;
    if (toolkitTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkitTexts);

    TfmMain fmMain;
    // Every window without an icon of its own (message boxes, file dialogs) shows the program's.
    QApplication::setWindowIcon(fmMain.windowIcon());
    AcceptProjectFileDrops(fmMain);
    fmMain.show();
    OpenProjectFromArguments(fmMain, QApplication::arguments());
    return TApplication::exec();
}
