#pragma once

#include "core/port_check.h"
#include "gui/form.h"

#include <map>
#include <optional>
#include <thread>

class QTableWidget;

namespace korvan {

// Find the Board: every port with what it is, whether it may be opened and who holds
// it; on request only, what it answers to "{CU}" at the stored line settings; and the
// chosen port stored as the Comms Port window's "Update" stores it.
class find_frm : public Form {
    Q_OBJECT
  public:
    find_frm();
    // Waits for a probe in flight (one exchange at most); nothing more is sent.
    ~find_frm() override;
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
    void look_again(int row);
    // Probes the ports in `queue_` one after the other, each in a thread of its own so
    // that the window answers meanwhile; Close or Stop ends the queue.
    void probe_next();
    void probe_done(std::pair<int, QString> key, LineCheck check);
    void stop_probing();
    LineSetup stored_setup() const;

    QTableWidget* table_ = nullptr;
    std::vector<std::pair<LineSetup, QString>> queue_; // with the device asked
    std::thread probe_;
    bool probing_ = false;
    bool first_fill_ = true;
    std::vector<PortLook> looks_;
    // What each port answered, by port number and the device it was then.
    std::map<std::pair<int, QString>, LineCheck> checks_;
};

} // namespace korvan
