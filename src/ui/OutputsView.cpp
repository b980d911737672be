/*
 * Sets up the outputs list view and its delegate. The delegate takes the commit of a line-edit
 * editor and emits row, column and text instead of writing the model. The model therefore changes
 * only through whoever handles NewText. SelectedRow and the full-height grid painting only read
 * the view's selection and header.
 */
#include "OutputsView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>

void TOutputsDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    // An editor that is not a QLineEdit commits nothing, and the model argument is never written.
    if (const auto* line = qobject_cast<const QLineEdit*>(editor))
        emit NewText(index.row(), index.column(), line->text());
}

TOutputsView::TOutputsView(QWidget* parent)
    : QTreeView(parent), EditDelegate(new TOutputsDelegate(this))
{
    setItemDelegate(EditDelegate);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
}

int TOutputsView::SelectedRow() const
{
    const QItemSelectionModel* selection = selectionModel();
    if (!selection)
        return -1;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return -1;
    int first = rows.front().row();
    // If several rows are selected, the lowest row number is returned.
    for (const QModelIndex& row : rows)
        first = std::min(first, row.row());
    return first;
}

void TOutputsView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // Grid lines between the columns, down to the bottom of the list and not
    // only as far as the last row.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Midlight));
    const int height = viewport()->height();
    // The last section is stretched to the right edge and needs no line after it. Hidden sections
    // have no place to draw one.
    for (int section = 0; section + 1 < header()->count(); ++section) {
        if (header()->isSectionHidden(section))
            continue;
        // x is the section's last pixel: a 50-pixel section at position 0 gets its line at x 49.
        const int x = header()->sectionViewportPosition(section) + header()->sectionSize(section) - 1;
        painter.drawLine(x, 0, x, height);
    }
}
