// korvan-cli as a user or a script meets it: the bytes each command puts on the line,
// what it prints and its exit status, the replies it accepts, its usage errors, and the
// examples the pages give, run as a reader runs them.
#include "cli_rig.h"

#include <fcntl.h>
#include <termios.h>

namespace {

// The examples of korvan-cli and korvan-sim that the pages (README.md, ARCHITECTURE.md,
// docs/*.md) and the man pages give, as a reader runs them: in order, korvan-sim in the
// background.
struct Example {
    // The data row's name under which a failing example is reported.
    const char* name;
    // Run in order by one bash script: lines holding "korvan-sim " start the simulator in the
    // background, and the last other line is the command whose status and output are checked.
    QStringList lines;
    bool fresh; // a new account: no board bound, nothing stored
    // Expected exit status of the script, which is the checked command's own, for example 1 for
    // the settings diff row, whose expected output lists differences, and 130 for the jog ended
    // with SIGINT.
    int exit;
    // Matched with contains(), so it is a piece of the output, not all of it; an empty value
    // matches any output, and the row then checks only the exit status.
    QByteArray out; // on stdout
};

// The simulator line shared by the first-steps rows; each of those rows starts it again on a fresh
// account before its one korvan-cli command, so no row depends on what another left behind.
const char* const kFirstSim = "build/sim/korvan-sim --bind 5 --log &";

// Built once, on the first call, as a function-local static, so the data function and every row of
// documented_examples index the same list; documented_examples_are_the_documents also compares
// every line here with the pages.
const std::vector<Example>& examples() {
    static const std::vector<Example> list{
        // korvan-cli(1)
        {"ports", {"korvan-cli ports"}, false, 0, "* COM 3 "},
        {"-p 3 mode pc", {"korvan-cli -p 3 mode pc"}, false, 0, {}},
        {"run IE", {"korvan-cli run IE -250"}, false, 0, {}},
        {"run IM",
         {"korvan-cli run IM 2000 --start 200 --max 600 --ramp 5 --step-mode half"},
         false,
         0,
         {}},
        {"status | jq", {"korvan-cli status --json | jq -r .location"}, false, 0, "0\n"},
        {"jog --for", {"korvan-cli jog cw --for 1.5"}, false, 0, {}},
        {"teach, upload, play",
         {"korvan-cli mode teach && korvan-cli upload pick.kseq && korvan-cli play"},
         false,
         0,
         {}},
        // korvan-sim(1), on a new account
        {"sim auto, status",
         {"korvan-sim --bind auto --log", "korvan-cli status"},
         true,
         0,
         "Raw Data From Korvan                [0,200,600,5,0,1]\n"},
        // README.md, docs/
        {"mode pc", {"korvan-cli mode pc"}, false, 0, {}},
        {"-p 5 run IE", {"korvan-cli -p 5 run IE -250"}, false, 0, {}},
        {"set power on", {"korvan-cli set power on"}, false, 0, {}},
        {"status --json", {"korvan-cli status --json"}, false, 0, "\"location\":\"0\""},
        {"jog until Ctrl-C", {"korvan-cli jog cw"}, false, 130, {}},
        {"upload, play", {"korvan-cli upload pick.kseq && korvan-cli play"}, false, 0, {}},
        {"ramp-time", {"korvan-cli ramp-time 200 600 5"}, false, 0, "0.80s\n"},
        {"--help", {"korvan-cli --help"}, false, 0, "Usage: korvan-cli "},
        {"build sim --log",
         {"build/sim/korvan-sim --bind 5 --log", "build/src/cli/korvan-cli -p 5 status"},
         true,
         0,
         "Motor Rest State                    Power On\n"},
        {"sim &, status",
         {"korvan-sim --bind 5 &", "korvan-cli -p 5 status"},
         true,
         0,
         "Motor Rest State                    Power On\n"},
        // korvan-cli(1), docs/board-settings.md: line3.kboard asks for start rate 350 and
        // Half Step, and names pick.kseq (docs/sequence-files.md, three lines).
        {"settings save",
         {"korvan-cli settings save line3.kboard"},
         false,
         0,
         "start_rate = 200\n"},
        {"settings diff",
         {"korvan-cli settings diff line3.kboard"},
         false,
         1,
         "start_rate    file 350  board 200\nstep_mode     file Half Step  board Full 2-Phase\n"},
        {"settings apply --dry-run",
         {"korvan-cli settings apply --dry-run line3.kboard"},
         false,
         0,
         "{CI350}\n{CC2}\nthen the 3 line(s) of "},
        {"settings apply",
         {"korvan-cli settings apply line3.kboard"},
         false,
         0,
         "start_rate    applied        350\n"},
        {"sim --reject, apply",
         {"korvan-sim --bind 5 --reject step_mode &",
          "korvan-cli -p 5 settings apply line3.kboard"},
         true,
         6,
         "step_mode     not taken: sent Half Step, the board reads back Full 2-Phase\n"},
        // docs/first-steps.md: each command on the board it started, first.kseq its own.
        {"first steps: find",
         {kFirstSim, "build/src/cli/korvan-cli find 5"},
         true,
         0,
         "The board answers on COM 5.\n"},
        {"first steps: mode pc", {kFirstSim, "build/src/cli/korvan-cli -p 5 mode pc"}, true, 0, {}},
        {"first steps: run", {kFirstSim, "build/src/cli/korvan-cli -p 5 run ID 400"}, true, 0, {}},
        {"first steps: status",
         {kFirstSim, "build/src/cli/korvan-cli -p 5 status"},
         true,
         0,
         "Final Step Rate (Steps/Second)      600\n"},
        {"first steps: mode teach",
         {kFirstSim, "build/src/cli/korvan-cli -p 5 mode teach"},
         true,
         0,
         {}},
        {"first steps: upload",
         {kFirstSim, "build/src/cli/korvan-cli -p 5 upload first.kseq"},
         true,
         0,
         {}},
        {"first steps: settings save",
         {kFirstSim, "build/src/cli/korvan-cli -p 5 settings save first.kboard"},
         true,
         0,
         "step_mode = Full 2-Phase\n"},
        // The greeting: the port is open, with the protocol and the commands it takes.
        {"connect", {"korvan-cli connect"}, false, 0, "\"exit\":0,\"protocol\":1}\n"},
    };
    return list;
}

// A command line of korvan-cli or korvan-sim, with arguments (not a bare name, not the
// "korvan-sim: ..." of its output).
bool is_example(const QString& text) {
    // An optional build-folder prefix, the name, then a space and a non-space character:
    // "korvan-cli ports" matches, while a bare "korvan-cli" or the simulator's "korvan-sim: COM 5"
    // does not, since a colon follows the name instead of a space.
    static const QRegularExpression command(
        QStringLiteral("^(build/sim/|build/src/cli/)?korvan-(cli|sim) \\S"));
    return command.match(text).hasMatch();
}

// Reads a whole file as UTF-8 lines. A file that cannot be opened gives an empty list; one that
// opens gives at least one element even when it is empty, because split always returns one part,
// and a final newline leaves a last empty element.
QStringList file_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n');
}

// Lines of .nf blocks and ".B" lines of a man page, as the reader sees them.
QSet<QString> man_examples(const QString& page) {
    // A set, so a command shown on several pages, or twice on one, counts once.
    QSet<QString> found;
    // Tracks roff fill mode: .nf turns filling off and .fi turns it back on. Only lines inside a
    // no-fill block, and .B lines anywhere, become candidates.
    bool filled = true;
    for (const QString& raw : file_lines(page)) {
        if (raw.startsWith(QStringLiteral(".nf")) || raw.startsWith(QStringLiteral(".fi"))) {
            // Both requests are consumed here and never become candidates themselves; a .fi with
            // no .nf before it just leaves filling on.
            filled = raw.startsWith(QStringLiteral(".fi"));
            continue;
        }
        QString text;
        // The .B check comes first, so a bold line inside a no-fill block also loses its request
        // prefix.
        if (raw.startsWith(QStringLiteral(".B ")))
            text = raw.mid(3);
        else if (!filled)
            text = raw;
        else
            continue;
        // Undoes the roff escapes a reader never sees: "\-" prints as a hyphen and "\&" as
        // nothing, so ".B korvan\-cli ports" becomes "korvan-cli ports".
        text.replace(QStringLiteral("\\-"), QStringLiteral("-")).remove(QStringLiteral("\\&"));
        // Drops the font changes \fB, \fI, \fR and \fP, so a command set partly in bold or italics
        // compares equal to the plain lines of the examples list.
        text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        // Trimmed before insertion, so trailing blanks on a page line do not make it differ from
        // the examples list.
        if (is_example(text))
            found.insert(text.trimmed());
    }
    return found;
}

// The example file a page shows: its first code block that begins with `first_line`,
// as a reader saves it; empty when there is none.
QByteArray markdown_file(const QString& path, const QString& first_line) {
    // Lines of the fenced block being read; cleared at every fence, so it only ever holds the
    // current block.
    QStringList block;
    bool code = false;
    for (const QString& line : file_lines(path)) {
        // Any line that starts with three backticks is a fence, with or without a language tag;
        // fences alternate between opening and closing a block.
        if (line.startsWith(QStringLiteral("```"))) {
            // Checked on the closing fence, when the block is complete. The first block whose
            // first line equals first_line is returned whole, joined with newlines and ended by
            // one, as a saved file would be. An empty block, or one with another first line, lets
            // the search go on.
            if (code && !block.isEmpty() && block.front() == first_line)
                return (block.join(u'\n') + u'\n').toUtf8();
            code = !code;
            block.clear();
        } else if (code) {
            block << line;
        }
    }
    // No matching block; the caller's QVERIFY2 on an empty result then names the page.
    return {};
}

// Lines of a Markdown page's code blocks (without a trailing "# comment") and its inline code.
QSet<QString> markdown_examples(const QString& path) {
    QSet<QString> found;
    bool code = false;
    // A "#" comment counts only after whitespace, so "korvan-cli ports   # list them" gives
    // "korvan-cli ports", while a "#" joined to a word stays.
    static const QRegularExpression comment(QStringLiteral("\\s+#.*$"));
    // The text between a pair of backticks on one line, taken left to right, so "`korvan-cli mode
    // pc` then `korvan-cli play`" yields both commands.
    static const QRegularExpression inline_code(QStringLiteral("`([^`]+)`"));
    for (const QString& line : file_lines(path)) {
        if (line.startsWith(QStringLiteral("```"))) {
            // Fence lines themselves are never candidates.
            code = !code;
            continue;
        }
        QStringList candidates;
        // Inside a block the whole line is one candidate. Outside, only inline code spans are, so
        // prose that merely mentions korvan-cli is not taken as an example.
        if (code) {
            candidates << QString(line).remove(comment).trimmed();
        } else {
            for (auto m = inline_code.globalMatch(line); m.hasNext();)
                candidates << m.next().captured(1).trimmed();
        }
        // Only candidates that pass is_example count, which drops output lines, bare names and
        // other tools' commands in the same blocks.
        for (const QString& c : candidates)
            if (is_example(c))
                found.insert(c);
    }
    return found;
}

} // namespace

// Drives the built korvan-cli as a separate process against a pseudo-terminal, the simulated board
// or a bash script, and checks what crosses the line, what is printed and the exit status. Each
// *_data slot feeds the slot of the same name without the suffix, one run per row.
class TestKorvanCli : public QObject {
    Q_OBJECT

  private slots:
    // Each command's bytes, exactly, on the stored port, on -p and on --device.
    void bytes_on_the_line_data() {
        // Each row holds the arguments and the exact bytes the command must put on the line.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("bytes");
        // Most rows name port 2 with -p; the first two rows instead rely on the stored port and on
        // --device.
        const QStringList p{"-p", "2"};
        // With no port option, the command takes COM 2 from the port=2 that the test slot stores.
        QTest::newRow("stored port") << QStringList{"mode", "pc"} << QByteArray("{CS0}");
        QTest::newRow("device") << QStringList{"--device", "@", "mode", "pc"}
                                << QByteArray("{CS0}");
        QTest::newRow("mode pulse") << p + QStringList{"mode", "pulse"} << QByteArray("{CS1}");
        QTest::newRow("mode pot") << p + QStringList{"mode", "pot"} << QByteArray("{CS21}");
        QTest::newRow("mode teach") << p + QStringList{"mode", "teach"} << QByteArray("{CS30}");
        QTest::newRow("demo on") << p + QStringList{"demo", "on"} << QByteArray("{CD1}");
        QTest::newRow("demo off") << p + QStringList{"demo", "off"} << QByteArray("{CD0}");
        QTest::newRow("run IE") << p + QStringList{"run", "IE", "-250"} << QByteArray("{IE-250}");
        // The code is upper-cased and the blanks around the step count are dropped, so "id" and "
        // -500 " give {ID-500}.
        QTest::newRow("run id, blanks")
            << p + QStringList{"run", "id", " -500 "} << QByteArray("{ID-500}");
        QTest::newRow("run IN") << p + QStringList{"run", "IN"} << QByteArray("{IN}");
        // IN accepts an empty step count. With all four motion options, the frame carries the step
        // count (here none) followed by start, max, ramp and step mode, separated by commas; half
        // is sent as 2.
        QTest::newRow("run all, IN without steps")
            << p +
                   QStringList{
                       "run", "IN", "", "--start=200", "--max=600", "--ramp=5", "--step-mode=half"}
            << QByteArray("{IN,200,600,5,2}");
        QTest::newRow("run all, half")
            << p + QStringList{"run", "IM",     "2000", "--start",     "200", "--max",
                               "600", "--ramp", "5",    "--step-mode", "half"}
            << QByteArray("{IM2000,200,600,5,2}");
        // Same layout in --name=value form, with full sent as 0.
        QTest::newRow("run all, full") << p + QStringList{"run",
                                                          "IE",
                                                          "2000",
                                                          "--start=200",
                                                          "--max=600",
                                                          "--ramp=5",
                                                          "--step-mode=full"}
                                       << QByteArray("{IE2000,200,600,5,0}");
        QTest::newRow("set start")
            << p + QStringList{"set", "start", "350"} << QByteArray("{CI350}");
        QTest::newRow("set max") << p + QStringList{"set", "max", "600"} << QByteArray("{CA600}");
        QTest::newRow("set ramp") << p + QStringList{"set", "ramp", "5"} << QByteArray("{CB5}");
        // set step-mode maps half to 2 and wave to 1; full is 0 in the run rows above.
        QTest::newRow("set step-mode half")
            << p + QStringList{"set", "step-mode", "half"} << QByteArray("{CC2}");
        QTest::newRow("set step-mode wave")
            << p + QStringList{"set", "step-mode", "wave"} << QByteArray("{CC1}");
        QTest::newRow("set power on")
            << p + QStringList{"set", "power", "on"} << QByteArray("{CP1}");
        QTest::newRow("set power off")
            << p + QStringList{"set", "power", "off"} << QByteArray("{CP0}");
        // The pot choices send mode numbers 21, 22 and 23, so pot 270 puts the same frame on the
        // line as mode pot.
        QTest::newRow("pot 270") << p + QStringList{"pot", "270"} << QByteArray("{CS21}");
        QTest::newRow("pot 720") << p + QStringList{"pot", "720"} << QByteArray("{CS22}");
        QTest::newRow("pot voltage") << p + QStringList{"pot", "voltage"} << QByteArray("{CS23}");
        QTest::newRow("play") << p + QStringList{"play"} << QByteArray("{CG2}");
        // send writes its argument unchanged. {CS31}, the jog's stop, is allowed here, while the
        // jog starts are refused among the usage errors.
        QTest::newRow("send") << p + QStringList{"send", "{XY1}"} << QByteArray("{XY1}");
        QTest::newRow("send, the jog's stop")
            << p + QStringList{"send", "{CS31}"} << QByteArray("{CS31}");
        // No framing is added or checked: a missing opening brace stays missing.
        QTest::newRow("send, no frame") << p + QStringList{"send", "CS32}"} << QByteArray("CS32}");
    }
    void bytes_on_the_line() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, bytes);
        // A fresh configuration for each row, in which COM 2 is bound to this row's pty.
        TempConfig config;
        Pty line;
        config.bind(2, line.path());
        // Stores the line settings and port 2 in the Com Port section, so the stored-port row has
        // a port to use.
        write_profile_strings(kComPortSection,
                              {{QStringLiteral("settings"), QStringLiteral("19200,n,8,1")},
                               {QStringLiteral("port"), QStringLiteral("2")}},
                              nullptr);
        // "@" in a row becomes the pty path, which is known only once the pty exists.
        args.replaceInStrings(QStringLiteral("@"), line.path());
        // Snapshot of korvan.ini taken before the command and compared after it: sending a command
        // must not rewrite the stored configuration.
        const QByteArray before = config.read(QStringLiteral("korvan.ini"));
        const Run r = cli(args);
        QVERIFY2(r.exit == 0, r.err.constData());
        // After the command has exited, {CU} is written to the port side as an end marker. Reading
        // up to it returns everything on the line in order, so the comparison catches wrong bytes
        // and extra bytes alike; the run IE row, for example, must read exactly {IE-250}{CU}.
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), bytes + "{CU}");
        // Commands that only send print nothing on success.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(config.read(QStringLiteral("korvan.ini")), before); // nothing written
    }

    // The line a command uses is the one the windows use: the stored settings, or
    // --settings in their place, and the stored flow control, on every port option.
    void the_stored_line_and_flow_control_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<speed_t>("speed");
        QTest::addColumn<bool>("rts_cts");
        // Each row gives what is appended to korvan.ini as its Com Port section, the port options,
        // and the speed and RTS/CTS state expected on the open line.
        QTest::newRow("RTS/CTS, -p") << QByteArray("settings=9600,n,8,1\nflow=RTS/CTS\n")
                                     << QStringList{"-p", "2"} << speed_t(B9600) << true;
        // --settings replaces the stored 9600 with 38400, while the stored flow control still
        // applies to a --device path.
        QTest::newRow("RTS/CTS, --device, --settings")
            << QByteArray("settings=9600,n,8,1\nflow=RTS/CTS\n")
            << QStringList{"--device", "@", "--settings", "38400,n,8,1"} << speed_t(B38400) << true;
        // With no settings line stored, the line is expected at 19200.
        QTest::newRow("RTS/CTS, the stored port")
            << QByteArray("port=2\nflow=RTS/CTS\n") << QStringList{} << speed_t(B19200) << true;
        QTest::newRow("none") << QByteArray("settings=9600,n,8,1\nflow=None\n")
                              << QStringList{"-p", "2"} << speed_t(B9600) << false;
    }
    void the_stored_line_and_flow_control() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, args);
        QFETCH(speed_t, speed);
        QFETCH(bool, rts_cts);
        TempConfig config;
        Pty line;
        config.bind(2, line.path());
        // Appends a Com Port section to whatever korvan.ini already holds after bind.
        config.write(QStringLiteral("korvan.ini"),
                     config.read(QStringLiteral("korvan.ini")) + "[Com Port]\n" + stored);
        args.replaceInStrings(QStringLiteral("@"), line.path());
        // Looked at while the command waits for its reply: the port is closed (and its
        // line put back as it found it) once the command is done.
        QProcess p;
        // Started asynchronously rather than through cli(), so the line can be looked at while the
        // command is still blocked waiting for its reply.
        p.start(QStringLiteral(KORVAN_CLI), args + QStringList{"status"});
        // Reading {CU} shows the command has opened and set up the port and sent status, so the
        // attributes read next are the ones it set.
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
        // A second descriptor on the same pty path: O_NOCTTY keeps it from becoming the test's
        // controlling terminal, and O_NONBLOCK keeps open from waiting on the line.
        const int port = ::open(QFile::encodeName(line.path()).constData(),
                                O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(port >= 0);
        termios t{};
        // The result is kept and checked later rather than at once, so no check can leave this
        // slot before the reply is written and the process has finished.
        const int got = ::tcgetattr(port, &t);
        ::close(port);
        // A well-formed six-field status reply lets the command end normally.
        line.write("[0,200,600,5,0,1]");
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QCOMPARE(got, 0);
        // cfgetospeed returns the baud constant, which is compared with the row's B* value.
        QCOMPARE(::cfgetospeed(&t), speed);
        // CRTSCTS set in c_cflag means hardware flow control is on: expected for RTS/CTS and off
        // for None.
        QCOMPARE(bool(t.c_cflag & CRTSCTS), rts_cts);
    }

    // A command line that is wrong sends nothing, before the port is even looked at.
    void usage_errors_send_nothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said"); // what the message must say, if anything
        // All four motion options, with half step, for the rows that need a complete set.
        const QStringList all{"--start", "200", "--max",       "600",
                              "--ramp",  "5",   "--step-mode", "half"};
        // An empty "said" is contained in any message, so such rows only require exit 2 and some
        // text on stderr.
        QTest::newRow("no command") << QStringList{} << QByteArray();
        QTest::newRow("unknown command") << QStringList{"fly"} << QByteArray();
        QTest::newRow("unknown mode") << QStringList{"mode", "fast"} << QByteArray();
        QTest::newRow("unknown code") << QStringList{"run", "XX", "1"} << QByteArray();
        // A leading blank in the code is not trimmed the way blanks around the step count are, so
        // " IE" is not a known code.
        QTest::newRow("code with a blank") << QStringList{"run", " IE", "1"} << QByteArray();
        QTest::newRow("steps missing") << QStringList{"run", "IE"} << QByteArray();
        QTest::newRow("steps empty")
            << QStringList{"run", "IE", ""} << QByteArray("steps is empty");
        // IN sends no step count (the bytes rows show {IN}), so a count given with it is refused
        // instead of being dropped; CQ likewise.
        QTest::newRow("steps the command would drop")
            << QStringList{"run", "IN", "5"} << QByteArray("IN takes no step count");
        QTest::newRow("steps shown, never sent")
            << QStringList{"run", "CQ", "100"} << QByteArray("CQ takes no step count");
        // The motion options go together: three of them without --ramp is an error.
        QTest::newRow("all without ramp")
            << QStringList{"run", "IE", "1", "--start", "1", "--max", "2", "--step-mode", "half"}
            << QByteArray();
        QTest::newRow("all, steps empty")
            << QStringList{"run", "IE", ""} + all << QByteArray("steps is empty");
        // A comma inside a rate would add fields to the frame, so the value is refused and quoted
        // in the message.
        QTest::newRow("all, commas in a rate")
            << QStringList{"run", "IM",     "0", "--start",     "100,9000,1,2", "--max",
                           "600", "--ramp", "5", "--step-mode", "half"}
            << QByteArray("--start \"100,9000,1,2\" holds a comma");
        // Braces, commas and line breaks in a value would change the frame, so each is refused
        // before anything is sent; so is an empty value.
        QTest::newRow("brace in a value")
            << QStringList{"set", "start", "1}{CS1"} << QByteArray("holds a brace");
        QTest::newRow("comma in a value")
            << QStringList{"set", "start", "5,6"} << QByteArray("holds a comma");
        QTest::newRow("line break in a value")
            << QStringList{"set", "ramp", "5\n"} << QByteArray("holds a line break");
        QTest::newRow("empty value") << QStringList{"set", "max", ""} << QByteArray("is empty");
        QTest::newRow("option of another command")
            << QStringList{"mode", "pc", "--for", "1"} << QByteArray();
        // Port numbers start at 1; -p 0 is a usage error, exit 2.
        QTest::newRow("port 0") << QStringList{"-p", "0", "mode", "pc"} << QByteArray();
        QTest::newRow("bad settings")
            << QStringList{"--settings", "19200,x,8,1", "mode", "pc"} << QByteArray();
        // Port 9 is bound to nothing, yet the bad mode is still reported as a usage error with
        // exit 2, since the command line is checked before any port.
        QTest::newRow("unbound too") << QStringList{"-p", "9", "mode", "fast"} << QByteArray();
        // A jog that nothing would stop: raw text that starts one is the jog's to send.
        QTest::newRow("send a jog start")
            << QStringList{"send", "{CS32}"} << QByteArray("starts a jog");
        // The jog start is found wherever it sits: after a non-ASCII byte, spaced and in lower
        // case as in "{ cs 32 }", or nested in an unclosed frame.
        QTest::newRow("send a jog start after a byte")
            << QStringList{"send", QStringLiteral("\u00ff{CS33}")} << QByteArray("starts a jog");
        QTest::newRow("send a jog start, spaced, lower case")
            << QStringList{"send", "{CU}{ cs 32 }", "--reply"} << QByteArray("starts a jog");
        QTest::newRow("send a jog start in a broken frame")
            << QStringList{"send", "{CS1{CS32}"} << QByteArray("starts a jog");
        // Extra words get the command's usage line; a value outside a fixed set names the allowed
        // ones.
        QTest::newRow("too many words") << QStringList{"pot", "270", "720"}
                                        << QByteArray("usage: korvan-cli pot 270|720|voltage");
        QTest::newRow("a choice not in the table")
            << QStringList{"pot", "1080"} << QByteArray("RANGE \"1080\": choose 270, 720, voltage");
    }
    void usage_errors_send_nothing() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        TempConfig config;
        Pty line;
        // COM 1 goes to the pty, and -p 1 is put before every row's arguments, so a command that
        // did send would reach it.
        config.bind(1, line.path());
        const Run r = cli(QStringList{"-p", "1"} + args);
        // Exit 2 is the usage-error status throughout these tests.
        QCOMPARE(r.exit, 2);
        QVERIFY(!r.err.isEmpty());
        QVERIFY2(r.err.contains(said), r.err.constData());
        // As in bytes_on_the_line, the marker must arrive alone: any byte before it means the
        // refused command wrote to the line.
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
    }

    void status_json() {
        TempConfig config;
        // A simulated board reached on COM 1 of this configuration; its commands() gives back the
        // frames it received, in order.
        Board board(config);
        // Two set commands first, so the status has a changed start rate and step mode to report.
        QCOMPARE(cli({"-p", "1", "set", "start", "350"}).exit, 0);
        QCOMPARE(cli({"-p", "1", "set", "step-mode", "half"}).exit, 0);
        const Run r = cli({"-p", "1", "--json", "status"});
        QVERIFY2(r.exit == 0, r.err.constData());
        const QJsonObject j = r.json();
        QCOMPARE(j["command"].toString(), QStringLiteral("status"));
        QCOMPARE(j["exit"].toInt(), 0);
        QCOMPARE(j["location"].toString(), QStringLiteral("0"));
        // Values come back as JSON strings, not numbers.
        QCOMPARE(j["start_rate"].toString(), QStringLiteral("350"));
        QCOMPARE(j["final_rate"].toString(), QStringLiteral("600"));
        QCOMPARE(j["acceleration"].toString(), QStringLiteral("5"));
        // The raw step-mode field 2 is reported as "Half"; final rate 600 and ramp 5 are the
        // board's unchanged values.
        QCOMPARE(j["step_mode"].toString(), QStringLiteral("Half"));
        QCOMPARE(j["rest_state"].toString(), QStringLiteral("Power On"));
        QCOMPARE(j["raw"].toString(), QStringLiteral("[0,350,600,5,2,1]"));
        // sent lists only this command's frame, not those of the earlier set commands.
        QCOMPARE(j["sent"].toArray(), QJsonArray{QStringLiteral("{CU}")});
        // The board saw exactly three frames, so status sends one {CU} and nothing else.
        QCOMPARE(board.commands(), (QStringList{"{CI350}", "{CC2}", "{CU}"}));

        // The plain form pads each label to a fixed column, as the expected lines show.
        const Run plain = cli({"-p", "1", "status"});
        QVERIFY(plain.out.contains("Step Mode (Full, Half, Wave)        Half\n"));
        QVERIFY(plain.out.contains("Raw Data From Korvan                [0,350,600,5,2,1]\n"));
    }

    void ramp_time_offline() {
        TempConfig config; // no port needed at all
        const Run r = cli({"ramp-time", "400", "1120", "100"});
        QCOMPARE(r.exit, 0);
        // The decimal separator follows the locale, so both 4.03s and 4,03s are accepted here;
        // documented_examples sets LC_ALL to C.UTF-8 for its 0.80s.
        QVERIFY(r.out == "4.03s\n" || r.out == "4,03s\n");
        const QJsonObject j = cli({"--json", "ramp-time", "200", "600", "5"}).json();
        // For 200, 600 and 5, the JSON carries the computed units and final period as numbers; the
        // plain figure for the same input, 0.80s, is checked by the ramp-time example.
        QCOMPARE(j["units"].toDouble(), 11160.0);
        QCOMPARE(j["final_period"].toInt(), 23);
        // A zero rate is a usage error, exit 2; ramp_time_refused covers the other refusals.
        QCOMPARE(cli({"ramp-time", "0", "600", "5"}).exit, 2);
    }

    // Bytes from the board that a terminal would act on (an escape sequence, a NUL) are
    // printed escaped, as the traffic log shows them, wherever they appear.
    void board_bytes_reach_the_terminal_escaped_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command"); // what the board waits for
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QByteArray>("shown"); // on stdout or stderr
        // Nine bytes, built with an explicit length because the last one is a NUL, where a plain C
        // string would end.
        const QByteArray screen("\x1b[2J\x1b[5m\x00", 9);
        // Each byte a terminal would act on is shown as \x and two hex digits; the rest passes
        // unchanged.
        QTest::newRow("status, raw line")
            << QStringList{"status"} << QByteArray("{CU}") << screen + "[0,200,600,5,0,1]" << 0
            << QByteArray("\\x1b[2J\\x1b[5m\\x00[0,200,600,5,0,1]");
        // The expected text ends at the first "]", the one after the escape byte, so the BEL and
        // the bytes after it never reach the message.
        QTest::newRow("status, error") << QStringList{"status"} << QByteArray("{CU}")
                                       << QByteArray("[0,200,600,5,0,\x1b]0;x\x07]") << 1
                                       << QByteArray(": [0,200,600,5,0,\\x1b]");
        // An explicit length of 10 for the same reason as screen: the NUL sits in the middle of
        // the array.
        QTest::newRow("pins, error")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[0,1\x00\x1b[6n]", 10) << 1
            << QByteArray("[0,1\\x00\\x1b[6n]");
        QTest::newRow("send --reply")
            << QStringList{"send", "{CV}", "--reply"} << QByteArray("{CV}") << screen + "]" << 0
            << QByteArray("\\x1b[2J\\x1b[5m\\x00]");
        // -v shows received traffic after "<- ", escaped the same way.
        QTest::newRow("-v") << QStringList{"-v", "pins"} << QByteArray("{CV}")
                            << screen + "[0,1,0,0]" << 0
                            << QByteArray("<- \\x1b[2J\\x1b[5m\\x00[0,1,0,0]");
        // The answering thread waits for both the jog's start and its stop, {CS32}{CS31}, before
        // it replies.
        QTest::newRow("jog, error")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("[1\x1b[8m]") << 1 << QByteArray("[1\\x1b[8m]");
        // A reply with no closing "]" times out after 1 s, and the partial bytes in the message
        // are escaped too.
        QTest::newRow("did not end")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[\x1b[2J") << 1
            << QByteArray("did not end within 1 s: [\\x1b[2J");
    }
    void board_bytes_reach_the_terminal_escaped() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, exit);
        QFETCH(QByteArray, shown);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        // Answers from a separate thread while cli() blocks in this one. The thread is joined
        // before any check, so a failing check never leaves it running.
        std::thread board = answer(line, command, reply);
        const Run r = cli(QStringList{"-p", "1"} + args);
        board.join();
        QCOMPARE(r.exit, exit);
        // Checked across stdout and stderr together, since some rows put the bytes in an error
        // message.
        const QByteArray all = r.out + r.err;
        QVERIFY2(all.contains(shown), all.constData());
        // No ESC, NUL or BEL may appear anywhere in the output; on failure the hex dump shows what
        // did.
        QVERIFY2(!all.contains('\x1b') && !all.contains('\0') && !all.contains('\x07'),
                 all.toHex().constData());
    }

    // A reply is read from its last "[", and its fields must be what the command gets
    // from the board; anything else is no answer.
    void replies_are_checked_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QByteArray>("out"); // exit 0: how stdout begins; else on stderr
        const QStringList status{"status"};
        const QByteArray cu("{CU}");
        // Bytes before the last "[" are skipped, so "XY" ahead of the reply still leaves a valid
        // status.
        QTest::newRow("status after garbage")
            << status << cu << QByteArray("XY[0,200,600,5,0,1]") << 0
            << QByteArray("Current Location (Steps From Home)  0\n");
        // The fields are checked, not just counted: rest states 7 and "banana" are refused, as are
        // letters and five or seven fields. Each refusal exits 1 and quotes the reply.
        QTest::newRow("status, rest state 7") << status << cu << QByteArray("[0,200,600,5,0,7]")
                                              << 1 << QByteArray(": [0,200,600,5,0,7]");
        QTest::newRow("status, rest state banana")
            << status << cu << QByteArray("[0,200,600,5,0,banana]") << 1
            << QByteArray(": [0,200,600,5,0,banana]");
        QTest::newRow("status, seven fields") << status << cu << QByteArray("[0,200,600,5,0,1,1]")
                                              << 1 << QByteArray(": [0,200,600,5,0,1,1]");
        QTest::newRow("status, letters")
            << status << cu << QByteArray("[a,b,c,d,e,f]") << 1 << QByteArray(": [a,b,c,d,e,f]");
        QTest::newRow("status, five fields") << status << cu << QByteArray("[0,200,600,5,0]") << 1
                                             << QByteArray(": [0,200,600,5,0]");
        // A jog reply is one signed number in brackets, printed on its own line; "7x5" is not a
        // number.
        QTest::newRow("jog after garbage")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("Y[75]") << 0 << QByteArray("75\n");
        QTest::newRow("jog, negative")
            << QStringList{"jog", "ccw", "--for", "0.1"} << QByteArray("{CS33}{CS31}")
            << QByteArray("[-75]") << 0 << QByteArray("-75\n");
        QTest::newRow("jog, not a number")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("[7x5]") << 1 << QByteArray("not one it gives: [7x5]");
        QTest::newRow("pins after garbage")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("Z[0,1,0,0]") << 0
            << QByteArray("[0,1,0,0]\n");
        QTest::newRow("pins, letters")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[on]") << 1
            << QByteArray("not one it gives: [on]");
        // A late answer to {CU} that comes while {CV} waits is no pin reply.
        QTest::newRow("pins, six fields")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[1,200,600,5,0,1]") << 1
            << QByteArray("not one it gives: [1,200,600,5,0,1]");
    }
    void replies_are_checked() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, exit);
        QFETCH(QByteArray, out);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        std::thread board = answer(line, command, reply);
        const Run r = cli(QStringList{"-p", "1"} + args);
        board.join();
        QCOMPARE(r.exit, exit);
        // On success, only the start of stdout is compared. On failure, the reply is quoted on
        // stderr and stdout must stay empty.
        if (exit == 0) {
            QVERIFY2(r.out.startsWith(out), r.out.constData());
        } else {
            QVERIFY2(r.err.contains(out), r.err.constData());
            QVERIFY2(r.out.isEmpty(), r.out.constData()); // no value printed
        }
    }

    // The simulated board's own garbage fault, end to end, in JSON.
    void garbage_before_the_reply_is_not_a_value() {
        TempConfig config;
        Board board(config);
        // The simulator's garbage fault puts "XY" before its reply: the raw field keeps it, while
        // location is read from the part after the last "[".
        sim::Faults garbage;
        garbage.garbage = "XY";
        board.board.set_faults(garbage);
        const Run r = cli({"-p", "1", "--json", "status"});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(r.json()["location"].toString(), QStringLiteral("0"));
        QCOMPARE(r.json()["raw"].toString(), QStringLiteral("XY[0,200,600,5,0,1]"));
    }

    // A reply that hits the size cap says so, rather than blaming the time.
    void endless_reply_is_too_long() {
        TempConfig config;
        Board board(config);
        // With the flood fault set, the expected error is a reply of 4096 bytes without an end.
        sim::Faults flood;
        flood.flood = true;
        board.board.set_faults(flood);
        const Run r = cli({"-p", "1", "pins"});
        QCOMPARE(r.exit, 1);
        // The size cap is reported, and the timeout message must not appear alongside it.
        QVERIFY2(r.err.contains("was too long: 4096 bytes without an end"), r.err.constData());
        QVERIFY2(!r.err.contains("did not end within"), r.err.constData());
        // Exactly one line on stderr: a single error message.
        QCOMPARE(r.err.count('\n'), 1);
    }

    // A ramp the board cannot run gets no figure, where the Time label would show one.
    void ramp_time_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        // Each refused input exits 2 with no figure printed; a negative value is quoted in its
        // message.
        QTest::newRow("rate 0") << QStringList{"0", "600", "5"} << QByteArray("a rate reads as 0");
        QTest::newRow("negative start")
            << QStringList{"-1", "600", "5"} << QByteArray("the start rate \"-1\" is below 0");
        QTest::newRow("negative max")
            << QStringList{"200", "-600", "5"} << QByteArray("the max rate \"-600\" is below 0");
        // Twenty digits, or 1e999, which is beyond the range of a double, are refused as too fast
        // to time.
        QTest::newRow("20-digit start")
            << QStringList{"12345678901234567890", "600", "5"} << QByteArray("too fast to time");
        QTest::newRow("20-digit max")
            << QStringList{"200", "99999999999999999999", "5"} << QByteArray("too fast to time");
        QTest::newRow("endless") << QStringList{"1e999", "600", "5"} << QByteArray("too fast");
        QTest::newRow("negative ramp")
            << QStringList{"200", "600", "-5"} << QByteArray("the ramp factor \"-5\" is below 0");
    }
    void ramp_time_refused() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        TempConfig config;
        const Run r = cli(QStringList{"ramp-time"} + args);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY2(r.out.isEmpty(), r.out.constData());
    }

    // With --json, a command line that is wrong after a known command names that command.
    void json_usage_error_names_the_command_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        // Once a known command has been read, later errors name it in the JSON; an error before
        // any command, or an unknown command, leaves the name empty.
        QTest::newRow("option of another command")
            << QStringList{"mode", "pc", "--for", "1"} << "mode";
        QTest::newRow("unknown option after it") << QStringList{"status", "--bogus"} << "status";
        QTest::newRow("bad port after it") << QStringList{"pins", "-p", "0"} << "pins";
        QTest::newRow("unknown option first") << QStringList{"--bogus", "status"} << "";
        QTest::newRow("unknown command") << QStringList{"fly"} << "";
    }
    void json_usage_error_names_the_command() {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        TempConfig config;
        const Run r = cli(QStringList{"--json"} + args);
        QCOMPARE(r.exit, 2);
        // Usage errors carry kind "usage" inside an error object, and still exit 2.
        QCOMPARE(r.json()["command"].toString(), command);
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("usage"));
    }

    // The completion works on a bare bash, without the bash-completion package.
    void bash_completion_without_its_package_data() {
        QTest::addColumn<QString>("typed"); // the words so far; the last one is completed
        QTest::addColumn<QString>("offered");
        // Each row is a list of bash words in array syntax. The last word is the one completed,
        // and the expected list is sorted and joined with spaces.
        QTest::newRow("command") << "korvan-cli st"
                                 << "status";
        QTest::newRow("mode") << "korvan-cli mode te"
                              << "teach";
        QTest::newRow("after an option") << "korvan-cli -p 3 jog c"
                                         << "ccw cw";
        QTest::newRow("set power") << "korvan-cli set power o"
                                   << "off on";
        QTest::newRow("upload file") << "korvan-cli upload pi"
                                     << "pick.kseq";
        // The numbers bound in [Ports], as -p and find take them.
        QTest::newRow("port number") << "korvan-cli -p \"\""
                                     << "12 3"; // sorted as text
        // The port rows complete from the bound ports 3 and 12. With an empty last word both are
        // offered, and "12 3" is their text order; after find 3, completing "1" offers only 12.
        QTest::newRow("find's ports") << "korvan-cli find 3 1"
                                      << "12";
        // Words are counted as the command's, an option's value not among them.
        QTest::newRow("code after an option") << "korvan-cli run --start 200 I"
                                              << "ID IE IM IN";
        QTest::newRow("set step-mode") << "korvan-cli set step-mode h"
                                       << "half";
        QTest::newRow("command's options") << "korvan-cli send --re"
                                           << "--reply";
        // A word starting with "-" after a code is a step count, so nothing is offered.
        QTest::newRow("a step count is no option") << "korvan-cli run IE -2"
                                                   << "";
        QTest::newRow("connect's own word") << "korvan-cli jog-st"
                                            << "";
    }
    void bash_completion_without_its_package() {
        QFETCH(QString, typed);
        QFETCH(QString, offered);
        // A working folder holding pick.kseq, the only file the upload row can complete to.
        QTemporaryDir work;
        // Creates the empty file; the temporary QFile closes it at the end of the statement.
        QFile(work.filePath(QStringLiteral("pick.kseq"))).open(QIODevice::WriteOnly);
        TempConfig config;
        // Ports 3 and 12 are bound, as the port rows expect.
        config.bind(3, QStringLiteral("/dev/ttyS0"));
        config.bind(12, QStringLiteral("/dev/ttyS1"));
        // The script's $1 is the completion file, passed after "bash", which becomes $0. The
        // script fills the COMP_ variables as bash does for a completion at the end of the line,
        // calls _korvan_cli directly, and prints COMPREPLY sorted and joined by spaces.
        const QString script =
            QStringLiteral(
                "source \"$1\"\nCOMP_WORDS=(%1)\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
                "_korvan_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n")
                .arg(typed);
        QProcess p;
        p.setWorkingDirectory(work.path());
        // korvan-cli as the user has it, on PATH.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KORVAN_CLI)).path() + u':' +
                                               env.value(QStringLiteral("PATH")));
        p.setProcessEnvironment(env);
        // --norc and --noprofile keep user and system startup files out, so only the sourced
        // korvan-cli.bash is in effect.
        p.start(QStringLiteral("bash"),
                {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                 script, QStringLiteral("bash"),
                 QStringLiteral(KORVAN_SOURCE_DIR "/src/cli/korvan-cli.bash")});
        QVERIFY(p.waitForFinished(30000));
        // Any stderr, such as a missing function or command, fails the row.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), offered);
    }

    void documented_examples_data() {
        // Rows are indices into examples(), each named after its entry.
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < examples().size(); ++i)
            QTest::newRow(examples()[i].name) << int(i);
    }
    void documented_examples() {
        QFETCH(int, index);
        const Example& e = examples()[std::size_t(index)];
        TempConfig config;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The build folder's paths as docs/ gives them, from wherever the build is.
        const std::pair<QString, QString> built[] = {
            {QStringLiteral("build/sim/korvan-sim"), QStringLiteral(KORVAN_SIM)},
            {QStringLiteral("build/src/cli/korvan-cli"), QStringLiteral(KORVAN_CLI)}};
        // Links build/sim/korvan-sim and build/src/cli/korvan-cli inside the work folder to the
        // real binaries, so the relative paths in the pages run as written.
        for (const auto& [path, target] : built) {
            QVERIFY(QDir(work.path()).mkpath(QFileInfo(path).path()));
            QVERIFY(QFile::link(target, work.filePath(path)));
        }
        // The files the examples upload, compare and apply, as the pages show them (the
        // save example makes its own).
        const QString docs = QStringLiteral(KORVAN_SOURCE_DIR "/docs/");
        // Each file an example needs: its name in the work folder, the docs page that shows it,
        // and the first line of the block that holds it.
        struct DocFile {
            const char* name;
            const char* page;
            const char* first_line;
        };
        for (const DocFile& f :
             {DocFile{"pick.kseq", "sequence-files.md", "KORVAN SEQUENCE 1"},
              DocFile{"line3.kboard", "board-settings.md", "KORVAN BOARD SETTINGS 1"},
              DocFile{"first.kseq", "first-steps.md", "KORVAN SEQUENCE 1"}}) {
            // The settings save example writes line3.kboard itself, so the page's copy is not put
            // there first.
            if (QLatin1String(f.name) == QLatin1String("line3.kboard") &&
                e.lines.join(u' ').contains(QStringLiteral("settings save")))
                continue;
            const QByteArray text =
                markdown_file(docs + QLatin1String(f.page), QString::fromLatin1(f.first_line));
            // An empty result means the page has no such block; the message names the page.
            QVERIFY2(!text.isEmpty(), f.page);
            QFile file(work.filePath(QLatin1String(f.name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), text.size());
        }
        // Stays null for fresh rows, which start their own simulator.
        std::unique_ptr<Board> board;
        if (!e.fresh) {
            // For the other rows, a board on COM 3, with COM 5 bound to the same slave path and
            // port 3 stored, so examples with -p 5 or with no port reach it.
            board = std::make_unique<Board>(config, 3);
            config.bind(5, board->board.slave_path());
            write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("3")}},
                                  nullptr);
        }
        QString script, command;
        // Lines containing "korvan-sim " become background starts; any other line is kept as the
        // command, and the last one wins.
        for (QString line : e.lines) {
            if (!line.contains(QStringLiteral("korvan-sim "))) {
                command = line;
                continue;
            }
            // The board stays in the background; the next line goes once it says where
            // it is.
            if (line.endsWith(QStringLiteral(" &")))
                line.chop(2);
            // Output goes to sim.log and stdin comes from /dev/null. The loop polls up to 1200
            // times, 0.1 s apart (120 s in all), for a line starting "korvan-sim: COM"; $sim holds
            // only the last simulator's pid.
            script += line + QStringLiteral(" >sim.log 2>&1 </dev/null &\nsim=$!\n"
                                            "for i in $(seq 1200); do grep -q '^korvan-sim: COM' "
                                            "sim.log && break; sleep 0.1; done\n");
        }
        // With no simulator, the command is exec'd, so bash's pid becomes korvan-cli's and the
        // SIGINT below reaches it directly. Otherwise the command's status is kept, the simulator
        // is killed and reaped, and that status is returned.
        script += script.isEmpty()
                      ? QStringLiteral("exec ") + command + u'\n'
                      : command + QStringLiteral("\nrc=$?\nkill $sim; wait $sim\nexit $rc\n");
        QProcess p;
        p.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KORVAN_CLI)).path() + u':' +
                                               QFileInfo(QStringLiteral(KORVAN_SIM)).path() + u':' +
                                               env.value(QStringLiteral("PATH")));
        // A fixed locale, so printed decimals use a point.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(p.waitForStarted(10000));
        p.closeWriteChannel(); // nothing typed: connect reads the end of its input
        // Only the jog example expects 130. Its board (the row is not fresh) shows {CS32} once the
        // jog has started, and SIGINT then goes to the process. The normal exit with status 130
        // checked below requires korvan-cli to handle the signal and exit by itself.
        if (e.exit == 130) {   // "until Ctrl-C"
            QVERIFY(board->wait_for(QStringLiteral("{CS32}"), 30000));
            ::kill(pid_t(p.processId()), SIGINT);
        }
        QVERIFY2(p.waitForFinished(60000), qPrintable(script));
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        // A crash exit fails too; the message shows the status, stderr and the script.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == e.exit,
                 qPrintable(QStringLiteral("exit %1: %2 %3")
                                .arg(p.exitCode())
                                .arg(QString::fromLocal8Bit(err), script)));
        // An empty e.out matches any output.
        QVERIFY2(out.contains(e.out), out.constData());
    }

    // The examples run above are the documents' own, no more and no fewer.
    void documented_examples_are_the_documents() {
        // Every line of every example, simulator lines included.
        QSet<QString> run;
        for (const Example& e : examples())
            for (const QString& line : e.lines)
                run.insert(line);
        QSet<QString> documented;
        const QString source = QStringLiteral(KORVAN_SOURCE_DIR);
        // Examples from the three man pages.
        for (const char* page : {"/src/cli/korvan-cli.1", "/data/korvan-sim.1", "/data/korvan.1"})
            documented += man_examples(source + QLatin1String(page));
        // The pages a reader is pointed to: README.md, ARCHITECTURE.md and every page of docs/.
        QStringList pages{source + QStringLiteral("/README.md"),
                          source + QStringLiteral("/ARCHITECTURE.md")};
        const QDir docs(source + QStringLiteral("/docs"));
        for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files))
            pages << docs.filePath(name);
        // More than the two fixed pages, so docs/ holds at least one page.
        QVERIFY2(pages.size() > 2, qPrintable(docs.path() + QStringLiteral(" holds no pages")));
        for (const QString& page : pages) {
            // A page that cannot be opened reads as no lines and fails here, instead of quietly
            // adding no examples.
            QVERIFY2(!file_lines(page).isEmpty(),
                     qPrintable(page + QStringLiteral(" cannot be read")));
            documented += markdown_examples(page);
        }
        // Both differences must be empty: a documented command that nothing runs, or a run command
        // that no page shows, fails and is listed.
        const QSet<QString> not_run = documented - run, not_documented = run - documented;
        QVERIFY2(not_run.isEmpty(), qPrintable(QStringLiteral("documented, not run: ") +
                                               QStringList(not_run.values()).join(" | ")));
        QVERIFY2(not_documented.isEmpty(),
                 qPrintable(QStringLiteral("run, not documented: ") +
                            QStringList(not_documented.values()).join(" | ")));
    }

    // A result that cannot be written is no success, plain or JSON.
    void output_that_cannot_be_written() {
        // Writes to /dev/full fail because the device reports no space, so stdout cannot take the
        // result.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        TempConfig config;
        // Both the plain and the JSON form of ramp-time, which needs no port.
        for (const QStringList& args : {QStringList{"ramp-time", "400", "1120", "100"},
                                        QStringList{"--json", "ramp-time", "400", "1120", "100"}}) {
            QProcess p;
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(QStringLiteral(KORVAN_CLI), args);
            QVERIFY(p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            // Exit 5, with a message on stderr, even though the calculation itself succeeded.
            QCOMPARE(p.exitCode(), 5);
            QVERIFY(p.readAllStandardError().contains("the output could not be written"));
        }
    }
};

// Runs the tests under a QCoreApplication with no GUI; the moc include below supplies the Q_OBJECT
// code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKorvanCli)
#include "test_korvan_cli.moc"
