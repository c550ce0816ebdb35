// Board settings files without a board: the text written, the files refused (whole, with
// the file, the line and the reason), and what an apply sends and reports.
#include "core/board_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace korvan;

namespace {

const QByteArray kHeader = "KORVAN BOARD SETTINGS 1\n";
const QByteArray kFive = "start_rate = 200\nfinal_rate = 600\nacceleration = 5\n"
                         "step_mode = Full 2-Phase\nrest_state = on\n";

// Builds a SettingValues in the order start rate, final rate, acceleration, step mode, rest state,
// so index 3 is the step mode. Step mode and rest state are held as digits ("0" to "2", "1" or
// "0"), not as the words a file uses.
SettingValues values(const char* start, const char* final_rate, const char* ramp, const char* mode,
                     const char* rest) {
    return {QString::fromLatin1(start), QString::fromLatin1(final_rate), QString::fromLatin1(ramp),
            QString::fromLatin1(mode), QString::fromLatin1(rest)};
}

// Parses under the name "line3.kboard", so every expected message in files_refused_data starts
// with that name. If a parse succeeds, it returns "(read)" instead of a message, so the failing
// comparison shows what went wrong.
QString refusal(const QByteArray& bytes) {
    BoardSettingsFile file;
    // Filled in beforehand so that a parse that writes into the result before giving up is caught:
    // after a refusal, both the sequence and the values must be as they were.
    file.sequence = QStringLiteral("untouched");
    QString error;
    if (parse_board_settings(bytes, QStringLiteral("line3.kboard"), &file, &error))
        return QStringLiteral("(read)");
    // Nothing is half read.
    if (file.sequence != u"untouched" || !file.values[0].isEmpty())
        return QStringLiteral("(changed on refusal)");
    return error;
}

} // namespace

// Each data-driven check pairs a _data slot, which fills a table of rows, with a slot of the same
// name that QFETCHes one row at a time.
class TestBoardSettings : public QObject {
    Q_OBJECT
  private slots:
    // The writer turns step mode "2" into "Half Step" and rest state "0" into "off", and puts two
    // comment lines after the header. With no sequence, no sequence line is written.
    void the_written_file() {
        BoardSettingsFile file{values("350", "900", "12", "2", "0"), QString()};
        QCOMPARE(board_settings_bytes(file),
                 QByteArray("KORVAN BOARD SETTINGS 1\n"
                            "# start_rate, final_rate: steps per second; acceleration: the ramp "
                            "factor;\n"
                            "# step_mode: Full 2-Phase, Full 1-Phase or Half Step; rest_state: on "
                            "or off\n"
                            "start_rate = 350\nfinal_rate = 900\nacceleration = 12\n"
                            "step_mode = Half Step\nrest_state = off\n"));
        // A sequence name with a folder and a space must come back from a parse exactly as it was
        // written.
        file.sequence = QStringLiteral("sequences/pick and place.kseq");
        BoardSettingsFile back;
        QString error;
        // The bytes just written are read back. The name "x" only appears in error messages, which
        // QVERIFY2 prints if the parse fails.
        QVERIFY2(parse_board_settings(board_settings_bytes(file), "x", &back, &error),
                 qPrintable(error));
        QCOMPARE(back.values, file.values);
        QCOMPARE(back.sequence, file.sequence);
    }

    // What a person may write: comments, blanks, CRLF, a byte order mark, the step mode
    // in any of the words the program uses, leading zeros.
    void files_read_data() {
        // Each row gives raw file bytes and the values they must read as, in the order used by
        // values().
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<SettingValues>("expected");
        QTest::newRow("as written") << kHeader + kFive << values("200", "600", "5", "0", "1");
        // This row puts a UTF-8 byte order mark before the header and uses CRLF line ends, blank
        // lines, blanks around key and value, a tab before a comment and keys out of order. The
        // last line has no line end. "Power Off" reads as rest state 0, "half" as step mode 2, and
        // 1, 32767 and 0 are the edges of their ranges.
        QTest::newRow("comments, blanks, CRLF")
            << QByteArray("\xEF\xBB\xBFKORVAN BOARD SETTINGS 1\r\n# line 3\r\n\r\n"
                          "  acceleration=0  \r\n\t# the ramp\r\nrest_state = Power Off\r\n"
                          "step_mode = half\r\nfinal_rate = 32767\r\nstart_rate = 1")
            << values("1", "32767", "0", "2", "0");
        // "wave" is another word for Full 1-Phase, so the step mode reads as "1".
        QTest::newRow("step mode words")
            << kHeader + QByteArray(kFive).replace("Full 2-Phase", "wave")
            << values("200", "600", "5", "1", "1");
        // Step mode words match in any case, unlike keys, which the "key in capitals" refusal
        // shows are matched exactly.
        QTest::newRow("list word in other case")
            << kHeader + QByteArray(kFive).replace("Full 2-Phase", "FULL 1-PHASE")
            << values("200", "600", "5", "1", "1");
        // The values keep the number, not the typed text: "0200" reads as "200" and "+600" as
        // "600".
        QTest::newRow("leading zeros, plus")
            << kHeader + QByteArray(kFive).replace("= 200", "= 0200").replace("= 600", "= +600")
            << values("200", "600", "5", "0", "1");
    }
    // A file with no sequence line leaves the sequence empty.
    void files_read() {
        QFETCH(QByteArray, bytes);
        QFETCH(SettingValues, expected);
        BoardSettingsFile file;
        QString error;
        QVERIFY2(parse_board_settings(bytes, "x", &file, &error), qPrintable(error));
        QCOMPARE(file.values, expected);
        QVERIFY(file.sequence.isEmpty());
    }

    void files_refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray()
                               << "line3.kboard, line 1: not a Korvan board settings file (the "
                                  "first line is not \"KORVAN BOARD SETTINGS 1\")";
        QTest::newRow("a sequence file")
            << QByteArray("KORVAN SEQUENCE 1\n")
            << "line3.kboard, line 1: not a Korvan board settings file (the first line is not "
               "\"KORVAN BOARD SETTINGS 1\")";
        QTest::newRow("later version") << QByteArray("KORVAN BOARD SETTINGS 2\n") + kFive
                                       << "line3.kboard, line 1: written by a later version of "
                                          "the program (format 2; this version reads format 1)";
        QTest::newRow("unknown key")
            << kHeader + kFive + "max_rate = 600\n"
            << "line3.kboard, line 7: unknown key \"max_rate\" (the keys are start_rate, "
               "final_rate, acceleration, step_mode, rest_state, sequence)";
        QTest::newRow("key in capitals")
            << kHeader + QByteArray(kFive).replace("start_rate", "Start_Rate")
            << "line3.kboard, line 2: unknown key \"Start_Rate\" (the keys are start_rate, "
               "final_rate, acceleration, step_mode, rest_state, sequence)";
        QTest::newRow("twice") << kHeader + kFive + "\nacceleration = 6\n"
                               << "line3.kboard, line 8: acceleration is given twice (first on "
                                  "line 4)";
        QTest::newRow("no equals") << kHeader + "start_rate 200\n" + kFive
                                   << "line3.kboard, line 2: \"start_rate 200\" is neither a "
                                      "comment (#) nor key = value";
        // A missing setting has no line, so the message names only the file. The missing keys are
        // listed in file-key order, acceleration before step_mode.
        QTest::newRow("missing two")
            << kHeader + "start_rate = 200\nfinal_rate = 600\nrest_state = off\n"
            << "line3.kboard: no acceleration, step_mode (a board settings file gives all five "
               "settings)";
        QTest::newRow("empty value") << kHeader + QByteArray(kFive).replace("= 5", "=")
                                     << "line3.kboard, line 4: acceleration has no value";
        // Board commands are wrapped in braces, as "{CI350}" in the_plan shows, so a value holding
        // a brace or a comma is refused before it could reach one.
        QTest::newRow("a brace") << kHeader + QByteArray(kFive).replace("= 600", "= 600}{CS32")
                                 << "line3.kboard, line 3: the value \"600}{CS32\" holds a "
                                    "brace, which cannot go into a command to the Korvan";
        QTest::newRow("a comma") << kHeader + QByteArray(kFive).replace("= 5", "= 5,2")
                                 << "line3.kboard, line 4: the value \"5,2\" holds a comma, which "
                                    "cannot go into a command to the Korvan";
        // The two added bytes form one non-ASCII character in UTF-8. The message shows it decoded,
        // not as bytes.
        QTest::newRow("beyond ASCII")
            << kHeader + QByteArray(kFive).replace("= 200", "= 200\xC2\xB5")
            << "line3.kboard, line 2: the value \"200\u00b5\" holds a character beyond ASCII, "
               "which cannot go into a command to the Korvan";
        // Rates run from 1 to 32767 and acceleration from 0 to 32767. The rows take 0, 32768 and
        // -1, which lie just outside, and a decimal.
        QTest::newRow("rate 0") << kHeader + QByteArray(kFive).replace("= 200", "= 0")
                                << "line3.kboard, line 2: start rate \"0\" is not a whole number "
                                   "from 1 to 32767";
        QTest::newRow("rate too high")
            << kHeader + QByteArray(kFive).replace("= 600", "= 32768")
            << "line3.kboard, line 3: final rate \"32768\" is not a whole number from 1 to 32767";
        QTest::newRow("ramp negative")
            << kHeader + QByteArray(kFive).replace("= 5", "= -1")
            << "line3.kboard, line 4: acceleration factor \"-1\" is not a whole number from 0 to "
               "32767";
        QTest::newRow("decimal") << kHeader + QByteArray(kFive).replace("= 200", "= 200.5")
                                 << "line3.kboard, line 2: start rate \"200.5\" is not a whole "
                                    "number from 1 to 32767";
        // A file gives the step mode as a word only. The digit that SettingValues holds internally
        // is refused here.
        QTest::newRow("step mode digit")
            << kHeader + QByteArray(kFive).replace("Full 2-Phase", "2")
            << "line3.kboard, line 5: step mode \"2\" is none of Full 2-Phase, Full 1-Phase, "
               "Half Step (or Full, Wave, Half)";
        QTest::newRow("rest state") << kHeader + QByteArray(kFive).replace("= on", "= 1")
                                    << "line3.kboard, line 6: rest state \"1\" is neither on nor "
                                       "off";
        QTest::newRow("sequence empty") << kHeader + kFive + "sequence =\n"
                                        << "line3.kboard, line 7: sequence names no file";
        // A lone \xE9 byte is not valid UTF-8. The check covers every line, so a comment is
        // refused too.
        QTest::newRow("not UTF-8") << kHeader + "# caf\xE9\n" + kFive
                                   << "line3.kboard, line 2: the line is not UTF-8 text";
    }
    void files_refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QCOMPARE(refusal(bytes), error);
    }

    // A real file in a temporary folder, written with and without leave to replace it.
    void files_on_disk() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.kboard"));
        BoardSettingsFile file{values("200", "600", "5", "0", "1"), QString()};
        QString error;
        QVERIFY2(write_board_settings_file(path, file, false, &error), qPrintable(error));
        // Not replaced without being asked to: the file stays as it was.
        BoardSettingsFile other{values("300", "600", "5", "0", "1"), QString()};
        // Without force, an existing file is not replaced. The read below shows that it still
        // holds the first values.
        QVERIFY(!write_board_settings_file(path, other, false, &error));
        QCOMPARE(error, path + QStringLiteral(": the file exists; it is kept (--force replaces "
                                              "it)"));
        BoardSettingsFile back;
        QVERIFY(read_board_settings_file(path, &back, &error));
        QCOMPARE(back.values, file.values);
        QVERIFY2(write_board_settings_file(path, other, true, &error), qPrintable(error));
        QVERIFY(read_board_settings_file(path, &back, &error));
        QCOMPARE(back.values, other.values);

        // A missing file and a folder are both refused; only the missing file's message is checked
        // in full.
        QVERIFY(!read_board_settings_file(dir.filePath("none.kboard"), &back, &error));
        QCOMPARE(error, dir.filePath("none.kboard") + ": the file does not exist");
        QVERIFY(!read_board_settings_file(dir.path(), &back, &error));
        QVERIFY2(error.startsWith(dir.path() + ": "), qPrintable(error));
        // A path ending in "/" under folders that do not exist cannot be written, even with force.
        QVERIFY(!write_board_settings_file(dir.filePath("no/such/folder/x.kboard/"), file, true,
                                           &error));

        // The sequence is found beside the file, wherever the program runs.
        BoardSettingsFile with{file.values, QStringLiteral("../seq/a.kseq")};
        // A relative sequence is taken from the settings file's folder, not the working folder:
        // dir/sub/b.kboard with ../seq/a.kseq gives dir/seq/a.kseq. An absolute one is returned
        // unchanged.
        QCOMPARE(sequence_path_of(dir.filePath("sub/b.kboard"), with), dir.filePath("seq/a.kseq"));
        with.sequence = QStringLiteral("/abs/a.kseq");
        QCOMPARE(sequence_path_of(QStringLiteral("rel/b.kboard"), with),
                 QStringLiteral("/abs/a.kseq"));
        // The settings suffix is added to a path that has none.
        QCOMPARE(with_board_settings_suffix(QStringLiteral("/x/line3")),
                 QStringLiteral("/x/line3.kboard"));
    }

    // A reply is a bracketed list of six numbers. The first is passed over and the other five
    // become the values in order, so "[1500,200,600,5,2,1]" gives 200, 600, 5, 2, 1.
    void the_reply_read() {
        QCOMPARE(settings_of_reply(QStringLiteral("[1500,200,600,5,2,1]")),
                 std::optional(values("200", "600", "5", "2", "1")));
        // A step mode the program does not know is still the board's value, and differs.
        const auto odd = settings_of_reply(QStringLiteral("x[-3,0200,600,5,7,0]"));
        QCOMPARE(odd, std::optional(values("200", "600", "5", "7", "0")));
        QCOMPARE(setting_text(Setting::StepMode, (*odd)[3]), QStringLiteral("unknown (7)"));
        // Saved, it would make a file nothing reads back: refused, naming it.
        QCOMPARE(unsaveable_settings(*odd),
                 QStringLiteral("the board reports its step mode as \"unknown (7)\", which a "
                                "board settings file cannot hold (step mode \"unknown (7)\" is "
                                "none of Full 2-Phase, Full 1-Phase, Half Step (or Full, Wave, "
                                "Half))"));
        // The board can report values no file may hold. Here start rate 0 is refused with the same
        // range message as a file.
        QCOMPARE(unsaveable_settings(*settings_of_reply(QStringLiteral("[0,0,600,5,0,1]"))),
                 QStringLiteral("the board reports its start rate as \"0\", which a board "
                                "settings file cannot hold (start rate \"0\" is not a whole "
                                "number from 1 to 32767)"));
        // The range edges, 1, 32767, 0 and Half Step, are all saveable, and an empty string means
        // nothing stops the save.
        QCOMPARE(unsaveable_settings(*settings_of_reply(QStringLiteral("[0,1,32767,0,2,0]"))),
                 QString());
        // Only a list of six numbers is a reply: five numbers, or a single one, give nullopt.
        QCOMPARE(settings_of_reply(QStringLiteral("[1500,200,600,5,2]")), std::nullopt);
        QCOMPARE(settings_of_reply(QStringLiteral("[-250]")), std::nullopt);
    }

    // Only what differs is sent, in one order whatever order the file has.
    void the_plan() {
        // When the file and the board agree, nothing is sent.
        const SettingValues board = values("200", "600", "5", "0", "1");
        QCOMPARE(apply_plan(board, board).size(), std::size_t(0));
        // File 350,600,5,2,0 against board 200,600,5,0,1 differs in start rate, step mode and rest
        // state, giving CI, CC and CP. Each command is the setting's letter followed by the file's
        // value.
        const auto plan = apply_plan(values("350", "600", "5", "2", "0"), board);
        QStringList commands;
        for (const PlannedCommand& p : plan)
            commands << p.command;
        QCOMPARE(commands, QStringList({"{CI350}", "{CC2}", "{CP0}"}));
        // When all five differ, the commands come in the fixed order I, A, B, C, P: start rate,
        // final rate, acceleration, step mode, rest state.
        const auto all =
            apply_plan(values("1", "2", "0", "1", "1"), values("9", "9", "9", "2", "0"));
        commands.clear();
        for (const PlannedCommand& p : all)
            commands << p.command;
        QCOMPARE(commands, QStringList({"{CI1}", "{CA2}", "{CB0}", "{CC1}", "{CP1}"}));
    }

    // after is what the board reports once the commands have gone, sent is how many of the planned
    // commands went, and read_back says whether a report came at all.
    void the_outcomes_data() {
        QTest::addColumn<SettingValues>("after");
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("read_back");
        QTest::addColumn<QStringList>("words");
        // The file asks for start 350 and step mode 2; the board had 200 and 0.
        QTest::newRow("all taken") << values("350", "600", "5", "2", "1") << 2 << true
                                   << QStringList{"applied", "equal", "equal", "applied", "equal"};
        // The step mode command went, but the board still reports 0, so it was not taken.
        QTest::newRow("step mode ignored")
            << values("350", "600", "5", "0", "1") << 2 << true
            << QStringList{"applied", "equal", "equal", "not_taken", "equal"};
        // Only the first planned command went, so the step mode is not_sent, although the report
        // also differs from the file.
        QTest::newRow("stopped after one")
            << values("350", "600", "5", "0", "1") << 1 << true
            << QStringList{"applied", "equal", "equal", "not_sent", "equal"};
        // Acceleration was never planned, but the report shows 9, not the file's 5. Every setting
        // is compared with the file, not only those sent.
        QTest::newRow("changed by another hand")
            << values("350", "600", "9", "2", "1") << 2 << true
            << QStringList{"applied", "equal", "not_taken", "applied", "equal"};
        // Without a report, the planned settings cannot be checked. Settings that were not planned
        // stay "equal" because the file and the earlier board values agreed.
        QTest::newRow("no read-back")
            << SettingValues{} << 2 << false
            << QStringList{"not_read_back", "equal", "equal", "not_read_back", "equal"};
    }
    void the_outcomes() {
        QFETCH(SettingValues, after);
        QFETCH(int, sent);
        QFETCH(bool, read_back);
        QFETCH(QStringList, words);
        const SettingValues file = values("350", "600", "5", "2", "1");
        const SettingValues before = values("200", "600", "5", "0", "1");
        // The plan for this file against before holds two commands, start rate then step mode,
        // which the sent column counts into.
        const auto plan = apply_plan(file, before);
        QStringList got;
        for (const SettingOutcome& o :
             apply_outcomes(file, before, plan, std::size_t(sent),
                            read_back ? std::optional(after) : std::nullopt))
            got << outcome_word(o.outcome);
        QCOMPARE(got, words);
    }
};

QTEST_GUILESS_MAIN(TestBoardSettings)
#include "test_board_settings.moc"
