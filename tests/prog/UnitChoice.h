#pragma once
// Unit choices and the busy line, for the tests of the engine's unit choice (on the
// simulator and over usbfs).

#include "UsbUnit.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

// The choice a user would write; none for an empty text.
inline std::optional<TUnitSelector> Choice(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::string error;
    auto selector = TUnitSelector::Parse(text.toStdString(), error);
    if (!selector)
        qFatal("bad selector in a test: %s", error.c_str());
    return selector;
}

// The memo line of a unit that process `pid` holds.
inline std::string BusyLine(int pid)
{
    return "Устройство занято другой программой (процесс " + std::to_string(pid) + ").";
}
