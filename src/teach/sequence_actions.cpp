#include "teach/sequence_actions.h"

#include "core/ini.h"
#include "core/recent_files.h"
#include "core/sequence_file.h"
#include "core/settings_file.h"
#include "gui/app.h"
#include "gui/report.h"
#include "teach/teach_frm.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace korvan {

namespace {

const QString kFilter = QStringLiteral("Korvan sequences (*.%1);;All files (*)").arg(kSequenceFileSuffix);

QString start_folder() {
    const QString folder = last_sequence_folder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// Lines sent in the pauses of an upload come from the table: it must not change under it.
bool upload_running(QWidget* parent) {
    if (teach_frm* t = app().loaded<teach_frm>(); t && t->uploading()) {
        show_warning(parent, QStringLiteral("The sequence is being sent to the Korvan. Open "
                                            "another one when the upload has finished."));
        return true;
    }
    return false;
}

void remember(QWidget* parent, const QString& path) {
    QString why;
    if (!remember_sequence_file(path, &why))
        show_warning(parent, QStringLiteral("The list of recent files could not be saved%1 (%2).")
                                 .arg(saved_in(settings_path()), why));
}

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
    if (saving) {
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

bool save_to(QWidget* parent, const QString& path) {
    QString why;
    if (!write_sequence_file(path, app().sequence.lines(), &why)) {
        show_warning(parent, QStringLiteral("The sequence was not saved.\n\n%1").arg(why));
        return false;
    }
    app().sequence_path = QFileInfo(path).absoluteFilePath();
    app().sequence.mark_saved();
    remember(parent, path);
    return true;
}

} // namespace

bool may_discard_sequence(QWidget* parent) {
    if (!app().sequence.unsaved())
        return true;
    MessageBox box(QMessageBox::Question, kMessageTitle, QStringLiteral("Save the sequence?"),
                   QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent,
                   QStringLiteral("save_sequence_prompt"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return save_sequence(parent);
    case QMessageBox::Discard:
        return true;
    default: // Cancel, or the box closed some other way
        return false;
    }
}

// After the user has agreed to put the table aside.
bool read_into_table(QWidget* parent, const QString& path) {
    std::vector<SequenceLine> lines;
    QString why;
    if (!read_sequence_file(path, &lines, &why)) {
        show_warning(parent, QStringLiteral("The sequence was not opened; the table is as it was.\n\n%1")
                                 .arg(why));
        return false;
    }
    // The list shows the change where the Teach window is open.
    if (teach_frm* t = app().loaded<teach_frm>())
        t->replace_sequence(std::move(lines));
    else
        app().sequence.replace(std::move(lines));
    app().sequence_path = QFileInfo(path).absoluteFilePath();
    remember(parent, path);
    return true;
}

bool open_sequence(QWidget* parent) {
    if (upload_running(parent) || !may_discard_sequence(parent))
        return false;
    // Asked once: after Discard the table is still unsaved until the file replaces it.
    const QString path = ask_for_file(parent, false);
    if (path.isEmpty())
        return false;
    return read_into_table(parent, path);
}

bool open_sequence_file(QWidget* parent, const QString& path) {
    if (upload_running(parent) || !may_discard_sequence(parent))
        return false;
    return read_into_table(parent, path);
}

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
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, owner] {
        menu->clear();
        const QStringList recent = recent_sequence_files();
        for (int i = 0; i < recent.size(); ++i) {
            const QString path = recent[i];
            // "&1 name" with the path in the tooltip; an "&" in a name is shown, not a key.
            QString name = QFileInfo(path).fileName();
            name.replace(u'&', QStringLiteral("&&"));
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
        if (recent.isEmpty())
            menu->addAction(QStringLiteral("(none)"))->setEnabled(false);
    });
    menu->setToolTipsVisible(true);
}

} // namespace korvan
