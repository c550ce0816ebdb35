#include "comms/find_frm.h"

#include "comms/com_frm.h"

#include "core/com_settings.h"
#include "core/ini.h"
#include "core/port_watch.h"
#include "core/settings_file.h"
#include "gui/app.h"
#include "gui/report.h"
#include "gui/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <numeric>

namespace korvan {

namespace {

const char* const kHeaders[] = {"Port",       "Device", "Adapter", "Serial number",
                                "By-id name", "Access", "Held by", "Answer to {CU}"};

// A table that says how wide its columns' cells would like to be.
class PortTable : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;
    using QTableWidget::sizeHintForColumn;
};

QString or_dash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("–") : text;
}

QString answer_cell(const LineCheck& c) {
    switch (c.verdict) {
    case LineVerdict::Answers:
        return QStringLiteral("Board: %1 (%2 ms)").arg(logged_bytes_text(c.reply)).arg(c.wait_ms);
    case LineVerdict::Garbled:
        // A flood is cut as the traffic log cuts it: the cell and the window stay in sight.
        return QStringLiteral("Something else: %1").arg(logged_bytes_text(c.reply));
    case LineVerdict::Silent:
        return QStringLiteral("Silent");
    case LineVerdict::Busy:
        return QStringLiteral("Busy");
    case LineVerdict::NotPermitted:
        return QStringLiteral("Not permitted");
    case LineVerdict::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

} // namespace

find_frm::find_frm()
    : Form(QStringLiteral("find_frm"),
           App::current() ? App::current()->main_window.data() : nullptr) {
    // A window of its own kind: the desktop's palette and a layout that follows the font.
    setWindowTitle(QStringLiteral("Find the Board"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* intro = new QLabel(this);
    intro->setObjectName(QStringLiteral("intro_lbl"));
    intro->setWordWrap(true);

    table_ = new PortTable(0, Columns, this);
    table_->setObjectName(QStringLiteral("ports_tbl"));
    table_->setAccessibleName(QStringLiteral("Serial ports"));
    QStringList headers;
    for (const char* h : kHeaders)
        headers << QString::fromUtf8(h);
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    // Long by-id names keep their start and their "-if00-port0"; the cell's tooltip and
    // the detail below say them whole.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->viewport()->installEventFilter(this);
    table_->installEventFilter(this);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &find_frm::show_detail);

    auto* detail = new QLabel(this);
    detail->setObjectName(QStringLiteral("detail_lbl"));
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setMinimumHeight(fontMetrics().lineSpacing() * 5);
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long unbroken answer must not widen the window: the label takes the width given.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto button = [this](const char* name, const QString& text, void (find_frm::*handler)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button("probe_cmd", QStringLiteral("&Probe"), &find_frm::probe_cmd_Click));
    buttons->addWidget(
        button("probe_all_cmd", QStringLiteral("Probe &All"), &find_frm::probe_all_cmd_Click));
    buttons->addStretch();
    buttons->addWidget(
        button("use_cmd", QStringLiteral("&Use This Port"), &find_frm::use_cmd_Click));
    buttons->addWidget(button("close_cmd", QStringLiteral("&Close"), &find_frm::close_cmd_Click));
    // Tab moves between the controls; the arrows move in the table.
    table_->setTabKeyNavigation(false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &find_frm::close_cmd_Click);
    // Enter takes the selected port, as a dialog's default button would.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (selected_row() >= 0)
                use_cmd_Click();
        });
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(table_, 1);
    layout->addWidget(detail);
    layout->addLayout(buttons);
    // Every column in sight on a 1024 x 768 screen; the user may make it larger.
    resize(960, 440);
}

bool find_frm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && event->type() == QEvent::Resize)
        fit_columns();
    // The table takes Alt+letter for its keyboard search; the buttons' letters win.
    if (watched == table_ && event->type() == QEvent::ShortcutOverride &&
        (static_cast<QKeyEvent*>(event)->modifiers() & Qt::AltModifier)) {
        event->ignore();
        return true;
    }
    return Form::eventFilter(watched, event);
}

void find_frm::fit_columns() {
    // Each column as wide as its widest cell, unless the table is too narrow for that:
    // then the by-id names give way first (the detail below says them whole), and only
    // then the other wide columns, each cut to the same width, chosen as large as lets
    // every column fit. None narrower than its heading.
    const QHeaderView* header = table_->horizontalHeader();
    std::array<int, Columns> natural{}, least{}, width{};
    for (int c = 0; c < Columns; ++c) {
        least[size_t(c)] = header->sectionSizeHint(c);
        natural[size_t(c)] =
            std::max(least[size_t(c)], static_cast<const PortTable*>(table_)->sizeHintForColumn(c));
    }
    width = natural;
    int room = table_->viewport()->width();
    const auto sum = [&] { return std::accumulate(width.begin(), width.end(), 0); };
    // A larger desktop font wants a wider window before any column but the by-id names
    // is cut: it grows by what they lack, as far as the screen allows.
    if (const QScreen* screen = this->screen(); screen && table_->isVisible()) {
        width[StableName] = least[StableName];
        const int lacking = sum() - room;
        width = natural;
        const int most =
            screen->availableGeometry().width() - (frameGeometry().width() - this->width());
        if (lacking > 0 && this->width() < most) {
            resize(std::min(most, this->width() + lacking), height());
            // Grown to the right: the right edge and Close stay on the screen.
            keep_on_screen(this);
        }
        room = table_->viewport()->width(); // at once where the resize was
    }
    // The largest cap on the columns `yielding` that lets the table fit, if any does.
    const auto cut = [&](std::initializer_list<int> yielding) {
        const auto at = [&](int cap) {
            for (int c : yielding)
                width[size_t(c)] = std::min(natural[size_t(c)], std::max(cap, least[size_t(c)]));
        };
        int low = 0, high = *std::max_element(natural.begin(), natural.end());
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            at(mid);
            if (sum() <= room)
                low = mid;
            else
                high = mid - 1;
        }
        at(low);
    };
    if (sum() > room)
        cut({StableName});
    if (sum() > room)
        cut({Port, Device, Adapter, Serial, Access, HeldBy, Answer});
    for (int c = 0; c < Columns - 1; ++c)
        table_->setColumnWidth(c, width[size_t(c)]); // the last one takes the rest
}

LineSetup find_frm::stored_setup() const {
    // The line settings the program's commands use now, as start-up or "Update" set them.
    return line_setup_of(app().com);
}

void find_frm::Form_Load() {
    findChild<QLabel*>(QStringLiteral("intro_lbl"))
        ->setText(QStringLiteral("The serial ports of this computer, as they come and go. Nothing "
                                 "is sent to a port until you ask: Probe sends the harmless "
                                 "read-back {CU} to the selected port, Probe All to every port "
                                 "that is free, at the line settings in use (%1).")
                      .arg(stored_setup().settings));
    LivePorts& live = app().live_ports();
    live.refresh();
    app().com_ports = live.com_ports();
    connect(&live, &LivePorts::changed, this, &find_frm::fill);
    fill();
    // Never larger than the screen, frame and all, whatever a device answers.
    if (const QScreen* screen = this->screen()) {
        const QSize extra = frame_extra(this);
        const QRect area = screen->availableGeometry();
        setMaximumSize((area.size() - extra).expandedTo(minimumSizeHint()));
        resize(capped_to_area(size(), minimumSizeHint(), extra, area));
    }
    // Wider than the main window: kept on its screen.
    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
}

void find_frm::fill() {
    // Only what the user picked stays selected, and only while it is the same device: a
    // row that went leaves no selection, so that Probe cannot reach a port not chosen.
    std::optional<std::pair<int, QString>> picked;
    if (const int r = selected_row(); r >= 0)
        picked = std::pair(looks_[size_t(r)].port.number, looks_[size_t(r)].port.device);
    const int stored = stored_port_number(read_ini_file(settings_path()));
    // Numbers bound to one device are one board: one row, one question.
    looks_ = look_at_ports(app().live_ports().ports(), stored);
    table_->setRowCount(int(looks_.size()));
    int select = -1;
    for (int r = 0; r < int(looks_.size()); ++r) {
        const PortLook& l = looks_[size_t(r)];
        const ComPort& p = l.port;
        const bool stable = p.path.startsWith(by_id_folder() + u'/');
        const auto check = checks_.find({p.number, p.device});
        const bool is_stored =
            std::find(l.numbers.begin(), l.numbers.end(), stored) != l.numbers.end();
        const QString cells[Columns] = {
            numbers_text(l) + (is_stored ? QStringLiteral(" (stored)") : QString()),
            p.device,
            or_dash(adapter_name(p)),
            or_dash(p.serial_number),
            stable ? p.path.mid(by_id_folder().size() + 1) : QStringLiteral("–"),
            l.permitted ? QStringLiteral("May open") : QStringLiteral("Not permitted"),
            l.holders.empty() ? QStringLiteral("–") : holders_text(l.holders),
            check != checks_.end() ? answer_cell(check->second) : QStringLiteral("Not asked"),
        };
        for (int c = 0; c < Columns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(c == Device ? port_tooltip(p) : cells[c]);
            table_->setItem(r, c, item);
        }
        if (picked ? (p.number == picked->first && p.device == picked->second)
                   : (first_fill_ && is_stored))
            select = r;
    }
    first_fill_ = false;
    fit_columns();
    table_->clearSelection();
    if (select >= 0)
        table_->selectRow(select);
    show_detail();
}

int find_frm::selected_row() const {
    if (!table_)
        return -1;
    const auto rows = table_->selectionModel()->selectedRows();
    const int r = rows.isEmpty() ? -1 : rows.first().row();
    return r < int(looks_.size()) ? r : -1;
}

void find_frm::show_detail() {
    auto* detail = findChild<QLabel*>(QStringLiteral("detail_lbl"));
    const int r = selected_row();
    findChild<QPushButton*>(QStringLiteral("probe_cmd"))->setEnabled(r >= 0 && !probing_);
    findChild<QPushButton*>(QStringLiteral("use_cmd"))->setEnabled(r >= 0 && !probing_);
    findChild<QPushButton*>(QStringLiteral("probe_all_cmd"))->setEnabled(!looks_.empty());
    if (r < 0) {
        detail->setText(looks_.empty()
                            ? QStringLiteral("No serial port found. Plug in the adapter: it "
                                             "appears here by itself.")
                            : QStringLiteral("Select a port to see what is known of it."));
        return;
    }
    const PortLook& l = looks_[size_t(r)];
    QStringList lines{port_tooltip(l.port).replace(u'\n', QStringLiteral("; "))};
    if (!l.permitted)
        lines << QStringLiteral("You may not open %1. %2")
                     .arg(l.port.device, permission_advice(l.group));
    if (l.holders.size() == 1)
        lines << QStringLiteral("Another program holds it: %1. Close it to use the port here.")
                     .arg(holders_text(l.holders));
    else if (!l.holders.empty())
        lines << QStringLiteral("Other programs hold it: %1. Close them to use the port here.")
                     .arg(holders_text(l.holders));
    const auto check = checks_.find({l.port.number, l.port.device});
    if (check != checks_.end()) {
        lines << verdict_text(check->second);
        if (!l.holders.empty())
            lines << QStringLiteral("Asked while %1 held the port: its answer may have gone "
                                    "there instead.")
                         .arg(holders_text(l.holders));
        if (const auto& s = check->second.status)
            lines << QStringLiteral("Location %1, start rate %2, final rate %3, acceleration %4, "
                                    "step mode %5, %6.")
                         .arg(s->location, s->start_rate, s->final_rate, s->acceleration,
                              s->step_mode.value_or(QStringLiteral("unknown")), s->rest_state);
    }
    detail->setText(lines.join(u'\n'));
}

find_frm::~find_frm() {
    queue_.clear();
    if (probe_.joinable())
        probe_.join();
}

void find_frm::probe_next() {
    if (probe_.joinable())
        probe_.join();
    if (queue_.empty()) {
        stop_probing();
        return;
    }
    const auto [setup, device] = queue_.front();
    queue_.erase(queue_.begin());
    const std::pair<int, QString> key{setup.number, device};
    probe_ = std::thread([this, setup = setup, key] {
        LineCheck check = check_line(setup);
        // The window outlives the thread (its destructor joins it).
        QMetaObject::invokeMethod(
            this, [this, key, check = std::move(check)]() mutable { probe_done(key, check); },
            Qt::QueuedConnection);
    });
}

void find_frm::probe_done(std::pair<int, QString> key, LineCheck check) {
    if (check.exchange)
        app().link.traffic.record(Exchange(*check.exchange));
    checks_[key] = std::move(check);
    for (int r = 0; r < int(looks_.size()); ++r)
        if (looks_[size_t(r)].port.number == key.first &&
            looks_[size_t(r)].port.device == key.second)
            table_->item(r, Answer)->setText(answer_cell(checks_[key]));
    fit_columns();
    show_detail();
    if (probing_)
        probe_next();
}

void find_frm::stop_probing() {
    queue_.clear();
    probing_ = false;
    findChild<QPushButton*>(QStringLiteral("probe_all_cmd"))->setText(QStringLiteral("Probe &All"));
    show_detail();
}

void find_frm::look_again(int r) {
    // A program may have opened the port since the list was made: who holds it is asked
    // of the system now, not taken from the list.
    PortLook& l = looks_[size_t(r)];
    const PortLook now = look_at_port(l.port);
    l.permitted = now.permitted;
    l.group = now.group;
    l.holders = now.holders;
    table_->item(r, Access)->setText(l.permitted ? QStringLiteral("May open")
                                                 : QStringLiteral("Not permitted"));
    table_->item(r, HeldBy)->setText(l.holders.empty() ? QStringLiteral("–")
                                                       : holders_text(l.holders));
    table_->item(r, Access)->setToolTip(table_->item(r, Access)->text());
    table_->item(r, HeldBy)->setToolTip(table_->item(r, HeldBy)->text());
}

void find_frm::probe_cmd_Click() {
    const int r = selected_row();
    if (r < 0 || probing_)
        return;
    look_again(r);
    show_detail();
    // Another program has the line: what goes there reaches it too, and it may take the
    // board's answer. Only on the user's word.
    if (const auto& holders = looks_[size_t(r)].holders; !holders.empty()) {
        MessageBox box(QMessageBox::Warning, kMessageTitle,
                       QStringLiteral("%1 is held by %2. The {CU} would go to a line that "
                                      "program has open, and it may take the board's answer. "
                                      "Probe it anyway?")
                           .arg(numbers_text(looks_[size_t(r)]), holders_text(holders)),
                       QMessageBox::Cancel, this, QStringLiteral("held_port_prompt"));
        QPushButton* anyway =
            box.addButton(QStringLiteral("&Probe Anyway"), QMessageBox::AcceptRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        box.exec();
        if (box.clickedButton() != anyway)
            return;
    }
    // One question at a time: clicks while one is out send nothing more.
    if (probing_)
        return;
    LineSetup setup = stored_setup();
    setup.number = looks_[size_t(r)].port.number;
    setup.path = looks_[size_t(r)].port.path;
    queue_ = {{setup, looks_[size_t(r)].port.device}};
    probing_ = true;
    show_detail();
    probe_next();
}

void find_frm::probe_all_cmd_Click() {
    // The same button stops it.
    if (probing_)
        return stop_probing();
    queue_.clear();
    for (int r = 0; r < int(looks_.size()); ++r)
        look_again(r);
    show_detail();
    for (const PortLook& l : looks_) {
        // A port another program holds is left to it: it gets nothing from here.
        if (!l.permitted || !l.holders.empty())
            continue;
        LineSetup setup = stored_setup();
        setup.number = l.port.number;
        setup.path = l.port.path;
        queue_.emplace_back(setup, l.port.device);
    }
    if (queue_.empty())
        return;
    probing_ = true;
    findChild<QPushButton*>(QStringLiteral("probe_all_cmd"))->setText(QStringLiteral("&Stop"));
    show_detail();
    probe_next();
}

void find_frm::use_cmd_Click() {
    const int r = selected_row();
    if (r < 0)
        return;
    // As "Update" in the Comms Port window: the port chosen here, every other list at
    // what that window would show.
    const ComChoice choice = stored_com_choice(QString::number(looks_[size_t(r)].port.number));
    const QString problem = line_settings_problem(choice);
    if (!problem.isEmpty()) {
        show_warning(this, problem);
        return;
    }
    if (use_com_choice(this, choice))
        unload();
}

void find_frm::close_cmd_Click() {
    stop_probing(); // nothing is sent after Close
    unload();
}

} // namespace korvan
