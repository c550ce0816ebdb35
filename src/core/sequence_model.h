#pragma once

#include "core/sequence_table.h"

#include <QAbstractListModel>

namespace korvan {

// The list's view of the sequence table, one row per line. Changes go through here so
// that a view learns of them row by row: storing one line into a long table adds one
// row instead of rebuilding the list.
class SequenceListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit SequenceListModel(SequenceTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // As SequenceTable::store and clear.
    int store(const SequenceLine& line);
    void clear();
    bool replace(std::vector<SequenceLine> lines);
    // Shows the table as it stands now.
    void refresh();

  private:
    SequenceTable& table_;
};

} // namespace korvan
