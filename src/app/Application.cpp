#include "Application.h"

#include "HandlerGuard.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;  // an event whose handler failed counts as not handled
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
