#pragma once

#include "gui/form.h"

#include <QString>

class QRadioButton;

namespace korvan {

// Shown while the board runs from its hardware inputs.
class pulse_frm : public Form {
    Q_OBJECT
  public:
    pulse_frm();
    void Form_Load() override;

    void Option1_Click();  // ON
    void Option2_Click();  // OFF
    void Command2_Click(); // Menu

    // Plain send of power_cmd (input buffer emptied first, nothing read).
    void send_power_cmd();

    QString power_cmd;

  private:
    void choose(QRadioButton* chosen, bool on);

    QRadioButton* selected_ = nullptr; // the option whose command last left
};

} // namespace korvan
