#pragma once

#include "gui/form.h"
#include "link/commands.h"
#include "link/link.h"

#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace korvan {

// The PC Control window. Its "TX Data" and "RX Data" show the latest full transaction
// of any window (App::echo), and its "Show Instruction Commands" switch says whether
// one is shown.
class pc_frm : public Form {
    Q_OBJECT
  public:
    pc_frm();
    ~pc_frm() override;
    void Form_Load() override;

    // The full transaction (App::send). Throws PortError: callers guard it.
    void tx_str(const QString& text);

    // Recomputes the Time label from Start Rate, Max Rate and Ramp Factor.
    void calc_ramp_time();

    void Combo1_Click();
    void Command1_Click();  // Execute Instruction only
    void Command24_Click(); // Execute/Update 'All' Command
    void Command11_Click(); // Update start rate
    void Command9_Click();  // Update max rate
    void Command12_Click(); // Update ramp factor
    void Command13_Click(); // Update step mode
    void power_opt_Click(int index);
    void Command3_Click();  // Current Settings
    void Command17_Click(); // Get Pin Status
    void Command2_Click();  // Menu
    void ramp_txt_Change();
    void srate_txt_LostFocus();
    // A click on the Time display (and Ctrl+P) opens the Move Profile of these fields.
    void acc_time_lbl_Click();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Sends through tx_str; a port failure ends the handler with one message.
    bool send(const QString& text);
    // The same, once every field of typed text can go into a command; one that cannot
    // is named in a message and nothing is sent.
    bool send(const std::vector<CommandField>& fields, const QString& text);

    QLabel* Label1_ = nullptr;
    QLabel* Label5_ = nullptr;
    QLabel* Label10_ = nullptr;
    QComboBox* Combo1_ = nullptr;
    QComboBox* Combo2_ = nullptr;
    QLineEdit* steps_txt_ = nullptr;
    QLineEdit* srate_txt_ = nullptr;
    QLineEdit* msrate_txt_ = nullptr;
    QLineEdit* ramp_txt_ = nullptr;
    QLabel* acc_time_lbl_ = nullptr;
    QRadioButton* power_opt_[2] = {nullptr, nullptr};
    int power_sent_ = 0; // the option shown before a click whose command could not leave
    QLabel* tx_lbl_ = nullptr;
    QLabel* rx_lbl_ = nullptr;
    QCheckBox* Check1_ = nullptr;
};

} // namespace korvan
