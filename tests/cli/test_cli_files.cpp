// korvan-cli and files: sequence uploads, board settings files saved, compared and
// applied, and files that cannot be read or would break a command.
#include "cli_rig.h"

// Qt Test runs each private slot as one test, in the order declared. A slot whose name ends in
// _data supplies the rows for the slot of the same name without it, which then runs once per row.
class TestCliFiles : public QObject {
    Q_OBJECT

  private slots:
    // Three lines, three {CE...} in order, half a second apart (so this takes 1.5 s);
    // plain progress lines when stderr is not a terminal.
    void upload_sends_every_line_in_order() {
        TempConfig config;
        // board.commands() lists each command the board received since it was built on this
        // config. The exact lists compared below therefore include every {CU} the tool sends to
        // read the board.
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(file,
                                    {{"IE", "1000", "200", "600", "5", "0", "20"},
                                     {"IN", "", "200", "600", "5", "2", "0"},
                                     {"ID", "-250", "100", "300", "8", "1", "5"}},
                                    nullptr));
        QElapsedTimer clock;
        clock.start();
        const Run r = cli({"-p", "1", "--json", "upload", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // This is only a lower bound. A slow run still passes, but an upload that does not wait
        // between lines fails here.
        QVERIFY(clock.elapsed() >= 1500);
        const QStringList sent{"{CE1,3,2,1000,200,600,5,20,0}", "{CE2,3,9,,200,600,5,0,2}",
                               "{CE3,3,1,-250,100,300,8,5,1}"};
        QCOMPARE(board.commands(), sent);
        QCOMPARE(r.json()["lines_sent"].toInt(), 3);
        QCOMPARE(r.json()["sent"].toArray().size(), 3);
        // The progress lines still go to stderr with --json, one per sequence line, while stdout
        // carries the JSON.
        QCOMPARE(r.err.count("upload: line "), 3);
        QVERIFY(r.err.contains("upload: line 3/3 sent {CE3,3,1,-250,100,300,8,5,1}"));
    }

    // Saved from one board, two settings changed by hand, compared and applied back:
    // the board gets exactly the two commands that differ, then {CU}, and is the same.
    void settings_save_diff_apply() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/line3.kboard");
        Run r = cli({"-p", "1", "settings", "save", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // The five settings are written in a fixed order, start_rate through rest_state, each as
        // "key = value" after the header and two comment lines.
        QCOMPARE(file_bytes(file),
                 QByteArray("KORVAN BOARD SETTINGS 1\n"
                            "# start_rate, final_rate: steps per second; acceleration: the ramp "
                            "factor;\n"
                            "# step_mode: Full 2-Phase, Full 1-Phase or Half Step; rest_state: on "
                            "or off\n"
                            "start_rate = 200\nfinal_rate = 600\nacceleration = 5\n"
                            "step_mode = Full 2-Phase\nrest_state = on\n"));
        // One {CU} is all save needs. The five values in the file all come from that single read.
        QCOMPARE(board.commands(), QStringList{"{CU}"});
        // "ramp" and "power" here are the set subcommands. The diff below shows they land in
        // acceleration and rest_state.
        QCOMPARE(cli({"-p", "1", "set", "ramp", "12"}).exit, 0);
        QCOMPARE(cli({"-p", "1", "set", "power", "off"}).exit, 0);

        r = cli({"-p", "1", "settings", "diff", file});
        // Exit 1 means the board and file differ. When they match, diff exits 0, as the JSON run
        // at the end shows.
        QCOMPARE(r.exit, 1);
        // The key column is padded to a common width, so the file and board values line up.
        QCOMPARE(r.out, QByteArray("acceleration  file 5  board 12\n"
                                   "rest_state    file on  board off\n"));
        QVERIFY2(r.err.contains("the board differs from " + file.toUtf8() +
                                " in acceleration, rest_state"),
                 r.err.constData());

        // The count taken here lets commands_since check only what apply sends.
        const qsizetype before = board.commands().size();
        r = cli({"-p", "1", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // Apply reads first with {CU} and sends only the two changed settings: acceleration 5 as
        // {CB5} and rest_state on as {CP1}. It then reads back with a closing {CU} to confirm
        // them.
        QCOMPARE(board.commands_since(before), QStringList({"{CU}", "{CB5}", "{CP1}", "{CU}"}));
        QCOMPARE(r.out, QByteArray("start_rate    already equal  200\n"
                                   "final_rate    already equal  600\n"
                                   "acceleration  applied        5\n"
                                   "step_mode     already equal  Full 2-Phase\n"
                                   "rest_state    applied        on\n"));

        // After the apply, the same file compares equal. Every one of the five entries has differs
        // false and the exit is 0.
        r = cli({"-p", "1", "--json", "settings", "diff", file});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.json()["settings"].toArray().size(), 5);
        for (const QJsonValue& v : r.json()["settings"].toArray())
            QVERIFY(!v["differs"].toBool());
    }

    // The file's order does not matter; only what differs goes, in one fixed order. With
    // --dry-run the commands are printed and only {CU} is sent.
    void settings_apply_order_and_dry_run() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/every.kboard");
        // The file lists the keys in reverse of the saved order, so the command order below can
        // only come from the tool, not from the file.
        config.write(QStringLiteral("every.kboard"),
                     "KORVAN BOARD SETTINGS 1\nrest_state = off\nstep_mode = wave\n"
                     "acceleration = 0\nfinal_rate = 900\nstart_rate = 100\n");
        Run r = cli({"-p", "1", "--json", "settings", "apply", "--dry-run", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // start_rate 100 becomes {CI100}, final_rate 900 becomes {CA900}, acceleration 0 becomes
        // {CB0}, step_mode wave becomes {CC1} and rest_state off becomes {CP0}. All five differ
        // from the board's 200, 600, 5, Full 2-Phase and on, so all five are listed.
        const QStringList all{"{CI100}", "{CA900}", "{CB0}", "{CC1}", "{CP0}"};
        QCOMPARE(r.json()["would_send"].toVariant().toStringList(), all);
        QCOMPARE(r.json()["sent"].toVariant().toStringList(), QStringList{"{CU}"});
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0); // the marker: the next thing it gets
        // The first {CU} is the dry run's read and the second is the status marker. Nothing from
        // would_send reached the board.
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CU}"}));

        r = cli({"-p", "1", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // The first two commands, the dry run's and the status's, are skipped. The real apply
        // sends the same five commands between its read and its read-back.
        QCOMPARE(board.commands_since(2), QStringList{"{CU}"} + all + QStringList{"{CU}"});
    }

    // A board that keeps another value: apply fails, names the setting, and says what the
    // board holds; the setting it took is reported as applied.
    void settings_not_taken() {
        TempConfig config;
        Board board(config);
        // With "CC" ignored, the board answers step_mode commands but keeps its old value. That is
        // how the read-back sees a mismatch.
        korvan::sim::Faults ignore_step_mode;
        ignore_step_mode.ignored_settings = {"CC"};
        board.board.set_faults(ignore_step_mode);
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        const QString file = config.dir() + QStringLiteral("/line3.kboard");
        Run r = cli({"-p", "1", "settings", "apply", file});
        // Exit 6 is the code for a setting the board did not take.
        QCOMPARE(r.exit, 6);
        // The board records an ignored command with the note "(not understood, ignored)" after it.
        // {CI350} and {CC2} show that kLine3Settings holds start_rate 350 and step_mode Half Step.
        QCOMPARE(board.commands(),
                 QStringList({"{CU}", "{CI350}", "{CC2}   (not understood, ignored)", "{CU}"}));
        QVERIFY2(r.out.contains("start_rate    applied        350\n"), r.out.constData());
        QVERIFY2(r.out.contains("step_mode     not taken: sent Half Step, the board reads back "
                                "Full 2-Phase\n"),
                 r.out.constData());
        QVERIFY2(r.err.contains("the board did not take step_mode from " + file.toUtf8()),
                 r.err.constData());
        r = cli({"-p", "1", "--json", "settings", "apply", file});
        QCOMPARE(r.exit, 6);
        const QJsonObject o = r.json();
        QCOMPARE(o["error"].toObject()["kind"].toString(), QStringLiteral("not_taken"));
        const QJsonArray settings = o["settings"].toArray();
        // Entries follow the fixed key order, so index 3 is step_mode and index 0 is start_rate.
        // start_rate is "equal" on this second run because the first apply already set 350.
        QCOMPARE(settings[3].toObject()["outcome"].toString(), QStringLiteral("not_taken"));
        QCOMPARE(settings[3].toObject()["after"].toString(), QStringLiteral("Full 2-Phase"));
        QCOMPARE(settings[0].toObject()["outcome"].toString(), QStringLiteral("equal"));
    }

    // The read-back that does not come: the settings went, and the tool says so rather
    // than calling them applied.
    void settings_apply_without_read_back() {
        TempConfig config;
        Board board(config);
        // The hook runs on each received command. Once {CC2} arrives, the board stops replying, so
        // the closing {CU} read-back gets no answer.
        board.on_command = [&board](const QString& command) {
            if (command == u"{CC2}")
                board.board.set_faults({.no_reply = true});
        };
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        const Run r =
            cli({"-p", "1", "settings", "apply", config.dir() + QStringLiteral("/line3.kboard")});
        // Exit 1 here, not 6: nothing was seen to be refused, the values just could not be
        // checked.
        QCOMPARE(r.exit, 1);
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CI350}", "{CC2}", "{CU}"}));
        QVERIFY2(r.out.contains("start_rate    not read back  350\n"), r.out.constData());
        QVERIFY2(r.err.contains("the settings were sent, but the board's could not be read back: "
                                "2 of 2 setting(s) sent (start_rate, step_mode)"),
                 r.err.constData());
    }

    // The sequence a file names goes by the upload, after the settings took; a sequence
    // that cannot go refuses the whole apply before anything is sent.
    void settings_apply_with_sequence() {
        TempConfig config;
        Board board(config);
        QVERIFY(QDir(config.dir()).mkpath(QStringLiteral("seq")));
        QVERIFY(write_sequence_file(config.dir() + QStringLiteral("/seq/pick.kseq"),
                                    {{"IE", "1000", "200", "600", "5", "0", "20"}}, nullptr));
        QVERIFY(QDir(config.dir()).mkpath(QStringLiteral("boards")));
        // The sequence path is resolved from the settings file's own folder:
        // boards/../seq/pick.kseq.
        config.write(QStringLiteral("boards/line3.kboard"),
                     kLine3Settings + "sequence = ../seq/pick.kseq\n");
        const QString file = config.dir() + QStringLiteral("/boards/line3.kboard");
        Run r = cli({"-p", "1", "--json", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        // The upload starts only after the read-back {CU} confirmed the settings. The single file
        // line becomes {CE1,1,...}, index 1 of 1.
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CI350}", "{CC2}", "{CU}",
                                                "{CE1,1,2,1000,200,600,5,20,0}"}));
        QCOMPARE(r.json()["lines_sent"].toInt(), 1);

        // Replaced by --force, the file keeps the sequence the board cannot give back.
        r = cli({"-p", "1", "settings", "save", "--force", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QVERIFY2(file_bytes(file).endsWith("step_mode = Half Step\nrest_state = on\n"
                                           "sequence = ../seq/pick.kseq\n"),
                 file_bytes(file).constData());

        // A brace in the max field makes this sequence file one the upload refuses.
        config.write(QStringLiteral("seq/pick.kseq"),
                     "KORVAN SEQUENCE 1\nIE|1000|200|6{0|5|0|20\n");
        const qsizetype before = board.commands().size();
        r = cli({"-p", "1", "settings", "apply", file});
        // Exit 4 is the code for a file problem, and the error names the sequence file rather than
        // the settings file.
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains("pick.kseq"), r.err.constData());
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0);
        // The only command after the count is the status marker's {CU}. The apply did not even
        // read the board.
        QCOMPARE(board.commands_since(before), QStringList{"{CU}"});
    }

    // What is refused sends nothing and changes no file: a file already there without
    // --force, a bad file (with its line), an option of another action.
    void settings_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        // File problems exit 4; a wrong option or a missing action exits 2, a usage error.
        QTest::newRow("save over a file")
            << QStringList{"settings", "save", "line3.kboard"} << 4
            << "line3.kboard: the file exists; nothing was read or written (--force replaces it)";
        QTest::newRow("unknown key")
            << QStringList{"settings", "apply", "bad.kboard"} << 4
            << "bad.kboard, line 3: unknown key \"ramp\" (the keys are start_rate, final_rate, "
               "acceleration, step_mode, rest_state, sequence)";
        QTest::newRow("diff of a bad file") << QStringList{"settings", "diff", "bad.kboard"} << 4
                                            << "bad.kboard, line 3: unknown key \"ramp\"";
        // This path is never written by the test, so the file is absent.
        QTest::newRow("missing") << QStringList{"settings", "diff", "none.kboard"} << 4
                                 << "none.kboard: the file does not exist";
        QTest::newRow("--force on apply")
            << QStringList{"settings", "apply", "--force", "line3.kboard"} << 2
            << "--force is for settings save";
        QTest::newRow("--dry-run on save")
            << QStringList{"settings", "save", "--dry-run", "new.kboard"} << 2
            << "--dry-run is for settings apply";
        QTest::newRow("no action") << QStringList{"settings", "line3.kboard"} << 2
                                   << "usage: korvan-cli settings save FILE [--force]";
    }
    void settings_refused() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, said);
        TempConfig config;
        Board board(config);
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        config.write(QStringLiteral("bad.kboard"),
                     "KORVAN BOARD SETTINGS 1\nstart_rate = 200\nramp = 5\n");
        // Bare .kboard names are made absolute inside the test's config folder. Other arguments
        // are passed unchanged.
        for (QString& a : args)
            if (a.endsWith(QStringLiteral(".kboard")))
                a = config.dir() + u'/' + a;
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, exit);
        QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
        // Whatever the row, line3.kboard keeps its bytes and new.kboard is never created.
        QCOMPARE(file_bytes(config.dir() + QStringLiteral("/line3.kboard")), kLine3Settings);
        QVERIFY(!QFileInfo::exists(config.dir() + QStringLiteral("/new.kboard")));
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0);
        // The status marker's {CU} comes first, so the refused command sent nothing at all, not
        // even a read.
        QCOMPARE(board.commands(), QStringList{"{CU}"});
    }

    // The board cannot give its sequence back: a file replaced by --force keeps the line
    // naming it even when the file cannot be read as a whole, or nothing is written.
    void settings_save_keeps_the_sequence_of_a_file_it_replaces_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        const QByteArray seq = "sequence = ../seq/pick.kseq\n";
        // These rows hold old files that cannot be read as a whole. save --force still exits 0 and
        // carries the sequence line over, reporting "(kept)" on stdout.
        QTest::newRow("a value out of range")
            << QByteArray(kLine3Settings).replace("acceleration = 5", "acceleration = 70000") + seq
            << 0 << "sequence = ../seq/pick.kseq (kept)";
        QTest::newRow("a newer version")
            << QByteArray(kLine3Settings).replace("SETTINGS 1", "SETTINGS 2") + seq << 0
            << "sequence = ../seq/pick.kseq (kept)";
        QTest::newRow("an unknown key") << kLine3Settings + "colour = blue\n" + seq << 0
                                        << "sequence = ../seq/pick.kseq (kept)";
        // A file naming two sequences leaves no single one to keep, so the save is refused.
        QTest::newRow("named twice") << kLine3Settings + seq + "sequence = other.kseq\n"
                                     << 4 << "names a sequence 2 times";
        // "unreadable" is a marker for the slot, not file contents. The slot writes a good file
        // and removes every permission instead.
        QTest::newRow("unreadable") << QByteArray("unreadable") << 4 << "cannot be read";
    }
    void settings_save_keeps_the_sequence_of_a_file_it_replaces() {
        QFETCH(QByteArray, old);
        QFETCH(int, exit);
        QFETCH(QString, said);
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/line3.kboard");
        if (old == "unreadable") {
            // Root can read a file whose permissions are all cleared, so the row could not fail
            // the read.
            if (::geteuid() == 0)
                QSKIP("root reads a file of mode 000");
            config.write(QStringLiteral("line3.kboard"), kLine3Settings);
            // An empty Permissions set clears every permission, giving mode 000.
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        } else {
            config.write(QStringLiteral("line3.kboard"), old);
        }
        const Run r = cli({"-p", "1", "settings", "save", "--force", file});
        QCOMPARE(r.exit, exit);
        // Successful saves report on stdout and refusals on stderr.
        QVERIFY2(QString::fromUtf8(exit ? r.err : r.out).contains(said),
                 (r.out + r.err).constData());
        if (exit == 0) {
            QVERIFY2(file_bytes(file).endsWith("rest_state = on\nsequence = ../seq/pick.kseq\n"),
                     file_bytes(file).constData());
            return;
        }
        QVERIFY2(r.err.contains("nothing was read or written"), r.err.constData());
        // A refused save sends nothing, not even the {CU} read it would need.
        QCOMPARE(board.commands(), QStringList());
        // The test itself cannot read a mode-000 file, so only the other rows compare bytes.
        if (old != "unreadable")
            QCOMPARE(file_bytes(file), old);
    }

    void upload_ended_by_ctrl_c_after_the_line_in_progress() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        const SequenceLine line{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {line, line, line}, nullptr));
        // The process is started directly rather than through cli(), so the test can signal it
        // while the upload runs.
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "upload", file});
        QVERIFY(board.wait_for(QStringLiteral("{CE1,3,2,1000,200,600,5,20,0}")));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        // 130 is 128 plus SIGINT's number 2, the usual exit code for a process ended by Ctrl-C.
        QCOMPARE(p.exitCode(), 130);
        // No later line was sent after the signal.
        QCOMPARE(board.commands().size(), 1);
        QVERIFY(p.readAllStandardError().contains("after line 1 of 3"));
    }

    void bad_sequence_file_data() {
        QTest::addColumn<QByteArray>("text"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a sequence file") << QByteArray("hello\n");
    }
    void bad_sequence_file() {
        QFETCH(QByteArray, text);
        TempConfig config;
        // A Pty stands in for the board, so the test reads the exact bytes the tool wrote to the
        // port.
        Pty line;
        config.bind(1, line.path());
        const QString file = config.dir() + QStringLiteral("/bad.kseq");
        if (!text.isEmpty())
            config.write(QStringLiteral("bad.kseq"), text);
        const Run r = cli({"-p", "1", "upload", file});
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains("bad.kseq"), r.err.constData());
        // The marker is the first thing read, so the failed upload wrote nothing to the port.
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
    }

    // A field of a sequence file goes into a {CE...} command as it is: a brace there
    // would end the line's command early and slip another one (a jog, say) onto the
    // line, a comma would move every later field. An unknown code or an empty field
    // would send the board a line nobody wrote. Such a file is refused before anything
    // is sent, naming the line and the field.
    void sequence_file_field_that_would_break_the_command_data() {
        QTest::addColumn<QStringList>("fields"); // code, steps, start, max, ramp, mode, dwell
        QTest::addColumn<QString>("said");
        // Each row starts from a good line and replaces the one field at the given index, in file
        // order: code, steps, start, max, ramp, mode, dwell.
        auto line = [](int at, const QString& value) {
            QStringList f{"IE", "1000", "200", "600", "5", "0", "20"};
            f[at] = value;
            return f;
        };
        QTest::newRow("a second command") << line(1, "1}{CS32}{CE2")
                                          << "Steps: the field holds "
                                             "a brace";
        QTest::newRow("opening brace") << line(6, "20}{CS32}{CE9")
                                       << "Dwell: the field holds a "
                                          "brace";
        QTest::newRow("comma") << line(1, "1,000") << "Steps: the field holds a comma";
        QTest::newRow("line break") << line(2, "1\n0")
                                    << "Start Rate: the field holds a line "
                                       "break";
        QTest::newRow("NUL") << line(4, QStringLiteral("1") + QChar(u'\0'))
                             << "Ramp Factor: the field holds a control character";
        QTest::newRow("beyond Latin-1")
            << line(3, "1\u20ac") << "Max Rate: the field holds a character beyond ASCII";
        QTest::newRow("code in small letters") << line(0, "ie")
                                               << "unknown instruction code "
                                                  "\"ie\"";
        QTest::newRow("code after a blank") << line(0, " IE")
                                            << "unknown instruction code "
                                               "\" IE\"";
        QTest::newRow("unknown code") << line(0, "XX") << "unknown instruction code \"XX\"";
        QTest::newRow("empty rate") << line(2, "") << "Start Rate: the field is empty";
        QTest::newRow("empty steps where they count") << line(1, "")
                                                      << "Steps: the field is "
                                                         "empty";
    }
    void sequence_file_field_that_would_break_the_command() {
        QFETCH(QStringList, fields);
        QFETCH(QString, said);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const QString file = config.dir() + QStringLiteral("/odd.kseq");
        // The good first line shows that a refusal covers the whole file, not just the lines after
        // the bad one.
        QVERIFY(write_sequence_file(
            file,
            {{"IE", "1000", "200", "600", "5", "0", "20"},
             {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]}},
            nullptr));
        const Run r = cli({"-p", "1", "--json", "upload", file});
        QCOMPARE(r.exit, 4);
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}")); // not even the good first line
        QVERIFY2(r.err.contains((file + ", sequence line 2").toUtf8()) &&
                     r.err.contains(said.toUtf8()),
                 r.err.constData());
        // The refusal is a single stderr line naming the file, the sequence line and the field.
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("file"));
        // The default -1 makes a missing lines_sent key fail, so the check needs an explicit 0.
        QCOMPARE(r.json()["lines_sent"].toInt(-1), 0);
    }

    // A settings file that is there but cannot be read is named as such, not taken for
    // one without a port.
    void settings_file_that_cannot_be_read_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("port");
        QTest::newRow("folder, stored port") << "folder" << QStringList{};
        QTest::newRow("folder, -p") << "folder" << QStringList{"-p", "1"};
        QTest::newRow("huge, stored port") << "huge" << QStringList{};
        QTest::newRow("FIFO, -p") << "fifo" << QStringList{"-p", "1"};
        // The line settings still come from the file.
        QTest::newRow("folder, --device") << "folder" << QStringList{"--device", "/dev/null"};
    }
    void settings_file_that_cannot_be_read() {
        QFETCH(QString, what);
        QFETCH(QStringList, port);
        TempConfig config;
        // korvan.ini sits in the config folder. The rows put a folder, a 3 GiB file or a FIFO at
        // that path instead of a readable file.
        const QString ini = config.dir() + QStringLiteral("/korvan.ini");
        QVERIFY(QDir().mkpath(config.dir()));
        if (what == u"folder") {
            QVERIFY(QDir().mkpath(ini));
        } else if (what == u"huge") {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // qint64(3) << 30 is 3221225472 bytes. Resizing creates the size without writing data.
            QVERIFY(f.resize(qint64(3) << 30)); // sparse
        } else {
            // A FIFO with no writer makes a plain read wait, so the tool has to refuse it rather
            // than read it.
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        }
        // Every row exits 4 with a file error, whether the port comes from -p, --device or the
        // stored setting.
        const Run r = cli(port + QStringList{"--json", "status"}, 5000);
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains(ini.toUtf8()) && r.err.contains("is not read"), r.err.constData());
        // The unreadable file must not be mistaken for a config with no stored port or an
        // unconnected board.
        QVERIFY2(!r.err.contains("No port is stored") && !r.err.contains("not connected"),
                 r.err.constData());
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("file"));
        // The absence of a "sent" key shows the tool stopped before talking to any port.
        QVERIFY(!r.json().contains("sent"));
    }
};

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication that runs every slot of TestCliFiles.
// Because the Q_OBJECT class is defined in this .cpp, the generated moc file is included after it.
QTEST_GUILESS_MAIN(TestCliFiles)
#include "test_cli_files.moc"
