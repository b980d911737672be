#include "ErrorDisplay.h"

#include "MessageSink.h"

QString WithFullStop(const QString& text)
{
    // A trailing surrogate belongs to a code point above U+FFFF, so looking at the
    // last UTF-16 unit alone decides the rule correctly.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

namespace {

void ShowDefaultErrorText(const QString& message)
{
    ShowErrorBox(WithFullStop(message));
}

}  // namespace

void ShowDefaultError(const std::exception& error)
{
    ShowDefaultErrorText(QString::fromUtf8(error.what()));
}

void ShowUnknownError()
{
    ShowDefaultErrorText(QString::fromUtf8(UnknownErrorTextUtf8));
}
