#pragma once
// The default error display: how an error that leaves an event handler reaches
// the user. The message gets a closing full stop when it lacks one and is shown
// like ShowErrorBox; the event loop then goes on.

#include <QString>

#include <exception>

// Appends "." when the text is not empty and its last code point lies above
// U+002E; a text ending in ".", "!", ")", a space, a line break or any other
// character at or below U+002E is returned unchanged.
QString WithFullStop(const QString& text);

// Shows the error's what() (UTF-8) through the default error display.
void ShowDefaultError(const std::exception& error);
// The display of an exception that is no std::exception.
void ShowUnknownError();

// The text shown for an exception of unknown type.
inline constexpr const char* UnknownErrorTextUtf8 = "Неизвестная ошибка";
