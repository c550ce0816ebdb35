/*
 * Provides the Com Port dialog and two helpers. enum_com_ports refreshes the application's shared
 * LivePorts listing and copies its numbers into app().com_ports, whose first entry the dialog
 * skips (mid(1), index p + 1). The dialog builds six labelled editable combo boxes from kRows,
 * fills them from stored settings in Form_Load and refills the port list whenever LivePorts
 * reports a change. Update and Test both go through read_choice, which refuses an unknown typed
 * port or bad line settings before anything is applied. Update then applies and stores the choice;
 * Test runs one line check and shows its verdict.
 */
#include "comms/com_frm.h"

#include "core/com_settings.h"
#include "core/port_check.h"
#include "core/settings_file.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/report.h"
#include "link/port_error.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace korvan {

// Returns the number of ports; ports may be null when only the count and app().com_ports are
// wanted.
int enum_com_ports(std::vector<ComPort>* ports) {
    // One listing, shared with the main window's notices, so that both number alike.
    LivePorts& live = app().live_ports();
    live.refresh();
    app().com_ports = live.com_ports();
    if (ports)
        *ports = live.ports();
    return int(live.ports().size());
}

bool use_com_choice(QWidget* parent, const ComChoice& choice) {
    // When applying fails, nothing is stored and false is returned. A problem storing the choice
    // is only a warning: the choice is already in use and true is returned.
    if (!guarded(parent, [&] { apply_com_choice(app().com, choice); }))
        return false;
    const QString problem = store_com_choice(choice);
    if (!problem.isEmpty())
        show_warning(parent, problem);
    return true;
}

namespace {

// label_y differs from y only for Flow Control (165 against 160).
struct Row {
    const char* label;
    const char* list;
    int y;
    int label_y;
};
const Row kRows[] = {
    {"Port", "port_cmb", 10, 10},       {"Baud Rate", "baud_cmb", 40, 40},
    {"Data Bits", "data_cmb", 70, 70},  {"Stop Bits", "stop_cmb", 100, 100},
    {"Parity", "parity_cmb", 130, 130}, {"Flow Control", "flow_cmb", 160, 165},
};

void fill(QComboBox* list, const QStringList& entries, const QString& initial) {
    list->addItems(entries);
    // indexOf gives -1 when initial is not among the entries, which leaves no entry selected.
    list->setCurrentIndex(int(entries.indexOf(initial)));
}

} // namespace

com_frm::com_frm()
    : Form(QStringLiteral("com_frm"),
           App::current() ? App::current()->main_window.data() : nullptr) {
    setWindowTitle(QStringLiteral("Com Port"));
    // A dialog owned by the main window stays out of the task bar.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Taller than the original by the row of "Test the Line"; nothing above it moved.
    set_client_size(176, 256);
    set_white_background(this);

    for (int i = 0; i < int(std::size(kRows)); ++i) {
        const Row& r = kRows[i];
        auto* label = new QLabel(QString::fromLatin1(r.label), this);
        label->setObjectName(QStringLiteral("Label1_%1").arg(i));
        QPalette blue = label->palette();
        blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
        label->setPalette(blue);
        place(label, 10, r.label_y, 61, 16);

        auto* list = new QComboBox(this);
        list->setObjectName(QString::fromLatin1(r.list));
        list->setEditable(true);
        // A typed text is a value of its own, neither a new entry of the list nor
        // completed to one ("1" is not 1200, "none" not "None").
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr);
        place(list, 75, r.y, 76, 21);
        name_after_caption(list, label);
    }
    // Called after every label exists, since it sizes them all alike.
    fit_labels();
    connect(combo("port_cmb"), &QComboBox::currentIndexChanged, this, &com_frm::show_port_tooltip);

    auto* update = new QPushButton(QStringLiteral("Update"), this);
    update->setObjectName(QStringLiteral("Update_cmd"));
    place(update, 40, 190, 91, 26);
    connect(update, &QPushButton::clicked, this, &com_frm::Update_cmd_Click);

    auto* test = new QPushButton(QStringLiteral("Test the Line"), this);
    test->setObjectName(QStringLiteral("test_cmd"));
    test->setToolTip(QStringLiteral("Sends the harmless read-back {CU} once on the port and "
                                    "line settings shown, and says what came back"));
    place(test, 40, 222, 91, 26);
    connect(test, &QPushButton::clicked, this, &com_frm::test_cmd_Click);
    fit_button(test);
    close_on_escape(this);
    enter_presses(this, update);
}

void com_frm::fit_button(QPushButton* button) {
    // Under a larger desktop font the caption outgrows its place: the button widens about
    // its centre as far as the window allows, and past that the caption gets smaller.
    const int centre = button->geometry().center().x();
    const int room = width() - 8;
    QFont f = button->font();
    // The text width in the trial font plus the button's padding, taken as its size hint minus the
    // text width in its current font.
    const auto wanted = [&] {
        return QFontMetrics(f).horizontalAdvance(button->text()) +
               (button->sizeHint().width() -
                button->fontMetrics().horizontalAdvance(button->text()));
    };
    // Shrinks in 0.25-point steps, stopping at 6 points even if the caption still does not fit.
    while (wanted() > room && f.pointSizeF() > 6)
        f.setPointSizeF(f.pointSizeF() - 0.25);
    if (f != button->font())
        button->setFont(f);
    // The width never drops below the button's own and never exceeds the room.
    const int w = std::min(room, std::max(button->width(), wanted()));
    if (w == button->width())
        return;
    // Keeps the centre where it can, inside equal side margins; for a window 176 wide the room is
    // 168. Example: w = 100 and centre 85 give 35, inside the bounds 4 and 72.
    const int x =
        std::clamp(centre - w / 2, (width() - room) / 2, width() - (width() - room) / 2 - w);
    button->setGeometry(x, button->y(), w, button->height());
}

void com_frm::fit_labels() {
    // The rows were laid out for a narrower sans serif than most Linux desktops have;
    // a smaller size keeps "Flow Control" whole at its given width.
    const auto labels = findChildren<QLabel*>();
    // Every label gets the same font, shrunk in 0.25-point steps until all fit or 6 points is
    // reached.
    QFont f = font();
    auto fits = [&] {
        for (const QLabel* l : labels)
            if (QFontMetrics(f).horizontalAdvance(l->text()) > l->width())
                return false;
        return true;
    };
    while (!fits() && f.pointSizeF() > 6)
        f.setPointSizeF(f.pointSizeF() - 0.25);
    for (QLabel* l : labels)
        l->setFont(f);
}

QComboBox* com_frm::combo(const char* name) const {
    // Found by object name; null if no such box exists.
    return findChild<QComboBox*>(QString::fromLatin1(name));
}

void com_frm::show_port_tooltip(int index) {
    QComboBox* port = combo("port_cmb");
    // An index of -1 clears the tooltip.
    port->setToolTip(index < 0 ? QString() : port->itemData(index, Qt::ToolTipRole).toString());
}

void com_frm::fill_ports(const std::vector<ComPort>& ports) {
    QComboBox* port = combo("port_cmb");
    // List entry i stands for app().com_ports[i + 1].
    const QStringList numbers = app().com_ports.mid(1);
    // The choice is kept only while the list is enabled, since a disabled list shows the no-port
    // text.
    const QString chosen = port->isEnabled() ? port->currentText() : QString();
    // Rebuilding would fire currentIndexChanged for every step; the tooltip is set once at the end
    // instead.
    const QSignalBlocker quiet(port);
    port->clear();
    auto* none = findChild<QLabel*>(QStringLiteral("no_port_lbl"));
    if (numbers.isEmpty()) {
        // Said where the list would be, in two lines: it is wider than the list.
        port->addItem(kNoPortText);
        port->setEnabled(false);
        port->hide();
        // The label is made once and shown or hidden at later refills.
        if (!none) {
            none = new QLabel(kNoPortText, this);
            none->setObjectName(QStringLiteral("no_port_lbl"));
            none->setWordWrap(true);
            none->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            const QString file = settings_path();
            none->setToolTip(QStringLiteral("Plug in a serial adapter, or bind a device to a "
                                            "port number under [Ports] in %1.")
                                 .arg(file.isEmpty() ? QStringLiteral("korvan.ini") : file));
            place(none, 75, 3, 96, 30);
        }
        none->show();
        show_port_tooltip(-1);
        return;
    }
    if (none)
        none->hide();
    port->setEnabled(true);
    port->show();
    for (int i = 0; i < int(numbers.size()); ++i) {
        port->addItem(port_entry_text(numbers[i]));
        // Tooltips match ports by position; entries past ports.size() get none.
        if (i < int(ports.size()))
            port->setItemData(i, port_tooltip(ports[size_t(i)]), Qt::ToolTipRole);
    }
    // An adapter coming or going leaves the user's choice where it was.
    const int kept = chosen.isEmpty() ? -1 : port->findText(chosen);
    // A choice no longer present falls back to the first entry.
    port->setCurrentIndex(kept >= 0 ? kept : 0);
    show_port_tooltip(port->currentIndex());
}

void com_frm::Form_Load() {
    std::vector<ComPort> ports;
    // Updates app().com_ports, which the next line reads.
    enum_com_ports(&ports);
    const QStringList numbers = app().com_ports.mid(1);
    QComboBox* port = combo("port_cmb");
    fill_ports(ports);
    // With this as context, the connection ends when the dialog is destroyed.
    connect(&app().live_ports(), &LivePorts::changed, this, [this] {
        app().com_ports = app().live_ports().com_ports();
        fill_ports(app().live_ports().ports());
    });

    // The kInitial values are defaults; stored values below replace them where they match an
    // entry.
    fill(combo("baud_cmb"), kBaudRates, kInitialBaud);
    fill(combo("data_cmb"), kDataBits, kInitialData);
    fill(combo("stop_cmb"), kStopBits, kInitialStop);
    fill(combo("parity_cmb"), parity_texts(), kInitialParity);
    fill(combo("flow_cmb"), kFlowControls, kInitialFlow);

    // "port" holds the whole number, so COM 12 is not taken for COM 2.
    if (!numbers.isEmpty()) {
        // preselect_index gives -1 when the stored value matches no entry, which keeps the
        // default.
        const int at =
            preselect_index(numbers, profile_string(kComPortSection, com_port_key::kPort));
        if (at >= 0)
            port->setCurrentIndex(at);
    }
    const std::pair<QString, const char*> others[] = {
        {com_port_key::kBaud, "baud_cmb"}, {com_port_key::kData, "data_cmb"},
        {com_port_key::kStop, "stop_cmb"}, {com_port_key::kParity, "parity_cmb"},
        {com_port_key::kFlow, "flow_cmb"},
    };
    for (const auto& [key, name] : others) {
        QComboBox* list = combo(name);
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
        const int at = preselect_index(entries, profile_string(kComPortSection, key));
        if (at >= 0)
            list->setCurrentIndex(at);
    }

    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
}

std::optional<ComChoice> com_frm::read_choice(QString* problem) const {
    const App& a = app();
    ComChoice choice;
    QComboBox* port = combo("port_cmb");
    // With the list disabled there is no port, and choice.port stays empty.
    if (port->isEnabled()) {
        // The entry the box shows: a typed "COM 2" means COM 2, not the entry selected
        // before; a typed port that was not found is refused like any other field.
        const int p = port->findText(port->currentText());
        // Example: a typed "COM 2" found at index 1 means com_ports[2]; an index whose p + 1 falls
        // outside com_ports is refused.
        if (p < 0 || p + 1 >= a.com_ports.size()) {
            *problem = QStringLiteral("Port \"%1\" cannot be used: choose one of the ports in "
                                      "the list.")
                           .arg(port->currentText());
            return std::nullopt;
        }
        choice.port = a.com_ports[p + 1];
    }
    choice.baud = combo("baud_cmb")->currentText();
    choice.data = combo("data_cmb")->currentText();
    choice.stop = combo("stop_cmb")->currentText();
    choice.parity = combo("parity_cmb")->currentText();
    choice.flow = combo("flow_cmb")->currentText();
    *problem = line_settings_problem(choice);
    if (!problem->isEmpty())
        return std::nullopt;
    return choice;
}

void com_frm::Update_cmd_Click() {
    QString problem;
    // Checked before anything is applied, so a refused field changes nothing.
    const auto read = read_choice(&problem);
    if (!read) {
        show_warning(this, problem);
        return;
    }
    if (use_com_choice(this, *read))
        unload();
}

void com_frm::test_cmd_Click() {
    QString problem;
    const auto choice = read_choice(&problem);
    if (!choice) {
        show_warning(this, problem);
        return;
    }
    // An empty port means the list was disabled because no port is present.
    if (choice->port.isEmpty()) {
        show_warning(this, QStringLiteral("There is no port to test: plug in a serial adapter."));
        return;
    }
    LineSetup setup;
    setup.number = choice->port.toInt();
    // An unbound number leaves the path empty.
    setup.path = bound_device(setup.number).value_or(QString());
    setup.settings = line_settings_text(*choice);
    const FlowControl flow = flow_control(choice->flow);
    setup.handshaking = flow.handshaking;
    setup.rts_enable = flow.rts_enable;

    // check_line blocks until it is done, so the wait cursor covers the whole check.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const LineCheck check = check_line(setup);
    QApplication::restoreOverrideCursor();
    // The check's exchange, when it produced one, goes into the link's traffic record.
    if (check.exchange)
        app().link.traffic.record(Exchange(*check.exchange));

    QString text = verdict_text(check);
    // Only NotPermitted adds the join-group instructions.
    if (check.verdict == LineVerdict::NotPermitted)
        text += QStringLiteral("\n\n") + join_group_command_text();
    QMessageBox box(check.verdict == LineVerdict::Answers ? QMessageBox::Information
                                                          : QMessageBox::Warning,
                    QStringLiteral("Test the Line"), wrappable(text), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("test_result"));
    box.exec();
}

} // namespace korvan
