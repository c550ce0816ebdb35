// The jog and the upload every face shares, driven over a pseudo-terminal: what left
// the port, what is noted on disk, and who keeps the lock.
#include "core/board_session.h"
#include "core/jog.h"
#include "core/sequence_table.h"
#include "core/upload.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QtTest>

#include <csignal>

using namespace korvan;
using namespace korvan::test;

namespace {

// A session on COM 1, bound to the pty, sending as the tool does.
struct Rig {
    // Jog notes are written under this temporary configuration, and the tests count them back
    // through jog_notes().
    TempConfig config;
    Pty board;
    NoEcho echo;
    // Only COM 1 leads anywhere, to the pty; any other number yields nullopt, which is how
    // jog_start_that_fails makes COM 2 lead to nothing.
    BoardSession session{
        [this](int n) { return n == 1 ? std::optional<QString>(board.path()) : std::nullopt; }};
    // Counts every command handed to the link, so a test can show that later ways of ending a jog
    // sent nothing more.
    int sends = 0;
    Jog::Send send = [this](const QString& command) {
        ++sends;
        session.link.transaction(command, echo);
    };
    Rig() {
        session.com.setCommPort(1);
        session.link.rx_timeout = 1;
    }
};

// Builds a table row from code, steps and dwell; the other fields stay at start rate 200, max rate
// 600, ramp 5 and 0, and these values show up verbatim in the expected commands below.
SequenceLine line(const char* code, const char* steps, const char* dwell = "5") {
    return {QString::fromLatin1(code), QString::fromLatin1(steps), "200", "600", "5", "0",
            QString::fromLatin1(dwell)};
}

} // namespace

class TestJogUpload : public QObject {
    Q_OBJECT
  private slots:
    void jog_stop_goes_once_and_takes_the_note();
    void jog_start_that_fails_leaves_nothing();
    void jog_stop_that_fails_keeps_the_note();
    void jog_suspend_is_told_once_on_resume();
    void upload_refusals_data();
    void upload_refusals();
    void upload_sends_a_snapshot_and_stops_after_the_line();
    void upload_is_not_reentered();
};

// Ccw starts with {CS33} and the stop is {CS31}; the jog note exists only between the two, and the
// kJog lock is held just as long.
void TestJogUpload::jog_stop_goes_once_and_takes_the_note() {
    Rig r;
    Jog jog(r.session, QStringLiteral("korvan-cli"), r.send);
    jog.start(JogDirection::Ccw);
    QVERIFY(jog.running());
    QCOMPARE(r.board.read_n(6), QByteArray("{CS33}"));
    QCOMPARE(r.config.jog_notes().size(), 1);
    // Between start and stop the lock stays taken: nobody else gets on the line.
    QVERIFY(r.session.holds(BoardSession::kJog));
    // An answer already waits on the line before the stop is sent.
    r.board.write("[120]");
    QCOMPARE(jog.stop(), Jog::Stop::Sent);
    QCOMPARE(r.board.read_n(6), QByteArray("{CS31}"));
    QVERIFY(r.config.jog_notes().isEmpty());
    QVERIFY(!r.session.holds(BoardSession::kJog));
    // A second way of ending it (a release after a focus change, a signal) sends nothing.
    QCOMPARE(jog.stop(), Jog::Stop::NotRunning);
    QCOMPARE(jog.stop_for_exit(), Jog::Stop::NotRunning);
    QCOMPARE(jog.suspend(SIGTSTP), Jog::Stop::NotRunning);
    // Only the start and the first stop reached the link, so two sends in all.
    QCOMPARE(r.sends, 2);
}

void TestJogUpload::jog_start_that_fails_leaves_nothing() {
    Rig r;
    r.session.com.setCommPort(2); // bound to nothing
    Jog jog(r.session, QStringLiteral("korvan"), r.send);
    // The port cannot open, so start throws, and neither a note nor the jog lock is left behind.
    QVERIFY_THROWS_EXCEPTION(PortError, jog.start(JogDirection::Cw));
    QVERIFY(!jog.running());
    QVERIFY(r.config.jog_notes().isEmpty());
    QVERIFY(!r.session.holds(BoardSession::kJog));
    QCOMPARE(jog.stop(), Jog::Stop::NotRunning);
}

void TestJogUpload::jog_stop_that_fails_keeps_the_note() {
    Rig r;
    Jog jog(r.session, QStringLiteral("korvan"), r.send);
    jog.start(JogDirection::Cw);
    QCOMPARE(r.board.read_n(6), QByteArray("{CS32}"));
    // The line is gone before the stop, so stop reports Failed and keeps the error, whose failure
    // reads as Disconnected.
    r.board.hang_up();
    QCOMPARE(jog.stop(), Jog::Stop::Failed);
    QVERIFY(jog.stop_error().has_value());
    QCOMPARE(int(jog.stop_error()->failure()), int(PortFailure::Disconnected));
    // The motor may still be turning: the next start asks about it.
    QCOMPARE(r.config.jog_notes().size(), 1);
    // Even after a failed stop the jog counts as ended, so a second stop returns NotRunning.
    QVERIFY(!jog.running());
    QCOMPARE(jog.stop(), Jog::Stop::NotRunning);
}

void TestJogUpload::jog_suspend_is_told_once_on_resume() {
    Rig r;
    Jog jog(r.session, QStringLiteral("korvan"), r.send);
    jog.start(JogDirection::Cw);
    r.board.write("[5]");
    // Suspending sends the stop, so the pty holds the start {CS32} and then {CS31}, 12 bytes.
    QCOMPARE(jog.suspend(SIGTSTP), Jog::Stop::Sent);
    QCOMPARE(r.board.read_n(12), QByteArray("{CS32}{CS31}"));
    // Resuming answers true only for the signal the jog was suspended by, and only once; SIGTTIN
    // and a second SIGTSTP get false.
    QVERIFY(!jog.resumed(SIGTTIN));
    QVERIFY(jog.resumed(SIGTSTP));
    QVERIFY(!jog.resumed(SIGTSTP));
    QCOMPARE(jog_suspended_text(SIGTSTP),
             QStringLiteral("SIGTSTP: jog stopped ({CS31} sent) before suspending"));
    QCOMPARE(jog_ended_by_suspend_text(QStringLiteral("korvan"), SIGTSTP),
             QStringLiteral("the jog ended when korvan was suspended (SIGTSTP)"));
}

// Each row gives the refusal text under Strict and under AsTyped; an empty string means the upload
// is allowed, and empty fields and a lower-case code are refused by Strict only.
void TestJogUpload::upload_refusals_data() {
    QTest::addColumn<std::vector<SequenceLine>>("lines");
    QTest::addColumn<QString>("strict");
    QTest::addColumn<QString>("as_typed");
    const QString nothing;
    QTest::newRow("good") << std::vector{line("IE", "100"), line("IN", "")} << nothing << nothing;
    QTest::newRow("empty dwell")
        << std::vector{line("IE", "100"), line("ID", "5", "")}
        << QStringLiteral("A, sequence line 2, Dwell: the field is empty. Nothing was sent.")
        << nothing;
    QTest::newRow("empty steps of a code that takes them")
        << std::vector{line("IE", "")}
        << QStringLiteral("A, sequence line 1, Steps: the field is empty. Nothing was sent.")
        << nothing;
    QTest::newRow("unknown code")
        << std::vector{line("ie", "1")}
        << QStringLiteral("A, sequence line 1: unknown instruction code \"ie\" (one of IE ID PF "
                          "PG PH PJ PK IM IN CQ CR, in capitals). Nothing was sent.")
        << nothing;
    // The comma row expects whatever refused_field reports for that line, checked non-empty here,
    // and both rules must refuse with that same text.
    const QString comma = refused_field(QStringLiteral("A, sequence line 1"),
                                        sequence_line_fields(line("IE", "1,5")));
    QVERIFY(!comma.isEmpty());
    QTest::newRow("a comma breaks the framing for both")
        << std::vector{line("IE", "1,5")} << comma << comma;
    // kMaxSequenceLines + 1 rows make 32768, one over the 32767 the message names, and both rules
    // refuse it.
    QTest::newRow("more lines than the board numbers")
        << std::vector<SequenceLine>(std::size_t(kMaxSequenceLines) + 1, line("IN", ""))
        << QStringLiteral("A holds 32768 lines; the Korvan numbers at most 32767")
        << QStringLiteral("A holds 32768 lines; the Korvan numbers at most 32767");
}

void TestJogUpload::upload_refusals() {
    QFETCH(std::vector<SequenceLine>, lines);
    QFETCH(QString, strict);
    QFETCH(QString, as_typed);
    QCOMPARE(upload_refusal(lines, QStringLiteral("A"), UploadRule::Strict), strict);
    QCOMPARE(upload_refusal(lines, QStringLiteral("A"), UploadRule::AsTyped), as_typed);
}

void TestJogUpload::upload_sends_a_snapshot_and_stops_after_the_line() {
    Rig r;
    Upload upload(r.session, r.send);
    std::vector<SequenceLine> lines{line("IE", "100"), line("IN", ""), line("ID", "7")};
    QStringList told;
    bool held_throughout = true;
    // The callback gets the 1-based line number and the command just sent; returning true lets the
    // upload go on.
    const Upload::Result result = upload.run(lines, [&](int n, const QString& command) {
        told << QStringLiteral("%1 %2").arg(n).arg(command);
        held_throughout = held_throughout && r.session.holds(BoardSession::kUpload);
        lines.clear(); // the caller's table changing meanwhile changes nothing sent
        if (n == 2)
            upload.request_stop();
        return true;
    });
    QVERIFY(held_throughout);
    QCOMPARE(result.sent, 2);
    QCOMPARE(result.total, 3);
    QVERIFY(result.stopped);
    QVERIFY(!result.error);
    // Each line becomes {CE index,total,code number,steps,...} followed by the line's other
    // fields; IE is code 2, IN is code 9, and IN's empty steps leave an empty field.
    const QByteArray sent = "{CE1,3,2,100,200,600,5,5,0}{CE2,3,9,,200,600,5,5,0}";
    QCOMPARE(r.board.read_n(sent.size()), sent);
    QCOMPARE(told, (QStringList{"1 {CE1,3,2,100,200,600,5,5,0}", "2 {CE2,3,9,,200,600,5,5,0}"}));
    QVERIFY(!r.session.holds(BoardSession::kUpload));
    QCOMPARE(upload_stopped_text(2, 3), QStringLiteral("upload stopped after line 2 of 3"));
    QCOMPARE(upload_stopped_text(0, 3), QStringLiteral("upload stopped before line 1 of 3"));

    // Asked to stop before it began, it sends nothing.
    upload.request_stop();
    const Upload::Result none = upload.run({line("IE", "1")});
    QCOMPARE(none.sent, 0);
    QVERIFY(none.stopped);
    QCOMPARE(r.sends, 2);
}

void TestJogUpload::upload_is_not_reentered() {
    Rig r;
    Upload upload(r.session, r.send);
    Upload::Result inner;
    const Upload::Result outer =
        upload.run({line("IE", "1"), line("IE", "2")}, [&](int n, const QString&) {
            if (n == 1)
                inner = upload.run({line("ID", "9")});
            return true;
        });
    // The nested run is refused as stopped with nothing sent, while the outer run still completes
    // both lines and the pty gets exactly its two commands.
    QCOMPARE(inner.sent, 0);
    QVERIFY(inner.stopped);
    QVERIFY(outer.complete());
    const QByteArray sent = "{CE1,2,2,1,200,600,5,5,0}{CE2,2,2,2,200,600,5,5,0}";
    QCOMPARE(r.board.read_n(sent.size()), sent);
}

QTEST_GUILESS_MAIN(TestJogUpload)
#include "test_jog_upload.moc"
