#pragma once

#include "link/traffic.h"

#include <QAbstractTableModel>

namespace korvan {

// The traffic log as a table, one row per exchange, oldest first; it follows the log
// row by row as exchanges are recorded.
class TrafficModel : public QAbstractTableModel, private TrafficLog::Listener {
    Q_OBJECT
  public:
    enum Column { Time, Port, Device, Sent, Received, Wait, Outcome, ColumnCount };

    explicit TrafficModel(TrafficLog& log, QObject* parent = nullptr);
    ~TrafficModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const Exchange& exchange(int row) const { return log_.at(row + offset_); }

  signals:
    // Before and after a recording adds a row (a view decides whether to follow).
    void about_to_append();
    void appended();

  private:
    void traffic_about_to_change(TrafficLog::Change change) override;
    void traffic_changed(TrafficLog::Change change) override;

    TrafficLog& log_;
    // The rows the view knows of, and where they start in the log: they differ from the
    // log's only between the steps of a change.
    int rows_ = 0;
    int offset_ = 0;
};

} // namespace korvan
