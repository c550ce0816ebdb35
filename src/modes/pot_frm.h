#pragma once

#include "gui/form.h"

#include <QString>

namespace korvan {

// Shown while the board follows a potentiometer or a voltage; picks the input range.
class pot_frm : public Form {
    Q_OBJECT
  public:
    pot_frm();
    void Form_Load() override;

    void Command1_Click();  // 270°
    void Command3_Click();  // ±720°
    void Command28_Click(); // Voltage +/-
    void Command2_Click();  // Menu

  private:
    // Through the full transaction (App::send), which the PC Control window echoes.
    void send_range(const char* state);
};

} // namespace korvan
