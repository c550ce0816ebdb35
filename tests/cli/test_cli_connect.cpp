// korvan-cli connect as a script meets it: one port held for many requests answered in
// order, the values a request brings sent as written, and a running jog stopped once by
// whatever ends the connection.
#include "cli_rig.h"

class TestCliConnect : public QObject {
    Q_OBJECT

  private slots:
    // connect: one port open for many requests, each answered on one line with its id;
    // a wrong request is answered and the connection goes on.
    void connect_answers_each_request_on_one_port() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.greeting["exit"].toInt(), 0);
        const QJsonObject status = c.ask(R"({"id":7,"command":"status"})");
        QCOMPARE(status["id"].toInt(), 7);
        QCOMPARE(status["command"].toString(), QStringLiteral("status"));
        QCOMPARE(status["exit"].toInt(), 0);
        QCOMPARE(status["raw"].toString(), QStringLiteral("[0,200,600,5,0,1]"));
        // Between requests the port stays open and locked: another command finds it busy,
        // and a program that looks only at lock files (minicom) finds this one's.
        QCOMPARE(cli({"-p", "1", "status"}).exit, 3);
        const korvan::LockOwner held = korvan::device_lock(board.board.slave_path(), false);
        QCOMPARE(int(held.state), int(korvan::LockOwner::State::Live));
        QCOMPARE(held.pid, c.p.processId());
        const QJsonObject bad = c.ask("this is no request");
        QCOMPARE(bad["error"].toObject()["kind"].toString(), QStringLiteral("request"));
        QVERIFY(bad["id"].isNull());
        const QJsonObject mode = c.ask(R"({"id":"m","command":"mode","args":["warp"]})");
        QCOMPARE(mode["id"].toString(), QStringLiteral("m"));
        QCOMPARE(mode["exit"].toInt(), 2);
        QCOMPARE(mode["error"].toObject()["kind"].toString(), QStringLiteral("usage"));
        QCOMPARE(c.ask(R"({"id":3,"command":"run","args":["IE",-250]})")["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":4,"command":"run","args":["IM",2000],"start":200,"max":600,)"
                       R"("ramp":5,"step_mode":"half"})")["exit"]
                     .toInt(),
                 0);
        QCOMPARE(c.ask(R"({"id":5,"command":"jog-stop"})")["error"].toObject()["kind"].toString(),
                 QStringLiteral("usage")); // no jog runs: nothing sent
        const QJsonObject released = c.ask(R"({"id":6,"command":"release"})");
        QCOMPARE(released["exit"].toInt(), 0);
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitCode(), 0);
        // The board reads on a thread of its own: the last command may be on the line still.
        QVERIFY(board.wait_for(QStringLiteral("{IM2000,200,600,5,2}")));
        QCOMPARE(board.commands(), (QStringList{"{CU}", "{IE-250}", "{IM2000,200,600,5,2}"}));
        QCOMPARE(cli({"-p", "1", "mode", "pc"}).exit, 0); // let go
        QCOMPARE(int(korvan::device_lock(board.board.slave_path(), false).state),
                 int(korvan::LockOwner::State::None));
    }

    // A number in a request goes to the board as the digits written, however many; one
    // that is not a whole number in digits is refused and nothing is sent.
    void connect_numbers_go_as_written_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("sent");  // empty: refused
        QTest::addColumn<QString>("named"); // what the refusal names
        QTest::newRow("beyond a double") << QByteArray(R"("args":["IE",9007199254740993])")
                                         << "{IE9007199254740993}" << QString();
        QTest::newRow("beyond 64 bits")
            << QByteArray(R"("args":["IE",-1000000000000000000000000000000])")
            << "{IE-1000000000000000000000000000000}" << QString();
        QTest::newRow("spaced out")
            << QByteArray(R"( "args" : [ "IE" , 250 ] )") << "{IE250}" << QString();
        QTest::newRow("option") << QByteArray(R"("args":["IM",2000],"start":9007199254740993,)"
                                              R"("max":600,"ramp":5,"step_mode":"half")")
                                << "{IM2000,9007199254740993,600,5,2}" << QString();
        QTest::newRow("fraction") << QByteArray(R"("args":["IE",1000.5])") << QString() << "1000.5";
        QTest::newRow("small exponent")
            << QByteArray(R"("args":["IE",1e-7])") << QString() << "1e-7";
        QTest::newRow("large exponent")
            << QByteArray(R"("args":["IE",1E30])") << QString() << "1E30";
        QTest::newRow("whole, with a point")
            << QByteArray(R"("args":["IE",1000.0])") << QString() << "1000.0";
        QTest::newRow("option with a fraction")
            << QByteArray(R"("args":["IM",2000],"start":200,"max":600,"ramp":5.5,)"
                          R"("step_mode":"half")")
            << QString() << "5.5";
        QTest::newRow("args twice")
            << QByteArray(R"("args":["IE",5],"args":["IE",6])") << QString() << "twice";
    }
    void connect_numbers_go_as_written() {
        QFETCH(QByteArray, request);
        QFETCH(QString, sent);
        QFETCH(QString, named);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        const QJsonObject a = c.ask(R"({"id":1,"command":"run",)" + request + "}");
        QCOMPARE(a["id"].toInt(), 1);
        if (sent.isEmpty()) {
            QCOMPARE(a["exit"].toInt(), 2);
            QCOMPARE(a["error"].toObject()["kind"].toString(), QStringLiteral("request"));
            const QString message = a["error"].toObject()["message"].toString();
            QVERIFY2(message.contains(named), qPrintable(message));
            QVERIFY(a["sent"].isUndefined());
        } else {
            QCOMPARE(a["exit"].toInt(), 0);
            QCOMPARE(a["sent"].toArray(), QJsonArray{sent});
        }
        QCOMPARE(c.ask(R"({"id":2,"command":"status"})")["exit"].toInt(), 0);
        QStringList got = board.commands();
        for (QString& command : got) // without the simulated board's "(not understood)"
            command = command.section(QStringLiteral("   ("), 0, 0);
        QCOMPARE(got, sent.isEmpty() ? QStringList{"{CU}"} : (QStringList{sent, "{CU}"}));
    }

    // An answer carries its request's id as given: a number digit for digit, whatever a
    // double would make of it, and whether the request ran or not.
    void connect_echoes_the_id_as_given() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        const QByteArray ids[] = {"12345678901234567890", "-1.50e+3", "0"};
        for (const QByteArray& id : ids) {
            for (const QByteArray& request :
                 {QByteArray(R"("command":"status")"), QByteArray(R"("command":"warp")")}) {
                const QJsonObject a = c.ask("{\"id\":" + id + "," + request + "}");
                QVERIFY2(c.last_line.startsWith("{\"id\":" + id + ","), c.last_line.constData());
                QVERIFY(a.contains("exit"));
            }
        }
        // Given twice, neither is sure to be the one meant: as JSON reads it.
        c.ask(R"({"id":1,"id":99999999999999999999,"command":"status"})");
        QVERIFY2(!c.last_line.contains("99999999999999999999"), c.last_line.constData());
    }

    // An apply cut short by the jog's stop while it reads the board back tells each
    // setting it sent; the late answer to its {CU} is no answer to the stop.
    void connect_apply_cut_short_tells_each_setting() {
        TempConfig config;
        Board board(config);
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        Connect c({"-p", "1", "--timeout", "60"});
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        // Long enough that the stop goes while the read-back waits, however busy the machine.
        board.board.set_faults({.delay_ms = 2000});
        c.send(QJsonDocument(
                   QJsonObject{{"id", 2},
                               {"command", "settings"},
                               {"args", QJsonArray{"apply", config.dir() + "/line3.kboard"}}})
                   .toJson(QJsonDocument::Compact));
        QVERIFY(korvan::test::wait_until([&board] { return board.commands().count("{CU}") == 2; }));
        c.send(R"({"id":3,"command":"jog-stop"})");
        const QJsonObject cut = c.answer();
        QCOMPARE(cut["id"].toInt(), 2);
        QCOMPARE(cut["error"].toObject()["kind"].toString(), QStringLiteral("interrupted"));
        const QString message = cut["error"].toObject()["message"].toString();
        QVERIFY2(message.contains("interrupted (jog-stop): 2 of 2 setting(s) sent"),
                 qPrintable(message));
        QStringList outcomes;
        for (const QJsonValue& v : cut["settings"].toArray())
            outcomes << v["key"].toString() + u' ' + v["outcome"].toString();
        QCOMPARE(outcomes,
                 (QStringList{"start_rate not_read_back", "final_rate equal", "acceleration equal",
                              "step_mode not_read_back", "rest_state equal"}));
        const QJsonObject stopped = c.answer();
        QCOMPARE(stopped["id"].toInt(), 3);
        QVERIFY2(stopped["exit"].toInt() == 0, qPrintable(QJsonDocument(stopped).toJson()));
        QVERIFY(!stopped["position"].toString().isEmpty());
        QCOMPARE(board.commands(),
                 (QStringList{"{CS32}", "{CU}", "{CI350}", "{CC2}", "{CU}", "{CS31}"}));
    }

    // A key the command does not read refuses the whole request, naming the key: a wish
    // dropped in silence ("dry-run" for "dry_run") would run the real thing.
    void connect_refuses_a_key_it_does_not_read_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("named");
        QTest::newRow("a misspelt option")
            << QByteArray(R"("command":"settings","args":["apply","@"],"dry-run":true)")
            << R"("dry-run" is not a key of a request (settings takes id, command, args, )"
               R"(force, dry_run): nothing was run)";
        QTest::newRow("a key in another case")
            << QByteArray(R"("command":"run","args":["IE",5],"Start":200)") << R"("Start")";
        QTest::newRow("a command-line option")
            << QByteArray(R"("command":"status","timeout":5)") << R"("timeout")";
        QTest::newRow("another command's option")
            << QByteArray(R"("command":"mode","args":["pc"],"force":true)")
            << R"("force" belongs to settings)";
    }
    void connect_refuses_a_key_it_does_not_read() {
        QFETCH(QByteArray, request);
        QFETCH(QString, named);
        TempConfig config;
        Board board(config);
        config.write(QStringLiteral("line3.kboard"),
                     QByteArray(kLine3Settings).replace("start_rate = 350", "start_rate = 900"));
        request.replace("@", (config.dir() + QStringLiteral("/line3.kboard")).toUtf8());
        Connect c({"-p", "1"});
        const QJsonObject a = c.ask("{\"id\":1," + request + "}");
        QCOMPARE(a["exit"].toInt(), 2);
        QCOMPARE(a["error"].toObject()["kind"].toString(), QStringLiteral("request"));
        const QString message = a["error"].toObject()["message"].toString();
        QVERIFY2(message.contains(named), qPrintable(message));
        QCOMPARE(c.ask(R"({"id":2,"command":"status"})")["exit"].toInt(), 0);
        QCOMPARE(board.commands(), QStringList{"{CU}"});
    }

    // The dead-man rule: however the connection ends while a jog runs, the board gets
    // exactly one stop.
    void connect_stops_a_running_jog_once_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("jog-stop") << "jog-stop" << 0 << QStringList{};
        QTest::newRow("release") << "release" << 0 << QStringList{};
        QTest::newRow("end of input") << "eof" << 0 << QStringList{};
        // Its last request has no line end, and its pauses run the event loop: the end of
        // input must not run it again from inside itself. With a jog running the end of
        // input stops it at once: the upload goes no further than its line in progress.
        QTest::newRow("upload, then end of input") << "upload-eof" << 0 << QStringList{};
        QTest::newRow("SIGTERM") << "SIGTERM" << 143 << QStringList{};
        QTest::newRow("SIGINT") << "SIGINT" << 130 << QStringList{};
        QTest::newRow("SIGHUP") << "SIGHUP" << 129 << QStringList{};
        // Nobody reads the answers any more: seen at once, before any answer fails.
        QTest::newRow("reader gone") << "pipe" << 5 << QStringList{};
        // Its reader stops reading: the answers back up, and the signal still stops it.
        QTest::newRow("full pipe") << "full" << 143 << QStringList{};
        // Nothing can stop it: the next command names it, and `jog stop` sends the stop.
        QTest::newRow("SIGKILL") << "SIGKILL" << -1 << QStringList{};
    }
    void connect_stops_a_running_jog_once() {
        QFETCH(QString, end);
        QFETCH(int, exit);
        QFETCH(QStringList, after);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":2,"command":"jog-start","args":["ccw"]})")["exit"].toInt(), 2);
        QCOMPARE(config.jog_notes().size(), 1); // remembered while it runs
        QTest::qWait(100);                      // the motor turns a little
        if (end == u"SIGKILL") {
            ::kill(pid_t(c.p.processId()), SIGKILL);
            QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(board.commands(), QStringList{"{CS32}"});
            const Run next = cli({"-p", "1", "status"});
            QVERIFY2(next.err.contains("a jog on COM 1 (" + board.board.slave_path().toUtf8() +
                                       ") was still running when korvan last ended"),
                     next.err.constData());
            QVERIFY(next.err.contains("to stop it: korvan-cli -p 1 jog stop"));
            QCOMPARE(cli({"-p", "1", "jog", "stop"}).exit, 0);
            QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CU}", "{CS31}"}));
            QCOMPARE(config.jog_notes(), QStringList());
            return;
        }
        if (end == u"jog-stop") {
            const QJsonObject stopped = c.ask(R"({"id":3,"command":"jog-stop"})");
            QCOMPARE(stopped["exit"].toInt(), 0);
            QVERIFY(!stopped["position"].toString().isEmpty());
            c.p.closeWriteChannel();
        } else if (end == u"release") {
            c.ask(R"({"id":3,"command":"release"})");
        } else if (end == u"eof") {
            c.p.closeWriteChannel();
        } else if (end == u"upload-eof") {
            const QString file = config.dir() + QStringLiteral("/two.kseq");
            QVERIFY(write_sequence_file(file,
                                        {{"IE", "1000", "200", "600", "5", "0", "20"},
                                         {"IN", "", "200", "600", "5", "2", "0"}},
                                        nullptr));
            c.p.write(QJsonDocument(
                          QJsonObject{{"id", 3}, {"command", "upload"}, {"args", QJsonArray{file}}})
                          .toJson(QJsonDocument::Compact));
            c.p.closeWriteChannel();
        } else if (end == u"full") {
            for (int i = 0; i < 2000; ++i)
                c.send("no request, answered with an error that fills the pipe");
            QVERIFY(korvan::test::wait_until([&c] {
                int queued = 0;
                return ::ioctl(c.out, FIONREAD, &queued) == 0 &&
                       queued >= 60000; // a page short of full
            }));
            ::kill(pid_t(c.p.processId()), SIGTERM);
        } else if (end == u"pipe") {
            c.close_reading_end();
        } else {
            const int signo = end == u"SIGTERM" ? SIGTERM : end == u"SIGINT" ? SIGINT : SIGHUP;
            ::kill(pid_t(c.p.processId()), signo);
        }
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.p.exitCode(), exit);
        QStringList got = board.commands();
        if (end == u"upload-eof" && got.size() == 3) // its first line may have gone
            QCOMPARE(got.takeAt(1), QStringLiteral("{CE1,2,2,1000,200,600,5,20,0}"));
        QCOMPARE(got, QStringList{"{CS32}"} + after + QStringList{"{CS31}"});
        QCOMPARE(config.jog_notes(), QStringList());
    }

    // Whatever the connection is doing when a cause to stop the jog comes, the stop goes
    // at once, on the jog's own device, exactly once, and nothing follows it there: the
    // work is cut short and its answer says so. Every cause against every activity; a
    // stop that waited for the work (a 60 s reply wait, a find over silent ports) would
    // come after the work's own answer and fail here.
    void connect_stop_goes_whatever_runs_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("exit"); // -1: the connection goes on, or cannot tell
        QTest::addColumn<QString>("ended_by");
        const char* works[] = {"idle", "upload",         "reply wait",
                               "find", "settings apply", "stalled reader"};
        for (const char* work : works) {
            const bool stalled = QByteArray(work) == "stalled reader";
            const auto row = [&](const char* end, int exit, const char* by) {
                QTest::addRow("%s, %s", work, end) << work << end << exit << by;
            };
            // A reader that takes no answers cannot be told an exit status: the pipe is full.
            row("end of input", stalled ? 5 : 0, "end_of_input");
            row("jog-stop", -1, "jog-stop");
            row("release", stalled ? 5 : 0, "jog-stop");
            row("SIGTERM", 143, "SIGTERM");
            row("SIGINT", 130, "SIGINT");
            row("SIGHUP", 129, "SIGHUP");
            row("SIGTSTP", -1, "SIGTSTP");
            row("reader gone", 5, "broken_pipe");
            row("parent killed", -1, "parent_died");
            row("jog stop from a shell", -1, "jog stop from another program");
        }
    }
    void connect_stop_goes_whatever_runs() {
        QFETCH(QString, work);
        QFETCH(QString, end);
        QFETCH(int, exit);
        QFETCH(QString, ended_by);
        TempConfig config;
        Board board(config);
        // Two silent boards for find to wait on, a second each.
        std::unique_ptr<Board> silent2, silent3;
        if (work == u"find") {
            silent2 = std::make_unique<Board>(config, 2);
            silent3 = std::make_unique<Board>(config, 3);
            silent2->board.set_faults({.no_reply = true});
            silent3->board.set_faults({.no_reply = true});
        }
        const bool shell = end == u"parent killed";
        // find looks at every port, so its connection is on the stored port; it waits its
        // time-out, a second, at each silent one.
        if (work == u"find")
            config.write("korvan.ini", config.read("korvan.ini") + "[Com Port]\nport=1\n");
        Connect c(work == u"find" ? QStringList{} : QStringList{"-p", "1", "--timeout", "60"},
                  end == u"SIGTSTP", shell);
        QCOMPARE(c.greeting["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        // The board reads on a thread of its own: the start is counted before what follows.
        QVERIFY(board.wait_for("{CS32}"));
        QCOMPARE(config.jog_notes().size(), 1);
        const QString file = config.dir() + QStringLiteral("/long.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(20, {"IE", "1000", "200", "600", "5", "0", "20"}),
            nullptr));
        const QString settings = config.dir() + QStringLiteral("/line3.kboard");
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kLine3Settings);
        f.close();
        bool answered = true; // the work has an answer of its own to read
        if (work == u"upload") {
            c.send(QJsonDocument(
                       QJsonObject{{"id", 2}, {"command", "upload"}, {"args", QJsonArray{file}}})
                       .toJson(QJsonDocument::Compact));
            QVERIFY(board.wait_for("{CE1,20,2,1000,200,600,5,20,0}"));
        } else if (work == u"reply wait" || work == u"settings apply") {
            board.board.set_faults({.no_reply = true});
            c.send(work == u"reply wait"
                       ? QByteArray(R"({"id":2,"command":"status"})")
                       : QJsonDocument(QJsonObject{{"id", 2},
                                                   {"command", "settings"},
                                                   {"args", QJsonArray{"apply", settings}}})
                             .toJson(QJsonDocument::Compact));
            QVERIFY(board.wait_for("{CU}"));
            board.board.set_faults({});
        } else if (work == u"find") {
            c.send(R"({"id":2,"command":"find"})");
            QVERIFY(silent2->wait_for("{CU}"));
        } else if (work == u"stalled reader") {
            // Answers nobody takes, until the pipe is full and more wait behind it.
            for (int i = 0; i < 1500; ++i)
                c.send(R"({"id":"filler","command":"no such command"})");
            QVERIFY(korvan::test::wait_until([&c] {
                int queued = 0;
                return ::ioctl(c.out, FIONREAD, &queued) == 0 && queued >= 60000;
            }));
            answered = false;
        } else {
            answered = false;
        }
        const qsizetype before = board.commands().size();
        if (end == u"end of input")
            c.p.closeWriteChannel();
        else if (end == u"jog-stop")
            c.send(R"({"id":3,"command":"jog-stop"})");
        else if (end == u"release")
            c.send(R"({"id":3,"command":"release"})");
        else if (end == u"SIGTERM" || end == u"SIGINT" || end == u"SIGHUP" || end == u"SIGTSTP")
            ::kill(pid_t(c.p.processId()), end == u"SIGTERM"  ? SIGTERM
                                           : end == u"SIGINT" ? SIGINT
                                           : end == u"SIGHUP" ? SIGHUP
                                                              : SIGTSTP);
        else if (end == u"reader gone")
            c.close_reading_end();
        else if (end == u"parent killed")
            ::kill(pid_t(c.p.processId()), SIGKILL); // the shell that started it
        else {
            const Run asked = cli({"-p", "1", "jog", "stop"});
            QCOMPARE(asked.exit, 0);
            QVERIFY2(asked.err.contains("which sent its stop ({CS31}) when asked"),
                     asked.err.constData());
        }
        QVERIFY(board.wait_for("{CS31}"));
        // The stop came before anything more of the work (a 60 s wait, the next of a find's
        // silent ports).
        QCOMPARE(board.commands().mid(before).first(), QStringLiteral("{CS31}"));
        if (work == u"find")
            QCOMPARE(silent3->commands(), QStringList());
        if (end == u"SIGTSTP") {
            QVERIFY(korvan::test::wait_for_process_state(c.p.processId(), 'T'));
            ::kill(pid_t(c.p.processId()), SIGCONT);
        }
        // The work's answer and the stop's, in the order they were written (an upload's
        // pause runs Ctrl-Z's handling before the upload is answered).
        QList<QJsonObject> answers;
        const bool stop_answered =
            end != u"reader gone" && work != u"stalled reader" && end != u"parent killed";
        const int expected = (answered && end != u"reader gone" ? 1 : 0) + (stop_answered ? 1 : 0);
        while (answers.size() < expected)
            answers << c.answer();
        const auto take = [&answers](bool work_answer) {
            for (qsizetype i = 0; i < answers.size(); ++i)
                if ((answers[i]["id"].toInt() == 2) == work_answer)
                    return answers.takeAt(i);
            return QJsonObject{{QStringLiteral("exit"), -1}};
        };
        if (answered && end != u"reader gone") {
            const QJsonObject cut = take(true);
            QCOMPARE(cut["id"].toInt(), 2);
            const QString message = cut["error"].toObject()["message"].toString();
            QCOMPARE(cut["error"].toObject()["kind"].toString(), QStringLiteral("interrupted"));
            QVERIFY2(message.contains(ended_by) ||
                         (end == u"release" && message.contains("jog-stop")),
                     qPrintable(message));
            if (work == u"upload") {
                const int sent = cut["lines_sent"].toInt();
                QVERIFY2(sent >= 1 && sent < 20, qPrintable(message));
                QVERIFY2(message.startsWith(
                             QStringLiteral("upload stopped after line %1 of 20").arg(sent)),
                         qPrintable(message));
                // Every line it sent is in its own answer, however the stop came between.
                int listed = 0;
                for (const QJsonValue& v : cut["sent"].toArray())
                    listed += v.toString().startsWith(QStringLiteral("{CE")) ? 1 : 0;
                QCOMPARE(listed, sent);
            }
        }
        if (stop_answered) {
            const QJsonObject stopped = take(false);
            QCOMPARE(stopped["command"].toString(),
                     end == u"release" ? QStringLiteral("release") : QStringLiteral("jog-stop"));
            QCOMPARE(stopped["exit"].toInt(), 0);
            if (end == u"jog-stop" || end == u"release")
                QCOMPARE(stopped["id"].toInt(), 3);
            else
                QCOMPARE(stopped["ended_by"].toString(), ended_by);
        }
        if (exit >= 0) {
            QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(c.p.exitCode(), exit);
        } else if (end != u"parent killed") {
            // Goes on after the stop; only what is asked now goes to the board.
            if (work != u"stalled reader")
                QCOMPARE(c.ask(R"({"id":4,"command":"status"})")["exit"].toInt(), 0);
            c.p.closeWriteChannel();
            if (work != u"stalled reader")
                QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        }
        QStringList after = board.commands().mid(before);
        if (after.size() > 1 && after.last() == u"{CU}" && exit < 0)
            after.removeLast();
        QCOMPARE(after, QStringList{"{CS31}"}); // nothing of the work after it
        // Gone once the stop's answer was read (an orphaned connection is nobody's to wait
        // for).
        QVERIFY(korvan::test::wait_until([&config] { return config.jog_notes().isEmpty(); }));
    }

    // With no standard input at all nothing could end a jog: refused before the port
    // is opened, and no file it opens takes the input's place.
    void connect_without_input_is_refused() {
        TempConfig config;
        Board board(config);
        QProcess p;
        p.setChildProcessModifier([] { ::close(STDIN_FILENO); });
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "connect"});
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitCode(), 2);
        const QJsonObject a = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(a["error"].toObject()["message"].toString(),
                 QStringLiteral("connect reads its requests from standard input, which is closed"));
        QCOMPARE(board.commands(), QStringList());
    }

    // A request's value quoted in a message reaches stderr escaped, never raw, wherever
    // it is quoted.
    void connect_escapes_request_values_on_stderr_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonArray>("args"); // "@" stands for the value
        QTest::newRow("choice") << "set" << QJsonArray{"step-mode", "@"};
        QTest::newRow("command") << "@" << QJsonArray{};
        QTest::newRow("instruction") << "run" << QJsonArray{"@", "5"};
        QTest::newRow("step count") << "run" << QJsonArray{"IE", "@"};
        QTest::newRow("file name") << "upload" << QJsonArray{"/nowhere/@.kseq"};
        QTest::newRow("ramp-time") << "ramp-time" << QJsonArray{"@", "600", "5"};
        QTest::newRow("send") << "send" << QJsonArray{QStringLiteral("@") + QChar(0x100)};
    }
    void connect_escapes_request_values_on_stderr() {
        QFETCH(QString, command);
        QFETCH(QJsonArray, args);
        TempConfig config;
        Board board(config);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "connect"});
        const QString value = QStringLiteral("\x1b[2J") + QChar(0) + QStringLiteral("x");
        QJsonArray filled;
        for (const QJsonValue& a : args)
            filled.append(a.toString().replace(u'@', value));
        const QJsonObject request{
            {"id", 1}, {"command", QString(command).replace(u'@', value)}, {"args", filled}};
        p.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(!err.contains(char(0x1b)) && !err.contains(char(0)), err.constData());
        QVERIFY2(err.contains("\\x1b[2J\\x00x"), err.constData());
    }

    // Requests are run one at a time, in order: one that comes during an upload waits for
    // it, and two uploads never mix their lines on the line.
    void connect_runs_requests_in_turn() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(3, {"IE", "10", "200", "600", "5", "0", "20"}),
            nullptr));
        const QByteArray upload =
            QJsonDocument(QJsonObject{{"command", "upload"}, {"args", QJsonArray{file}}})
                .toJson(QJsonDocument::Compact);
        c.send(R"({"id":1,)" + upload.mid(1));
        QVERIFY(board.wait_for("{CE1,3,2,10,200,600,5,20,0}"));
        c.send(R"({"id":2,"command":"status"})");
        c.send(R"({"id":3,)" + upload.mid(1));
        c.send(R"({"id":4,"command":"mode","args":["pc"]})");
        for (int id = 1; id <= 4; ++id) {
            const QJsonObject a = c.answer();
            QCOMPARE(a["id"].toInt(), id);
            QCOMPARE(a["exit"].toInt(), 0);
            if (id == 1 || id == 3)
                QCOMPARE(a["sent"].toArray().size(), 3);
        }
        const QStringList lines{"{CE1,3,2,10,200,600,5,20,0}", "{CE2,3,2,10,200,600,5,20,0}",
                                "{CE3,3,2,10,200,600,5,20,0}"};
        // The mode's command has no answer: its exit comes before the board has read it.
        QVERIFY(board.wait_for(QStringLiteral("{CS0}")));
        QCOMPARE(board.commands(), lines + QStringList{"{CU}"} + lines + QStringList{"{CS0}"});
    }

    // A line too long to be a request is refused whole, once, up to its line end: nothing
    // of its tail runs. Requests beyond those waiting are answered "busy" at once.
    void connect_refuses_what_it_cannot_take_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::newRow("a byte too long") << qsizetype((1 << 20) + 1);
        QTest::newRow("ten megabytes") << qsizetype(10 << 20);
    }
    void connect_refuses_what_it_cannot_take() {
        QFETCH(qsizetype, length);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        c.send(QByteArray(length, 'x') + R"({"id":1,"command":"jog-start","args":["cw"]})");
        c.send(R"({"id":2,"command":"status"})");
        const QJsonObject refused = c.answer();
        QVERIFY(refused["id"].isNull());
        QCOMPARE(refused["error"].toObject()["kind"].toString(), QStringLiteral("request"));
        QCOMPARE(c.answer()["id"].toInt(), 2);
        QCOMPARE(board.commands(), QStringList{"{CU}"});

        // The queue: an upload runs, 64 requests wait, the rest are refused at once.
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(3, {"IE", "10", "200", "600", "5", "0", "20"}),
            nullptr));
        c.send(
            QJsonDocument(QJsonObject{{"id", 3}, {"command", "upload"}, {"args", QJsonArray{file}}})
                .toJson(QJsonDocument::Compact));
        QVERIFY(board.wait_for("{CE1,3,2,10,200,600,5,20,0}"));
        QByteArray many;
        for (int id = 100; id < 170; ++id)
            many += QByteArray(R"({"id":)") + QByteArray::number(id) +
                    R"(,"command":"pins"})"
                    "\n";
        c.send(many);
        for (int id = 164; id < 170; ++id) {
            const QJsonObject busy = c.answer();
            QCOMPARE(busy["id"].toInt(), id);
            QCOMPARE(busy["error"].toObject()["kind"].toString(), QStringLiteral("busy"));
        }
        QCOMPARE(c.answer()["id"].toInt(), 3);
        for (int id = 100; id < 164; ++id)
            QCOMPARE(c.answer()["id"].toInt(), id);
        QCOMPARE(board.commands().count("{CV}"), 64);
    }

    // A signal that ends a connection's jog is named in its last answer as `jog` names it.
    void connect_names_the_signal_that_ended_its_jog_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
        QTest::newRow("Ctrl-\\") << int(SIGQUIT) << "SIGQUIT";
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << "SIGUSR1";
        QTest::newRow("SIGALRM") << int(SIGALRM) << "SIGALRM";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    }
    void connect_names_the_signal_that_ended_its_jog() {
        QFETCH(int, signo);
        QFETCH(QString, name);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        ::kill(pid_t(c.p.processId()), signo);
        const QJsonObject last = c.answer();
        QCOMPARE(last["command"].toString(), QStringLiteral("jog-stop"));
        QVERIFY(last["id"].isNull());
        QCOMPARE(last["ended_by"].toString(), name);
        QCOMPARE(last["exit"].toInt(), 0);
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.p.exitCode(), 128 + signo);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
    }

    // Ctrl-Z during a connection's jog: the motor stops and the port is free before the
    // process stops, a line says so; continued, the connection goes on, holding the port.
    void connect_suspended_jog_stops_first() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"}, true);
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        const pid_t pid = pid_t(c.p.processId());
        ::kill(pid, SIGTSTP);
        const QJsonObject stopped = c.answer();
        QCOMPARE(stopped["command"].toString(), QStringLiteral("jog-stop"));
        QVERIFY(stopped["id"].isNull());
        QCOMPARE(stopped["ended_by"].toString(), QStringLiteral("SIGTSTP"));
        QCOMPARE(stopped["exit"].toInt(), 0);
        QVERIFY(korvan::test::wait_for_process_state(pid, 'T'));
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0); // free while it is stopped

        ::kill(pid, SIGCONT);
        QCOMPARE(c.ask(R"({"id":2,"command":"jog-stop"})")["error"].toObject()["kind"].toString(),
                 QStringLiteral("usage")); // nothing runs any more
        QCOMPARE(c.ask(R"({"id":3,"command":"status"})")["exit"].toInt(), 0);
        QCOMPARE(cli({"-p", "1", "status"}).exit, 3); // held again
        c.p.closeWriteChannel();
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitCode(), 0);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CU}", "{CU}"}));
    }
};

QTEST_GUILESS_MAIN(TestCliConnect)
#include "test_cli_connect.moc"
