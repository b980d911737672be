#include "IdSpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

// Optional sign and decimal digits; nothing else.
bool IsSignedDigits(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    return true;
}

}  // namespace

TIdSpinEdit::TIdSpinEdit(QWidget* parent) : QSpinBox(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
}

QValidator::State TIdSpinEdit::validate(QString& input, int& pos) const
{
    const QString text = input.trimmed();
    if (text.isEmpty() || text == u"+" || text == u"-")
        return QValidator::Intermediate;
    if (!IsSignedDigits(text))
        return QValidator::Invalid;
    // Long digit strings are out of range whatever they say; no need to convert them.
    bool ok = false;
    const qlonglong value = text.size() <= 12 ? text.toLongLong(&ok) : 0;
    if (ok && value >= minimum() && value <= maximum())
        return QSpinBox::validate(input, pos);
    return QValidator::Intermediate;
}

void TIdSpinEdit::fixup(QString& input) const
{
    const QString text = input.trimmed();
    int value = minimum();
    if (IsSignedDigits(text)) {
        if (text.front() == u'-')
            value = minimum();
        else {
            bool ok = false;
            const qlonglong number = text.size() <= 12 ? text.toLongLong(&ok) : 0;
            value = (!ok || number > maximum()) ? maximum() : std::max<qlonglong>(number, minimum());
        }
    }
    input = textFromValue(value);
}

void TIdSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // The field offers no clipboard commands, by key as little as by menu.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Paste)) {
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}
