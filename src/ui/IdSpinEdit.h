#pragma once
// The identifier field: a whole-number spin box whose entry may pass its bounds
// while it is typed; the value is brought to the nearest bound when the entry is
// taken (the field is left, Enter is pressed or interpretText() is called), and
// an entry that is no number at all becomes the minimum. No clipboard commands:
// no menu, no keys, no middle-click paste.

#include <QSpinBox>

class TIdSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TIdSpinEdit(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
