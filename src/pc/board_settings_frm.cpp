/*
 * Saves the board's settings to a file and applies a file's settings to the board. Both paths
 * first read the board through read_board. Saving then checks that the values can be saved, asks
 * for a path, keeps the sequence name of any file being replaced, and writes the file. Applying
 * reads the file, then the board, and opens board_settings_frm, which shows each setting's board,
 * file and read-back values with a mark. Its Apply button plans commands from the file against the
 * board, asks the user, and reads the board again. It sends only if the fresh plan stays within
 * what was agreed, then reads back and records per-setting outcomes for fill to show.
 */
#include "pc/board_settings_frm.h"

#include "core/status_reply.h"
#include "gui/app.h"
#include "gui/report.h"
#include "link/commands.h"
#include "link/traffic.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace korvan {

namespace {

const QString kFilter = QStringLiteral("Board settings (*.kboard);;All files (*)");

// Returns the chosen path, or an empty string when the dialog is cancelled or nothing is selected;
// callers treat empty as "do nothing". Saving proposes board.<suffix> in the home folder and
// allows a new name. Opening accepts only existing files.
QString ask_for_file(QWidget* parent, bool saving) {
    // Qt's own dialog, as for sequences: the same everywhere, and one a test can answer.
    QFileDialog dialog(parent, saving ? QStringLiteral("Save Board Settings")
                                      : QStringLiteral("Apply Board Settings"));
    dialog.setObjectName(saving ? QStringLiteral("save_board_settings_dlg")
                                : QStringLiteral("open_board_settings_dlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(kFilter);
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDirectory(QDir::homePath());
    if (saving) {
        dialog.setDefaultSuffix(kBoardSettingsSuffix);
        dialog.selectFile(QStringLiteral("board.%1").arg(kBoardSettingsSuffix));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// The board's settings now, or nothing (the user has been told why).
std::optional<SettingValues> read_board(QWidget* parent, const QString& consequence) {
    // The query gets quiet rather than app().echo, the sink that the PC Control window's TX and RX
    // displays follow.
    NoEcho quiet;
    // consequence reaches both guarded and the warning, so the user reads what did not happen. The
    // function returns nullopt both when the query fails and when the reply does not parse.
    if (!guarded(
            parent, [&] { app().link.query(cmd::current_settings(), quiet, true); }, consequence))
        return std::nullopt;
    const auto values = settings_of_reply(app().link.rx_data);
    if (!values)
        show_warning(parent, QStringLiteral("%1: %2. %3")
                                 .arg(kNoValidData,
                                      app().link.rx_data.isEmpty()
                                          ? QStringLiteral("no answer to {CU}")
                                          // A flood reads as the traffic log shows it.
                                          : QStringLiteral("the answer to {CU} was ") +
                                                logged_bytes_text(app().link.rx_data.toLatin1()),
                                      consequence));
    return values;
}

// The captions of the settings that differ between two readings of the board.
QString changed_settings(const SettingValues& before, const SettingValues& now) {
    // Joins with ", " the captions of the settings that compare_settings marks as differing. The
    // result is empty when the two readings agree, and apply_cmd_Click reads empty as "unchanged".
    QStringList names;
    for (const SettingCompared& c : compare_settings(before, now))
        if (c.differs())
            names << QString::fromLatin1(setting_info(c.setting).caption);
    return names.join(QStringLiteral(", "));
}

// Joins the captions of the settings whose outcome equals wanted. The result is empty when none
// match, and fill relies on that to choose its summary.
QString keys_of(const std::vector<SettingOutcome>& outcomes, Outcome wanted) {
    QStringList names;
    for (const SettingOutcome& o : outcomes)
        if (o.outcome == wanted)
            names << QString::fromLatin1(setting_info(o.setting).caption);
    return names.join(QStringLiteral(", "));
}

} // namespace

void save_board_settings(QWidget* parent) {
    const auto values = read_board(parent, QStringLiteral("Nothing was saved."));
    if (!values)
        return;
    // unsaveable_settings returns a reason, or an empty string when everything can be saved. It is
    // checked before the path is asked for, so the user never picks a file that would not be
    // written.
    if (const QString why = unsaveable_settings(*values); !why.isEmpty()) {
        show_warning(parent, QStringLiteral("Nothing was saved: %1.").arg(why));
        return;
    }
    const QString path = ask_for_file(parent, true);
    if (path.isEmpty())
        return;
    // The dialog asked before replacing a file. The board cannot give its sequence back:
    // the file replaced keeps the one it named.
    BoardSettingsFile file;
    QString error;
    // On failure error is set and nothing is written.
    if (!sequence_to_keep(path, &file.sequence, &error)) {
        show_warning(parent, QStringLiteral("The board settings were not saved: %1.").arg(error));
        return;
    }
    file.values = *values;
    if (!write_board_settings_file(path, file, true, &error))
        show_warning(parent, QStringLiteral("The board settings were not saved. %1").arg(error));
}

void apply_board_settings(QWidget* parent) {
    const QString path = ask_for_file(parent, false);
    if (path.isEmpty())
        return;
    BoardSettingsFile file;
    QString error;
    // The file is read before the board, so a bad file costs no exchange with the board.
    if (!read_board_settings_file(path, &file, &error)) {
        show_warning(parent, error);
        return;
    }
    const auto board = read_board(parent, QStringLiteral("Nothing was sent."));
    if (!board)
        return;
    // The dialog is modal and lives on the stack: exec returns once it closes, and its outcomes go
    // with it.
    board_settings_frm dialog(path, file, *board, parent);
    dialog.exec();
}

board_settings_frm::board_settings_frm(const QString& path, const BoardSettingsFile& file,
                                       const SettingValues& board, QWidget* parent)
    : QDialog(parent), path_(path), file_(file), board_(board) {
    setObjectName(QStringLiteral("board_settings_frm"));
    setWindowTitle(QStringLiteral("Apply Board Settings"));
    auto* layout = new QVBoxLayout(this);

    auto* file_lbl = new QLabel(QStringLiteral("File: %1").arg(QDir::toNativeSeparators(path)));
    file_lbl->setObjectName(QStringLiteral("file_lbl"));
    file_lbl->setTextFormat(Qt::PlainText);
    file_lbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file_lbl);

    // One row per setting. fill indexes compare_settings' result by row, so row order follows that
    // result. Columns, the enum's last member, gives the column count.
    table_ = new QTableWidget(kSettingCount, Columns, this);
    table_->setObjectName(QStringLiteral("settings_tbl"));
    table_->setAccessibleName(QStringLiteral("Settings, the board's beside the file's"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Board"),
                                       QStringLiteral("File"), QStringLiteral("Read back"),
                                       QString()});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);

    summary_lbl_ = new QLabel(this);
    summary_lbl_->setObjectName(QStringLiteral("summary_lbl"));
    summary_lbl_->setTextFormat(Qt::PlainText);
    summary_lbl_->setWordWrap(true);
    layout->addWidget(summary_lbl_);
    // The sequence name is only shown; this dialog never uploads it.
    if (!file.sequence.isEmpty()) {
        auto* sequence = new QLabel(
            QStringLiteral("The file names the sequence %1; it is not uploaded from here (open "
                           "it with File > Open Sequence and send it from the Teach window).")
                .arg(file.sequence),
            this);
        sequence->setObjectName(QStringLiteral("sequence_lbl"));
        sequence->setTextFormat(Qt::PlainText);
        sequence->setWordWrap(true);
        layout->addWidget(sequence);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_cmd_ = new QPushButton(QStringLiteral("&Apply"), this);
    apply_cmd_->setObjectName(QStringLiteral("apply_cmd"));
    connect(apply_cmd_, &QPushButton::clicked, this, &board_settings_frm::apply_cmd_Click);
    buttons->addWidget(apply_cmd_);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("close_cmd"));
    connect(close, &QPushButton::clicked, this, &board_settings_frm::close_cmd_Click);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    table_->setWordWrap(false);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fill runs before any width is measured, so resizeColumnToContents can size Name to the
    // captions.
    fill();
    // Wide enough for any value a column can come to hold, in bold, so that nothing is
    // cut or moves when the read-back comes in.
    QFont heavy = table_->font();
    heavy.setBold(true);
    const QFontMetrics m(heavy);
    // Measures the widest text in bold and adds two average character widths plus 8 pixels as
    // margin.
    auto widest = [&m](const QStringList& texts) {
        int w = 0;
        for (const QString& t : texts)
            w = std::max(w, m.horizontalAdvance(t));
        return w + 2 * m.averageCharWidth() + 8;
    };
    // Sample texts plus every step-mode item. Each of the three value columns takes the larger of
    // their widest width and its current width.
    QStringList values{QStringLiteral("32767"), QStringLiteral("unknown (9)")};
    for (const QString& item : step_mode_items())
        values << item;
    table_->resizeColumnToContents(Name);
    for (int c : {int(Board), int(File), int(ReadBack)})
        table_->setColumnWidth(c, std::max(widest(values), table_->columnWidth(c)));
    // The Mark column is sized to the text of Outcome::NotReadBack alone.
    table_->setColumnWidth(Mark, widest({outcome_text(Outcome::NotReadBack)}));
    // Both scroll bars are off, so the minimum size is the full header length and every row plus
    // the frame. That way every cell shows whole.
    table_->setMinimumWidth(table_->horizontalHeader()->length() + 2 * table_->frameWidth());
    table_->setMinimumHeight(table_->horizontalHeader()->height() +
                             table_->verticalHeader()->length() + 2 * table_->frameWidth());
}

// Rebuilds every cell from file_, board_ and outcomes_. Before an Apply, the mark reads "differs"
// and differing rows are bold. Afterwards the read-back value and the outcome text take over, and
// settings already equal stay plain. It also writes the summary, prefixed by note_, and enables
// Apply only before an Apply and when some setting differs.
void board_settings_frm::fill() {
    const auto compared = compare_settings(file_.values, board_);
    int differing = 0;
    for (int row = 0; row < kSettingCount; ++row) {
        const SettingCompared& c = compared[std::size_t(row)];
        const SettingInfo& info = setting_info(c.setting);
        QString read_back, mark = c.differs() ? QStringLiteral("differs") : QString();
        bool stands_out = c.differs();
        if (outcomes_) {
            // outcomes_ is indexed by row, as compared is, so apply_outcomes must give
            // kSettingCount entries in that same order.
            const SettingOutcome& o = (*outcomes_)[std::size_t(row)];
            // An empty after means nothing was read back, so the cell stays blank.
            read_back = o.after ? setting_text(c.setting, *o.after) : QString();
            mark = o.outcome == Outcome::AlreadyEqual ? QString() : outcome_text(o.outcome);
            stands_out = o.outcome != Outcome::AlreadyEqual;
        }
        // differing is counted against board_ even after an Apply, but Apply stays disabled then
        // because outcomes_ is set.
        differing += c.differs() ? 1 : 0;
        const QString texts[Columns] = {QString::fromLatin1(info.caption),
                                        setting_text(c.setting, c.board),
                                        setting_text(c.setting, c.file), read_back, mark};
        for (int column = 0; column < Columns; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            // Marked by weight and by the word, not by a colour a theme might not show.
            QFont f = item->font();
            f.setBold(stands_out && column != Name);
            item->setFont(f);
            table_->setItem(row, column, item);
        }
    }
    if (outcomes_) {
        const QString refused = keys_of(*outcomes_, Outcome::NotTaken);
        const QString unsent = keys_of(*outcomes_, Outcome::NotSent);
        const QString unread = keys_of(*outcomes_, Outcome::NotReadBack);
        // A refusal takes precedence over the others. For example, with one setting NotSent and
        // none refused or unread, the summary reads "Not sent: <caption>. Sent but not read back:
        // none."
        if (!refused.isEmpty())
            summary_lbl_->setText(
                QStringLiteral("The board did not take: %1. It reads back another value.")
                    .arg(refused));
        else if (!unsent.isEmpty() || !unread.isEmpty())
            summary_lbl_->setText(QStringLiteral("Not sent: %1. Sent but not read back: %2.")
                                      .arg(unsent.isEmpty() ? QStringLiteral("none") : unsent,
                                           unread.isEmpty() ? QStringLiteral("none") : unread));
        else
            summary_lbl_->setText(QStringLiteral("The board holds the file's settings."));
    } else {
        // For example, two differing settings give "2 of N settings differ; Apply sends only
        // those.", with N = kSettingCount.
        summary_lbl_->setText(
            differing == 0 ? QStringLiteral("The board holds the file's settings: nothing to send.")
                           : QStringLiteral("%1 of %2 settings differ; Apply sends only those.")
                                 .arg(differing)
                                 .arg(kSettingCount));
    }
    if (!note_.isEmpty())
        summary_lbl_->setText(note_ + u' ' + summary_lbl_->text());
    // Once outcomes_ is set, Apply stays disabled: this window applies only once.
    apply_cmd_->setEnabled(!outcomes_ && differing > 0);
}

void board_settings_frm::apply_cmd_Click() {
    // Planned against the board as first read. It is compared later with a plan made from a fresh
    // reading.
    const std::vector<PlannedCommand> plan = apply_plan(file_.values, board_);
    if (plan.empty())
        return;
    QStringList commands;
    for (const PlannedCommand& p : plan)
        commands << p.command;
    // The question lists the planned commands, separated by spaces, and the COM port. Cancel is
    // the default, so Enter alone sends nothing.
    MessageBox ask(QMessageBox::Question, kMessageTitle,
                   QStringLiteral("Send %1 setting(s) to the Korvan on COM %2?\n\n%3")
                       .arg(plan.size())
                       .arg(app().com.CommPort())
                       .arg(commands.join(u' ')),
                   QMessageBox::Yes | QMessageBox::Cancel, this,
                   QStringLiteral("apply_settings_ask"));
    ask.setDefaultButton(QMessageBox::Cancel);
    if (ask.exec() != QMessageBox::Yes)
        return;
    // Another program may have set the board since it was read: what goes is planned from
    // what it holds now, and only what the user agreed to goes.
    note_.clear();
    const auto now = read_board(this, QStringLiteral("Nothing was sent."));
    if (!now)
        return;
    const QString changed = changed_settings(board_, *now);
    // board_ takes the fresh reading in every case, so the table shows the board as it is now.
    board_ = *now;
    const std::vector<PlannedCommand> fresh = apply_plan(file_.values, board_);
    if (!changed.isEmpty()) {
        // Every fresh command must match, as text, one shown in the question. A fresh plan with
        // fewer commands still counts as agreed. For example, with "A B" agreed, a fresh plan "A"
        // sends A, while a fresh plan "A C" sends nothing.
        const bool agreed = std::all_of(fresh.begin(), fresh.end(), [&](const PlannedCommand& f) {
            return commands.contains(f.command);
        });
        if (!agreed) {
            note_ = QStringLiteral("Another program changed the board since it was read here: "
                                   "%1. Nothing was sent; the table shows the board now.")
                        .arg(changed);
            fill();
            return;
        }
        note_ = QStringLiteral("Another program changed the board since it was read here: %1.")
                    .arg(changed);
    }
    // With an empty fresh plan the board already holds the file's values. Outcomes are recorded
    // with nothing sent and board_ itself as the read-back, so the table shows the result without
    // any exchange.
    if (fresh.empty()) {
        outcomes_ = apply_outcomes(file_.values, board_, fresh, 0, board_);
        fill();
        return;
    }
    send(fresh);
}

// Sends the planned commands in order, counting each one that went, then reads the settings back.
// A PortError at any point stops the sequence, and the outcomes record the count and whatever
// reading exists. For example, if the second of three commands throws, sent is 1 and after is
// empty.
void board_settings_frm::send(const std::vector<PlannedCommand>& plan) {
    NoEcho quiet;
    std::size_t sent = 0;
    std::optional<SettingValues> after;
    try {
        for (const PlannedCommand& p : plan) {
            app().link.transaction(p.command, quiet);
            ++sent;
        }
        app().link.query(cmd::current_settings(), quiet, true);
        // after stays empty when the reply does not parse, and apply_outcomes then gets no
        // read-back.
        after = settings_of_reply(app().link.rx_data);
    } catch (const PortError& e) {
        outcomes_ = apply_outcomes(file_.values, board_, plan, sent, after);
        fill();
        // What went and what did not, as the table now shows it.
        show_port_error(this, e, summary_lbl_->text());
        return;
    }
    // On success the outcomes compare each setting against the reading taken after the last
    // command.
    outcomes_ = apply_outcomes(file_.values, board_, plan, sent, after);
    fill();
}

void board_settings_frm::close_cmd_Click() {
    // Closing accepts the dialog and does nothing else.
    accept();
}

} // namespace korvan
