#pragma once

#include "gui/form.h"

namespace korvan {

// The Current Status window: the board's answer to "Current Settings", field by field.
class status_frm : public Form {
    Q_OBJECT
  public:
    status_frm();
    // Splits the reply just received (rx_data); with none, empties the values and says so.
    void Form_Load() override;
    void Command2_Click(); // Menu
};

} // namespace korvan
