/*
 * Shows a TrafficLog as a seven-column table and registers itself as the log's listener. The log
 * calls traffic_about_to_change before each change and traffic_changed after it; in between, rows_
 * and offset_ keep the view's row numbers valid, and traffic_changed resyncs them to the log.
 */
#include "core/traffic_model.h"

namespace korvan {

TrafficModel::TrafficModel(TrafficLog& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log), rows_(log.size()) {
    log_.set_listener(this);
}

TrafficModel::~TrafficModel() {
    // Another listener may have replaced this one since, and is left in place.
    if (log_.listener() == this)
        log_.set_listener(nullptr);
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    // Bounded by rows_, not the log's size, because mid-change the log may hold a row the view has
    // not been told of.
    if (!index.isValid() || index.row() >= rows_)
        return {};
    const Exchange& e = exchange(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == Wait)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == Outcome)
        return exchange_outcome_text(e);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return exchange_time_text(e);
    case Port:
        return exchange_port_text(e);
    case Device:
        return e.device;
    case Sent:
        return exchange_sent_text(e);
    case Received:
        return exchange_received_text(e);
    case Wait:
        return exchange_wait_text(e);
    case Outcome:
        return exchange_outcome_text(e);
    }
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const names[ColumnCount] = {"Time",     "Port",      "Device", "Sent",
                                                   "Received", "Wait (ms)", "Outcome"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

void TrafficModel::traffic_about_to_change(TrafficLog::Change change) {
    switch (change) {
    case TrafficLog::Change::Cleared:
        beginResetModel();
        return;
    // For a log of 100 rows dropping its oldest: rows_ becomes 99 and offset_ 1, so view row 0
    // reads log index 1 while the removal is announced; the insert then announces row 99, and
    // traffic_changed restores 100 and 0.
    case TrafficLog::Change::AppendedDroppingOldest:
        // The oldest row goes first, then the new one comes at the bottom.
        emit about_to_append();
        beginRemoveRows(QModelIndex(), 0, 0);
        --rows_;
        offset_ = 1;
        endRemoveRows();
        beginInsertRows(QModelIndex(), rows_, rows_);
        return;
    case TrafficLog::Change::Appended:
        emit about_to_append();
        beginInsertRows(QModelIndex(), log_.size(), log_.size());
        return;
    }
}

void TrafficModel::traffic_changed(TrafficLog::Change change) {
    rows_ = log_.size();
    offset_ = 0;
    if (change == TrafficLog::Change::Cleared) {
        endResetModel();
        return;
    }
    // Both kinds of append opened an insert here; only Cleared opened a reset.
    endInsertRows();
    emit appended();
}

} // namespace korvan
