#pragma once
// Project files that reach the main window from outside its open dialog: the one
// a file manager names on the command line, and one dropped on the window. Both
// go through the window's own open routine (TfmMain::OpenProject), so they
// end exactly as a file chosen in "Открыть конфигурацию" does: caption, message
// boxes, and the window left as it was when the file is bad. The routine runs
// from the event loop after the event that brought the file has ended, so that
// a message box holds up neither start-up nor the program the file was dragged from.

#include <QString>
#include <QStringList>

class QMimeData;
class TfmMain;

// Opens the project file given as the first argument after the program's name;
// without one nothing happens. Further arguments are left alone.
void OpenProjectFromArguments(TfmMain& window, const QStringList& arguments);

// Makes the window, and those of its fields that take drops of their own, accept
// a dropped project file. Every other drop goes on to the field as before, so a
// text dropped on the comment still lands in it.
void AcceptProjectFileDrops(TfmMain& window);

// The local project file (name ending in ".zr7v", in any case) a drag carries,
// or an empty string when it carries anything else or more than one file.
QString DraggedProjectFile(const QMimeData& data);
