/*
 * Converts comment text between the CR LF form the configuration keeps and the '\n'-separated form
 * the editor takes. ToCrLfLines runs through ToEditorLines first, so every kind of break is made
 * one '\n' before it is widened.
 */
#include "LineBreaks.h"

#include <QTextBlock>
#include <QTextDocument>

QString UnitsToQString(std::u16string_view units)
{
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

QString ToEditorLines(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            result += u'\n';
            // The LF right after a CR is skipped, so "a\r\nb" gives "a\nb", while "a\n\rb" gives
            // "a\n\nb": two breaks.
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == QChar::LineSeparator) {
            result += u'\n';
        } else {
            result += c;
        }
    }
    return result;
}

QString ToCrLfLines(const QString& text)
{
    return ToEditorLines(text).replace(u'\n', QStringLiteral("\r\n"));
}

QString EditorCrLfLines(const QTextDocument& document)
{
    QString lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Blocks are joined, not terminated, so one empty block yields an empty string.
        if (block != document.begin())
            lines += u'\n';
        lines += block.text();
    }
    return ToCrLfLines(lines);
}
