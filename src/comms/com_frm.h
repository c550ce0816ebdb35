#pragma once

#include "core/com_ports.h"
#include "core/com_settings.h"
#include "gui/form.h"

#include <optional>
#include <vector>

class QComboBox;
class QPushButton;

namespace korvan {

// Lists the ports into app().com_ports (see the logic of the same name); `ports`
// receives what is known of each.
int enum_com_ports(std::vector<ComPort>* ports = nullptr);

// Applies the choice to the program's port and stores it, as "Update" does; a choice
// that cannot be stored applies for this run, with a warning. False when the port
// refused it (said already): nothing then changed.
bool use_com_choice(QWidget* parent, const ComChoice& choice);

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
    // Sends one "{CU}" with the port and line settings the window shows (nothing is
    // applied or stored) and says what came back.
    void test_cmd_Click();

  private:
    QComboBox* combo(const char* name) const;
    void fit_labels();
    void fit_button(QPushButton* button);
    void show_port_tooltip(int index);
    // Fills the port list from the ports present now, keeping the chosen number.
    void fill_ports(const std::vector<ComPort>& ports);
    // What the window shows, with the port's number; empty text: why it cannot be used.
    std::optional<ComChoice> read_choice(QString* problem) const;
};

} // namespace korvan
