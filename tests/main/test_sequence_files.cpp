// Sequence files through the windows, against a real pseudo-terminal bound as COM 1:
// the File menu and the Teach window's shortcuts, context menu and drop, `korvan FILE`,
// the "Save the sequence?" prompt on exit and on open, and the recent files in the
// settings file.
#include "core/sequence_file.h"
#include "core/unsaved_sequence.h"
#include "gui/app.h"
#include "main/splash.h"
#include "main/start.h"
#include "support/rig.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace korvan;
using namespace korvan::test;

namespace {

const std::vector<SequenceLine> kJob{{"IE", "1000", "200", "600", "5", "0", "20"},
                                     {"ID", "-250", "100", "300", "7", "2", ""},
                                     {"CQ", "a,b|c", "", "", "", "-1", "9"}};

// Answers the prompt with one of its buttons.
void answer_prompt(QMessageBox::StandardButton button, bool* asked = nullptr) {
    when_modal("save_sequence_prompt", [button, asked](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (asked)
            *asked = box && box->text() == QStringLiteral("Save the sequence?");
        box->button(button)->click();
    });
}

QStringList texts_of(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("-")
                                 : a->text() + u' ' + a->shortcut().toString());
    return out;
}

} // namespace

class TestSequenceFiles : public WindowRig {
    Q_OBJECT

    QTemporaryDir files;
    QByteArray ini_before;

    splash* start(const QStringList& arguments = {}) {
        start_program(start_app(), arguments);
        return application->loaded<splash>();
    }
    teach_frm* teach() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        w->activateWindow();
        // Keys and clicks sent to a window that is not active go nowhere: no test then.
        if (!QTest::qWaitForWindowActive(w))
            QTest::qFail("teach_frm did not become the active window", __FILE__, __LINE__);
        return w;
    }
    // The job kept as an earlier ending keeps an unsaved table, and the start's question
    // about it answered "Open"; the kept file, or empty when it could not be kept.
    QString kept_job_opened_at_start() {
        QString why;
        const QString file = keep_unsaved_sequence(kJob, QString(), &why);
        if (file.isEmpty()) {
            qWarning("the job could not be kept: %s", qPrintable(why));
            return {};
        }
        when_modal("unsaved_sequence_prompt", [](QWidget* box) {
            for (QAbstractButton* button : qobject_cast<QMessageBox*>(box)->buttons())
                if (button->text() == "&Open")
                    return button->click();
        });
        return file;
    }
    QString job_file(const QString& name = "job.kseq") {
        const QString path = files.filePath(name);
        if (!write_sequence_file(path, kJob, nullptr))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    std::vector<SequenceLine> lines() const { return application->sequence.lines(); }
    static bool same(const std::vector<SequenceLine>& x, const std::vector<SequenceLine>& y) {
        return sequence_file_bytes(x) == sequence_file_bytes(y);
    }
    void store_one(teach_frm* w) {
        QTest::mouseClick(w->findChild<QPushButton*>("Command3"), Qt::LeftButton);
    }

  private slots:
    void init() {
        set_up(QByteArray(), false);
        ini_before = "; mine\r\n" + config->read("korvan.ini") +
                     "[Com Port]\nport=1\nSettings=19200,n,8,1\n";
        config->write("korvan.ini", ini_before);
        config->write("KORVAN_SETUP.TXT", "4\r\n");
    }
    void cleanup() { tear_down(); }

    void the_file_menu() {
        splash* s = start();
        QCOMPARE(
            texts_of(s->findChild<QMenu*>("file_mnu")->actions()),
            (QStringList{"&Open Sequence… Ctrl+O", "&Save Sequence Ctrl+S",
                         "Save Sequence &As… Ctrl+Shift+S", "Open &Recent ", "Traffic &Log Ctrl+L",
                         "-", "Save Board Se&ttings… ", "A&pply Board Settings… ", "-", "E&xit "}));
        // The Teach window has the same three, and its list offers them.
        teach_frm* w = teach();
        QCOMPARE(texts_of(w->findChild<QListView*>("seq_lst")->actions()),
                 (QStringList{"&Open Sequence… Ctrl+O", "&Save Sequence Ctrl+S",
                              "Save Sequence &As… Ctrl+Shift+S"}));
        QCOMPARE(w->findChild<QListView*>("seq_lst")->contextMenuPolicy(), Qt::ActionsContextMenu);
    }

    // `korvan FILE`: the table holds the file's lines; its comma, which would move every
    // later field of its line's command, keeps the whole sequence from being sent.
    void a_file_named_at_start_up_is_the_sequence() {
        const QString path = job_file();
        start({path});
        QVERIFY(same(lines(), kJob));
        QCOMPARE(application->sequence_path, path);
        QVERIFY(!application->sequence.unsaved());
        teach_frm* w = teach();
        QCOMPARE(w->findChild<QListView*>("seq_lst")->model()->rowCount(), 3);
        MessageCatcher boxes;
        QTest::mouseClick(w->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QCOMPARE(sent(), QByteArray());
        QCOMPARE(boxes.texts, QStringList{path + ", sequence line 3, Steps: the field holds a "
                                                 "comma, which cannot go into a command to the "
                                                 "Korvan. Nothing was sent."});
    }

    void a_bad_file_at_start_up_is_reported() {
        config->write("bad.kseq", "KORVAN SEQUENCE 1\nIE|0\n");
        MessageCatcher boxes;
        start({config->dir() + "/bad.kseq"});
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(config->dir() + "/bad.kseq, line 2: 2 fields"),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(application->sequence.state(), SequenceTable::State::NoStorage);
    }

    void ctrl_o_and_ctrl_s_in_the_teach_window() {
        start();
        teach_frm* w = teach();
        const QString path = job_file();
        answer_file_dialog("open_sequence_dlg", path);
        QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(same(lines(), kJob));
        QCOMPARE(w->findChild<QListView*>("seq_lst")->model()->rowCount(), 3);

        w->activateWindow(); // as the desktop does when the dialog closes
        QVERIFY(QTest::qWaitForWindowActive(w));
        store_one(w);
        QVERIFY(application->sequence.unsaved());
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier); // to the file it came from
        QVERIFY(!application->sequence.unsaved());
        std::vector<SequenceLine> back;
        QVERIFY(read_sequence_file(path, &back, nullptr));
        QCOMPARE(back.size(), std::size_t(4));

        const QString other = files.filePath("copy"); // the suffix is added
        answer_file_dialog("save_sequence_dlg", other);
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QFile::exists(other + ".kseq"));
        QCOMPARE(application->sequence_path, other + ".kseq");
    }

    void a_dropped_file_opens() {
        start();
        teach_frm* w = teach();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(job_file())});
        QDragEnterEvent enter(QPoint(200, 250), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(200, 250), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &drop);
        QVERIFY(wait_until([&] { return application->sequence.count() == 3; }));
        QVERIFY(same(lines(), kJob));
    }

    void exit_asks_about_stored_lines_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("Discard") << int(QMessageBox::Discard) << true << false;
        QTest::newRow("Save") << int(QMessageBox::Save) << true << true;
    }
    void exit_asks_about_stored_lines() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        splash* s = start();
        store_one(teach());
        application->loaded<teach_frm>()->unload();
        bool asked = false;
        answer_prompt(QMessageBox::StandardButton(answer), &asked);
        const QString path = files.filePath("saved.kseq");
        if (saved)
            answer_file_dialog("save_sequence_dlg", path);
        QCOMPARE(s->close(), closes);
        QVERIFY(asked);
        if (closes) {
            // The program asked to end: let that run its course in an event loop of its
            // own, so that the next test's loops run again.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        QCOMPARE(QFile::exists(path), saved);
        QCOMPARE(s->isVisible(), !closes);
    }

    void exit_from_the_menu_asks_too() {
        splash* s = start();
        store_one(teach());
        bool asked = false;
        answer_prompt(QMessageBox::Cancel, &asked);
        s->findChild<QAction*>("file_mnu_exit")->trigger();
        QVERIFY(asked);
        QVERIFY(s->isVisible());
    }

    // File > Exit asks once, from the Teach window's table too. Discarding a kept copy of
    // the table takes it only once the program has really ended.
    void exit_from_the_menu_asks_once() {
        const QString file = kept_job_opened_at_start();
        QVERIFY(!file.isEmpty());
        splash* s = start();
        QVERIFY(same(lines(), kJob));
        teach_frm* w = teach();
        store_one(w);
        QTest::mouseClick(w->findChild<QAbstractButton*>("Command2"), Qt::LeftButton);
        // Discard the first time, Cancel any time after.
        int asked = 0;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, [&asked] {
            for (QWidget* box : QApplication::topLevelWidgets())
                if (box->objectName() == "save_sequence_prompt" && box->isVisible()) {
                    ++asked;
                    qobject_cast<QMessageBox*>(box)
                        ->button(asked == 1 ? QMessageBox::Discard : QMessageBox::Cancel)
                        ->click();
                }
        });
        answerer.start(10);
        s->findChild<QAction*>("file_mnu_exit")->trigger();
        QCOMPARE(asked, 1);
        QVERIFY(!s->isVisible());
        QVERIFY(QFile::exists(file)); // not ended yet
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QVERIFY(!QFile::exists(file));
        QCOMPARE(asked, 1);
    }

    void nothing_to_lose_is_not_asked_about_data() {
        QTest::addColumn<QString>("table");
        QTest::newRow("never stored") << "new";
        QTest::newRow("only opened") << "opened";
        QTest::newRow("stored, then cleared") << "cleared";
        QTest::newRow("stored, then saved") << "saved";
    }
    void nothing_to_lose_is_not_asked_about() {
        QFETCH(QString, table);
        splash* s = start();
        if (table == "opened")
            QVERIFY(open_sequence_file(s, job_file()));
        if (table == "cleared" || table == "saved") {
            teach_frm* w = teach();
            store_one(w);
            if (table == "cleared")
                QTest::mouseClick(w->findChild<QPushButton*>("Command5"), Qt::LeftButton);
            else {
                answer_file_dialog("save_sequence_dlg", files.filePath("s.kseq"));
                QVERIFY(save_sequence_as(w));
            }
        }
        MessageCatcher boxes;
        QVERIFY(s->close());
        QCOMPARE(boxes.texts, QStringList());
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    void opening_another_file_asks_first_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("Cancel keeps the table") << int(QMessageBox::Cancel) << false;
        QTest::newRow("Discard opens") << int(QMessageBox::Discard) << true;
        QTest::newRow("Save saves, then opens") << int(QMessageBox::Save) << true;
    }
    void opening_another_file_asks_first() {
        QFETCH(int, answer);
        QFETCH(bool, opened);
        splash* s = start();
        teach_frm* w = teach();
        store_one(w);
        store_one(w);
        const std::vector<SequenceLine> mine = lines();
        const QString job = job_file();
        answer_prompt(QMessageBox::StandardButton(answer));
        const QString saved = files.filePath("mine.kseq");
        if (answer == QMessageBox::Save)
            answer_file_dialog("save_sequence_dlg", saved);
        QCOMPARE(open_sequence_file(s, job), opened);
        QVERIFY(same(lines(), opened ? kJob : mine));
        if (answer == QMessageBox::Save) {
            std::vector<SequenceLine> back;
            QVERIFY(read_sequence_file(saved, &back, nullptr));
            QVERIFY(same(back, mine));
        }
    }

    void a_bad_file_leaves_the_table() {
        splash* s = start();
        QVERIFY(open_sequence_file(s, job_file()));
        config->write("later.kseq", "KORVAN SEQUENCE 3\n");
        MessageCatcher boxes;
        QVERIFY(!open_sequence_file(s, config->dir() + "/later.kseq"));
        QVERIFY(same(lines(), kJob));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains("line 1: written by a later version"));
        QCOMPARE(application->sequence_path, files.filePath("job.kseq"));
    }

    // A file name reaches the user as typed: a name that looks like markup is no heading.
    void a_name_like_markup_is_shown_as_typed() {
        splash* s = start();
        const QString path = job_file(QStringLiteral("<h1>BIG<a href=x>link.kseq"));
        QVERIFY(open_sequence_file(s, path));
        QVERIFY(QFile::remove(path));
        auto* recent = s->findChild<QMenu*>("file_mnu_recent");
        emit recent->aboutToShow();
        MessageCatcher boxes;
        recent->actions()[0]->trigger();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith(path + ": the file does not exist any more."),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.as_markup, QStringList());
    }

    void a_failed_save_is_reported_and_keeps_the_lines_unsaved() {
        splash* s = start();
        store_one(teach());
        application->sequence_path = "/proc/korvan/job.kseq";
        MessageCatcher boxes;
        QVERIFY(!save_sequence(s));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("The sequence was not saved."),
                 qPrintable(boxes.texts[0]));
        QVERIFY(application->sequence.unsaved());
    }

    // Another copy of the program saved the file since this one opened it: saving over
    // it asks first, and Cancel keeps the other copy's lines. A save of this copy's own
    // is no change to ask about.
    void saving_over_a_file_changed_since_asks_data() {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("Overwrite") << true;
        QTest::newRow("Cancel") << false;
    }
    void saving_over_a_file_changed_since_asks() {
        QFETCH(bool, overwrite);
        splash* s = start();
        const QString path = job_file();
        QVERIFY(open_sequence_file(s, path));
        teach_frm* w = teach();
        {
            MessageCatcher none;
            store_one(w);
            QVERIFY(save_sequence(w)); // unchanged on disk: no question
            store_one(w);
            QVERIFY(save_sequence(w)); // its own save is no change either
            QCOMPARE(none.texts, QStringList());
        }

        // The other copy stores a line of its own and saves.
        std::vector<SequenceLine> theirs = kJob;
        theirs.push_back({"IN", "", "1", "2", "3", "0", "4"});
        QVERIFY(write_sequence_file(path, theirs, nullptr));

        store_one(w);
        const std::vector<SequenceLine> mine = lines();
        QString asked;
        when_modal("file_changed_prompt", [&asked, overwrite](QWidget* box) {
            auto* b = qobject_cast<QMessageBox*>(box);
            asked = b->text();
            for (QAbstractButton* button : b->buttons())
                if (b->buttonRole(button) ==
                    (overwrite ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                    return button->click();
        });
        QCOMPARE(save_sequence(w), overwrite);
        QVERIFY2(asked.startsWith(path + " has changed since it was opened or last saved here"),
                 qPrintable(asked));
        std::vector<SequenceLine> back;
        QVERIFY(read_sequence_file(path, &back, nullptr));
        QVERIFY(same(back, overwrite ? mine : theirs));
        QCOMPARE(application->sequence.unsaved(), !overwrite);
        // Once overwritten, the file is this copy's again.
        if (overwrite) {
            MessageCatcher none;
            store_one(w);
            QVERIFY(save_sequence(w));
            QCOMPARE(none.texts, QStringList());
        }
    }

    // A table kept when the program was ended by a signal is offered back at the next
    // start, and goes only as the user answers: opened (still unsaved), discarded, or
    // left for the start after.
    void a_kept_sequence_is_offered_back_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("kept");
        // Opened, it stays on disk until the table is saved or discarded.
        QTest::newRow("Open") << "&Open" << true << true;
        QTest::newRow("Discard") << "&Discard" << false << false;
        QTest::newRow("Later") << "&Later" << false << true;
        QTest::newRow("Escape") << "" << false << true;
    }
    void a_kept_sequence_is_offered_back() {
        QFETCH(QString, answer);
        QFETCH(bool, opened);
        QFETCH(bool, kept);
        const QString from = files.filePath("jöb.kseq");
        QString why;
        const QString file = keep_unsaved_sequence(kJob, from, &why);
        QVERIFY2(file.startsWith(config->state_dir() + "/"), qPrintable(file + why));
        QString asked;
        when_modal("unsaved_sequence_prompt", [&asked, answer](QWidget* box) {
            auto* b = qobject_cast<QMessageBox*>(box);
            asked = b->text();
            if (answer.isEmpty())
                return QTest::keyClick(b, Qt::Key_Escape);
            for (QAbstractButton* button : b->buttons())
                if (button->text() == answer)
                    return button->click();
        });
        start();
        QVERIFY2(asked.startsWith("When korvan was last ended (") &&
                     asked.endsWith("), the sequence (3 lines, from " + from +
                                    ") had not been saved. Open it again?"),
                 qPrintable(asked));
        QCOMPARE(QFile::exists(file), kept);
        if (opened) {
            QVERIFY(same(lines(), kJob));
            QVERIFY(application->sequence.unsaved()); // closing asks about it again
            QCOMPARE(application->sequence_path, QString());
        } else {
            QCOMPARE(application->sequence.count(), 0);
        }
    }

    // A kept table opened again and then lost (the program killed before a save) is
    // still there at the next start; once saved, or discarded on purpose, it goes.
    void an_opened_kept_table_goes_only_when_saved_or_discarded_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("saved") << "save";
        QTest::newRow("discarded") << "discard";
        QTest::newRow("left unsaved") << "";
    }
    void an_opened_kept_table_goes_only_when_saved_or_discarded() {
        QFETCH(QString, then);
        const QString file = kept_job_opened_at_start();
        QVERIFY(!file.isEmpty());
        splash* s = start();
        QVERIFY(same(lines(), kJob));
        QVERIFY(QFile::exists(file));
        if (then == "save") {
            application->sequence_path = files.filePath("saved.kseq");
            QVERIFY(save_sequence(s));
            QVERIFY(QFile::exists(files.filePath("saved.kseq")));
        } else if (then == "discard") {
            answer_prompt(QMessageBox::Discard);
            QVERIFY(may_discard_sequence(s));
        }
        QCOMPARE(QFile::exists(file), then.isEmpty());
        QCOMPARE(unsaved_sequences(), then.isEmpty() ? QStringList{file} : QStringList());
    }

    // The last folder and the recent files go in a section of their own; every other
    // line of the settings file stays as it was.
    void recent_files_in_the_settings_file() {
        splash* s = start();
        const QByteArray before = config->read("korvan.ini");
        QStringList opened;
        for (int i = 1; i <= 8; ++i) {
            opened.prepend(job_file(QStringLiteral("job %1 ü&.kseq").arg(i)));
            QVERIFY(open_sequence_file(s, opened.first()));
        }
        open_sequence_file(s, opened[3]); // moves to the front
        const QByteArray after = config->read("korvan.ini");
        QVERIFY(after.startsWith(before));
        // In the file's own line ends (CRLF here).
        QVERIFY2(after.mid(before.size())
                     .startsWith("[Sequence Files]\r\nfolder=" + QFile::encodeName(files.path()) +
                                 "\r\n1="),
                 after.mid(before.size()).constData());

        QMenu* recent = s->findChild<QMenu*>("file_mnu_recent");
        emit recent->aboutToShow();
        QStringList shown;
        for (QAction* act : recent->actions())
            shown << act->toolTip();
        QCOMPARE(shown,
                 (QStringList{opened[3], opened[0], opened[1], opened[2], opened[4], opened[5]}));
        QCOMPARE(recent->actions()[0]->text(), QStringLiteral("&1 job 5 ü&&.kseq"));
        application->sequence.replace({});
        recent->actions()[1]->trigger();
        QCOMPARE(application->sequence_path, opened[0]);

        // The dialogs start in the last folder.
        when_modal("open_sequence_dlg", [&](QWidget* w) {
            QCOMPARE(qobject_cast<QFileDialog*>(w)->directory().absolutePath(), files.path());
            qobject_cast<QFileDialog*>(w)->reject();
        });
        QVERIFY(!open_sequence(s));
    }
};

QTEST_MAIN(TestSequenceFiles)
#include "test_sequence_files.moc"
