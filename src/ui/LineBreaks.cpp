#include "LineBreaks.h"

QString ToEditorLines(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            result += u'\n';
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

QString ToCrLfLines(const QString& editorText)
{
    QString result = ToEditorLines(editorText);
    result.replace(QChar::ParagraphSeparator, u'\n');
    result.replace(u'\n', QStringLiteral("\r\n"));
    return result;
}
