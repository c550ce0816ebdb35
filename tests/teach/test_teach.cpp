// The Teach window headless, against a real pseudo-terminal bound as COM 1: what the
// board receives, what the window shows, the table kept across closing, the upload
// with its boxes and pauses, and the jog buttons.
#include "core/sequence_file.h"
#include "core/sequence_table.h"
#include "gui/app.h"
#include "gui/report.h"
#include "pc/pc_frm.h"
#include "support/rig.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <mutex>
#include <thread>

using namespace korvan;
using namespace korvan::test;

namespace {

// Plays the board: reads `commands` one after another into `got`, then writes `reply`.
std::thread board(Pty& pty, QByteArray& got, QList<QByteArray> commands, QByteArray reply) {
    // commands and reply are captured by copy, pty and got by reference. The caller must join the
    // thread before reading got or letting it go out of scope.
    return std::thread([&pty, &got, commands, reply] {
        for (const QByteArray& c : commands) {
            // Blocks for up to kPatience until exactly as many bytes as the expected command have
            // come, so commands sent back to back are split at the expected lengths.
            const QByteArray r = pty.read_n(c.size());
            got += r;
            // A mismatch stops the board without a reply, so the test sees the wrong bytes in got
            // instead of a reply that was never earned.
            if (r != c)
                return;
        }
        if (!reply.isEmpty())
            pty.write(reply);
    });
}

// Notes when each command arrives at the board while the program runs its event loops.
class ArrivalClock {
  public:
    // Runs on the test thread through a QTimer, so it only gathers while some event loop runs,
    // such as the upload's message boxes and pauses. It polls every 2 ms.
    explicit ArrivalClock(Pty& pty) : pty_(pty) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(2);
    }
    void poll() {
        // read_quiet(0) takes only what is already buffered. Each '}' ends a command and stamps
        // its arrival, so times holds one entry per complete command.
        for (char c : pty_.read_quiet(0)) {
            bytes += c;
            if (c == '}')
                times << clock_.elapsed();
        }
    }
    QByteArray bytes;
    QList<qint64> times;

  private:
    Pty& pty_;
    QElapsedTimer clock_;
    QTimer timer_;
};

// Plays a board that answers every jog stop at once, and keeps all it received.
class JogBoard {
  public:
    explicit JogBoard(Pty& pty) : pty_(pty) {
        // A thread of its own, so the board answers while the test thread is held in a press, a
        // release or a modal box.
        thread_ = std::thread([this] {
            while (!stop_) {
                const QByteArray got = pty_.read_quiet(5);
                if (got.isEmpty())
                    continue;
                std::lock_guard lock(mutex_);
                bytes_ += got;
                // Answers each stop once. answered_ counts the replies so far, so when bytes_
                // holds two "{CS31}" and one has been answered, one more "[42]" goes. Because the
                // count runs over all of bytes_, clear() must reset answered_ too.
                for (int n = int(bytes_.count("{CS31}")); answered_ < n; ++answered_)
                    pty_.write("[42]");
            }
        });
    }
    ~JogBoard() {
        // The thread sees the flag within read_quiet's 5 ms wait.
        stop_ = true;
        thread_.join();
    }
    QByteArray bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // Everything that came, once nothing more has come for a while.
    QByteArray settled() {
        QByteArray last = bytes();
        // Two looks in a row with no change, at least 60 ms of quiet, end the wait. qWait runs the
        // event loop meanwhile, so the program can go on sending.
        for (int quiet = 0; quiet < 2;) {
            QTest::qWait(30);
            const QByteArray now = bytes();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        bytes_.clear();
        answered_ = 0;
    }

  private:
    Pty& pty_;
    std::thread thread_;
    std::mutex mutex_;
    QByteArray bytes_;
    int answered_ = 0;
    // Atomic because the test thread writes it and the board thread reads it.
    std::atomic<bool> stop_{false};
};

QPoint centre_in_window(QWidget* control) {
    // Window coordinates, because the tests press through the window handle and leave it to the
    // toolkit to pick the receiver.
    return control->mapTo(control->window(), control->rect().center());
}

} // namespace

class TestTeach : public WindowRig {
    Q_OBJECT

    teach_frm* open(const QByteArray& motor_file = "4\r\n") {
        // The motor file is written before the form is made, so the window reads it as it loads. A
        // null argument leaves whatever set_up wrote.
        if (!motor_file.isNull())
            config->write("KORVAN_SETUP.TXT", motor_file);
        teach_frm* w = application->form<teach_frm>();
        w->show();
        w->activateWindow();
        // Keys and clicks sent to a window that is not active go nowhere: no test then.
        if (!QTest::qWaitForWindowActive(w))
            QTest::qFail("teach_frm did not become the active window", __FILE__, __LINE__);
        return w;
    }
    template <class T = QWidget> static T* get(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    static QString text(QWidget* w, const char* name) { return get<QLineEdit>(w, name)->text(); }
    static QStringList list_lines(QWidget* w) {
        QAbstractItemModel* m = get<QListView>(w, "seq_lst")->model();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    static void click(QWidget* w, const char* name) {
        QTest::mouseClick(get<QAbstractButton>(w, name), Qt::LeftButton);
    }
    // Acts once the upload's first line has been acknowledged, in the pause after it.
    static void in_first_pause(MessageCatcher& messages, std::function<void()> action) {
        // The timer has no parent and deletes itself once the action has run. messages is held by
        // reference, so the MessageCatcher must outlive the upload.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &messages, action] {
            if (messages.texts.size() < 1)
                return;
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(5);
    }

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void layout() {
        teach_frm* w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Korvan™ - Teach Sequence"));
        QCOMPARE(w->size(), QSize(420, 483));
        const struct {
            const char* name;
            const char* text;
            const char* tip;
            QRect at;
        } controls[] = {
            {"Label14", "Teach Mode", "", {128, 8, 153, 33}},
            {"Label10", "Motor Type", "", {16, 40, 73, 17}},
            {"Label13", "Instruction", "", {16, 64, 215, 16}},
            {"Label1", "Steps (+ or -)", "", {320, 64, 79, 16}},
            {"Combo1",
             "IE - Go To Relative Position",
             "Select Instruction from drop down box",
             {16, 80, 291, 21}},
            {"steps_txt", "1000", "", {320, 80, 65, 21}},
            {"Label6", "Start Rate", "", {16, 114, 56, 16}},
            {"Label2", "Max ", "", {64, 114, 56, 16}},
            {"Label3", "Ramp Factor", "", {112, 114, 61, 16}},
            {"Label8", "Time", "", {152, 114, 46, 16}},
            {"Label4", "Mode", "", {192, 114, 46, 16}},
            {"Label9", "Dwell", "", {256, 114, 46, 16}},
            {"Label7", "Manual Move", "", {320, 114, 78, 16}},
            {"srate_txt", "200", "", {16, 128, 41, 21}},
            {"msrate_txt", "600", "", {64, 128, 41, 21}},
            {"ramp_txt", "5", "", {112, 128, 30, 21}},
            // The pointer learns what the click and Ctrl+P open.
            {"acc_time_lbl",
             "0.80s",
             "Accelerate/decelerate time. Click it, or press Ctrl+P, for the Move Profile.",
             {152, 128, 33, 21}},
            {"Combo2", "Full 2-Phase", "", {192, 128, 57, 21}},
            {"dwell_txt", "20", "", {256, 128, 49, 21}},
            {"CCW_cmd", "CW", "Rotate clockwise viewed from motor front", {320, 128, 41, 21}},
            {"CW_cmd",
             "CCW",
             "Rotate anti-clockwise - viewed from motor front",
             {360, 128, 41, 21}},
            {"Command3", "Store Instruction Line", "", {16, 152, 385, 17}},
            {"seq_lst", "", "", {16, 192, 385, 154}},
            {"Command5", "Clear Arrays", "", {16, 368, 97, 25}},
            {"Command4",
             "Play Sequence",
             "Play the Sequence stored in Korvan PCB",
             {128, 368, 97, 25}},
            {"Command1", "Send to Korvan", "Send instructions to Korvan PCB", {240, 368, 97, 25}},
            {"Command2", "Menu", "", {344, 368, 57, 57}},
            {"Label12",
             "TIP: Korvan WILL NOT stay in this mode when powered down, and will power-up in PC "
             "Mode.",
             "",
             {16, 432, 249, 41}},
            {"Label5", "Label5", "", {344, 456, 57, 17}},
        };
        for (const auto& c : controls) {
            // get<QWidget> ends the test at once, naming the control, if it is missing.
            QWidget* control = get(w, c.name);
            QCOMPARE(control->geometry(), c.at);
            QCOMPARE(control->toolTip(), QString::fromUtf8(c.tip));
            QString shown;
            // What counts as "shown" depends on the control's type. A control of any other type
            // compares as an empty string.
            if (auto* l = qobject_cast<QLabel*>(control))
                shown = l->text();
            else if (auto* e = qobject_cast<QLineEdit*>(control))
                shown = e->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(control))
                shown = b->text();
            else if (auto* cb = qobject_cast<QComboBox*>(control))
                shown = cb->currentText();
            QVERIFY2(shown == QString::fromUtf8(c.text), c.name);
        }
        // Label5 is listed above with its own name as text but must stay hidden.
        QVERIFY(get(w, "Label5")->isHidden());
        // Fixed pitch keeps the columns of the list lines aligned, as the expected strings in
        // later tests assume.
        QVERIFY(QFontInfo(get(w, "seq_lst")->font()).fixedPitch());
        QCOMPARE(get<QLabel>(w, "Label11")->text(),
                 QStringLiteral("Sanyo Denki 103H546-0440 (1.8', 1A, 3.3V)"));
        auto* combo1 = get<QComboBox>(w, "Combo1");
        QCOMPARE(combo1->count(), 11);
        QCOMPARE(combo1->itemText(1), QStringLiteral("ID - Go To Absolute Position"));
        QCOMPARE(combo1->itemText(10), QStringLiteral("CR - Set Mark Position"));
        auto* combo2 = get<QComboBox>(w, "Combo2");
        QCOMPARE(combo2->count(), 3);
        QCOMPARE(combo2->itemText(2), QStringLiteral("Half Step"));
        QCOMPARE(application->link.rx_timeout, qint16(1));
        // Fifty milliseconds of quiet with nothing on the line.
        QCOMPARE(pty->read_quiet(), QByteArray()); // loading sends nothing
    }

    // A screen reader names each field by the caption the user sees over it, and the list.
    void fields_are_named_by_their_captions() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        const std::pair<const char*, const char*> fields[] = {
            {"steps_txt", "Steps (+ or -)"}, {"srate_txt", "Start Rate"},
            {"msrate_txt", "Max"},           {"ramp_txt", "Ramp Factor"},
            {"dwell_txt", "Dwell"},          {"seq_lst", "Sequence lines"}};
        for (const auto& [name, caption] : fields) {
            // The accessible name must match the caption, not the object name.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child(w, name));
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(caption));
        }
    }

    // Shift+F10 opens the list's context menu, as the Menu key does.
    void shift_f10_opens_the_list_menu() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* list = child<QListView>(w, "seq_lst");
        list->setFocus();
        QStringList offered;
        // Queued with a zero delay, so it runs inside the menu's own event loop once the key opens
        // the menu. Closing the menu lets keyClick return.
        QTimer::singleShot(0, [&] {
            wait_until([] { return QApplication::activePopupWidget() != nullptr; });
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    offered << a->text();
                menu->close();
            }
        });
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        // QTRY polls, because offered is filled from inside the menu's loop.
        QTRY_COMPARE(offered,
                     (QStringList{"&Open Sequence…", "&Save Sequence", "Save Sequence &As…"}));
    }

    void motor_defaults_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("fields"); // start, max, steps, ramp, dwell, time
        QTest::newRow("type 3") << QByteArray("3\r\n")
                                << "Sanyo Denki 103H5210-0440 (1.8', 1.2A, 4V)"
                                << QStringList{"100", "300", "800", "5", "20", "3.14s"};
        QTest::newRow("type 5") << QByteArray("5\r\n")
                                << "Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)"
                                << QStringList{"500", "800", "1600", "5", "20", "0.09s"};
        // Type 7 is not in the table, so the label keeps its text from the form and the fields
        // fall back to the defaults of type 4 seen in layout().
        QTest::newRow("type outside the table")
            << QByteArray("7\r\n") << "Label11"
            << QStringList{"200", "600", "2000", "5", "20", "0.80s"};
    }
    void motor_defaults() {
        QFETCH(QByteArray, file);
        QFETCH(QString, description);
        QFETCH(QStringList, fields);
        teach_frm* w = open(file);
        QCOMPARE(get<QLabel>(w, "Label11")->text(), description);
        QCOMPARE((QStringList{text(w, "srate_txt"), text(w, "msrate_txt"), text(w, "steps_txt"),
                              text(w, "ramp_txt"), text(w, "dwell_txt"),
                              get<QLabel>(w, "acc_time_lbl")->text()}),
                 fields);
    }

    void time_label_follows_ramp_factor_and_click_only() {
        teach_frm* w = open();
        auto* time = get<QLabel>(w, "acc_time_lbl");
        // New rates alone leave the time unchanged. Only a click recomputes it: 0.80s becomes
        // 3.14s for 100/300 at ramp 5.
        get<QLineEdit>(w, "srate_txt")->setText("100");
        get<QLineEdit>(w, "msrate_txt")->setText("300");
        QCOMPARE(time->text(), QStringLiteral("0.80s"));
        QTest::mouseClick(time, Qt::LeftButton);
        QCOMPARE(time->text(), QStringLiteral("3.14s"));
        auto* ramp = get<QLineEdit>(w, "ramp_txt");
        ramp->setFocus();
        ramp->selectAll();
        QTest::keyClick(ramp, Qt::Key_Backspace);
        // An empty ramp factor gives 0.00s, and ramp 10 doubles the 3.14s at ramp 5 to 6.28s, so
        // the time is proportional to the ramp factor.
        QCOMPARE(time->text(), QStringLiteral("0.00s"));
        QTest::keyClicks(ramp, "10");
        QCOMPARE(time->text(), QStringLiteral("6.28s"));
    }

    void store_clear_and_list() {
        teach_frm* w = open();
        QCOMPARE(list_lines(w), QStringList());
        QCOMPARE(application->sequence.state(), SequenceTable::State::NoStorage);
        click(w, "Command3");
        // List columns, fixed width: code, steps, start rate, max rate, ramp, dwell, mode.
        QCOMPARE(list_lines(w), QStringList{"IE     1000   200   600     5    20       0"});
        click(w, "Command3");
        QCOMPARE(list_lines(w).size(), 2);
        click(w, "Command5");
        QCOMPARE(list_lines(w), QStringList());
        QCOMPARE(application->sequence.state(), SequenceTable::State::Empty);

        // Typed by hand: a one-character instruction and a step mode that is no item.
        auto* combo1 = get<QComboBox>(w, "Combo1");
        // Index 9 is picked first, then the edit text is overwritten with a code that matches no
        // item.
        combo1->setCurrentIndex(9);
        combo1->setEditText("P");
        get<QComboBox>(w, "Combo2")->setEditText("Quarter");
        get<QLineEdit>(w, "steps_txt")->setText("1234567890");
        get<QLineEdit>(w, "dwell_txt")->clear();
        click(w, "Command3");
        // The ten-digit count overruns its column, so the line shows "P234567890". Step mode text
        // that is no item gives -1, and the cleared dwell leaves an empty column.
        QCOMPARE(list_lines(w), QStringList{"P234567890   200   600     5            -1"});
        QCOMPARE(application->sequence.count(), 1);
        // The table keeps all ten digits; only the list line is cut.
        QCOMPARE(application->sequence.line(1).steps, QStringLiteral("1234567890"));

        // The line after a clear is line 1 of 1.
        MessageCatcher messages;
        click(w, "Command1");
        // Fields: line number, line count, an instruction code (empty for the typed "P"), steps,
        // start, max, ramp, dwell, mode.
        QCOMPARE(pty->read_quiet(), QByteArray("{CE1,1,,1234567890,200,600,5,,-1}"));
        // Each line's box shows the command that was sent for it.
        QCOMPARE(messages.texts, QStringList{"{CE1,1,,1234567890,200,600,5,,-1}"});
    }

    void table_survives_closing_the_window() {
        teach_frm* w = open();
        get<QComboBox>(w, "Combo1")->setCurrentIndex(1);
        click(w, "Command3");
        get<QComboBox>(w, "Combo2")->setCurrentIndex(2);
        click(w, "Command3");
        const QStringList stored = list_lines(w);
        QCOMPARE(stored.size(), 2);
        get<QLineEdit>(w, "steps_txt")->setText("55");
        QPointer<teach_frm> gone(w);
        // Menu closes the window. The window is deleted later, hence the QPointer and the QTRY.
        click(w, "Command2");
        QVERIFY(!application->loaded<teach_frm>());
        QTRY_VERIFY_WITH_TIMEOUT(!gone, korvan::test::kPatience);
        w = open();
        QCOMPARE(list_lines(w), stored);
        QCOMPARE(stored[1], QStringLiteral("ID     1000   200   600     5    20       2"));
        // The fields start again from the motor defaults; only the table lives on.
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));
        QCOMPARE(get<QComboBox>(w, "Combo1")->currentText(),
                 QStringLiteral("IE - Go To Relative Position"));
        QCOMPARE(get<QComboBox>(w, "Combo2")->currentText(), QStringLiteral("Full 2-Phase"));
    }

    void store_refuses_the_line_after_the_last_number() {
        const SequenceLine filler{"IE", "1", "200", "600", "5", "0", "20"};
        // Filled straight into the table, one line short of the maximum, so the window shows
        // kMaxSequenceLines - 1 rows when it opens.
        for (int i = 1; i < kMaxSequenceLines; ++i)
            application->sequence.store(filler);
        teach_frm* w = open();
        MessageCatcher messages;
        QCOMPARE(get<QListView>(w, "seq_lst")->model()->rowCount(), kMaxSequenceLines - 1);
        get<QComboBox>(w, "Combo1")->setCurrentIndex(10);
        click(w, "Command3");
        // The last allowed line goes in silently; only the line after it is refused.
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(application->sequence.count(), kMaxSequenceLines);
        QCOMPARE(application->sequence.line(kMaxSequenceLines).code, QStringLiteral("CR"));
        get<QComboBox>(w, "Combo1")->setCurrentIndex(9);
        click(w, "Command3");
        QCOMPARE(messages.texts, QStringList{kSequenceFullMessage});
        QCOMPARE(application->sequence.count(), kMaxSequenceLines);
        QCOMPARE(application->sequence.line(kMaxSequenceLines).code, QStringLiteral("CR"));
        QCOMPARE(get<QListView>(w, "seq_lst")->model()->rowCount(), kMaxSequenceLines);
    }

    // Three lines, each acknowledged in its box, then at least half a second apart.
    // Takes about two seconds: the pauses are the behaviour under test.
    void upload_sends_each_line_then_its_box_then_a_pause() {
        teach_frm* w = open();
        MessageCatcher messages;
        click(w, "Command1"); // an empty table sends and shows nothing
        QCOMPARE(pty->read_quiet(), QByteArray());
        QCOMPARE(messages.texts, QStringList());

        click(w, "Command3");
        get<QComboBox>(w, "Combo1")->setCurrentIndex(1);
        get<QLineEdit>(w, "steps_txt")->setText("-250");
        click(w, "Command3");
        get<QComboBox>(w, "Combo1")->setCurrentIndex(9);
        get<QComboBox>(w, "Combo2")->setCurrentIndex(1);
        click(w, "Command3");

        // Started before the click, because the click blocks until the upload ends, and the
        // clock's timer fires in the loops of its boxes and pauses.
        ArrivalClock board(*pty);
        click(w, "Command1");
        // Takes in whatever came after the last timer tick.
        board.poll();
        const QStringList sent{"{CE1,3,2,1000,200,600,5,20,0}", "{CE2,3,1,-250,200,600,5,20,0}",
                               "{CE3,3,10,-250,200,600,5,20,1}"};
        QCOMPARE(board.bytes, sent.join("").toLatin1());
        QCOMPARE(messages.texts, sent);
        QCOMPARE(messages.titles, QStringList(3, kMessageTitle));
        QCOMPARE(board.times.size(), 3);
        // Measured between the closing braces of consecutive commands.
        for (int i = 1; i < 3; ++i)
            QVERIFY2(board.times[i] - board.times[i - 1] >= 450,
                     qPrintable(QString::number(board.times[i] - board.times[i - 1])));
        QVERIFY(!w->uploading());
        // The full transaction sent them: the PC Control window echoes the last.
        QCOMPARE(get<QLabel>(application->loaded<pc_frm>(), "tx_lbl")->text(), sent[2]);
    }

    // What the upload sends is the table as it stood when it began, its line count too:
    // Store and Clear wait until it has ended, and a table changed some other way in a
    // pause changes nothing of what goes.
    void the_table_cannot_change_under_an_upload() {
        teach_frm* w = open();
        for (int i = 0; i < 3; ++i)
            click(w, "Command3");
        MessageCatcher messages;
        bool disabled = false;
        in_first_pause(messages, [this, w, &disabled] {
            // Stores and clears through clicks and direct calls must all do nothing, while a store
            // into the table itself does go in.
            disabled = !get(w, "Command3")->isEnabled() && !get(w, "Command5")->isEnabled();
            click(w, "Command3");
            click(w, "Command5");
            w->Command3_Click(); // however it is reached
            w->Command5_Click();
            application->sequence.store({"ID", "7", "1", "2", "3", "0", "4"});
        });
        click(w, "Command1");
        // Three lines, each saying three in all, even though the table now holds four lines.
        QCOMPARE(pty->read_quiet(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"
                                               "{CE2,3,2,1000,200,600,5,20,0}"
                                               "{CE3,3,2,1000,200,600,5,20,0}"));
        QCOMPARE(messages.texts.size(), 3);
        QVERIFY(disabled);
        QVERIFY(!w->uploading());
        // 3 + 1: the lines from before plus the direct store.
        QCOMPARE(application->sequence.count(), 4); // only the direct store went in
        QVERIFY(get(w, "Command3")->isEnabled() && get(w, "Command5")->isEnabled());
        // With the upload over, Clear works again.
        click(w, "Command5");
        QCOMPARE(list_lines(w), QStringList());
    }

    // A field that would break its {CE...} command (a brace ends it and starts another,
    // a comma moves every later field): nothing of the sequence goes, and the message
    // names where the line came from, the line and the field.
    void upload_refuses_a_field_that_would_break_the_command_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("from_file");
        QTest::addColumn<QString>("said"); // field name and fault
        // said packs the field name and the fault, split at '|' by section() in the test.
        QTest::newRow("second command in Dwell") << "dwell_txt"
                                                 << "20}{CS32}{CE9" << false << "Dwell|a brace";
        QTest::newRow("comma in Steps") << "steps_txt"
                                        << "1,000" << false << "Steps|a comma";
        QTest::newRow("line break in Max") << "msrate_txt"
                                           << "6\n00" << false << "Max Rate|a line break";
        QTest::newRow("from a file") << "dwell_txt"
                                     << "20}{CS32}{CE9" << true << "Dwell|a brace";
    }
    void upload_refuses_a_field_that_would_break_the_command() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, from_file);
        QFETCH(QString, said);
        teach_frm* w = open();
        click(w, "Command3");
        get<QLineEdit>(w, qPrintable(field))->setText(text);
        click(w, "Command3");
        QString where = QStringLiteral("Teach window");
        if (from_file) {
            // A round trip through a sequence file, so the message names the file's path instead
            // of "Teach window".
            const std::vector<SequenceLine> lines = application->sequence.lines();
            where = config->dir() + QStringLiteral("/job.kseq");
            QVERIFY(write_sequence_file(where, lines, nullptr));
            click(w, "Command5");
            QVERIFY(open_sequence_file(w, where));
            QCOMPARE(list_lines(w).size(), 2);
        }
        MessageCatcher messages;
        click(w, "Command1");
        QCOMPARE(pty->read_quiet(), QByteArray());
        QCOMPARE(messages.texts,
                 QStringList{QStringLiteral("%1, sequence line 2, %2: the field holds %3, which "
                                            "cannot go into a command to the Korvan. Nothing was "
                                            "sent.")
                                 .arg(where, said.section(u'|', 0, 0), said.section(u'|', 1))});
        QVERIFY(!w->uploading());
        QVERIFY(get(w, "Command3")->isEnabled());
    }

    void closing_during_an_upload_ends_it_first_data() {
        QTest::addColumn<bool>("menu");
        QTest::newRow("Menu") << true;
        QTest::newRow("close box") << false;
    }
    void closing_during_an_upload_ends_it_first() {
        QFETCH(bool, menu);
        teach_frm* w = open();
        for (int i = 0; i < 3; ++i)
            click(w, "Command3");
        QPointer<teach_frm> alive(w);
        MessageCatcher messages;
        // Both ways of closing are tried in the first pause, while the upload is still running.
        in_first_pause(messages, [w, menu] {
            if (menu)
                click(w, "Command2");
            else
                w->close();
        });
        click(w, "Command1");
        QCOMPARE(pty->read_quiet(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"));
        // Cut short, and said so.
        QCOMPARE(messages.texts, (QStringList{"{CE1,3,2,1000,200,600,5,20,0}",
                                              "Upload stopped after line 1 of 3. The Korvan "
                                              "holds an incomplete sequence."}));
        QVERIFY(!application->loaded<teach_frm>());
        QTRY_VERIFY_WITH_TIMEOUT(!alive, korvan::test::kPatience);
        // The table belongs to the App, so closing the window leaves it whole.
        QCOMPARE(application->sequence.count(), 3); // the table is not the window's
    }

    void upload_stops_at_a_port_failure() {
        teach_frm* w = open();
        click(w, "Command3");
        click(w, "Command3");
        // The port is rebound to a path that does not exist. The next send fails with a message
        // naming that path.
        config->bind(1, "/dev/korvan-gone");
        MessageCatcher messages;
        click(w, "Command1");
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts[0].contains("/dev/korvan-gone"));
        QVERIFY(!w->uploading());
        // Usable again once the port is back.
        config->bind(1, pty->path());
        click(w, "Command4");
        // Once the binding points at the pty again, Play works.
        QCOMPARE(pty->read_quiet(), QByteArray("{CG2}"));
    }

    void play_sequence_uses_the_plain_send() {
        teach_frm* w = open();
        application->form<pc_frm>(); // loaded, so that an echo would show
        click(w, "Command4");
        QCOMPARE(pty->read_quiet(), QByteArray("{CG2}"));
        // After a plain send, nothing holds the slave side open.
        QVERIFY(!pty->slave_open());
        // The upload's full transaction echoes into tx_lbl, but the plain send leaves it empty.
        QCOMPARE(get<QLabel>(application->loaded<pc_frm>(), "tx_lbl")->text(), QString());
    }

    void jog_press_and_release_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<Qt::MouseButton>("mouse");
        QTest::addColumn<bool>("release_outside");
        QTest::addColumn<QByteArray>("start");
        // The caption and the name are crossed: CCW_cmd is captioned "CW" and starts "{CS32}",
        // while CW_cmd starts "{CS33}". Any mouse button jogs, and a release off the button still
        // stops.
        QTest::newRow("CW, left") << QByteArray("CCW_cmd") << Qt::LeftButton << false
                                  << QByteArray("{CS32}");
        QTest::newRow("CCW, right")
            << QByteArray("CW_cmd") << Qt::RightButton << false << QByteArray("{CS33}");
        QTest::newRow("CW, middle, released off the button")
            << QByteArray("CCW_cmd") << Qt::MiddleButton << true << QByteArray("{CS32}");
        QTest::newRow("CCW, left, released off the button")
            << QByteArray("CW_cmd") << Qt::LeftButton << true << QByteArray("{CS33}");
    }
    void jog_press_and_release() {
        QFETCH(QByteArray, button);
        QFETCH(Qt::MouseButton, mouse);
        QFETCH(bool, release_outside);
        QFETCH(QByteArray, start);
        teach_frm* w = open();
        QWidget* jog = get(w, button.constData());
        QByteArray got;
        // The board is ready before the press. It reads the start, then the stop, and only then
        // replies with the position reached.
        std::thread t = board(*pty, got, {start, "{CS31}"}, "[-1234]");
        // Through the window, as the pointer would: the toolkit picks the receiver.
        QTest::mousePress(w->windowHandle(), mouse, {}, centre_in_window(jog));
        // The position is not shown while the button is held: the reply comes only after the stop.
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));
        const QPoint off =
            release_outside ? centre_in_window(get(w, "seq_lst")) : centre_in_window(jog);
        QTest::mouseRelease(w->windowHandle(), mouse, {}, off);
        t.join();
        QCOMPARE(got, start + "{CS31}");
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-1234"));
        // Exactly one stop: nothing more reached the board.
        QCOMPARE(pty->read_quiet(), QByteArray());
        // Store takes the position reached.
        click(w, "Command3");
        QCOMPARE(application->sequence.line(1).steps, QStringLiteral("-1234"));
    }

    void space_bar_sends_nothing() {
        teach_frm* w = open();
        for (const char* name : {"CCW_cmd", "CW_cmd"}) {
            QWidget* jog = get(w, name);
            jog->setFocus();
            QVERIFY(jog->hasFocus());
            QTest::keyClick(jog, Qt::Key_Space);
            QTest::keyPress(jog, Qt::Key_Space);
            QTest::keyRelease(jog, Qt::Key_Space);
        }
        // Two hundred milliseconds of quiet cover every key event sent above.
        QCOMPARE(pty->read_quiet(200), QByteArray());
    }

    void losing_the_mouse_while_held_stops_the_jog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deactivated") << "deactivated";
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("closed") << "closed";
    }
    void losing_the_mouse_while_held_stops_the_jog() {
        QFETCH(QString, how);
        teach_frm* w = open();
        QWidget* jog = get(w, "CW_cmd");
        QByteArray got;
        std::thread t = board(*pty, got, {"{CS33}", "{CS31}"}, "[77]");
        QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, centre_in_window(jog));
        // A plain top-level widget that takes activation away from the Teach window.
        QWidget other;
        if (how == "deactivated") {
            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), korvan::test::kPatience);
        } else if (how == "hidden") {
            w->hide();
        } else {
            w->close();
        }
        // The join returns once the stop has come, without any release.
        t.join();
        QCOMPARE(got, QByteArray("{CS33}{CS31}"));
        if (how == "deactivated") {
            // Still shown: the board's answer lands; a late release sends nothing more.
            QCOMPARE(text(w, "steps_txt"), QStringLiteral("77"));
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, centre_in_window(jog));
            // The stop was already sent, so the late release adds nothing.
            QCOMPARE(pty->read_quiet(), QByteArray());
        } else {
            QCOMPARE(pty->read_quiet(), QByteArray());
        }
        if (how == "closed")
            QVERIFY(!application->loaded<teach_frm>());
    }

    // Whatever takes a jog button's pressed state away between press and release, the
    // jog that started gets exactly one stop, and the next jog works as usual.
    void jog_ends_once_whatever_comes_between_data() {
        QTest::addColumn<QString>("what");
        for (const char* what :
             {"Tab", "Shift+Tab", "Escape", "Down", "focus moved", "button disabled",
              "window disabled", "modal box", "window hidden", "window closed",
              "another window active", "letter key", "space bar", "second mouse button"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    void jog_ends_once_whatever_comes_between() {
        QFETCH(QString, what);
        teach_frm* w = open();
        JogBoard board(*pty);
        auto* cw = get<QPushButton>(w, "CCW_cmd"); // captioned "CW"
        // Held as a QPointer because closing the window can delete its handle; it is checked
        // before the release below.
        QPointer<QWindow> handle = w->windowHandle();
        const QPoint at = centre_in_window(cw);
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        // Waits for the start to reach the board before anything interferes.
        QTRY_COMPARE_WITH_TIMEOUT(board.bytes(), QByteArray("{CS32}"), korvan::test::kPatience);
        // The press has given the button focus, which the key cases rely on.
        QCOMPARE(QApplication::focusWidget(), cw);

        // A key that does nothing to the button leaves the jog to the release.
        const bool stops_now = what != "letter key" && what != "space bar";
        QWidget other;
        MessageCatcher boxes;
        if (what == "Tab")
            QTest::keyClick(handle, Qt::Key_Tab);
        else if (what == "Shift+Tab")
            QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
        else if (what == "Escape")
            QTest::keyClick(handle, Qt::Key_Escape);
        else if (what == "Down")
            QTest::keyClick(handle, Qt::Key_Down);
        else if (what == "letter key")
            QTest::keyClick(handle, Qt::Key_A);
        else if (what == "space bar")
            QTest::keyClick(handle, Qt::Key_Space);
        else if (what == "second mouse button")
            QTest::mouseClick(handle, Qt::RightButton, {}, at);
        else if (what == "focus moved")
            get(w, "steps_txt")->setFocus();
        else if (what == "button disabled")
            cw->setEnabled(false);
        else if (what == "window disabled")
            w->setEnabled(false);
        else if (what == "modal box")
            show_warning(w, QStringLiteral("Something else"));
        else if (what == "window hidden")
            w->hide();
        else if (what == "window closed")
            w->close();
        else if (what == "another window active") {
            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), korvan::test::kPatience);
        }
        if (stops_now)
            QCOMPARE(board.settled(), QByteArray("{CS32}{CS31}")); // at once, not at release
        else
            QCOMPARE(board.settled(), QByteArray("{CS32}"));
        // With the window closed its handle may be gone, and then no release can be sent.
        if (handle)
            QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        QCOMPARE(board.settled(), QByteArray("{CS32}{CS31}"));

        // Back to normal: both buttons jog again, one stop each.
        if (!application->loaded<teach_frm>()) {
            w = open();
            // A release at (2, 2), away from both jog buttons, ends the press left over from the
            // closed window.
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
        }
        // Undoes whatever the case disabled, hid or made inactive.
        w->setEnabled(true);
        get(w, "CCW_cmd")->setEnabled(true);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // clear() also resets the count of answered stops, so each new stop gets its own "[42]".
        board.clear();
        for (const char* name : {"CW_cmd", "CCW_cmd"}) {
            const QPoint p = centre_in_window(get(w, name));
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, p);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, p);
        }
        // A start and one stop per button, and the last reply leaves 42 in the field.
        QCOMPARE(board.settled(), QByteArray("{CS33}{CS31}{CS32}{CS31}"));
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("42"));
    }

    // A stop that cannot be sent says what that means; so does an upload cut short.
    void failures_say_what_they_left_undone() {
        teach_frm* w = open();
        JogBoard board(*pty);
        const QPoint at = centre_in_window(get(w, "CW_cmd"));
        QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(board.bytes(), QByteArray("{CS33}"), korvan::test::kPatience);
        // Rebound while the button is held, so the stop on release fails.
        config->bind(1, "/dev/korvan-gone");
        {
            MessageCatcher messages;
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, at);
            QCOMPARE(messages.texts.size(), 1);
            QVERIFY2(messages.texts[0].contains("/dev/korvan-gone") &&
                         messages.texts[0].endsWith(
                             "The stop command did not reach the board: the motor may still "
                             "be turning."),
                     qPrintable(messages.texts[0]));
        }
        // A start that cannot be sent is only a failed start.
        {
            MessageCatcher messages;
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, at);
            QCOMPARE(messages.texts.size(), 1);
            // The start failed, so no stop is attempted and the message says nothing about one.
            QVERIFY2(!messages.texts[0].contains("stop"), qPrintable(messages.texts[0]));
        }
        config->bind(1, pty->path());
        // Nothing reached the board while the port was unbound.
        QCOMPARE(board.settled(), QByteArray("{CS33}"));

        // The upload: line 1 leaves, line 2 cannot.
        for (int i = 0; i < 3; ++i)
            click(w, "Command3");
        board.clear();
        MessageCatcher messages;
        in_first_pause(messages, [this] { config->bind(1, "/dev/korvan-gone"); });
        click(w, "Command1");
        QCOMPARE(board.settled(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"));
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY2(messages.texts[1].contains("/dev/korvan-gone") &&
                     messages.texts[1].endsWith("Upload stopped after line 1 of 3."),
                 qPrintable(messages.texts[1]));
        // Failing at once: nothing of the sequence reached the board.
        click(w, "Command1");
        QCOMPARE(messages.texts.size(), 3);
        QVERIFY2(messages.texts[2].endsWith("Upload stopped before line 1 of 3."),
                 qPrintable(messages.texts[2]));
    }

    // Every reply of the full transaction goes to the Teach window, which takes it
    // only while it is shown. Takes about a second: one exchange waits out the
    // time-out with no board.
    void reply_hand_off() {
        pc_frm* pc = application->form<pc_frm>();
        teach_frm* w = open();
        QPointer<teach_frm> gone(w);
        click(w, "Command2");
        QTRY_VERIFY_WITH_TIMEOUT(!gone, korvan::test::kPatience);
        QByteArray got;
        std::thread t = board(*pty, got, {"{CS31}"}, "[5]");
        // tx_str runs the full transaction, whose reply goes to the Teach window.
        pc->tx_str("{CS31}");
        t.join();
        // A reply while the window is not loaded does not load it.
        QVERIFY(!application->loaded<teach_frm>()); // not loaded for a reply it could not show

        w = open();
        // A hidden window does not take the reply.
        w->hide();
        got.clear();
        t = board(*pty, got, {"{CS31}"}, "[-250]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));

        w->show();
        got.clear();
        t = board(*pty, got, {"{CS31}"}, "[-250]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));

        got.clear();
        // A lone "]" is not taken as a position, so the field keeps -250.
        t = board(*pty, got, {"{CS31}"}, "]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));

        // No board thread is running, so the exchange waits out the time-out and rx_data stays
        // empty.
        pc->tx_str("{CS31}"); // nothing answers
        QCOMPARE(application->link.rx_data, QString());
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));
    }
};

QTEST_MAIN(TestTeach)
#include "test_teach.moc"
