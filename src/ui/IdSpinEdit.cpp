#include "IdSpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <optional>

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

// The value of signed digits; nothing for a string too long to be worth converting
// (it is out of range whatever it says).
std::optional<qlonglong> ShortNumber(const QString& signedDigits)
{
    if (signedDigits.size() > 12)
        return std::nullopt;
    bool ok = false;
    const qlonglong value = signedDigits.toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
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
    const std::optional<qlonglong> value = ShortNumber(text);
    if (value && *value >= minimum() && *value <= maximum())
        return QSpinBox::validate(input, pos);
    return QValidator::Intermediate;
}

void TIdSpinEdit::fixup(QString& input) const
{
    const QString text = input.trimmed();
    qlonglong value = minimum();
    // A negative entry goes to the minimum, however long; a long positive one to the maximum.
    if (IsSignedDigits(text) && text.front() != u'-') {
        const std::optional<qlonglong> number = ShortNumber(text);
        value = number ? std::clamp<qlonglong>(*number, minimum(), maximum()) : maximum();
    }
    input = textFromValue(static_cast<int>(value));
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
