#pragma once
// The boundary of every event handler (actions, buttons, timers, posted events).
// Qt cannot carry an exception through its event loop, so a handler's error is
// caught where the handler is entered and shown by the default error display;
// the window stays in the state the handler had reached.
//
//   connect(actSave, &QAction::triggered, this, Guarded([this] { actSaveExecute(); }));
//   RunGuarded([&] { engine.Timer1Timer(); });

#include "ErrorDisplay.h"

#include <exception>
#include <utility>

template <class F>
void RunGuarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& error) {
        ShowDefaultError(error);
    } catch (...) {
        ShowUnknownError();
    }
}

// Wraps a handler taking no arguments into a guarded one, for connect().
template <class F>
auto Guarded(F handler)
{
    return [handler = std::move(handler)]() mutable { RunGuarded(handler); };
}
