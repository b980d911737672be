#pragma once
// The outputs of the configuration as a four-column table: position, camera,
// frame and comment of each output, in list order.

#include "UConfTypes.h"

#include <QAbstractTableModel>

#include <vector>

class TOutputsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TOutputsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Count() const { return static_cast<int>(Items.size()); }
    const std::vector<TOutputData>& Outputs() const { return Items; }
    // The output at `row`; `row` must lie in 0..Count()-1.
    const TOutputData& Output(int row) const;

    // Appends a new output unless the list already holds MaxOutputs; false then.
    bool Append(const TOutputData& output = TOutputData{});
    // Replaces the output at `row`; false for a row that does not exist.
    bool Replace(int row, const TOutputData& output);
    // Removes the output at `row`; the ones after it move up. False for a row that does not exist.
    bool Remove(int row);
    void Clear();

    // Refilling the whole list as one change: BeginRefill empties it, AppendInRefill
    // adds outputs (at most MaxOutputs; further ones are dropped), EndRefill shows
    // the result. Views are told once, at EndRefill.
    void BeginRefill();
    bool AppendInRefill(const TOutputData& output);
    void EndRefill();
    bool InRefill() const { return Refilling; }

private:
    bool ValidRow(int row) const { return row >= 0 && row < Count(); }

    std::vector<TOutputData> Items;
    bool Refilling = false;
};
