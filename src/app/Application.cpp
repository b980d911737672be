#include "Application.h"

#include "ErrorDisplay.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowDefaultError(error);
    } catch (...) {
        ShowUnknownError();
    }
    return false;
}
