#pragma once

#include "gui/form.h"
#include "core/com_ports.h"

#include <vector>

class QComboBox;

namespace korvan {

// Lists the ports into app().com_ports (see the logic of the same name); `ports`
// receives what is known of each.
int enum_com_ports(std::vector<ComPort>* ports = nullptr);

inline const QString kNoPortText = QStringLiteral("No serial port found");

// The Comms Port window: chooses the serial port and its line settings, applies them
// to `com` and stores them in the settings file.
class com_frm : public Form {
    Q_OBJECT
  public:
    com_frm();

    // Fills the lists and selects the stored values.
    void Form_Load() override;
    // Applies, stores and closes; a line setting the port refuses keeps the window open.
    void Update_cmd_Click();

  private:
    QComboBox* combo(const char* name) const;
    void fit_labels();
    void show_port_tooltip(int index);
};

} // namespace korvan
