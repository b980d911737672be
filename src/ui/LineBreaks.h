#pragma once
// The configuration comment keeps its lines separated by CR LF; the comment
// editor keeps them as text blocks. These convert between the two. Only CR LF,
// lone CR, lone LF and U+2028 (line separator) are line breaks of the comment;
// every other code unit, U+00A0, U+2029, U+FDD0 and U+FDD1 included, is text.

#include <QString>

#include <string_view>

class QTextDocument;

// UTF-16 code units taken as they are: a leading U+FEFF or U+FFFE is text, not a
// byte-order mark to drop or to swap the other units by.
QString UnitsToQString(std::u16string_view units);
// Every CR LF, lone CR, lone LF and U+2028 becomes '\n'.
QString ToEditorLines(const QString& text);
// Every CR LF, lone CR, lone LF and U+2028 becomes CR LF, with no line break added
// after the last line.
QString ToCrLfLines(const QString& text);
// The editor's lines joined by CR LF, each line's units as the editor holds them
// (QTextDocument::toPlainText() would turn U+00A0 into a space).
QString EditorCrLfLines(const QTextDocument& document);
