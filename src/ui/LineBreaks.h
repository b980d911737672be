#pragma once
// The configuration comment keeps its lines separated by CR LF; the comment
// editor keeps them as text blocks. These convert between the two.

#include <QString>

// Every CR LF, lone CR, lone LF and U+2028 (line separator) becomes '\n'.
QString ToEditorLines(const QString& text);
// Lines joined by CR LF, with no line break added after the last line.
QString ToCrLfLines(const QString& editorText);
