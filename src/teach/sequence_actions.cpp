/*
 * Carries out the sequence file commands: open, save, save as, the recent-files menu, and the
 * start-up offer of tables kept unsaved when the program last ended. They share state held in
 * app(): the sequence, sequence_path (absolute, empty when the table was never saved),
 * sequence_digest from the last read or write, and kept_sequence_file. An open first refuses while
 * an upload runs, then asks whether unsaved lines may go. A successful read or write records path
 * and digest, which let a later save notice that someone else changed the file. A kept copy's file
 * is removed once its table is saved or discarded.
 */
#include "teach/sequence_actions.h"

#include "core/ini.h"
#include "core/recent_files.h"
#include "core/sequence_file.h"
#include "core/settings_file.h"
#include "core/unsaved_sequence.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/report.h"
#include "teach/teach_frm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace korvan {

namespace {

const QString kFilter =
    QStringLiteral("Korvan sequences (*.%1);;All files (*)").arg(kSequenceFileSuffix);

// Falls back to the home folder when no folder was remembered or the remembered one is no longer a
// directory.
QString start_folder() {
    const QString folder = last_sequence_folder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// Lines sent in the pauses of an upload come from the table: it must not change under it.
bool upload_running(QWidget* parent) {
    // Only a loaded Teach window can be uploading; with none loaded nothing blocks.
    if (teach_frm* t = app().loaded<teach_frm>(); t && t->uploading()) {
        show_warning(parent, QStringLiteral("The sequence is being sent to the Korvan. Open "
                                            "another one when the upload has finished."));
        return true;
    }
    return false;
}

// The kept copy of the table is no longer wanted: saved elsewhere, or thrown away.
void drop_kept_copy(QWidget* parent) {
    // std::exchange clears the record before the removal is tried, so even when removal fails the
    // table no longer has a kept copy on record.
    const QString path = std::exchange(app().kept_sequence_file, QString());
    if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
        show_warning(
            parent,
            QStringLiteral("%1 could not be removed; the next start offers it again.").arg(path));
}

// A list that cannot be written only warns; the save or open that called this still counts as
// done.
void remember(QWidget* parent, const QString& path) {
    QString why;
    if (!remember_sequence_file(path, &why))
        show_warning(parent, QStringLiteral("The list of recent files could not be saved%1 (%2).")
                                 .arg(saved_in(settings_path()), why));
}

// Returns the chosen path, or an empty string when the dialog is cancelled or nothing is selected.
QString ask_for_file(QWidget* parent, bool saving) {
    // Qt's own dialog: the same everywhere, and one a test can answer.
    QFileDialog dialog(parent, saving ? QStringLiteral("Save Sequence As")
                                      : QStringLiteral("Open Sequence"));
    dialog.setObjectName(saving ? QStringLiteral("save_sequence_dlg")
                                : QStringLiteral("open_sequence_dlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(kFilter);
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Saving starts at the current file's folder and name; a never-saved table is offered
    // "sequence.<suffix>" in the start folder.
    if (saving) {
        // Appended when the typed name has no suffix of its own.
        dialog.setDefaultSuffix(kSequenceFileSuffix);
        const QString current = app().sequence_path;
        if (!current.isEmpty()) {
            dialog.setDirectory(QFileInfo(current).absolutePath());
            dialog.selectFile(QFileInfo(current).fileName());
        } else {
            dialog.setDirectory(start_folder());
            dialog.selectFile(QStringLiteral("sequence.%1").arg(kSequenceFileSuffix));
        }
    } else {
        dialog.setDirectory(start_folder());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// The file the sequence came from was saved over by someone else since (another copy
// of the program, say): replacing it would lose their lines without a word.
bool may_save_over(QWidget* parent, const QString& path) {
    // The question is asked only when saving over the file the table came from, a digest is on
    // record and the file's contents no longer match it; any other path goes ahead. The absolute
    // path is compared because sequence_path is stored absolute.
    if (QFileInfo(path).absoluteFilePath() != app().sequence_path ||
        app().sequence_digest.isEmpty() || !sequence_file_changed(path, app().sequence_digest))
        return true;
    QMessageBox box(QMessageBox::Question, kMessageTitle,
                    QStringLiteral("%1 has changed since it was opened or last saved here: "
                                   "another program, or another copy of korvan, has saved it. "
                                   "Saving now replaces what it holds.")
                        .arg(path),
                    QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("file_changed_prompt"));
    QPushButton* overwrite = box.addButton(QStringLiteral("&Overwrite"), QMessageBox::AcceptRole);
    // Cancel is both default and escape, so Enter or Escape leaves the file alone.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    // Closing the box any other way leaves no Overwrite click, which counts as no.
    return box.clickedButton() == overwrite;
}

// Returns true only when the lines were written; a refusal from may_save_over or a failed write
// leaves the table, its path and its unsaved mark as they were.
bool save_to(QWidget* parent, const QString& path) {
    if (!may_save_over(parent, path))
        return false;
    QString why;
    QByteArray digest;
    if (!write_sequence_file(path, app().sequence.lines(), &why, &digest)) {
        show_warning(parent, QStringLiteral("The sequence was not saved.\n\n%1").arg(why));
        return false;
    }
    // Path, digest and saved mark change only after the write succeeded, so the next may_save_over
    // compares against what was just written.
    app().sequence_path = QFileInfo(path).absoluteFilePath();
    app().sequence_digest = digest;
    app().sequence.mark_saved();
    // The table is now on disk, so the copy kept for it is no longer needed.
    drop_kept_copy(parent);
    remember(parent, path);
    return true;
}

} // namespace

namespace {

// Now: the table goes at once. AtExit: the program is ending and the kept copy is removed only
// when it really quits.
enum class Discard { Now, AtExit };

bool ask_to_discard(QWidget* parent, Discard when) {
    // Nothing unsaved: no question, and the caller may go ahead.
    if (!app().sequence.unsaved())
        return true;
    MessageBox box(QMessageBox::Question, kMessageTitle, QStringLiteral("Save the sequence?"),
                   QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent,
                   QStringLiteral("save_sequence_prompt"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        // Save may lead to Save As; cancelling that dialog or a failed write returns false, and
        // the discard is refused.
        return save_sequence(parent);
    case QMessageBox::Discard:
        if (when == Discard::Now) {
            drop_kept_copy(parent);
            return true;
        }
        // Another window may still keep the program open: the kept copy goes only once
        // the program really ends, and no box can be answered then.
        QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, qApp,
            [] {
                // The same removal as drop_kept_copy, reported on stderr because no box can be
                // shown while quitting.
                const QString path = std::exchange(app().kept_sequence_file, QString());
                if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
                    std::fprintf(stderr,
                                 "korvan: %s could not be removed; the next start offers it "
                                 "again\n",
                                 qPrintable(path));
            },
            Qt::SingleShotConnection);
        return true;
    // Returning false tells the caller to keep the table and stop what it was doing.
    default: // Cancel, or the box closed some other way
        return false;
    }
}

} // namespace

// For replacing the table: a Discard answer removes the kept copy at once.
bool may_discard_sequence(QWidget* parent) {
    return ask_to_discard(parent, Discard::Now);
}

// For closing: a Discard answer removes the kept copy only when the program quits.
bool may_discard_sequence_at_exit(QWidget* parent) {
    return ask_to_discard(parent, Discard::AtExit);
}

// After the user has agreed to put the table aside.
bool read_into_table(QWidget* parent, const QString& path) {
    // Nothing in the table or app() changes unless the whole file was read.
    std::vector<SequenceLine> lines;
    QString why;
    QByteArray digest;
    if (!read_sequence_file(path, &lines, &why, &digest)) {
        show_warning(
            parent,
            QStringLiteral("The sequence was not opened; the table is as it was.\n\n%1").arg(why));
        return false;
    }
    // The list shows the change where the Teach window is open.
    if (teach_frm* t = app().loaded<teach_frm>())
        t->replace_sequence(std::move(lines));
    else
        app().sequence.replace(std::move(lines));
    // Stored absolute, matching the comparison in may_save_over.
    app().sequence_path = QFileInfo(path).absoluteFilePath();
    app().sequence_digest = digest;
    remember(parent, path);
    return true;
}

// The upload check comes before the save question, so nothing is asked while the table is being
// sent.
bool open_sequence(QWidget* parent) {
    if (upload_running(parent) || !may_discard_sequence(parent))
        return false;
    // Asked once: after Discard the table is still unsaved until the file replaces it.
    const QString path = ask_for_file(parent, false);
    if (path.isEmpty())
        return false;
    return read_into_table(parent, path);
}

// The same steps with a known path and no file dialog; the recent-files menu opens through here.
bool open_sequence_file(QWidget* parent, const QString& path) {
    if (upload_running(parent) || !may_discard_sequence(parent))
        return false;
    return read_into_table(parent, path);
}

// A table never saved, or opened from a kept copy, has no path and goes through Save As.
bool save_sequence(QWidget* parent) {
    if (app().sequence_path.isEmpty())
        return save_sequence_as(parent);
    return save_to(parent, app().sequence_path);
}

bool save_sequence_as(QWidget* parent) {
    const QString path = ask_for_file(parent, true);
    if (path.isEmpty())
        return false;
    return save_to(parent, with_sequence_suffix(path));
}

namespace {

// Opens a kept table as the sequence: never saved, so closing asks about it again; its
// file stays until it is saved or discarded.
void open_kept(QWidget* parent, const QString& path, UnsavedSequence kept) {
    // The Teach window, when loaded, shows the new lines; otherwise only the shared sequence
    // changes.
    if (teach_frm* t = app().loaded<teach_frm>())
        t->replace_sequence(std::move(kept.lines));
    else
        app().sequence.replace(std::move(kept.lines));
    // Marked unsaved so closing asks about it, and path and digest cleared so Save goes through
    // Save As instead of writing over a file.
    app().sequence.mark_unsaved();
    app().sequence_path.clear();
    app().sequence_digest.clear();
    // Order matters: drop_kept_copy removes the file on record, so the new path is recorded only
    // after the previous kept copy has gone.
    drop_kept_copy(parent);
    app().kept_sequence_file = path;
}

// Describes a kept table, e.g. 1 line gives "1 line", 12 lines with an origin X give "12 lines,
// from X".
QString kept_what(const UnsavedSequence& kept) {
    const int n = int(kept.lines.size());
    QString what = n == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(n);
    if (!kept.from.isEmpty())
        what += QStringLiteral(", from %1").arg(kept.from);
    return what;
}

// Several kept tables, or one that cannot be read: one window lists them all, with a
// choice for each, instead of a question per file at every start.
void offer_kept_together(QWidget* parent, const QStringList& paths) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("kept_sequences_dlg"));
    dialog.setWindowTitle(kMessageTitle);
    auto* intro = new QLabel(
        QStringLiteral("When korvan was last ended, these sequences had not been saved. Choose "
                       "what becomes of each; what you keep is offered again at the next start."),
        &dialog);
    intro->setWordWrap(true);
    // One row per kept file, with columns for when it was kept, what it holds and the choice.
    auto* table = new QTableWidget(int(paths.size()), 3, &dialog);
    table->setObjectName(QStringLiteral("kept_tbl"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Kept"), QStringLiteral("Sequence"), QStringLiteral("Choice")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setTabKeyNavigation(false);
    read_cell_widgets(table);
    table->setAccessibleName(QStringLiteral("Kept sequences"));
    // Holds the parsed table of each readable row and nothing for an unreadable one; Open is
    // offered only on readable rows, which are the rows with a value here.
    std::vector<std::optional<UnsavedSequence>> read(size_t(paths.size()));
    std::vector<QComboBox*> choices;
    for (int r = 0; r < int(paths.size()); ++r) {
        UnsavedSequence kept;
        QString why;
        const bool ok = read_unsaved_sequence(paths[r], &kept, &why);
        const QString when =
            QLocale().toString(QFileInfo(paths[r]).lastModified(), QLocale::ShortFormat);
        auto* when_item = new QTableWidgetItem(when);
        auto* what_item = new QTableWidgetItem(ok ? kept_what(kept)
                                                  : QStringLiteral("Cannot be read: %1").arg(why));
        when_item->setToolTip(paths[r]);
        what_item->setToolTip(paths[r]);
        table->setItem(r, 0, when_item);
        table->setItem(r, 1, what_item);
        // Readable rows offer Keep, Open and Discard; unreadable ones Keep and Move Aside. Keep is
        // index 0 in both, which the Open handler below relies on.
        auto* choice = new QComboBox(table);
        choice->setObjectName(QStringLiteral("choice_%1").arg(r));
        if (ok)
            choice->addItems(
                {QStringLiteral("Keep"), QStringLiteral("Open"), QStringLiteral("Discard")});
        else
            choice->addItems({QStringLiteral("Keep"), QStringLiteral("Move Aside")});
        table->setCellWidget(r, 2, choice);
        // What a screen reader says of the row: the combo box is all it reads of it.
        set_accessible_name(
            choice,
            QStringLiteral("Choice %1: %2, kept %3").arg(r + 1).arg(what_item->text(), when));
        choices.push_back(choice);
        if (ok)
            read[size_t(r)] = std::move(kept);
    }
    // One table at a time: choosing Open for one keeps the one chosen before.
    for (QComboBox* c : choices)
        QObject::connect(c, &QComboBox::currentTextChanged, &dialog,
                         [c, &choices](const QString& t) {
                             // Only a change to Open affects the other rows.
                             if (t != QStringLiteral("Open"))
                                 return;
                             // Any other row showing Open goes back to Keep; that change fires its
                             // own handler, which returns at once since the text is not Open.
                             for (QComboBox* other : choices)
                                 if (other != c && other->currentText() == QStringLiteral("Open"))
                                     other->setCurrentIndex(0);
                         });
    // The choices always in sight: a long path gives way (whole in its tooltip).
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(intro);
    layout->addWidget(table, 1);
    layout->addWidget(buttons);
    // At least 640 by 280, larger when the contents ask for more.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(640, 280)));
    // Cancel, Escape or the program being ended: everything stays as it is.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Rows left on Keep are not touched, so their files are offered again at the next start.
    QStringList not_done;
    for (int r = 0; r < int(paths.size()); ++r) {
        const QString choice = choices[size_t(r)]->currentText();
        const QString& path = paths[r];
        if (choice == QStringLiteral("Open")) {
            // The current table is asked about first; if the user keeps it, this kept file stays
            // in place.
            if (may_discard_sequence(parent))
                open_kept(parent, path, std::move(*read[size_t(r)]));
        } else if (choice == QStringLiteral("Discard")) {
            if (!QFile::remove(path))
                not_done << path;
        } else if (choice == QStringLiteral("Move Aside")) {
            // Out of the way of the next start, and still there for whoever wants it.
            if (!QFile::rename(path, path + QStringLiteral(".unreadable")))
                not_done << path;
        }
    }
    // Every failed removal or rename is named in one warning instead of one per file.
    if (!not_done.isEmpty())
        show_warning(parent, QStringLiteral("These could not be removed or moved; the next "
                                            "start offers them again:\n\n%1")
                                 .arg(not_done.join(u'\n')));
}

} // namespace

// Offers each kept table left from the last run: a box per file when there is exactly one and it
// reads, otherwise the combined dialog.
void offer_unsaved_sequences(QWidget* parent) {
    const QStringList paths = unsaved_sequences();
    // True when there are two or more files, or the only one cannot be read; with no files it is
    // false and the loop below does nothing.
    const bool together =
        paths.size() > 1 || std::any_of(paths.begin(), paths.end(), [](const QString& p) {
            UnsavedSequence kept;
            return !read_unsaved_sequence(p, &kept, nullptr);
        });
    if (together)
        return offer_kept_together(parent, paths);
    for (const QString& path : paths) {
        UnsavedSequence kept;
        QString why;
        // Read again, since the check above kept no result; a file that fails now is reported and
        // left where it is.
        if (!read_unsaved_sequence(path, &kept, &why)) {
            show_warning(parent, QStringLiteral("A sequence kept when korvan was last ended "
                                                "cannot be opened; it stays where it is.\n\n%1")
                                     .arg(why));
            continue;
        }
        const QString what = kept_what(kept);
        // The box shows when the table was kept and what it holds; the file's path is in the
        // details.
        QMessageBox box(QMessageBox::Question, kMessageTitle,
                        QStringLiteral("When korvan was last ended (%1), the sequence (%2) had "
                                       "not been saved. Open it again?")
                            .arg(QLocale().toString(kept.kept_at, QLocale::ShortFormat), what),
                        QMessageBox::NoButton, parent);
        box.setObjectName(QStringLiteral("unsaved_sequence_prompt"));
        box.setDetailedText(QStringLiteral("Kept in %1").arg(path));
        QPushButton* open = box.addButton(QStringLiteral("&Open"), QMessageBox::AcceptRole);
        QPushButton* discard =
            box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
        QPushButton* later = box.addButton(QStringLiteral("&Later"), QMessageBox::RejectRole);
        box.setDefaultButton(open);
        // Escape counts as Later.
        box.setEscapeButton(later);
        box.exec();
        QAbstractButton* answer = box.clickedButton();
        // Open first asks about the current table; if that is kept, this kept file stays and is
        // offered again next time.
        if (answer == open) {
            if (!may_discard_sequence(parent))
                continue;
            open_kept(parent, path, std::move(kept));
            continue;
        } else if (answer != discard) {
            // Later, or the box ended some other way (the program is being ended): the
            // rest wait for the next start too.
            if (answer != later)
                return;
            continue;
        }
        // Only Discard reaches here; a file that cannot be removed is named and stays for the next
        // start.
        if (!QFile::remove(path))
            show_warning(parent, QStringLiteral("%1 could not be removed; the next start offers "
                                                "it again.")
                                     .arg(path));
    }
}

// Each action belongs to the window, with a shortcut that works anywhere in it, and runs its
// command with the window as parent; the command's result is not used.
SequenceActions add_sequence_actions(QWidget* window) {
    auto make = [window](const char* name, const QString& text, const QKeySequence& keys,
                         bool (*run)(QWidget*)) {
        auto* a = new QAction(text, window);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        window->addAction(a);
        QObject::connect(a, &QAction::triggered, window, [window, run] { run(window); });
        return a;
    };
    return {make("open_sequence_act", QStringLiteral("&Open Sequence…"),
                 QKeySequence(Qt::CTRL | Qt::Key_O), &open_sequence),
            make("save_sequence_act", QStringLiteral("&Save Sequence"),
                 QKeySequence(Qt::CTRL | Qt::Key_S), &save_sequence),
            make("save_sequence_as_act", QStringLiteral("Save Sequence &As…"),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &save_sequence_as)};
}

void fill_recent_menu(QMenu* menu, QWidget* owner) {
    // The menu is rebuilt each time it is about to show, so it always lists the recent files as
    // they stand then.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, owner] {
        menu->clear();
        const QStringList recent = recent_sequence_files();
        for (int i = 0; i < recent.size(); ++i) {
            const QString path = recent[i];
            // "&1 name" with the path in the tooltip; an "&" in a name is shown, not a key.
            QString name = QFileInfo(path).fileName();
            // A single "&" would mark the next letter as a key; doubled, it is shown as it is.
            name.replace(u'&', QStringLiteral("&&"));
            // Entries are numbered from 1 with the number as the key, e.g. "&1 a.seq".
            QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
            a->setToolTip(path);
            a->setStatusTip(path);
            a->setObjectName(QStringLiteral("recent_%1").arg(i + 1));
            QObject::connect(a, &QAction::triggered, owner, [owner, path] {
                QWidget* parent = owner;
                // A name that cannot be handled is there all the same: opening says so.
                if (!QFileInfo::exists(path) && !name_cannot_be_handled(path)) {
                    QString why;
                    const bool forgotten = forget_recent_sequence_file(path, &why);
                    show_warning(parent,
                                 forgotten ? QStringLiteral("%1: the file does not exist any more. "
                                                            "It was taken off the list.")
                                                 .arg(path)
                                           : QStringLiteral("%1: the file does not exist any more. "
                                                            "It could not be taken off the list%2 "
                                                            "(%3).")
                                                 .arg(path, saved_in(settings_path()), why));
                    return;
                }
                open_sequence_file(parent, path);
            });
        }
        // An empty list shows one disabled "(none)" entry.
        if (recent.isEmpty())
            menu->addAction(QStringLiteral("(none)"))->setEnabled(false);
    });
    // Without this, the entries' path tooltips would not show.
    menu->setToolTipsVisible(true);
}

} // namespace korvan
