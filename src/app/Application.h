#pragma once
// The application object. Its notify() is the last net for an error that a
// handler let through without a guard (see HandlerGuard.h): the error is shown
// by the default error display and the event is taken as not handled.

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
