#pragma once

#include "core/jog.h"
#include "core/sequence_table.h"
#include "gui/form.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;

namespace korvan {

class SequenceListModel;
class Upload;

// A jog button: it acts on mouse press and release only, with any mouse button. The
// space bar, which would click an ordinary button, does nothing here.
//
// A hold starts with a press and ends exactly once: with the release, or as soon as
// the button loses its pressed state some other way (Escape, the focus moving away,
// the button disabled or hidden, the window losing the mouse), after which the
// release, should it still come, does nothing. Either way mouse_up follows.
class JogButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;

    bool held() const { return held_; }
    // Ends a hold whose release will not come.
    void let_go();

  signals:
    void mouse_down();
    void mouse_up();

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    bool held_ = false;
};

// The Teach window: composes the sequence the board stores and replays, and jogs the
// motor by hand. The sequence itself is the App's, so it outlives the window.
class teach_frm : public Form {
    Q_OBJECT
  public:
    teach_frm();
    ~teach_frm() override;
    void Form_Load() override;

    // Rebuilds the list from the sequence table.
    void fill_sequence_list();
    // Puts an opened sequence in place of the table's lines.
    void replace_sequence(std::vector<SequenceLine> lines);

    // The hidden label that every reply of the full transaction is written to; setting
    // it runs Label5_Change, as a caption change would.
    void set_Label5(const QString& caption);
    void Label5_Change();

    void ramp_txt_Change();
    void acc_time_lbl_Click();
    void Command2_Click(); // Menu
    void Command3_Click(); // Store Instruction Line
    void Command5_Click(); // Clear Arrays
    void Command1_Click(); // Send to Korvan
    void Command4_Click(); // Play Sequence
    void CW_cmd_MouseDown();
    void CW_cmd_MouseUp();
    void CCW_cmd_MouseDown();
    void CCW_cmd_MouseUp();

    bool uploading() const;

    // The program is ending: stops a running jog (the stop waits no longer than a
    // second for its line and its reply) and ends an upload after the line in
    // progress. Shows no message.
    void stop_for_exit();

    // Ctrl-Z (SIGTSTP, SIGTTIN, SIGTTOU): a running jog stops, and the port is let go,
    // before the program is suspended; said on the standard error, as no box can be
    // answered then. After it is continued, the window says that the jog ended.
    void stop_for_suspend(int signo);
    void after_suspend(int signo);

  protected:
    bool query_unload() override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // A sequence file dropped on the window opens.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void calc_teach_ramp_time();
    // The Move Profile of this window's fields (a click on the Time label, Ctrl+P).
    void open_move_profile();
    // A port failure of the jog or the upload (which send through the full
    // transaction, App::send), with what it left undone. While the program ends it goes to
    // the standard error instead: no box can be answered then.
    void report(const PortError& e, const QString& consequence);
    void jog_start(QPushButton* button, JogDirection direction);
    void jog_stop(QPushButton* button);
    // Ends every hold whose release will not come (the window lost the mouse), which
    // stops a running jog.
    void stop_held_jog();
    // Marks an upload running, with Store and Clear unavailable meanwhile.
    void set_uploading(bool on);
    // Ends a running upload after its current step and unloads the window then.
    void end_upload_and_unload();

    QComboBox* Combo1_ = nullptr;
    QComboBox* Combo2_ = nullptr;
    QLineEdit* steps_txt_ = nullptr;
    QLineEdit* srate_txt_ = nullptr;
    QLineEdit* msrate_txt_ = nullptr;
    QLineEdit* ramp_txt_ = nullptr;
    QLineEdit* dwell_txt_ = nullptr;
    QLabel* acc_time_lbl_ = nullptr;
    QLabel* Label5_ = nullptr;
    QLabel* Label11_ = nullptr;
    QLabel* Label12_ = nullptr;
    QListView* seq_lst_ = nullptr;
    SequenceListModel* model_ = nullptr;

    // The jog button whose start command left and whose stop has not yet been sent.
    QPointer<QPushButton> jog_held_;
    Jog jog_;
    // Why the latest jog could not be noted, until it is told.
    QString note_trouble_;
    // Says, once per run, that running jogs cannot be noted on disk.
    void tell_note_trouble(const QString& why);
    // Whether the stop of a jog that Ctrl-Z ended reached the board.
    bool suspend_stop_failed_ = false;
    Upload* upload_ = nullptr;
    bool exiting_ = false;
    bool unload_after_upload_ = false;
};

} // namespace korvan
