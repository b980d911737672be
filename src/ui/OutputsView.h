#pragma once
// The outputs list: a flat tree view with a visible header, single selection,
// editing opened by a double-click (or F2), vertical grid lines that run the full
// height of the list, and a right click that selects the row under the mouse.
// An accepted cell edit is not written into the model; it is handed on as
// NewText so that the window applies its editing rules.

#include <QStyledItemDelegate>
#include <QTreeView>

class TOutputsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

signals:
    void NewText(int row, int column, const QString& text) const;
};

class TOutputsView : public QTreeView {
    Q_OBJECT
public:
    explicit TOutputsView(QWidget* parent = nullptr);

    TOutputsDelegate* Delegate() const { return EditDelegate; }
    // The first selected row, or -1.
    int SelectedRow() const;
    // True while a cell editor is open.
    bool IsEditing() const { return state() == EditingState; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TOutputsDelegate* EditDelegate;
};
