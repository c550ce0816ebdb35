#pragma once

#include "core/port_check.h"
#include "gui/form.h"

#include <map>
#include <optional>

class QTableWidget;

namespace korvan {

// Find the Board: every port with what it is, whether it may be opened and who holds
// it; on request only, what it answers to "{CU}" at the stored line settings; and the
// chosen port stored as the Comms Port window's "Update" stores it.
class find_frm : public Form {
    Q_OBJECT
  public:
    find_frm();
    void Form_Load() override;

    void probe_cmd_Click();     // the selected port
    void probe_all_cmd_Click(); // every port that may be opened and is not held
    void use_cmd_Click();       // "Use This Port"
    void close_cmd_Click();

    // The table's columns.
    enum Column { Port, Device, Adapter, Serial, StableName, Access, HeldBy, Answer, Columns };

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fill();
    void fit_columns();
    void show_detail();
    int selected_row() const;
    void probe_row(int row);
    LineSetup stored_setup() const;

    QTableWidget* table_ = nullptr;
    bool first_fill_ = true;
    std::vector<PortLook> looks_;
    // What each port answered, by port number and the device it was then.
    std::map<std::pair<int, QString>, LineCheck> checks_;
};

} // namespace korvan
