/*
 * Builds the Pulse mode window. It shows six captions that describe the hardware inputs, a Motor
 * Stop State box with OFF and ON options, a Menu button and a tip filled on load. Choosing an
 * option stores the stop-power command in power_cmd and sends it plainly over the link. The option
 * is remembered in selected_ only when the send succeeds; otherwise the option last sent is
 * checked again. OFF starts out checked and remembered, with nothing sent.
 */
#include "modes/pulse_frm.h"

#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/report.h"
#include "link/commands.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>

namespace korvan {

namespace {
// Background colour of the Motor Stop State box.
const QColor kFrameColour(255, 255, 192);
} // namespace

pulse_frm::pulse_frm() : Form(QStringLiteral("pulse_frm")) {
    setup_mode_window(this, QStringLiteral("Korvan™ - Pulse Mode"), 421, 351);

    struct Text {
        const char* name;
        const char* caption;
        const char* tooltip;
        int x, y, w, h;
    };
    // An empty tooltip leaves a label without a tip. Label1 and Label7 are restyled after the loop
    // by looking them up by name, so the table must keep both names.
    const Text texts[] = {
        {"Label1", "Pulse or Remote/Slave Mode", "", 32, 16, 337, 25},
        {"Label7", "The following inputs are now active:", "", 40, 64, 329, 25},
        {"Label2", "IP1 Clock Input  (1 neg. edge per step)", "Advances motor one step at a time",
         40, 88, 313, 25},
        {"Label3", "IP2 Direction  (Hi=CW, Lo=CCW)",
         "Changes motor direction CW=Clock Wise, CCW=Counter Clock Wise", 40, 112, 257, 25},
        {"Label4", "IP3 Replay All  (Hi > Lo Replays All memory)",
         "Replays all commands learned in Teach Mode", 40, 136, 345, 25},
        {"Label5", "IP4 Replay Sequence  (Hi > Lo per sequence)",
         "Replays commands learned in Teach Mode one at a time", 40, 160, 353, 25},
    };
    for (const Text& t : texts) {
        auto* l = new QLabel(QString::fromUtf8(t.caption), this);
        l->setObjectName(QString::fromLatin1(t.name));
        l->setToolTip(QString::fromUtf8(t.tooltip));
        place(l, t.x, t.y, t.w, t.h);
    }
    auto* title = findChild<QLabel*>(QStringLiteral("Label1"));
    // The title is bold at 14 and dark blue; Label7 gets only the form's font made bold.
    title->setFont(layout_font(14, true));
    set_colour(title, QPalette::WindowText, QColor(0, 0, 128));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont bold = font();
    bold.setBold(true);
    findChild<QLabel*>(QStringLiteral("Label7"))->setFont(bold);

    const QString frame_tip =
        QStringLiteral("Power-up motor stop state & IP3/4 'on the fly' motor stop state");
    // The coloured shape holds the bordered frame at its own origin, so the frame, its caption and
    // both options move with the shape.
    auto* shape = new QFrame(this);
    shape->setObjectName(QStringLiteral("Shape1"));
    shape->setAutoFillBackground(true);
    set_background(shape, {QPalette::Window}, kFrameColour);
    place(shape, 56, 232, 113, 41);
    auto* frame = new QFrame(shape);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::Box);
    frame->setToolTip(frame_tip);
    place(frame, 0, 0, 113, 41);
    auto* caption = new QLabel(QStringLiteral("Motor Stop State"), frame);
    caption->setObjectName(QStringLiteral("Frame1_caption"));
    place(caption, 6, 1, 100, 14);

    auto* off = new QRadioButton(QStringLiteral("OFF"), frame);
    off->setObjectName(QStringLiteral("Option2"));
    off->setToolTip(frame_tip);
    place(off, 8, 16, 41, 17);
    auto* on = new QRadioButton(QStringLiteral("ON"), frame);
    on->setObjectName(QStringLiteral("Option1"));
    on->setToolTip(frame_tip);
    place(on, 64, 16, 41, 17);
    off->setChecked(true); // nothing is sent for the initial choice
    // selected_ must point at a checked option before any click, because choose falls back to it
    // when a send fails.
    selected_ = off;
    // setChecked does not emit clicked, so when choose puts the old option back, no command is
    // sent. Only a user's click that leaves an option checked sends that option's command.
    connect(on, &QRadioButton::clicked, this, [this](bool checked) {
        if (checked)
            Option1_Click();
    });
    connect(off, &QRadioButton::clicked, this, [this](bool checked) {
        if (checked)
            Option2_Click();
    });

    QAbstractButton* menu = make_menu_button(this, 325, 232);
    connect(menu, &QAbstractButton::clicked, this, &pulse_frm::Command2_Click);
    close_on_escape(this); // as Menu does

    auto* tip = new QLabel(this);
    tip->setObjectName(QStringLiteral("Label6"));
    tip->setWordWrap(true);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(tip, 24, 304, 201, 33);
}

void pulse_frm::Form_Load() {
    // The tip is set on each load rather than at construction.
    findChild<QLabel*>(QStringLiteral("Label6"))->setText(kModeRememberedTip);
    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
}

void pulse_frm::send_power_cmd() {
    app().link.plain_send(power_cmd, true);
}

// power_cmd is set before the send, so send_power_cmd, which is also public, sends this choice.
// For example, clicking ON sets power_cmd to stop_power(true). If the send succeeds, selected_
// becomes Option1; if guarded reports failure, Option2 is checked again.
void pulse_frm::choose(QRadioButton* chosen, bool on) {
    power_cmd = cmd::stop_power(on);
    // A command that did not leave must not look chosen.
    if (guarded(this, [&] { send_power_cmd(); }))
        selected_ = chosen;
    else
        selected_->setChecked(true);
}

void pulse_frm::Option1_Click() {
    choose(findChild<QRadioButton*>(QStringLiteral("Option1")), true);
}

void pulse_frm::Option2_Click() {
    choose(findChild<QRadioButton*>(QStringLiteral("Option2")), false);
}

void pulse_frm::Command2_Click() {
    unload();
}

} // namespace korvan
