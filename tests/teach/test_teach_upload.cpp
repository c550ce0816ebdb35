// The Teach window sends its sequence to the board: each line, its box and its pause,
// the table as it stood when the upload began, fields that would break a command
// refused, the window closed or the port failing midway; and Play Sequence.
#include "core/sequence_file.h"
#include "gui/app.h"
#include "gui/report.h"
#include "pc/pc_frm.h"
#include "teach/sequence_actions.h"
#include "teach_rig.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

using namespace korvan;
using namespace korvan::test;

namespace {

// Notes when each command arrives at the board while the program runs its event loops.
class ArrivalClock {
  public:
    explicit ArrivalClock(Pty& pty) : pty_(pty) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(2);
    }
    void poll() {
        // Only what has come by now: the clock notes the time each command is first seen.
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

} // namespace

class TestTeachUpload : public TeachRig {
    Q_OBJECT

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    // Three lines, each acknowledged in its box, then at least half a second apart.
    // Takes about two seconds: the pauses are the behaviour under test.
    void upload_sends_each_line_then_its_box_then_a_pause() {
        teach_frm* w = open();
        MessageCatcher messages;
        click(w, "Command1"); // an empty table sends and shows nothing
        QCOMPARE(sent(), QByteArray());
        QCOMPARE(messages.texts, QStringList());

        click(w, "Command3");
        get<QComboBox>(w, "Combo1")->setCurrentIndex(1);
        get<QLineEdit>(w, "steps_txt")->setText("-250");
        click(w, "Command3");
        get<QComboBox>(w, "Combo1")->setCurrentIndex(9);
        get<QComboBox>(w, "Combo2")->setCurrentIndex(1);
        click(w, "Command3");

        ArrivalClock board(*pty);
        click(w, "Command1");
        board.poll();
        const QStringList sent{"{CE1,3,2,1000,200,600,5,20,0}", "{CE2,3,1,-250,200,600,5,20,0}",
                               "{CE3,3,10,-250,200,600,5,20,1}"};
        QCOMPARE(board.bytes, sent.join("").toLatin1());
        QCOMPARE(messages.texts, sent);
        QCOMPARE(messages.titles, QStringList(3, kMessageTitle));
        QCOMPARE(board.times.size(), 3);
        for (int i = 1; i < 3; ++i)
            QVERIFY2(board.times[i] - board.times[i - 1] >= 450,
                     qPrintable(QString::number(board.times[i] - board.times[i - 1])));
        QVERIFY(!w->uploading());
        // The full transaction sent them: the PC Control window, never opened, shows the
        // last once opened.
        QVERIFY(!application->loaded<pc_frm>());
        QCOMPARE(get<QLabel>(application->form<pc_frm>(), "tx_lbl")->text(), sent[2]);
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
            disabled = !get(w, "Command3")->isEnabled() && !get(w, "Command5")->isEnabled();
            click(w, "Command3");
            click(w, "Command5");
            w->Command3_Click(); // however it is reached
            w->Command5_Click();
            application->sequence.store({"ID", "7", "1", "2", "3", "0", "4"});
        });
        click(w, "Command1");
        QCOMPARE(sent(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"
                                    "{CE2,3,2,1000,200,600,5,20,0}"
                                    "{CE3,3,2,1000,200,600,5,20,0}"));
        QCOMPARE(messages.texts.size(), 3);
        QVERIFY(disabled);
        QVERIFY(!w->uploading());
        QCOMPARE(application->sequence.count(), 4); // only the direct store went in
        QVERIFY(get(w, "Command3")->isEnabled() && get(w, "Command5")->isEnabled());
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
            const std::vector<SequenceLine> lines = application->sequence.lines();
            where = config->dir() + QStringLiteral("/job.kseq");
            QVERIFY(write_sequence_file(where, lines, nullptr));
            click(w, "Command5");
            QVERIFY(open_sequence_file(w, where));
            QCOMPARE(list_lines(w).size(), 2);
        }
        MessageCatcher messages;
        click(w, "Command1");
        QCOMPARE(sent(), QByteArray());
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
        in_first_pause(messages, [w, menu] {
            if (menu)
                click(w, "Command2");
            else
                w->close();
        });
        click(w, "Command1");
        QCOMPARE(sent(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"));
        // Cut short, and said so.
        QCOMPARE(messages.texts, (QStringList{"{CE1,3,2,1000,200,600,5,20,0}",
                                              "Upload stopped after line 1 of 3. The Korvan "
                                              "holds an incomplete sequence."}));
        QVERIFY(!application->loaded<teach_frm>());
        QTRY_VERIFY_WITH_TIMEOUT(!alive, korvan::test::kPatience);
        QCOMPARE(application->sequence.count(), 3); // the table is not the window's
    }

    void upload_stops_at_a_port_failure() {
        teach_frm* w = open();
        click(w, "Command3");
        click(w, "Command3");
        config->bind(1, "/dev/korvan-gone");
        MessageCatcher messages;
        click(w, "Command1");
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts[0].contains("/dev/korvan-gone"));
        QVERIFY(!w->uploading());
        // Usable again once the port is back.
        config->bind(1, pty->path());
        click(w, "Command4");
        QCOMPARE(sent(), QByteArray("{CG2}"));
    }

    void play_sequence_uses_the_plain_send() {
        teach_frm* w = open();
        application->form<pc_frm>(); // loaded, so that an echo would show
        click(w, "Command4");
        QVERIFY(!pty->slave_open()); // before the marker opens it again
        QCOMPARE(sent(), QByteArray("{CG2}"));
        QCOMPARE(get<QLabel>(application->loaded<pc_frm>(), "tx_lbl")->text(), QString());
    }
};

QTEST_MAIN(TestTeachUpload)
#include "test_teach_upload.moc"
