#pragma once

#include "gui/form.h"

#include <QPointer>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace korvan {

class MoveProfilePlot;

// The fields of a window that a Move Profile draws.
struct MoveFields {
    QPointer<QLineEdit> start_rate;
    QPointer<QLineEdit> max_rate;
    QPointer<QLineEdit> ramp_factor;
    QPointer<QLineEdit> steps;
    QPointer<QComboBox> instruction;
};

// "Move Profile": the step rate against time of the move a window's fields describe,
// with its ramp, cruise and move times under it. Not modal; it belongs to the window
// whose fields it follows (and goes with it), and redraws on every change to them.
class move_profile_frm : public Form {
    Q_OBJECT
  public:
    move_profile_frm(QWidget* owner, const MoveFields& fields);

    // Reads the fields and redraws.
    void refresh();
    // Writes the plot to `path` in the kind of picture its suffix names (".svg", ".png",
    // ".jpg", ...; PNG when it has none), refusing a suffix it cannot write. On failure,
    // `error` says why.
    bool save_image(const QString& path, QString* error = nullptr) const;
    void save_cmd_Click(); // "Save Image…"

  private:
    MoveFields fields_;
    MoveProfilePlot* plot_ = nullptr;
    QLabel* move_lbl_ = nullptr;
    QLabel* ramp_lbl_ = nullptr;
    QLabel* cruise_lbl_ = nullptr;
    QLabel* move_time_lbl_ = nullptr;
    QLabel* peak_lbl_ = nullptr;
};

// What a screen reader says of a Time display that opens the Move Profile: the pointing
// hand over it is not read out.
inline const QString kTimeDisplayDescription =
    QStringLiteral("Accelerate/decelerate time. Click it, or press Ctrl+P, for the Move Profile.");

// Makes a window's Time display open the Move Profile: the pointing hand, what a screen
// reader says, and `on_click` on a left button released over it.
void make_time_display_open_profile(QLabel* display, std::function<void()> on_click);

// Shows the Move Profile of `owner`, creating it on first use, and brings it forward.
move_profile_frm* show_move_profile(QWidget* owner, const MoveFields& fields);

} // namespace korvan
