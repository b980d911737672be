/*
 * Holds the outputs in a vector and shows them as a flat four-column table: the Number column
 * comes from the row, the other three from each TOutputData. Ordinary edits (Append, Replace,
 * Remove, Clear) send fine-grained row signals. A refill bracket of BeginRefill, AppendInRefill
 * and EndRefill instead wraps the whole change in one model reset. The Refilling flag is the state
 * that makes each edit method choose between the two paths; inside a refill, row signals are held
 * back because views were already told a reset is under way.
 */
#include "OutputsModel.h"

#include "OutputEditRules.h"

#include <QString>
#include <QStringView>

TOutputsModel::TOutputsModel(QObject* parent) : QAbstractTableModel(parent) {}

int TOutputsModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has children, which keeps the model flat.
    return parent.isValid() ? 0 : Count();
}

int TOutputsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : OutputColumn::Count;
}

QVariant TOutputsModel::data(const QModelIndex& index, int role) const
{
    // checkIndex turns away indexes beyond the bounds, so the Items lookup below stays in range.
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::ParentIsInvalid))
        return {};
    // Display and edit roles give the same text, so an editor opens holding the shown value.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const TOutputData& output = Items[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case OutputColumn::Number:
        // Positions are 1-based: row 0 shows "1". Because they come from the row, a removal must
        // refresh the rows after it.
        return QString::number(index.row() + 1);
    case OutputColumn::Camera:
        return QString::number(output.Camera);
    case OutputColumn::Frame:
        return QString::number(output.Frame);
    case OutputColumn::Comment:
        return QStringView(CommentText(output)).toString();
    default:
        return {};
    }
}

QVariant TOutputsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles fall back to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case OutputColumn::Number:
        return QStringLiteral("Выход");
    case OutputColumn::Camera:
        return QStringLiteral("№ камеры");
    case OutputColumn::Frame:
        return QStringLiteral("№ рамки");
    case OutputColumn::Comment:
        return QStringLiteral("Комментарий");
    default:
        return {};
    }
}

Qt::ItemFlags TOutputsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Every column but the position takes an editor.
    if (index.column() != OutputColumn::Number)
        result |= Qt::ItemIsEditable;
    return result;
}

const TOutputData& TOutputsModel::Output(int row) const
{
    // Q_ASSERT checks only in debug builds; at() throws std::out_of_range in any build.
    Q_ASSERT(ValidRow(row));
    return Items.at(static_cast<std::size_t>(row));
}

bool TOutputsModel::Append(const TOutputData& output)
{
    // Inside a refill the append is forwarded, so no insert signal falls between the reset's begin
    // and end.
    if (Refilling)
        return AppendInRefill(output);
    if (Count() >= MaxOutputs)
        return false;
    beginInsertRows(QModelIndex(), Count(), Count());
    Items.push_back(output);
    endInsertRows();
    return true;
}

bool TOutputsModel::Replace(int row, const TOutputData& output)
{
    if (!ValidRow(row))
        return false;
    Items[static_cast<std::size_t>(row)] = output;
    // Only Camera through Comment are reported; replacing never changes a position.
    if (!Refilling)
        emit dataChanged(index(row, OutputColumn::Camera), index(row, OutputColumn::Comment),
                         {Qt::DisplayRole, Qt::EditRole});
    return true;
}

bool TOutputsModel::Remove(int row)
{
    if (!ValidRow(row))
        return false;
    if (Refilling) {
        // The reset at EndRefill covers this removal, so no row signals are sent.
        Items.erase(Items.begin() + row);
        return true;
    }
    // Example: removing row 1 of four leaves rows 1..2, whose Number cells now read 2 and 3 and
    // are refreshed below.
    beginRemoveRows(QModelIndex(), row, row);
    Items.erase(Items.begin() + row);
    endRemoveRows();
    // The outputs that moved up show new positions.
    if (row < Count())
        emit dataChanged(index(row, OutputColumn::Number), index(Count() - 1, OutputColumn::Number),
                         {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void TOutputsModel::Clear()
{
    if (Refilling) {
        Items.clear();
        return;
    }
    beginResetModel();
    Items.clear();
    endResetModel();
}

void TOutputsModel::BeginRefill()
{
    // A second BeginRefill without EndRefill only empties the list again; beginResetModel is never
    // nested.
    if (!Refilling) {
        beginResetModel();
        Refilling = true;
    }
    Items.clear();
}

bool TOutputsModel::AppendInRefill(const TOutputData& output)
{
    // Outside a refill this is a plain Append, with its insert signals.
    if (!Refilling)
        return Append(output);
    if (Count() >= MaxOutputs)
        return false;
    Items.push_back(output);
    return true;
}

void TOutputsModel::EndRefill()
{
    // EndRefill without a BeginRefill does nothing, so endResetModel is never unpaired.
    if (!Refilling)
        return;
    Refilling = false;
    endResetModel();
}
