/*
 * Builds the traffic log window: a filter line, a count and Clear and Save buttons above a table
 * of the link's exchanges. The table reads a TrafficModel over app().link.traffic through a
 * case-insensitive proxy that matches the filter text in any column. Each row that is saved or
 * copied is mapped back through the proxy to its exchange in the model and formatted by
 * exchange_line. Signals from the model around each append update the count and keep the view at
 * the bottom. Because the window is not modal, it re-parents itself under whichever Form is open
 * modally and leaves it again when that Form hides, so it stays within reach.
 */
#include "comms/traffic_frm.h"

#include "core/ini.h"
#include "core/traffic_model.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/report.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace korvan {

traffic_frm::traffic_frm() : Form(QStringLiteral("traffic_frm")) {
    setWindowTitle(QStringLiteral("Korvan™ - Traffic Log"));
    // A log is read at any size: this window, unlike the mode windows, can be resized.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(1000, 380);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* filter_lbl = new QLabel(QStringLiteral("&Filter:"), this);
    filter_txt_ = new QLineEdit(this);
    filter_txt_->setObjectName(QStringLiteral("filter_txt"));
    filter_txt_->setPlaceholderText(QStringLiteral("text in any column"));
    readable_placeholder(filter_txt_);
    filter_txt_->setClearButtonEnabled(true);
    // The clear button shows only its icon: name it for a screen reader.
    for (QToolButton* b : filter_txt_->findChildren<QToolButton*>())
        b->setAccessibleName(QStringLiteral("Clear filter"));
    filter_lbl->setBuddy(filter_txt_);
    count_lbl_ = new QLabel(this);
    count_lbl_->setObjectName(QStringLiteral("count_lbl"));
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("clear_cmd"));
    auto* save = new QPushButton(QStringLiteral("Save As…"), this);
    save->setObjectName(QStringLiteral("save_cmd"));
    bar->addWidget(filter_lbl);
    bar->addWidget(filter_txt_, 1);
    bar->addWidget(count_lbl_);
    bar->addWidget(clear);
    bar->addWidget(save);
    layout->addLayout(bar);

    model_ = new TrafficModel(app().link.traffic, this);
    filter_ = new QSortFilterProxyModel(this);
    filter_->setSourceModel(model_);
    // Column -1 makes the proxy match the filter text against every column, not just one.
    filter_->setFilterKeyColumn(-1);
    filter_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("traffic_lst"));
    view_->setAccessibleName(QStringLiteral("Exchanges"));
    view_->setModel(filter_);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control: walking cell by cell through 10,000 rows is no way out.
    view_->setTabKeyNavigation(false);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setWordWrap(false);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font's height plus 4 pixels, so thousands of rows need no
    // measuring one by one.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->horizontalHeader()->setStretchLastSection(true);
    // Widths are counted in digits of the fixed font plus 12 pixels of margin. For example, the
    // first column is 24 times the width of '0' plus 12.
    const int digit = view_->fontMetrics().horizontalAdvance(u'0');
    const int widths[] = {24, 7, 18, 24, 24, 10};
    for (int c = 0; c < int(std::size(widths)); ++c)
        view_->setColumnWidth(c, widths[c] * digit + 12);
    layout->addWidget(view_, 1);

    auto* copy = new QAction(QStringLiteral("&Copy"), view_);
    copy->setObjectName(QStringLiteral("copy_act"));
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut limits Ctrl+C to the table while it has focus, so Copy in the filter line is
    // left to the line edit.
    copy->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(copy);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    context_menu_on_shift_f10(view_);
    close_on_escape(this);
    connect(copy, &QAction::triggered, this, &traffic_frm::copy_Click);

    connect(filter_txt_, &QLineEdit::textChanged, this, &traffic_frm::filter_txt_Change);
    connect(clear, &QPushButton::clicked, this, &traffic_frm::clear_cmd_Click);
    connect(save, &QPushButton::clicked, this, &traffic_frm::save_cmd_Click);

    // Follow the newest row while the user is at the bottom; one who scrolled up to read
    // stays where they are.
    connect(model_, &TrafficModel::about_to_append, this, [this] {
        const QScrollBar* s = view_->verticalScrollBar();
        // This is read before the row is added. Afterwards the maximum has grown, and a view that
        // was at the bottom would no longer look as if it were.
        at_bottom_ = s->value() >= s->maximum();
    });
    connect(model_, &TrafficModel::appended, this, [this] {
        update_count();
        if (at_bottom_)
            view_->scrollToBottom();
    });
    // A reset of the model or a change in the proxy's rows changes the counts without any append
    // signal.
    connect(model_, &QAbstractItemModel::modelReset, this, &traffic_frm::update_count);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &traffic_frm::update_count);

    // A mode window opened while the log is open would block it: go with it.
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            [this] { QTimer::singleShot(0, this, &traffic_frm::follow_modal_window); });
}

traffic_frm::~traffic_frm() = default;

void traffic_frm::Form_Load() {
    update_count();
    view_->scrollToBottom();
}

void traffic_frm::update_count() {
    const int all = model_->rowCount();
    const int shown = filter_->rowCount();
    const QLocale c = QLocale::c();
    // Only exactly one takes the singular: "0 exchanges", "1 exchange", "2 exchanges".
    const QString noun = all == 1 ? QStringLiteral("exchange") : QStringLiteral("exchanges");
    // With a filter that hides rows, this reads, for example, "5 of 1234 exchanges". The C locale
    // keeps the digits the same whatever the user's locale.
    QString text =
        all == shown ? QStringLiteral("%1 %2").arg(c.toString(all), noun)
                     : QStringLiteral("%1 of %2 %3").arg(c.toString(shown), c.toString(all), noun);
    count_lbl_->setText(text);
}

void traffic_frm::filter_txt_Change() {
    // A fixed string is matched literally, not as a pattern, anywhere in any column.
    filter_->setFilterFixedString(filter_txt_->text());
    update_count();
    // After each change of the filter, the view goes back to the newest matching row.
    view_->scrollToBottom();
}

void traffic_frm::clear_cmd_Click() {
    // This empties the link's traffic record itself, the one the model was built over; nothing in
    // this window is cleared directly.
    app().link.traffic.clear();
}

QStringList traffic_frm::shown_lines() const {
    QStringList lines;
    for (int r = 0; r < filter_->rowCount(); ++r)
        lines << exchange_line(model_->exchange(filter_->mapToSource(filter_->index(r, 0)).row()));
    return lines;
}

void traffic_frm::save_cmd_Click() {
    QFileDialog dialog(this, QStringLiteral("Save Traffic Log As"));
    dialog.setObjectName(QStringLiteral("save_traffic_dlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Text files (*.txt);;All files (*)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QStringLiteral("korvan-traffic.txt"));
    // If the user cancels or no file is chosen, nothing is written.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // The file holds the header line and then the shown rows, one per line, ending with a newline,
    // encoded as UTF-8.
    const QString text = (QStringList{exchange_header()} + shown_lines()).join(u'\n') + u'\n';
    QString why;
    // A full log runs to megabytes: the file named is replaced whatever its size.
    if (!write_file_atomically(path, text.toUtf8(), &why, kNoReplaceLimit))
        show_warning(this,
                     QStringLiteral("The traffic log was not saved.\n\n%1: %2").arg(path, why));
}

void traffic_frm::copy_Click() {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // The selected rows come in no set order; sorting them by view row puts the copied lines in
    // the order shown.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& i : rows)
        lines << exchange_line(model_->exchange(filter_->mapToSource(i).row()));
    QApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
}

void traffic_frm::attach_to(QWidget* owner) {
    // The window is already under this owner, or already on its own when owner is null, so there
    // is nothing to move.
    if (owner == parentWidget())
        return;
    // The old owner's hide no longer concerns this window.
    if (owner_)
        owner_->removeEventFilter(this);
    // Visibility, position and size are saved first because setParent hides the widget. Passing
    // its own flags keeps it a separate window rather than a child drawn inside the owner.
    const bool was_shown = isVisible();
    const QPoint at = pos();
    const QSize size = this->size();
    setParent(owner, windowFlags());
    owner_ = owner;
    if (owner)
        owner->installEventFilter(this);
    // It is shown again only if it was visible before, at the same place and size.
    if (was_shown) {
        resize(size);
        move(at);
        show();
    }
}

void traffic_frm::follow_modal_window() {
    // A window that is hidden or closing has nothing to follow.
    if (!isVisible() || is_unloading())
        return;
    // Only the program's own windows: a message box is brief and goes by itself.
    auto* modal = qobject_cast<Form*>(QApplication::activeModalWidget());
    // It never attaches to itself, to the window it already sits under, or to a Form that is
    // unloading.
    if (modal && modal != this && modal != parentWidget() && !modal->is_unloading())
        attach_to(modal);
}

bool traffic_frm::eventFilter(QObject* watched, QEvent* event) {
    // The window it sits over is going (a mode window unloads by hiding, then is
    // destroyed): step out first, and stay open.
    if (watched == owner_ && event->type() == QEvent::Hide &&
        !static_cast<QHideEvent*>(event)->spontaneous()) {
        attach_to(nullptr);
        // Once the hide is done, the window goes under whatever modal Form is left, if there is
        // one.
        QTimer::singleShot(0, this, &traffic_frm::follow_modal_window);
    }
    return Form::eventFilter(watched, event);
}

void traffic_frm::show_beside(QWidget* from) {
    // The window is placed only when it first opens; one already open keeps wherever the user
    // moved it.
    const bool first = !isVisible();
    auto* modal = qobject_cast<Form*>(QApplication::activeModalWidget());
    // It goes under the active modal Form, where input can still reach it, and otherwise stands on
    // its own.
    attach_to(modal && modal != this ? modal : nullptr);
    if (first) {
        // Beside the window it came from, covering none of it where the screen has room.
        if (QWidget* w = from ? from->window() : nullptr)
            place_beside_window(this, w);
    }
    show();
    // Raising and activating bring the window forward when it was already open behind others.
    raise();
    activateWindow();
}

void show_traffic_log(QWidget* from) {
    app().form<traffic_frm>()->show_beside(from);
}

} // namespace korvan
