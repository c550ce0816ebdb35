/*
 * Shows a SequenceTable it does not own as a flat list model. Row r shows table line r + 1,
 * formatted by sequence_list_line. Edits made through store, clear and replace are wrapped in
 * insert or reset notifications; refresh is only a reset, so views read the table again as it
 * stands.
 */
#include "core/sequence_model.h"

namespace korvan {

SequenceListModel::SequenceListModel(SequenceTable& table, QObject* parent)
    : QAbstractListModel(parent), table_(table) {}

int SequenceListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : table_.count();
}

QVariant SequenceListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= table_.count())
        return {};
    return sequence_list_line(table_.line(index.row() + 1));
}

int SequenceListModel::store(const SequenceLine& line) {
    // Checked before beginInsertRows, so a refused store never announces a row that does not come.
    if (table_.full())
        return 0;
    const int row = table_.count();
    beginInsertRows(QModelIndex(), row, row);
    const int number = table_.store(line);
    endInsertRows();
    return number;
}

void SequenceListModel::clear() {
    beginResetModel();
    table_.clear();
    endResetModel();
}

bool SequenceListModel::replace(std::vector<SequenceLine> lines) {
    beginResetModel();
    const bool ok = table_.replace(std::move(lines));
    endResetModel();
    return ok;
}

void SequenceListModel::refresh() {
    beginResetModel();
    endResetModel();
}

} // namespace korvan
