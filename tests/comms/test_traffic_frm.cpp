// The traffic log window against a real pseudo-terminal bound as COM 1: rows appear as
// exchanges happen, the filter, Clear, Save As, copy, and Ctrl+L from the main window
// and a mode window that is open modally.
#include "comms/traffic_frm.h"
#include "gui/app.h"
#include "main/splash.h"
#include "modes/pot_frm.h"
#include "modes/pulse_frm.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "support/rig.h"
#include "teach/teach_frm.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <functional>
#include <thread>

using namespace korvan;
using namespace korvan::test;

// Each case starts the app afresh in init and ends it in cleanup through WindowRig. So one case's
// exchanges and windows are not there at the start of the next.
class TestTrafficFrm : public WindowRig {
    Q_OBJECT

    traffic_frm* log() {
        // The window is opened as from no other window (null owner), then fetched with loaded. The
        // cases below then act on the instance show_traffic_log put on screen.
        show_traffic_log(nullptr);
        return application->loaded<traffic_frm>();
    }
    // The cells are read through the view's model, so this sees what the view shows after the
    // filter. Index 0 is the time, 1 the port, 2 the device, 3 sent, 4 received and 6 the outcome,
    // as the cases check.
    static QStringList row(traffic_frm* w, int r) {
        QAbstractItemModel* m = w->view()->model();
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        return cells;
    }
    // Counts the view's rows, which under a filter is the shown count: typing "{cs" over three
    // exchanges leaves 2 here while the log still holds 3.
    static int rows(traffic_frm* w) { return w->view()->model()->rowCount(); }

  private slots:
    void init() {
        set_up("4\r\n", false);
        // The port settings are appended to the ini that set_up wrote. COM 1 then shows the rig's
        // pty path as its device, which the rows are compared against.
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        // Loading the main window here is what ctrl_l_in_the_main_window later finds with loaded.
        start_app().form<splash>();
        application->link.rx_timeout = 1;
    }
    void cleanup() { tear_down(); }

    // Exchanges made before the window opens are there; later ones arrive as they happen.
    void rows_follow_the_exchanges() {
        // The exchange is made before the window exists; reading its five bytes off the pty shows
        // it went out before the row is counted.
        application->link.plain_send("{CS0}");
        QCOMPARE(pty->read_n(5), QByteArray("{CS0}"));
        traffic_frm* w = log();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Korvan™ - Traffic Log"));
        QCOMPARE(rows(w), 1);
        QCOMPARE(w->findChild<QLabel*>("count_lbl")->text(), QStringLiteral("1 exchange"));
        // The thread answers only after reading exactly "{CS31}". Joining it before the checks
        // means the reply has been written.
        std::thread board([this] {
            // The literal is split after \x1b because a hex escape takes every hex digit that
            // follows. Written as "\x1b34" it would be one escape, not ESC, '3', '4'.
            if (pty->read_n(6) == "{CS31}")
                pty->write(QByteArray("[12\x1b"
                                      "34]"));
        });
        // Rows are compared straight after join with no wait, so the row is expected in the view
        // by the time tx_str returns.
        application->form<pc_frm>()->tx_str("{CS31}");
        board.join();
        QCOMPARE(rows(w), 2);
        const QStringList cells = row(w, 1);
        // The ESC byte in the reply is shown as the text \x1b, not as a raw control character.
        QCOMPARE(cells.mid(1, 4), (QStringList{"COM 1", pty->path(), "{CS31}", "[12\\x1b34]"}));
        QCOMPARE(cells[6], QStringLiteral("reply"));
        // The time must parse in exactly this form, milliseconds included.
        QVERIFY(QDateTime::fromString(cells[0], "yyyy-MM-dd HH:mm:ss.zzz").isValid());
        QCOMPARE(w->findChild<QLabel*>("count_lbl")->text(), QStringLiteral("2 exchanges"));
    }

    void the_view_follows_the_bottom_only_there() {
        traffic_frm* w = log();
        w->resize(600, 200);
        // Sixty rows overfill a 200-pixel-high window, so the bar has a range and starts at its
        // bottom.
        for (int i = 0; i < 60; ++i)
            application->link.traffic.record(Exchange{});
        QTableView* v = w->view();
        QScrollBar* bar = v->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        application->link.traffic.record(Exchange{});
        QCOMPARE(bar->value(), bar->maximum()); // followed
        // Moving the bar off the bottom is what stops the view following new rows; 3 is simply a
        // place above the bottom.
        bar->setValue(3);
        application->link.traffic.record(Exchange{});
        QCOMPARE(bar->value(), 3); // the reader keeps their place
    }

    void filter_clear_save_and_copy() {
        application->link.plain_send("{CS0}");
        application->link.plain_send("{CD1}");
        application->link.plain_send("{CS1}");
        traffic_frm* w = log();
        // "{cs" in lower case keeps "{CS0}" and "{CS1}" and drops "{CD1}", so the filter ignores
        // case.
        QTest::keyClicks(w->findChild<QLineEdit*>("filter_txt"), "{cs");
        QCOMPARE(rows(w), 2);
        QCOMPARE(w->findChild<QLabel*>("count_lbl")->text(), QStringLiteral("2 of 3 exchanges"));

        // Save As writes what is shown, with a header, tab-separated.
        QTemporaryDir dir;
        const QString path = dir.filePath("traffic");
        // The path is given without an extension, and the file is then opened at path + ".txt".
        answer_file_dialog("save_traffic_dlg", path);
        QTest::mouseClick(w->findChild<QPushButton*>("save_cmd"), Qt::LeftButton);
        QFile f(path + ".txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Split leaves an empty last piece after the final '\n', giving header, two rows, and that
        // piece.
        QCOMPARE(lines.size(), 4); // header, two rows, the last line end
        QCOMPARE(lines[0], QByteArray("time\tport\tdevice\tsent\treceived\twait (ms)\toutcome"));
        // mid(1) drops the time. plain_send's rows have empty received and wait fields and the
        // outcome "sent".
        QCOMPARE(lines[1].split('\t').mid(1),
                 (QList<QByteArray>{"COM 1", pty->path().toUtf8(), "{CS0}", "", "", "sent"}));
        QCOMPARE(lines[2].split('\t')[3], QByteArray("{CS1}"));

        // Copy takes the selected rows in the same form.
        w->view()->selectRow(1);
        // Row 1 of the filtered view is {CS1}. The clipboard holds just that row with no header,
        // so it has exactly one '\n'.
        w->findChild<QAction*>("copy_act")->trigger();
        QVERIFY(QApplication::clipboard()->text().endsWith("\t{CS1}\t\t\tsent\n"));
        QCOMPARE(QApplication::clipboard()->text().count(u'\n'), 1);

        QTest::mouseClick(w->findChild<QPushButton*>("clear_cmd"), Qt::LeftButton);
        QCOMPARE(rows(w), 0);
        // Clear empties the log itself, not only the view. A later exchange still arrives, and
        // "{CS1}" passes the "{cs" filter still typed.
        QCOMPARE(application->link.traffic.size(), 0);
        application->link.plain_send("{CS1}");
        QCOMPARE(rows(w), 1);
    }

    // A full log of long texts makes a file of megabytes; saved once, it is saved again
    // over itself.
    void a_large_log_is_saved_again() {
        traffic_frm* w = log();
        // kCapacity entries of about a hundred bytes each must make a file over 1 << 20 bytes for
        // the size check.
        for (int i = 0; i < TrafficLog::kCapacity; ++i) {
            Exchange e;
            e.sent = QByteArray(96, 'A') + QByteArray::number(i);
            application->link.traffic.record(std::move(e));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("traffic.txt");
        for (int round = 0; round < 2; ++round) {
            MessageCatcher messages;
            // On the second round the file exists, so the replace question is answered with
            // Replace. An empty messages.texts means no message was caught in either round.
            answer_file_dialog("save_traffic_dlg", path, Overwrite::Replace);
            QTest::mouseClick(w->findChild<QPushButton*>("save_cmd"), Qt::LeftButton);
            QCOMPARE(messages.texts, QStringList());
            QVERIFY(QFileInfo(path).size() > (1 << 20));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // kCapacity rows plus the header, each ended by '\n'.
        QCOMPARE(f.readAll().count('\n'), TrafficLog::kCapacity + 1);
    }

    // A screen reader names every control of the window: none is left as a bare
    // "button" or "table".
    void every_control_has_a_name() {
        application->link.plain_send("{CS0}");
        traffic_frm* w = log();
        QStringList unnamed;
        // A std::function lets the lambda call itself. The at path of child indexes says where an
        // unnamed control sits in the failure message.
        std::function<void(QAccessibleInterface*, const QString&)> walk =
            [&](QAccessibleInterface* i, const QString& at) {
                const QAccessible::Role role = i->role();
                if ((role == QAccessible::PushButton || role == QAccessible::EditableText ||
                     role == QAccessible::Table) &&
                    i->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed << at + QStringLiteral(" role %1").arg(int(role));
                // Only the table itself needs a name, so its cells are not walked.
                if (role == QAccessible::Table)
                    return; // its cells are named by their text
                for (int c = 0; c < i->childCount(); ++c)
                    walk(i->child(c), at + u'/' + QString::number(c));
            };
        walk(QAccessible::queryAccessibleInterface(w), QString());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        // The view's name is checked as text, beyond merely not being empty.
        QCOMPARE(QAccessible::queryAccessibleInterface(w->view())->text(QAccessible::Name),
                 QStringLiteral("Exchanges"));
    }

    void a_full_ring_drops_the_oldest_row() {
        traffic_frm* w = log();
        // Five records past capacity drop the first five, sent "0" to "4". Row 0 is then "5" and
        // the last row is kCapacity + 4.
        for (int i = 0; i < TrafficLog::kCapacity + 5; ++i) {
            Exchange e;
            e.sent = QByteArray::number(i);
            application->link.traffic.record(std::move(e));
        }
        QCOMPARE(rows(w), TrafficLog::kCapacity);
        QCOMPARE(row(w, 0)[3], QStringLiteral("5"));
        QCOMPARE(row(w, TrafficLog::kCapacity - 1)[3], QString::number(TrafficLog::kCapacity + 4));
    }

    // Keys: Escape closes the log; Tab leaves the table rather than walk its cells.
    void escape_closes_and_tab_leaves_the_table() {
        for (int i = 0; i < 3; ++i)
            application->link.plain_send("{CS0}");
        traffic_frm* w = log();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->view()->setFocus();
        // A current cell is set so that Tab has cells it could walk; the case checks that focus
        // leaves the table yet stays inside the window.
        w->view()->setCurrentIndex(w->view()->model()->index(0, 0));
        QTest::keyClick(w->view(), Qt::Key_Tab);
        QVERIFY(!w->view()->hasFocus());
        QVERIFY(w->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Closing takes effect after the key, so the check is retried until loaded finds no log.
        QTRY_VERIFY(!application->loaded<traffic_frm>());
    }

    // Opened from the Teach window, it lies on screen and covers none of its buttons.
    void opens_beside_the_teach_window_on_screen() {
        teach_frm* teach = application->form<teach_frm>();
        teach->show();
        const QRect screen = teach->screen()->availableGeometry();
        // The Teach window at the top-left leaves room beside it for the log.
        teach->move(screen.topLeft());
        QVERIFY(QTest::qWaitForWindowExposed(teach));
        show_traffic_log(teach);
        traffic_frm* w = application->loaded<traffic_frm>();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QRect frame = w->frameGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())
                                                        .arg(screen.width())
                                                        .arg(screen.height())));
        // Each named Teach control must lie wholly outside the log's frame.
        for (const char* name : {"Command5", "Command4", "Command1", "Command2", "seq_lst",
                                 "steps_txt", "srate_txt"}) {
            QWidget* c = child(teach, name);
            const QRect at(c->mapToGlobal(QPoint(0, 0)), c->size());
            QVERIFY2(!frame.intersects(at), name);
        }
    }

    void ctrl_l_in_the_main_window() {
        splash* s = application->loaded<splash>();
        s->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s));
        QTest::keyClick(s, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(application->loaded<traffic_frm>() &&
                application->loaded<traffic_frm>()->isVisible());
    }

    // Every mode window has Ctrl+L; one open modally takes the log along, so that the
    // user can work in it, and the log stays open when the mode window goes.
    void ctrl_l_in_a_modal_mode_window_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("PC Control") << "pc_frm";
        QTest::newRow("Pulse") << "pulse_frm";
        QTest::newRow("Potentiometer") << "pot_frm";
        QTest::newRow("Teach") << "teach_frm";
        QTest::newRow("Current Status") << "status_frm";
    }
    void ctrl_l_in_a_modal_mode_window() {
        QFETCH(QString, window);
        // Current Status has no branch and falls to nullptr, so it is made below.
        Form* mode = window == "pc_frm"      ? static_cast<Form*>(application->form<pc_frm>())
                     : window == "pulse_frm" ? static_cast<Form*>(application->form<pulse_frm>())
                     : window == "pot_frm"   ? static_cast<Form*>(application->form<pot_frm>())
                     : window == "teach_frm" ? static_cast<Form*>(application->form<teach_frm>())
                                             : nullptr;
        if (!mode) {
            // For Current Status, rx_data is given a board answer before the form is made.
            application->link.rx_data = QStringLiteral("[1500,200,600,5,2,1]");
            mode = application->form<status_frm>();
        }
        QPointer<traffic_frm> seen;
        // show_modal does not return until the window goes. The keys, the checks and unload are
        // therefore queued to run once its modal loop is running.
        QTimer::singleShot(0, mode, [&] {
            QVERIFY(QTest::qWaitForWindowActive(mode));
            QTest::keyClick(mode, Qt::Key_L, Qt::ControlModifier);
            seen = application->loaded<traffic_frm>();
            QVERIFY(seen && seen->isVisible());
            // While the mode window is modal, the log is its child.
            QCOMPARE(seen->parentWidget(), mode);
            // Unloading the mode window ends show_modal, so the checks after it run.
            mode->unload();
        });
        mode->show_modal();
        QVERIFY(seen);
        QVERIFY(seen->isVisible());
        // Once the mode window is gone, the log stays open and has no parent.
        QCOMPARE(seen->parentWidget(), nullptr);
    }
};

QTEST_MAIN(TestTrafficFrm)
#include "test_traffic_frm.moc"
