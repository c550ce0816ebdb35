/*
 * Builds the POT mode window and sends the board the input range the user picks. Three picture
 * buttons each send one range state through App::send inside guarded. A tip label is filled when
 * the form loads, and the form is centred over the main window when an App exists. Menu and Escape
 * unload the form.
 */
#include "modes/pot_frm.h"

#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/report.h"
#include "link/commands.h"

#include <QAbstractButton>
#include <QLabel>

namespace korvan {

namespace {} // namespace

pot_frm::pot_frm() : Form(QStringLiteral("pot_frm")) {
    setup_mode_window(this, QStringLiteral("Korvan™ - POT mode"), 421, 297);

    QLabel* title = make_title(this, "Label2", QStringLiteral("Voltage or Potentiometer Mode"),
                               {56, 24, 321, 33}, 14, QColor(0, 0, 128));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    struct Range {
        const char* name;
        const char* caption;
        const char* picture;
        int x;
        void (pot_frm::*handler)();
    };
    // Each row ties a button's object name, caption and picture to its handler. All three buttons
    // sit at y 80 and measure 102 by 91, so only the left edge sets them apart: 32, 160 and 288,
    // which are 128 apart.
    const Range ranges[] = {
        {"Command1", "270°", ":/range_270.svg", 32, &pot_frm::Command1_Click},
        {"Command3", "±720°", ":/range_720.svg", 160, &pot_frm::Command3_Click},
        {"Command28", "Voltage +/-", ":/range_voltage.svg", 288, &pot_frm::Command28_Click},
    };
    for (const Range& r : ranges) {
        QAbstractButton* b =
            make_picture_button(this, QString::fromLatin1(r.name), QString::fromUtf8(r.caption),
                                QString::fromLatin1(r.picture), 56);
        place(b, r.x, 80, 102, 91);
        // The member pointer from the row is connected, so each click runs that row's handler on
        // this form.
        connect(b, &QAbstractButton::clicked, this, r.handler);
    }

    auto* tip = new QLabel(this);
    tip->setObjectName(QStringLiteral("Label1"));
    tip->setWordWrap(true);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(tip, 32, 240, 233, 41);

    QAbstractButton* menu = make_menu_button(this, 336, 208);
    connect(menu, &QAbstractButton::clicked, this, &pot_frm::Command2_Click);
    close_on_escape(this); // as Menu does
}

void pot_frm::Form_Load() {
    findChild<QLabel*>(QStringLiteral("Label1"))->setText(kModeRememberedTip);
    // When there is no current App, centre_over gets a null parent.
    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
}

// The result of guarded is dropped: the range buttons keep no chosen state that would need to be
// put back after a failed send.
void pot_frm::send_range(const char* state) {
    guarded(this, [&] { app().send(cmd::state(QString::fromLatin1(state))); });
}

void pot_frm::Command1_Click() {
    send_range(cmd::kPot270);
}
void pot_frm::Command3_Click() {
    send_range(cmd::kPot720);
}
void pot_frm::Command28_Click() {
    send_range(cmd::kVoltage);
}
void pot_frm::Command2_Click() {
    unload();
}

} // namespace korvan
