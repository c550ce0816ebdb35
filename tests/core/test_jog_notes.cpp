// Jogs whose stop never went: their notes on disk, the question that names the device,
// and where the stop goes (only to the device the jog ran on, whatever the port's
// number means by now); and a table kept at an ending that finds a folder to go to.
#include "core/board_session.h"
#include "core/jog.h"
#include "core/jog_record.h"
#include "core/port_watch.h"
#include "core/sequence_table.h"
#include "core/unsaved_sequence.h"
#include "link/serial_port.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QtTest>

#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

struct QuietEcho : Echo {
    bool echo_enabled() const override { return false; }
    void set_tx_echo(const QString&) override {}
    void set_rx_echo(const QString&) override {}
};

// Sends `bytes` to the device at `path` on a port of its own: a marker that must be the
// next thing that device gets.
void send_to(const QString& path, const QByteArray& bytes) {
    SerialPort port([path](int) { return std::optional<QString>(path); });
    port.setCommPort(1);
    port.setPortOpen(true);
    port.Output(bytes);
    port.setPortOpen(false);
}

// COM 1 leads to a board (a pty) through a link of its own, as a socat link or an
// adapter's stable name does; an echo device stands by as another device.
struct Rig {
    TempConfig config;
    QTemporaryDir links; // the adapters' stable names
    Pty board;
    EchoDevice echo;
    QString bound; // what COM 1 leads to now
    QuietEcho quiet;
    BoardSession session{
        [this](int n) { return n == 1 ? std::optional<QString>(bound) : std::nullopt; }};
    Jog::Send send = [this](const QString& command) { session.link.transaction(command, quiet); };

    Rig() {
        set_by_id_folder(links.path());
        session.com.setCommPort(1);
        session.link.rx_timeout = 1;
        bound = board.path();
    }
    ~Rig() { set_by_id_folder({}); }

    // A jog whose line went away with the motor turning: its note stays.
    void leave_a_jog() {
        Jog jog(session, QStringLiteral("korvan"), send);
        jog.start(JogDirection::Cw);
        QCOMPARE(board.read_n(6), QByteArray("{CS32}"));
        // Given up without a stop, as a killed program leaves it.
    }
    JogRecord only_note() {
        const auto notes = left_over_jogs();
        if (notes.size() != 1)
            qFatal("%d notes", int(notes.size()));
        return notes.front();
    }
};

} // namespace

class TestJogNotes : public QObject {
    Q_OBJECT
  private slots:
    void the_stop_goes_only_to_the_jogs_device_data();
    void the_stop_goes_only_to_the_jogs_device();
    void each_answer_data();
    void each_answer();
    void a_jog_left_behind_keeps_its_note_beside_the_next();
    void the_question_names_the_adapter_by_its_stable_name();
    void notes_that_cannot_be_written_are_found_before_a_jog_data();
    void notes_that_cannot_be_written_are_found_before_a_jog();
    void a_table_that_cannot_be_kept_in_one_folder_goes_to_the_next_data();
    void a_table_that_cannot_be_kept_in_one_folder_goes_to_the_next();
};

void TestJogNotes::the_stop_goes_only_to_the_jogs_device_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("outcome");
    QTest::newRow("nothing changed") << "none" << int(LeftOverOutcome::Sent);
    // The number now leads to an echo device, which would answer with the stop itself.
    QTest::newRow("number moved to another device") << "renumbered" << int(LeftOverOutcome::Sent);
    QTest::newRow("device gone") << "gone" << int(LeftOverOutcome::Missing);
    // The node is there, but it is not the device the jog ran on (a node made anew).
    QTest::newRow("another device at its node") << "other" << int(LeftOverOutcome::Other);
}

void TestJogNotes::the_stop_goes_only_to_the_jogs_device() {
    QFETCH(QString, change);
    QFETCH(int, outcome);
    Rig r;
    QTemporaryDir elsewhere; // a socat link, say: no stable name of an adapter
    const QString link = elsewhere.path() + QStringLiteral("/board");
    QVERIFY(QFile::link(r.board.path(), link));
    r.bound = link;
    r.leave_a_jog();
    JogRecord note = r.only_note();
    QCOMPARE(note.node, QFileInfo(r.board.path()).canonicalFilePath());

    if (change == "renumbered") {
        r.bound = r.echo.path();
    } else if (change == "gone") {
        r.board.hang_up();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(note.node), kPatience);
    } else if (change == "other") {
        note.node_ino += 1;
    }
    const LeftOverOutcome got =
        settle_left_over_jog(note, LeftOverAnswer::SendStop, r.session.link);
    QCOMPARE(int(got), outcome);
    if (got == LeftOverOutcome::Sent) {
        QCOMPARE(r.board.read_n(6), QByteArray("{CS31}"));
        QCOMPARE(r.config.jog_notes(), QStringList());
    } else {
        QCOMPARE(r.config.jog_notes().size(), 1);
        const QString told = left_over_outcome_text(note, got);
        QVERIFY2(told.contains(QStringLiteral("COM 1 (") + link + u')'), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("the stop was not sent")), qPrintable(told));
        if (change == "other") {
            send_to(r.board.path(), "{CU}");
            QCOMPARE(r.board.read_n(4), QByteArray("{CU}"));
        }
    }
    // Whatever COM 1 means now, the other device got nothing before the marker.
    send_to(r.echo.path(), "{CU}");
    QTRY_COMPARE_WITH_TIMEOUT(r.echo.received(), QByteArray("{CU}"), kPatience);
}

void TestJogNotes::each_answer_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("kept");
    QTest::newRow("send the stop")
        << int(LeftOverAnswer::SendStop) << QByteArray("{CS31}") << false;
    QTest::newRow("it is stopped") << int(LeftOverAnswer::IsStopped) << QByteArray("{CU}") << false;
    QTest::newRow("ask later") << int(LeftOverAnswer::AskLater) << QByteArray("{CU}") << true;
}

void TestJogNotes::each_answer() {
    QFETCH(int, answer);
    QFETCH(QByteArray, first);
    QFETCH(bool, kept);
    Rig r;
    r.leave_a_jog();
    settle_left_over_jog(r.only_note(), LeftOverAnswer(answer), r.session.link);
    send_to(r.board.path(), "{CU}");
    QCOMPARE(r.board.read_n(first.size()), first);
    QCOMPARE(r.config.jog_notes().size(), kept ? 1 : 0);
    QCOMPARE(left_over_jogs().size(), std::size_t(kept ? 1 : 0));
}

void TestJogNotes::a_jog_left_behind_keeps_its_note_beside_the_next() {
    Rig r;
    r.leave_a_jog();
    const JogRecord left = r.only_note();
    QVERIFY(left.own());
    const QString question = left_over_jog_question(left);
    QVERIFY2(
        question.startsWith(QStringLiteral("A jog on COM 1 (%1), started at ").arg(r.board.path())),
        qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("its line went away")), qPrintable(question));

    // The next jog runs and is noted beside it; while it runs, it is no left-over.
    Jog jog(r.session, QStringLiteral("korvan"), r.send);
    jog.start(JogDirection::Ccw);
    QCOMPARE(r.board.read_n(6), QByteArray("{CS33}"));
    QCOMPARE(r.config.jog_notes().size(), 2);
    QCOMPARE(left_over_jogs().size(), std::size_t(1));
    QCOMPARE(r.only_note().path, left.path);
    QCOMPARE(jog.stop(), Jog::Stop::Sent);
    QCOMPARE(r.board.read_n(6), QByteArray("{CS31}"));
    QCOMPARE(r.config.jog_notes(), QStringList{QFileInfo(left.path).fileName()});
}

void TestJogNotes::the_question_names_the_adapter_by_its_stable_name() {
    Rig r;
    const QString stable =
        r.links.path() + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QFile::link(r.board.path(), stable));
    r.leave_a_jog(); // COM 1 is bound to the node itself; the stable name is found for it
    JogRecord note = r.only_note();
    QCOMPARE(note.by_id, stable);
    QVERIFY2(left_over_jog_question(note).contains(QStringLiteral("COM 1 (%1)").arg(stable)),
             qPrintable(left_over_jog_question(note)));
    // That adapter unplugged: its node may be there for another device, but the stop waits.
    QVERIFY(QFile::remove(stable));
    QCOMPARE(int(settle_left_over_jog(note, LeftOverAnswer::SendStop, r.session.link)),
             int(LeftOverOutcome::Missing));
    send_to(r.board.path(), "{CU}");
    QCOMPARE(r.board.read_n(4), QByteArray("{CU}"));
    QCOMPARE(r.config.jog_notes().size(), 1);
}

void TestJogNotes::notes_that_cannot_be_written_are_found_before_a_jog_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("writable") << "folder";
    QTest::newRow("a file in the folder's place") << "file";
    QTest::newRow("read-only") << "read-only";
}

void TestJogNotes::notes_that_cannot_be_written_are_found_before_a_jog() {
    QFETCH(QString, state);
    TempConfig config;
    const QString dir = config.state_dir();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (state == "folder") {
        QCOMPARE(jog_notes_trouble(), QString());
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        return;
    }
    if (state == "file") {
        QFile f(dir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        KORVAN_RUN_UNPRIVILEGED(); // root writes to a read-only folder all the same
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString why = jog_notes_trouble();
    QVERIFY2(why.startsWith(dir + u':'), qPrintable(why));
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestJogNotes::a_table_that_cannot_be_kept_in_one_folder_goes_to_the_next_data() {
    QTest::addColumn<QStringList>("blocked");
    QTest::addColumn<QString>("where");
    QTest::newRow("state folder") << QStringList() << "state";
    QTest::newRow("configuration folder") << QStringList{"state"} << "config";
    QTest::newRow("home folder") << QStringList{"state", "config"} << "home";
    QTest::newRow("nowhere") << QStringList{"state", "config", "home"} << "";
}

void TestJogNotes::a_table_that_cannot_be_kept_in_one_folder_goes_to_the_next() {
    QFETCH(QStringList, blocked);
    QFETCH(QString, where);
    TempConfig config;
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    auto restore = qScopeGuard([&] { qputenv("HOME", old_home); });
    const QMap<QString, QString> dirs{{"state", config.state_dir()},
                                      {"config", config.dir()},
                                      {"home", home.path() + QStringLiteral("/me")}};
    qputenv("HOME", dirs["home"].toLocal8Bit());
    for (const QString& b : blocked) {
        QDir().mkpath(QFileInfo(dirs[b]).absolutePath());
        QFile f(dirs[b]); // a file where the folder would be
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const std::vector<SequenceLine> lines{{"IE", "1000", "200", "600", "5", "0", "20"}};
    QString why;
    const QString kept = keep_unsaved_sequence(lines, QString(), &why);
    if (where.isEmpty()) {
        QCOMPARE(kept, QString());
        for (const QString& d : dirs)
            QVERIFY2(why.contains(d + u'/'), qPrintable(why));
        QCOMPARE(unsaved_sequences(), QStringList());
        return;
    }
    QVERIFY2(kept.startsWith(dirs[where] + u'/'), qPrintable(why));
    QCOMPARE(unsaved_sequences(), QStringList{kept});
    UnsavedSequence back;
    QVERIFY2(read_unsaved_sequence(kept, &back, &why), qPrintable(why));
    QCOMPARE(back.lines.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestJogNotes)
#include "test_jog_notes.moc"
