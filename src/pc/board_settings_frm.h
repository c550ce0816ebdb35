#pragma once

#include "core/board_settings.h"

#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace korvan {

// File > Save Board Settings…: the board's five settings, read with "{CU}", saved to a
// file the user names.
void save_board_settings(QWidget* parent);
// File > Apply Board Settings…: a file the user opens, shown beside the board's values in
// board_settings_frm.
void apply_board_settings(QWidget* parent);

// Apply Board Settings: each setting with the board's value and the file's, those that
// differ marked; Apply asks, sends only those, and shows what the board reads back. A
// window the program adds: it takes the desktop's palette.
class board_settings_frm : public QDialog {
    Q_OBJECT
  public:
    board_settings_frm(const QString& path, const BoardSettingsFile& file,
                       const SettingValues& board, QWidget* parent = nullptr);

    void apply_cmd_Click();
    void close_cmd_Click();

    enum Column { Name, Board, File, ReadBack, Mark, Columns };

  private:
    void fill();
    void send(const std::vector<PlannedCommand>& plan);

    QString path_;
    BoardSettingsFile file_;
    SettingValues board_;
    std::optional<std::vector<SettingOutcome>> outcomes_;
    QString note_; // what changed on the board behind the window's back
    QTableWidget* table_ = nullptr;
    QLabel* summary_lbl_ = nullptr;
    QPushButton* apply_cmd_ = nullptr;
};

} // namespace korvan
