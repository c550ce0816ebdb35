/*
 * Builds and drives the PC Control window. It has fields for the instruction, steps, rates, ramp
 * factor and step mode. Each button builds a command from those fields and sends it through
 * App::send, after refused_field has checked the named fields; a refusal is shown and nothing is
 * sent. The TX and RX displays follow App's ExchangeEcho through its signals, and the check box
 * switches that echo on and off. Form_Load fills the lists, sets the link's rx_timeout and applies
 * the remembered motor type's values. The ramp time is recomputed when Ramp Factor changes, when
 * Start Rate loses focus to another control, and when Ramp Factor is updated.
 */
#include "pc/pc_frm.h"

#include "core/ramp_time.h"
#include "core/settings_file.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/exchange_echo.h"
#include "gui/motor_types.h"
#include "gui/move_profile_frm.h"
#include "gui/report.h"
#include "link/commands.h"
#include "pc/status_frm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>

namespace korvan {

namespace {

// Shown in Label10 until a remembered motor type is found on load.
const QString kNotSelected = QStringLiteral(" NOT SELECTED");
// These initial values stay unless Form_Load finds a motor type, which replaces them.
const QString kInitialStartRate = QStringLiteral("200");
const QString kInitialMaxRate = QStringLiteral("600");
const QString kInitialSteps = QStringLiteral("2000");

// How a refusal names this window and its fields: by their captions.
const QString kWhere = QStringLiteral("PC Control window");
const QString kInstruction = QStringLiteral("Instruction");
const QString kSteps = QStringLiteral("Steps");
const QString kStartRate = QStringLiteral("Start Rate");
const QString kMaxRate = QStringLiteral("Max Rate");
const QString kRampFactor = QStringLiteral("Ramp Factor");

// A bordered display (TX Data, RX Data, Time).
QLabel* make_display(QWidget* parent, const char* name, const QString& text, QRect at) {
    // make_label gives the text and position; the sunken one-pixel panel and the field colouring
    // make it read as a display.
    QLabel* l = make_label(parent, name, text, at);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setLineWidth(1);
    paint_field(l);
    return l;
}

} // namespace

pc_frm::pc_frm() : Form(QStringLiteral("pc_frm")) {
    // Controls are created in reading order, which is also their focus order.
    setup_mode_window(this, QStringLiteral("Korvan™ - Control Centre"), 417, 403);
    setFont(layout_font(8.25));

    make_title(this, "Label16", QStringLiteral("PC Control Mode"), {104, 8, 209, 25}, 18,
               QColor(0, 0, 128));

    struct Caption {
        const char* name;
        const char* text;
        int x, y, w, h;
    };
    const Caption captions[] = {
        {"Label15", "Motor Type", 16, 48, 65, 17},
        {"Label13", "Instruction", 16, 72, 215, 16},
        {"Label1", "Steps (+ or -)", 320, 72, 79, 16},
        {"Label6", "Start Rate", 23, 146, 56, 16},
        {"Label2", "Max Rate", 104, 146, 56, 16},
        {"Label3", "Ramp Factor", 176, 146, 61, 16},
        {"Label8", "Time", 240, 144, 46, 16},
        {"Label4", "Mode", 352, 144, 46, 16},
        {"Label14", "Motor Stop State", 232, 216, 111, 16},
        {"Label11", "TX Data", 10, 280, 51, 16},
        {"Label12", "RX Data", 10, 304, 51, 16},
    };
    // The captions over the speed fields sit closer than their bold text is wide
    // ("Ramp Factor" would run into "Time"), as in the Teach window.
    const QStringList speed_captions{"Label6", "Label2", "Label3", "Label8", "Label4"};
    for (const Caption& c : captions) {
        QLabel* l = make_label(this, c.name, QString::fromLatin1(c.text), {c.x, c.y, c.w, c.h});
        // The speed captions take narrow_caption_font; every other caption is bold at 8.25.
        l->setFont(speed_captions.contains(QLatin1String(c.name)) ? narrow_caption_font()
                                                                  : layout_font(8.25, true));
        // A caption is transparent: where the font runs a little wider, let it show whole.
        l->resize(qMax(c.w, l->sizeHint().width()), c.h);
    }
    // Kept so that Combo1_Click can hide it together with steps_txt_.
    Label1_ = findChild<QLabel*>(QStringLiteral("Label1"));
    Label10_ = make_label(this, "Label10", kNotSelected, {88, 48, 297, 17});

    ListCombo* instructions = make_combo(this, "Combo1", {16, 88, 291, 21});
    Combo1_ = instructions;
    Combo1_->setToolTip(QStringLiteral("Select Instruction from drop down box"));
    // Picking an item by mouse or keyboard; typing, Return included, does not run it.
    connect(instructions, &ListCombo::picked, this, [this] { Combo1_Click(); });
    steps_txt_ = make_text(this, "steps_txt", kInitialSteps, {320, 88, 65, 21});
    auto* execute = make_button<QPushButton>(
        this, "Command1", QStringLiteral("Execute Instruction only"), {16, 112, 185, 25});
    connect(execute, &QPushButton::clicked, this, &pc_frm::Command1_Click);

    srate_txt_ = make_text(this, "srate_txt", kInitialStartRate, {24, 161, 41, 21});
    // Only srate_txt_ is filtered; see eventFilter for when it counts as leaving.
    srate_txt_->installEventFilter(this);
    msrate_txt_ = make_text(this, "msrate_txt", kInitialMaxRate, {104, 161, 41, 21});
    ramp_txt_ = make_text(this, "ramp_txt", QStringLiteral("5"), {176, 161, 46, 21});
    // Ramp Factor recomputes the time on every edit. Max Rate has no hook of its own: its value
    // enters the time at the next recompute.
    connect(ramp_txt_, &QLineEdit::textChanged, this, &pc_frm::ramp_txt_Change);
    // A screen reader names each field by the caption over it.
    const std::pair<QWidget*, const char*> captioned[] = {{steps_txt_, "Label1"},
                                                          {srate_txt_, "Label6"},
                                                          {msrate_txt_, "Label2"},
                                                          {ramp_txt_, "Label3"}};
    for (const auto& [field, caption] : captioned)
        name_after_caption(field, findChild<QLabel*>(QString::fromLatin1(caption)));
    acc_time_lbl_ = make_display(this, "acc_time_lbl", QStringLiteral("0.0s"), {232, 160, 41, 17});
    acc_time_lbl_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    acc_time_lbl_->setToolTip(QStringLiteral("Accelerate/decelerate time"));
    // A click on the time display and Ctrl+P both open the move profile for these fields.
    make_time_display_open_profile(acc_time_lbl_, [this] { acc_time_lbl_Click(); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this), &QShortcut::activated, this,
            &pc_frm::acc_time_lbl_Click);
    Combo2_ = make_combo(this, "Combo2", {288, 160, 113, 21});
    name_after_caption(Combo1_, findChild<QLabel*>(QStringLiteral("Label13")));
    name_after_caption(Combo2_, findChild<QLabel*>(QStringLiteral("Label4")));

    struct Update {
        const char* name;
        int x, w;
        void (pc_frm::*handler)();
        const char* what; // read after "Update" by a screen reader: the four look alike
    };
    const Update updates[] = {
        {"Command11", 24, 47, &pc_frm::Command11_Click, "Start Rate"},
        {"Command9", 104, 47, &pc_frm::Command9_Click, "Max Rate"},
        {"Command12", 176, 103, &pc_frm::Command12_Click, "Ramp Factor"},
        {"Command13", 328, 70, &pc_frm::Command13_Click, "Mode"},
    };
    // The four Update buttons share one row at y 184. Each gets its own accessible name, since all
    // four read "Update".
    for (const Update& u : updates) {
        auto* b =
            make_button<QPushButton>(this, u.name, QStringLiteral("Update"), {u.x, 184, u.w, 17});
        set_accessible_name(b, QStringLiteral("Update %1").arg(QLatin1String(u.what)));
        connect(b, &QPushButton::clicked, this, u.handler);
    }
    findChild<QPushButton*>(QStringLiteral("Command13"))
        ->setToolTip(QStringLiteral("Transmit the step mode"));

    auto* all = make_button<QPushButton>(
        this, "Command24", QStringLiteral("Execute/Update 'All' Command"), {16, 216, 189, 34});
    connect(all, &QPushButton::clicked, this, &pc_frm::Command24_Click);

    const char* power_names[] = {"power_opt_0", "power_opt_1"};
    const char* power_texts[] = {"Power Off", "Power On"};
    // Index 0 is Power Off and index 1 is Power On, at x 232 and 312. power_opt_Click reads the
    // state from option 0.
    for (int i = 0; i < 2; ++i) {
        auto* o = new QRadioButton(QString::fromLatin1(power_texts[i]), this);
        o->setObjectName(QString::fromLatin1(power_names[i]));
        paint_field(o);
        place(o, 232 + 80 * i, 232, 73, 17);
        // setChecked does not emit clicked, so restoring an option after a failed send sends
        // nothing.
        connect(o, &QRadioButton::clicked, this, [this, i](bool checked) {
            if (checked)
                power_opt_Click(i);
        });
        power_opt_[i] = o;
    }
    power_opt_[0]->setToolTip(QStringLiteral("Switch motor current off in stop state"));
    power_opt_[0]->setChecked(true); // nothing is sent for the initial choice

    ExchangeEcho& echo = app().echo;
    // The displays start from the echo's current texts, so a reopened window shows the last
    // exchange, unless the echo was reset.
    tx_lbl_ = make_display(this, "tx_lbl", echo.tx(), {67, 272, 144, 23});
    auto* settings = make_button<QPushButton>(this, "Command3", QStringLiteral("Current Settings"),
                                              {216, 273, 101, 17});
    connect(settings, &QPushButton::clicked, this, &pc_frm::Command3_Click);
    QAbstractButton* menu = make_menu_button(this, 328, 271);
    set_background(menu, {QPalette::Button}, kButtonColour);
    connect(menu, &QAbstractButton::clicked, this, &pc_frm::Command2_Click);
    close_on_escape(this); // as Menu does
    rx_lbl_ = make_display(this, "rx_lbl", echo.rx(), {67, 298, 144, 23});
    auto* pins = make_button<QPushButton>(this, "Command17", QStringLiteral("Get Pin Status"),
                                          {216, 302, 101, 17});
    connect(pins, &QPushButton::clicked, this, &pc_frm::Command17_Click);

    Check1_ = new QCheckBox(QStringLiteral("Show Instruction Commands"), this);
    Check1_->setObjectName(QStringLiteral("Check1"));
    Check1_->setChecked(echo.echo_enabled());
    paint_field(Check1_);
    place(Check1_, 9, 328, 161, 16);
    // The box switches the flag on App's shared echo, not on anything held by this window.
    connect(Check1_, &QCheckBox::toggled, &echo, &ExchangeEcho::set_echo_enabled);
    // The wait for a reply that may follow paints nothing: each display repaints at once.
    const auto show = [](QLabel* display) {
        return [display](const QString& text) {
            display->setText(text);
            display->repaint();
        };
    };
    // The label is the context of each connection, so the connection ends when the label is
    // destroyed.
    connect(&echo, &ExchangeEcho::tx_changed, tx_lbl_, show(tx_lbl_));
    connect(&echo, &ExchangeEcho::rx_changed, rx_lbl_, show(rx_lbl_));

    Label5_ = make_label(this, "Label5", QStringLiteral("Label5"), {9, 360, 201, 33});
    Label5_->setWordWrap(true);
    Label5_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

pc_frm::~pc_frm() {
    // Opened again, the window starts afresh: nothing shown, the switch on (unless it
    // opened again already, before this one went).
    if (App* a = App::current(); a && !a->loaded<pc_frm>())
        a->echo.reset();
}

void pc_frm::Form_Load() {
    // Centred across the screen, 500 twips below its top.
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = s->geometry();
        // At 15 twips per pixel, 500 twips is 33 pixels. For example, on a screen at 0,0 that is
        // 1920 wide, a window 417 wide goes to x 960 − 208 = 752 and y 33.
        move(area.left() + area.width() / 2 - width() / 2, area.top() + 500 / 15);
        keep_on_screen(this);
    }

    Combo1_->addItems(instruction_items());
    Combo1_->setCurrentIndex(0);
    Combo1_Click(); // selecting the index it may already have signals nothing

    app().link.rx_timeout = 1;

    Combo2_->addItems(step_mode_items());
    Combo2_->setCurrentIndex(0);

    // 315 twips at 15 per pixel gives 21 pixels.
    acc_time_lbl_->resize(acc_time_lbl_->width(), 315 / 15);

    // When no motor type is found, the initial rates and steps stay and Label10 keeps " NOT
    // SELECTED".
    if (const MotorType* m = find_motor_type(app().reload_motor_type())) {
        Label10_->setText(QString::fromLatin1(m->description));
        srate_txt_->setText(QString::fromLatin1(m->start_rate));
        msrate_txt_->setText(QString::fromLatin1(m->max_rate));
        steps_txt_->setText(QString::fromLatin1(m->steps));
    }

    Label5_->setText(kModeRememberedTip);
    calc_ramp_time();
}

void pc_frm::tx_str(const QString& text) {
    app().send(text);
}

// Returns whether guarded completed the send; power_opt_Click decides from this which option stays
// checked.
bool pc_frm::send(const QString& text) {
    return guarded(this, [&] { tx_str(text); });
}

// The fields are checked before anything goes: a refusal is shown, nothing is sent, and the result
// is false.
bool pc_frm::send(const std::vector<CommandField>& fields, const QString& text) {
    if (const QString refused = refused_field(kWhere, fields); !refused.isEmpty()) {
        show_warning(this, refused);
        return false;
    }
    return send(text);
}

void pc_frm::calc_ramp_time() {
    acc_time_lbl_->setText(
        ramp_time_text(srate_txt_->text(), msrate_txt_->text(), ramp_txt_->text(), QLocale()));
    acc_time_lbl_->repaint();
}

// The steps caption and field are shown only for instructions that use steps.
void pc_frm::Combo1_Click() {
    const bool shown = instruction_shows_steps(Combo1_->currentText());
    Label1_->setVisible(shown);
    steps_txt_->setVisible(shown);
    Combo1_->update();
}

void pc_frm::Command1_Click() {
    const QString list_text = Combo1_->currentText();
    // Steps is checked only when the instruction sends steps, so the text of a hidden steps field
    // cannot cause a refusal.
    std::vector<CommandField> fields{{kInstruction, instruction_code(list_text)}};
    if (instruction_sends_steps(list_text))
        fields.push_back({kSteps, steps_txt_->text()});
    send(fields, single_instruction(list_text, steps_txt_->text()));
}

// All five fields are checked whatever the instruction. The step mode comes from a fixed list and
// is not checked.
void pc_frm::Command24_Click() {
    send({{kInstruction, instruction_code(Combo1_->currentText())},
          {kSteps, steps_txt_->text()},
          {kStartRate, srate_txt_->text()},
          {kMaxRate, msrate_txt_->text()},
          {kRampFactor, ramp_txt_->text()}},
         all_settings_instruction(Combo1_->currentText(), steps_txt_->text(), srate_txt_->text(),
                                  msrate_txt_->text(), ramp_txt_->text(), Combo2_->currentText()));
}

void pc_frm::Command11_Click() {
    send({{kStartRate, srate_txt_->text()}}, cmd::start_rate(srate_txt_->text()));
}

void pc_frm::Command9_Click() {
    send({{kMaxRate, msrate_txt_->text()}}, cmd::max_rate(msrate_txt_->text()));
}

void pc_frm::Command12_Click() {
    calc_ramp_time();
    send({{kRampFactor, ramp_txt_->text()}}, cmd::ramp_factor(ramp_txt_->text()));
}

// No refusal check here: the step mode comes from Combo2_'s fixed items.
void pc_frm::Command13_Click() {
    send(cmd::step_mode(step_mode_digit(Combo2_->currentText())));
}

// index is unused; the state is read from option 0. For example, clicking On leaves option 0
// unchecked, so stop_power(true) is sent. Success sets power_sent_ to 1; failure checks
// power_opt_[power_sent_] again.
void pc_frm::power_opt_Click(int index) {
    (void)index;
    // A command that did not leave must not look chosen.
    if (send(cmd::stop_power(!power_opt_[0]->isChecked())))
        power_sent_ = power_opt_[0]->isChecked() ? 0 : 1;
    else
        power_opt_[power_sent_]->setChecked(true);
}

void pc_frm::Command3_Click() {
    // The status window is opened only when the query went through.
    if (!guarded(this, [&] { app().link.query(cmd::current_settings(), app().echo, true); }))
        return;
    app().form<status_frm>()->show_modal();
}

void pc_frm::Command17_Click() {
    guarded(this, [&] { app().link.query(cmd::pin_status(), app().echo, false); });
}

void pc_frm::Command2_Click() {
    unload();
}

void pc_frm::ramp_txt_Change() {
    calc_ramp_time();
}

void pc_frm::srate_txt_LostFocus() {
    calc_ramp_time();
}

void pc_frm::acc_time_lbl_Click() {
    show_move_profile(this, {srate_txt_, msrate_txt_, ramp_txt_, steps_txt_, Combo1_});
}

// Always passes the event on to Form::eventFilter, so focus handling in srate_txt_ is unchanged.
bool pc_frm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == srate_txt_ && event->type() == QEvent::FocusOut) {
        // Only a move to another control of the program; not a switch to another window.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            srate_txt_LostFocus();
    }
    return Form::eventFilter(watched, event);
}

} // namespace korvan
