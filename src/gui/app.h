#pragma once

#include "core/board_session.h"
#include "core/live_ports.h"
#include "core/sequence_table.h"
#include "gui/exchange_echo.h"
#include "gui/form.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

namespace korvan {

// What the whole program shares for the whole run: the serial port `com`, the link
// with `rx_data` and `rx_timeout`, `motor_type`, `com_ports`, and one slot per
// window. One App exists while the program (or a test) runs.
class App {
  public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    static App* current();

    // The program's one session with the board; `com` and `link` are its port and link.
    BoardSession board;
    SerialPort& com;
    Link& link;
    // What the latest full transaction sent and received; the PC Control window shows it.
    ExchangeEcho echo;
    // The full transaction of every window: echo, write, and the reply for the commands
    // that have one. Throws PortError: callers guard it.
    void send(const QString& text) { link.transaction(text, echo); }
    QString motor_type;
    // The chosen motor type could not be written: the file no longer says what the
    // program holds, and the type chosen applies until the program ends.
    bool motor_type_unsaved = false;
    // What a window takes as the motor type when it loads: the file's, read again,
    // unless the choice could not be saved; an unreadable file keeps the type held.
    const QString& reload_motor_type();
    QStringList com_ports{QString()};
    // Running jogs cannot be noted on disk, and the user has been told (once a run).
    bool jog_notes_trouble_told = false;
    // The taught lines; they outlive the Teach window.
    SequenceTable sequence;
    // The file the sequence was last opened from or saved to; empty for a new one.
    QString sequence_path;
    // The digest of that file's bytes as they were opened or saved: a save asks before
    // it replaces a file that has changed since.
    QByteArray sequence_digest;
    // The file an earlier ending kept the table in, when the table was opened from it:
    // it goes only once the table is saved or discarded on purpose, so that a crash
    // before then still finds it.
    QString kept_sequence_file;
    // Shows the traffic log beside `from` (set by the main window, which owns it).
    std::function<void(QWidget* from)> open_traffic_log;
    // The ports present now, kept up to date as adapters come and go; started on first use.
    LivePorts& live_ports();

    // The main window, over which the other windows open.
    QPointer<Form> main_window;

    // The window of type W, created and loaded on first use.
    template <class W> W* form() {
        QPointer<Form>& slot = forms_[std::type_index(typeid(W))];
        if (!slot) {
            W* w = new W();
            slot = w;
            w->Form_Load();
            return w;
        }
        return static_cast<W*>(slot.data());
    }
    // The window of type W if it is loaded now, else nullptr; never loads it.
    template <class W> W* loaded() const {
        const auto it = forms_.find(std::type_index(typeid(W)));
        return it == forms_.end() ? nullptr : static_cast<W*>(it->second.data());
    }

    void forget(Form* form);
    // Destroys every window at once, without their unload handling (program end).
    void destroy_all();

  private:
    std::map<std::type_index, QPointer<Form>> forms_;
    std::unique_ptr<LivePorts> live_ports_;
};

inline App& app() {
    return *App::current();
}

} // namespace korvan
