/*
 * Builds the program's main window (a fixed-size client area of labels, pictures and four mode
 * buttons, a menu bar, and a one-line notice label below) and the About dialog. Form_Load runs
 * start-up in a set order: paint, apply the stored port, report the port in use, then load the
 * motor type. The first Paint or Hide after that schedules follow_ports, which routes adapter
 * notices from the App's live port list into the notice label. Mode buttons and demo entries send
 * a command through tx_str inside guarded, and they act further only when the send succeeded.
 * Closing asks about the sequence before the application quits.
 */
#include "main/splash.h"

#include "comms/com_frm.h"
#include "comms/find_frm.h"
#include "comms/traffic_frm.h"
#include "core/settings_file.h"
#include "core/stored_port.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/motor_types.h"
#include "gui/picture.h"
#include "gui/report.h"
#include "link/commands.h"
#include "main/start.h"
#include "modes/pot_frm.h"
#include "modes/pulse_frm.h"
#include "pc/board_settings_frm.h"
#include "pc/pc_frm.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvan {

namespace {

// Makes a child label with the given object name, text, point size, weight and text colour; the
// colour goes through the palette's WindowText role rather than a style sheet.
QLabel* make_label(QWidget* parent, const QString& name, const QString& text, double points,
                   bool bold, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPointSizeF(points);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

} // namespace

splash::splash() : Form(QStringLiteral("splash")) {
    setWindowTitle(QStringLiteral("  "));
    // The title bar says nothing: a screen reader says what the window is.
    setAccessibleDescription(QStringLiteral("Korvan ISP, the main window: File, Comms, Motor "
                                            "Type and the board's modes"));
    // Registers this window with the running App when there is one: main_window is what
    // Real_About::Form_Load centres over, and open_traffic_log becomes a callable that shows the
    // traffic log over the widget passed in.
    if (App* a = App::current()) {
        a->main_window = this;
        a->open_traffic_log = [](QWidget* from) { show_traffic_log(from); };
    }
    // There is no maximise button, and the fixed-size hint matches the layout constraint and the
    // setFixedSize call at the end.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    set_white_background(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menu_bar"));
    layout->setMenuBar(bar);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // Integer division gives a client area of 601 by 526 pixels; the notice below takes its width
    // from this.
    client->setFixedSize(9015 / 15, 7890 / 15);
    layout->addWidget(client);
    // Below the window's own area, so that nothing of it moves: where adapters coming
    // and going are told.
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);
    auto* notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("notice_lbl"));
    notice->setContentsMargins(6, 2, 6, 3);
    notice->setTextFormat(Qt::PlainText);
    notice->setFocusPolicy(Qt::NoFocus);
    // Matching the client's width keeps the width that show_notice elides against the same
    // whatever text arrives.
    notice->setFixedWidth(client->width());
    // This is one text line plus the 2 and 3 pixel top and bottom margins set above, so an empty
    // notice still keeps its height.
    notice->setMinimumHeight(notice->fontMetrics().height() + 5);
    QPalette grey = notice->palette();
    grey.setColor(QPalette::WindowText, QColor(64, 64, 64)); // on the window's white
    notice->setPalette(grey);
    layout->addWidget(notice);
    // With SetFixedSize the layout holds the window at its size hint, so the window cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const QColor brick(192, 64, 0);
    auto* label1 =
        make_label(client, QStringLiteral("Label1"), QStringLiteral("Korvan ISP"), 18, true, brick);
    label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    place_twips(label1, 2400, 240, 3360, 570);
    auto* label2 = make_label(client, QStringLiteral("Label2"), kVersionText, 15.75, false, brick);
    place_twips(label2, 5520, 240, 1455, 375);

    auto* picture1 = new SvgPicture(QStringLiteral(":/board.svg"), client);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setToolTip(QStringLiteral("Picture of Korvan PCB"));
    place_twips(picture1, 1200, 840, 6750, 3945);

    struct ModeButton {
        const char* name;
        const char* caption;
        const char* tooltip;
        const char* picture;
        int left;
        void (splash::*handler)();
    };
    // The buttons are laid out left to right in the order listed; each left edge is 2160 past the
    // previous one (360, 2520, 4680, 6840) and each button is 1815 wide, leaving 345 between
    // neighbours.
    const ModeButton buttons[] = {
        {"Command1", "PC Control", "Setup and Remote control", ":/pc_control.svg", 360,
         &splash::Command1_Click},
        {"Command2", "Pulse Control", "Enable Hardware PIN inputs on PCB (Remote/Slave mode)",
         ":/pulse_control.svg", 2520, &splash::Command2_Click},
        {"Command3", "Potentiometer Control", "Analog input control setup", ":/pot_control.svg",
         4680, &splash::Command3_Click},
        {"Command4", "Teach Mode", "", ":/teach_mode.svg", 6840, &splash::Command4_Click},
    };
    QWidget* previous = nullptr;
    for (const auto& m : buttons) {
        QAbstractButton* b =
            make_picture_button(client, QString::fromLatin1(m.name), QString::fromLatin1(m.caption),
                                QString::fromLatin1(m.picture), 72);
        b->setToolTip(QString::fromLatin1(m.tooltip));
        place_twips(b, m.left, 5040, 1815, 1815);
        connect(b, &QAbstractButton::clicked, this, m.handler);
        // Tab order follows the array order: each button is chained after the one before, and the
        // first has nothing to chain to.
        if (previous)
            setTabOrder(previous, b);
        previous = b;
    }

    auto* picture2 = new SvgPicture(QStringLiteral(":/small_logo.svg"), client);
    picture2->setObjectName(QStringLiteral("Picture2"));
    place_twips(picture2, 2280, 7320, 495, 495);
    auto* label5 =
        make_label(client, QStringLiteral("Label5"), kWebAddress, 18, true, QColor(192, 192, 255));
    label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    place_twips(label5, 2640, 7320, 4560, 525);

    // Menus are added before adjustSize, so the bar's height is part of the size hint that
    // setFixedSize then locks.
    build_menus(bar);
    adjustSize();
    setFixedSize(sizeHint());
}

void splash::build_menus(QMenuBar* bar) {
    // Adds a submenu under parent_menu, or a top-level menu on the bar when parent_menu is null,
    // and names it so findChild can reach it.
    auto add_menu = [&](QMenu* parent_menu, const char* name, const char* title) {
        QMenu* m = parent_menu ? parent_menu->addMenu(QString::fromLatin1(title))
                               : bar->addMenu(QString::fromLatin1(title));
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    // Captions are given as text, not as bytes: the ones written here are UTF-8 ("…"),
    // the motor table's are Latin-1.
    auto add_entry = [&](QMenu* menu, const char* name, const QString& caption, auto handler,
                         bool checkable = false) {
        // The handler is either a splash member function or a lambda. Checkable entries are not
        // put in an exclusive group, so single ticks are kept by check_motor_menu and
        // set_demo_marks.
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };

    QMenu* file = add_menu(nullptr, "file_mnu", "&File");
    // Open, Save and Save As are the shared sequence actions, added here rather than built anew.
    const SequenceActions files = add_sequence_actions(this);
    file->addActions({files.open, files.save, files.save_as});
    QMenu* recent = add_menu(file, "file_mnu_recent", "Open &Recent");
    fill_recent_menu(recent, this);
    file->addAction(add_traffic_log_shortcut(this));
    file->addSeparator();
    add_entry(file, "file_mnu_save_settings", QStringLiteral("Save Board Se&ttings\u2026"),
              [this] { save_board_settings(this); });
    add_entry(file, "file_mnu_apply_settings", QStringLiteral("A&pply Board Settings\u2026"),
              [this] { apply_board_settings(this); });
    file->addSeparator();
    add_entry(file, "file_mnu_exit", QStringLiteral("E&xit"), &splash::file_mnu_exit_Click);

    QMenu* demo = add_menu(nullptr, "demo_cmd", "&Demo Mode");
    add_entry(demo, "demo_mnu_enable", QStringLiteral("&Enabled"), &splash::demo_mnu_enable_Click,
              true);
    add_entry(demo, "demo_mnu_disable", QStringLiteral("&Disabled"),
              &splash::demo_mnu_disable_Click, true);

    QMenu* setup = add_menu(nullptr, "SetUpMotors", "&Setup");
    QMenu* motors = add_menu(setup, "MotorTypes", "SelectMotorType");
    // There is one checkable entry per kMotorTypes row. Each lambda captures its own copy of the
    // type string, so each entry passes its own row's type to motor_type_Click.
    for (const MotorType& m : kMotorTypes) {
        const QString type = QString::fromLatin1(m.type);
        add_entry(
            motors, m.menu_name, QString::fromLatin1(m.menu_caption),
            [this, type] { motor_type_Click(type); }, true);
    }
    add_entry(setup, "com_mnu", QStringLiteral("&Comms Port"), &splash::com_mnu_Click);
    add_entry(setup, "find_mnu", QStringLiteral("Find the &Board…"), &splash::find_mnu_Click);

    QAction* about = bar->addAction(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("about"));
    connect(about, &QAction::triggered, this, &splash::about_Click);
}

void splash::Form_Load() {
    // The port list is taken at load, so that follow_ports can later tell what came or went since
    // this moment.
    loaded_with_ = ports_at_start();
    // This arms event(): the first Paint or Hide from here on starts port following.
    ports_followed_ = PortsFollowed::AfterPaint;
    centre_over(nullptr);
    show();
    // repaint() paints at once rather than queueing, so the window is drawn before the next steps,
    // which may open the Comms Port window or a warning.
    repaint();
    apply_stored_port();
    tell_port_in_use();
    load_motor_type();
}

bool splash::event(QEvent* e) {
    // Only the first Paint or Hide while armed counts; moving to Started keeps any later event
    // from scheduling follow_ports again. A window whose Form_Load never ran stays NotYet and
    // never follows ports.
    if (ports_followed_ == PortsFollowed::AfterPaint &&
        (e->type() == QEvent::Paint || e->type() == QEvent::Hide)) {
        ports_followed_ = PortsFollowed::Started;
        // A zero-delay single shot runs follow_ports from the event loop after this event is
        // handled, not inside painting.
        QTimer::singleShot(0, this, &splash::follow_ports);
    }
    return Form::event(e);
}

void splash::follow_ports() {
    LivePorts& live = app().live_ports();
    // Every port event is told in the notice line. For anything but an unplug, the device node is
    // checked for left-over jogs on a later loop pass.
    connect(&live, &LivePorts::port_event, this, [this](const PortEvent& e) {
        show_notice(notice_text(e));
        // A stop its line took away, or an earlier run's, is asked about as soon as its
        // device is back; after the listing has finished, not inside it.
        if (e.kind != PortEvent::Kind::Unplugged)
            QTimer::singleShot(0, this, [this, node = e.port.device] {
                offer_stops_for_returned_port(this, app(), node);
            });
    });
    connect(&live, &LivePorts::jog_device_back, this, [this](const QString& path) {
        QTimer::singleShot(0, this,
                           [this, path] { offer_stops_for_returned_port(this, app(), path); });
    });
    // This is called only after both connections exist, so signals it emits about changes since
    // loaded_with_ reach the handlers above.
    live.tell_changes_since(loaded_with_);
}

void splash::show_notice(const QString& text) {
    auto* notice = findChild<QLabel*>(QStringLiteral("notice_lbl"));
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                            QStringLiteral("  ") + text;
    // The latest in the line, the ones before it in the tooltip.
    QStringList earlier = notice->toolTip().split(u'\n', Qt::SkipEmptyParts);
    earlier.prepend(stamped);
    // At most ten entries are kept, newest first; after twelve notices the tooltip holds the
    // twelfth down to the third.
    notice->setToolTip(earlier.mid(0, 10).join(u'\n'));
    // The line shows only the newest stamped entry, cut with an ellipsis on the right when it is
    // wider than the label's content area.
    notice->setText(
        notice->fontMetrics().elidedText(stamped, Qt::ElideRight, notice->contentsRect().width()));
}

void splash::apply_stored_port() {
    // A settings file that must not be read is said once, here; it then counts as
    // missing, and nothing replaces it.
    const FileRead file = read_config_file(settings_path());
    // A file that exists but is refused gets a warning, and start-up carries on without it.
    if (file.refused())
        show_warning(this, file.message(settings_path()) +
                               QStringLiteral(" It is left as it is, and the port settings are "
                                              "not saved in it."));
    // This starts true so that a throw inside guarded, which leaves it unchanged, does not open
    // the Comms Port window as if this were a first run.
    bool stored = true;
    guarded(this, [&] { stored = korvan::apply_stored_port(app().com); });
    // First run: the Comms Port window asks for the port (it applies what the user chose).
    if (!stored)
        com_mnu_Click();
}

void splash::load_motor_type() {
    App& a = app();
    QString refused;
    // There are three outcomes. A readable file sets the type. No value and no refusal falls back
    // to kDefaultMotorType and writes it. A refused file also uses the default, but it warns and
    // leaves the file alone.
    if (const auto type = read_motor_type_file(motor_type_path(), &refused)) {
        a.motor_type = *type;
        check_motor_menu();
        return;
    }
    a.motor_type = QString::fromLatin1(kDefaultMotorType);
    check_motor_menu();
    if (!refused.isEmpty()) {
        // Not replaced: what is there is not ours to overwrite.
        show_warning(this, refused + QStringLiteral(" Motor type %1 is used, and it is left "
                                                    "as it is.")
                                         .arg(a.motor_type));
        return;
    }
    // Not told at start-up: the user hears about an unwritable file when picking a motor.
    save_motor_type();
}

void splash::check_motor_menu() {
    for (const MotorType& m : kMotorTypes)
        if (auto* a = findChild<QAction*>(QString::fromLatin1(m.menu_name)))
            a->setChecked(app().motor_type == QLatin1String(m.type));
}

bool splash::save_motor_type(QString* error) {
    // motor_type_unsaved follows the latest write attempt: true after a failed save, false after a
    // successful one.
    const bool saved = write_motor_type_file(motor_type_path(), app().motor_type, error);
    app().motor_type_unsaved = !saved;
    return saved;
}

void splash::motor_type_Click(const QString& type) {
    // The type and its tick change before the save, so a failed write still leaves the chosen type
    // in force for this run.
    app().motor_type = type;
    check_motor_menu();
    QString why;
    if (!save_motor_type(&why))
        show_warning(this, QStringLiteral("The motor type could not be saved%1 (%2). It "
                                          "applies until the program ends.")
                               .arg(saved_in(motor_type_path()), why));
}

void splash::tx_str(const QString& text) {
    app().link.plain_send(text);
}

// When the send fails, guarded returns false and this window stays as it is. For a void W only the
// state command is sent. Otherwise this window is hidden while the mode window runs modally, and
// it is shown again when that window returns.
template <class W> void splash::open_mode(const QString& state) {
    if (!guarded(this, [&] { tx_str(cmd::state(state)); }))
        return;
    if constexpr (!std::is_void_v<W>) {
        hide();
        app().form<W>()->show_modal();
        show();
    }
}

void splash::Command1_Click() {
    open_mode<pc_frm>(QString::fromLatin1(cmd::kPcControl));
}
void splash::Command2_Click() {
    open_mode<pulse_frm>(QString::fromLatin1(cmd::kPulse));
}
void splash::Command3_Click() {
    open_mode<pot_frm>(QString::fromLatin1(cmd::kPot270));
}
void splash::Command4_Click() {
    open_mode<teach_frm>(QString::fromLatin1(cmd::kTeach));
}

// 0 ticks neither entry, 1 ticks Enabled, and 2 ticks Disabled; the value is kept so a later click
// can restore it.
void splash::set_demo_marks(int state) {
    demo_state_ = state;
    findChild<QAction*>(QStringLiteral("demo_mnu_enable"))->setChecked(state == 1);
    findChild<QAction*>(QStringLiteral("demo_mnu_disable"))->setChecked(state == 2);
}

void splash::demo_mnu_enable_Click() {
    const int before = demo_state_;
    set_demo_marks(before); // the menu ticked it already; only a sent command may move the marks
    // Only a successful send moves the marks; if the send fails they stay as they were before the
    // click.
    if (guarded(this, [&] { tx_str(cmd::demo(true)); }))
        set_demo_marks(1);
}

void splash::demo_mnu_disable_Click() {
    const int before = demo_state_;
    set_demo_marks(before);
    if (guarded(this, [&] { tx_str(cmd::demo(false)); }))
        set_demo_marks(2);
}

void splash::com_mnu_Click() {
    // Once the modal window closes, the notice line reports the port in use if the choice changed
    // it.
    app().form<com_frm>()->show_modal();
    tell_port_in_use();
}

void splash::find_mnu_Click() {
    app().form<find_frm>()->show_modal();
    tell_port_in_use();
}

void splash::tell_port_in_use() {
    const QString text = port_in_use_text(app().com.CommPort(), app().com.devicePath());
    // Empty text and text already told are skipped, so reopening Comms Port without changing
    // anything adds no notice.
    if (text.isEmpty() || text == port_told_)
        return;
    port_told_ = text;
    show_notice(text);
}

void splash::about_Click() {
    app().form<Real_About>()->show_modal();
}

void splash::file_mnu_exit_Click() {
    // The close box's way: asked once, and the window is closing while the rest close.
    close();
}

void splash::closeEvent(QCloseEvent* event) {
    // When the sequence may not be discarded, the close is ignored and the window stays open.
    if (!may_discard_sequence_at_exit(this)) {
        event->ignore();
        return;
    }
    event->accept();
    // After accepting the close, quit() ends the application's event loop rather than only hiding
    // this window.
    QApplication::quit();
}

Real_About::Real_About() : Form(QStringLiteral("Real_About")) {
    setWindowTitle(QStringLiteral("About Korvan ISP"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    set_white_background(this);
    set_client_size(360, 200);

    auto* icon = new SvgPicture(QStringLiteral(":/app_icon.svg"), this);
    place(icon, 16, 16, 64, 64);
    auto* name = new QLabel(QStringLiteral("Korvan ISP"), this);
    name->setObjectName(QStringLiteral("name_lbl"));
    QFont f(QStringLiteral("Liberation Sans"), 16);
    f.setBold(true);
    name->setFont(f);
    place(name, 96, 16, 248, 30);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(kVersionText), this);
    version->setObjectName(QStringLiteral("version_lbl"));
    place(version, 96, 50, 248, 20);
    auto* blurb = new QLabel(
        QStringLiteral("Sets up and commands the Korvan stepper motor controller."), this);
    blurb->setWordWrap(true);
    place(blurb, 96, 72, 248, 36);
    auto* web = new QLabel(kWebAddress, this);
    web->setObjectName(QStringLiteral("web_lbl"));
    place(web, 96, 112, 248, 20);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok_cmd"));
    ok->setDefault(true);
    place(ok, 264, 160, 80, 26);
    // OK unloads the form; the next two calls make Escape close it and Enter press OK.
    connect(ok, &QPushButton::clicked, this, &Form::unload);
    close_on_escape(this);
    enter_presses(this, ok);
}

// Centres over the main window that the splash constructor registered, or over nothing when no App
// is current.
void Real_About::Form_Load() {
    // Like every other window: no window manager may be there to place it.
    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
}

} // namespace korvan
