// Start-up: the application object, the main window as the only top-level
// window (so it owns the one taskbar entry), and the event loop, which ends when
// the main window closes. The program reads no settings, environment or arguments.

#include "Application.h"
#include "UMain.h"

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    // The application's name identifies it to the desktop (window class, .desktop
    // file). The title shown in captions is AppTitle(); it is not made the display
    // name because Qt would then append it to every window caption.
    QApplication::setApplicationName(QStringLiteral("zr7v-configurator"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zr7v-configurator"));

    TfmMain fmMain;
    fmMain.show();
    return TApplication::exec();
}
