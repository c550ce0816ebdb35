/*
 * Builds the borderless Current Status window: a title, six caption and value label pairs, a
 * raw-reply label and a Menu button. Form_Load fills the value labels from the reply held in
 * app().link.rx_data, finding each label again by its object name, and when parse_status_reply
 * yields nothing it empties them and warns. The object names given in the constructor must match
 * those looked up in Form_Load and listed in kValueLabels, because findChild returns null for a
 * name no label carries.
 */
#include "pc/status_frm.h"

#include "core/status_reply.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/report.h"
#include "pc/pc_frm.h"

#include <QAbstractButton>
#include <QLabel>

namespace korvan {

namespace {

// The labels emptied when no reply can be parsed: the six row values and the raw reply, with the
// names the constructor gives them.
const char* const kValueLabels[] = {"loc_lbl",  "srate_lbl", "mrate_lbl", "acc_lbl",
                                    "mode_lbl", "power_lbl", "Label7"};

} // namespace

status_frm::status_frm() : Form(QStringLiteral("status_frm")) {
    setWindowTitle(QString());
    // No title bar. Under Wayland Qt draws the frame itself, and leaves it out only when told
    // the window has none.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   (compositor_places_windows() ? Qt::FramelessWindowHint : Qt::WindowFlags()));
    set_client_size(423, 339);
    set_board_background(this);
    setFont(layout_font(8.25));

    QLabel* title = make_title(this, "Label2", QStringLiteral("Korvan - Current Status"),
                               {47, 8, 323, 24}, 15.75, QColor(128, 128, 255));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    struct Row {
        const char* caption_name;
        const char* caption;
        const char* value_name;
    };
    const Row rows[] = {
        {"Label1", kStatusCaptions[0], "loc_lbl"},   {"Label3", kStatusCaptions[1], "srate_lbl"},
        {"Label4", kStatusCaptions[2], "mrate_lbl"}, {"Label5", kStatusCaptions[3], "acc_lbl"},
        {"Label6", kStatusCaptions[4], "mode_lbl"},  {"Label9", kStatusCaptions[5], "power_lbl"},
    };
    // Rows start at y 40 and step by 32, so the sixth lands at 200, above the raw-reply row placed
    // at 232.
    int y = 40;
    for (const Row& r : rows) {
        auto* caption = new QLabel(QString::fromLatin1(r.caption), this);
        caption->setObjectName(QString::fromLatin1(r.caption_name));
        caption->setFont(layout_font(9.75));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(caption, 48, y, 225, 25);
        // This text stays until Form_Load writes a value over it.
        auto* value = new QLabel(QStringLiteral("Label8"), this);
        value->setObjectName(QString::fromLatin1(r.value_name));
        value->setTextFormat(Qt::PlainText); // the board's text, never markup
        value->setFont(layout_font(9.75, true));
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        place(value, 280, y, 88, 16);
        y += 32;
    }
    auto* raw_caption = new QLabel(QString::fromLatin1(kStatusCaptions[6]), this);
    raw_caption->setObjectName(QStringLiteral("Label10"));
    raw_caption->setFont(layout_font(9.75));
    raw_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(raw_caption, 48, 232, 225, 25);
    auto* raw = new QLabel(QStringLiteral("Label7"), this);
    raw->setObjectName(QStringLiteral("Label7"));
    raw->setTextFormat(Qt::PlainText);
    raw->setAlignment(Qt::AlignRight | Qt::AlignTop);
    place(raw, 224, 232, 145, 17);

    QAbstractButton* menu = make_menu_button(this, 352, 264);
    connect(menu, &QAbstractButton::clicked, this, &status_frm::Command2_Click);
    // As in every other window of the program.
    add_traffic_log_shortcut(this);
    close_on_escape(this); // as Menu does
    // No title bar and no title: a screen reader says what the window is.
    setAccessibleDescription(title->text());
}

void status_frm::Form_Load() {
    App& a = app();
    // Centred over the PC Control window when it is loaded, otherwise over the main window.
    centre_over(a.loaded<pc_frm>() ? a.loaded<pc_frm>() : a.main_window.data());
    auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    // A reply that parse_status_reply cannot split leaves this branch untaken and falls through to
    // the emptying below.
    if (const auto reply = parse_status_reply(a.link.rx_data)) {
        label("loc_lbl")->setText(reply->location);
        label("srate_lbl")->setText(reply->start_rate);
        label("mrate_lbl")->setText(reply->final_rate);
        label("acc_lbl")->setText(reply->acceleration);
        // Step mode may be missing from a reply; the label then keeps the text it had.
        if (reply->step_mode)
            label("mode_lbl")->setText(*reply->step_mode);
        label("power_lbl")->setText(reply->rest_state);
        label("Label7")->setText(reply->raw);
        return;
    }
    // repaint draws the emptied labels at once, before the warning appears.
    for (const char* name : kValueLabels)
        label(name)->setText(QString());
    repaint();
    show_warning(this, kNoValidData, QStringLiteral("Communicatio Error"));
}

void status_frm::Command2_Click() {
    unload();
}

} // namespace korvan
