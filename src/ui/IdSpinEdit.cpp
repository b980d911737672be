#include "IdSpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>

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

// The value of signed digits. Leading zeros do not count; a number of more than
// 12 digits is out of range whatever it says and stands for one beyond either bound.
qlonglong SaturatedNumber(const QString& signedDigits)
{
    QStringView digits(signedDigits);
    const bool negative = digits.front() == u'-';
    if (digits.front() == u'+' || digits.front() == u'-')
        digits = digits.mid(1);
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    constexpr qsizetype MaxDigits = 12;
    const qlonglong value = digits.size() > MaxDigits ? 1'000'000'000'000LL : digits.toLongLong();
    return negative ? -value : value;
}

}  // namespace

TIdSpinEdit::TIdSpinEdit(QWidget* parent) : QSpinBox(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->installEventFilter(this);
}

bool TIdSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    // On X11 a middle click pastes the primary selection: a clipboard command too.
    if (watched == lineEdit()) {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
             || type == QEvent::MouseButtonDblClick)
            && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
            return true;
    }
    return QSpinBox::eventFilter(watched, event);
}

QValidator::State TIdSpinEdit::validate(QString& input, int& pos) const
{
    const QString text = input.trimmed();
    if (text.isEmpty() || text == u"+" || text == u"-")
        return QValidator::Intermediate;
    if (!IsSignedDigits(text))
        return QValidator::Invalid;
    const qlonglong value = SaturatedNumber(text);
    if (value >= minimum() && value <= maximum())
        return QSpinBox::validate(input, pos);
    return QValidator::Intermediate;
}

void TIdSpinEdit::fixup(QString& input) const
{
    const QString text = input.trimmed();
    // Anything that is no number goes to the minimum.
    const qlonglong value = IsSignedDigits(text) ? std::clamp<qlonglong>(SaturatedNumber(text), minimum(), maximum())
                                                 : minimum();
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
