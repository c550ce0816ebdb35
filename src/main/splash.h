#pragma once

#include "core/live_ports.h"
#include "gui/form.h"

#include <QString>

class QAction;
class QMenu;
class QMenuBar;

namespace korvan {

// The main window: created first, ends the program when it closes.
class splash : public Form {
    Q_OBJECT
  public:
    splash();

    // Start-up: show, apply the stored port and line settings, load the motor type.
    void Form_Load() override;

    // Plain send of a mode or demo command; throws PortError.
    void tx_str(const QString& text);

    void Command1_Click(); // PC Control
    void Command2_Click(); // Pulse Control
    void Command3_Click(); // Potentiometer Control
    void Command4_Click(); // Teach Mode
    void demo_mnu_enable_Click();
    void demo_mnu_disable_Click();
    void motor_type_Click(const QString& type); // SanyoType1 .. SanyoType5
    void com_mnu_Click();
    void find_mnu_Click(); // Setup > "Find the Board…"

    // Says an adapter came or went in the status line under the window, without
    // taking focus or asking for a click.
    void show_notice(const QString& text);
    void about_Click();
    void file_mnu_exit_Click();

    // Tick the motor-type entry of motor_type, untick the others.
    void check_motor_menu();
    // Write motor_type to the motor-type file; false (and why) when it cannot.
    bool save_motor_type(QString* error = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void build_menus(QMenuBar* bar);
    // Sends the mode command, then hides this window while `open_window` shows its
    // mode window modally; a failed send stops before the window is hidden.
    template <class W> void open_mode(const QString& state);
    void set_demo_marks(int state); // 0 neither, 1 enabled, 2 disabled
    void apply_stored_port();
    void load_motor_type();
    void follow_ports();
    // Says in the notice line which port and device commands go to, when that changed.
    void tell_port_in_use();

    int demo_state_ = 0;
    // The port list and its notices start from the event loop once the window has been
    // painted (or hidden unpainted): nothing on the way to the first paint that it does
    // not need. What came or went since loading is told then.
    enum class PortsFollowed { NotYet, AfterPaint, Started };
    PortsFollowed ports_followed_ = PortsFollowed::NotYet;
    PortsAtStart loaded_with_;
    QString port_told_;
};

// The About window.
class Real_About : public Form {
    Q_OBJECT
  public:
    Real_About();
    void Form_Load() override;
};

inline const QString kWebAddress = QStringLiteral("www.korvan.example");
inline const QString kVersionText = QStringLiteral("(1V29)");

} // namespace korvan
