#pragma once

#include "gui/form.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

namespace korvan {

class TrafficModel;

// The traffic log: every exchange of the run (the last 10,000), newest at the bottom,
// followed while the user is at the bottom. Not modal: it stays open beside the mode
// windows and updates as exchanges happen.
class traffic_frm : public Form {
    Q_OBJECT
  public:
    traffic_frm();
    ~traffic_frm() override;
    void Form_Load() override;

    // Shows the window over `from`'s window, where the user can reach it even while a
    // mode window is open modally.
    void show_beside(QWidget* from);

    void filter_txt_Change();
    void clear_cmd_Click();
    void save_cmd_Click();
    void copy_Click();

    // The rows shown (after the filter), as the saved file has them.
    QStringList shown_lines() const;
    QTableView* view() const { return view_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Moves the window under `owner` (nullptr: on its own), keeping its place on screen.
    void attach_to(QWidget* owner);
    void follow_modal_window();
    void update_count();

    TrafficModel* model_ = nullptr;
    QSortFilterProxyModel* filter_ = nullptr;
    QTableView* view_ = nullptr;
    QLineEdit* filter_txt_ = nullptr;
    QLabel* count_lbl_ = nullptr;
    QPointer<QWidget> owner_;
    bool at_bottom_ = true;
};

// Opens the traffic log (or brings it forward) beside `from`.
void show_traffic_log(QWidget* from);

} // namespace korvan
