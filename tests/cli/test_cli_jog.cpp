// korvan-cli jog: one stop for every way a jog ends (Ctrl-C, Ctrl-Z, a kill, a pipe whose
// reader is gone), a jog the tool could not stop remembered, and what each way prints.
#include "cli_rig.h"

#include <sys/wait.h>

class TestCliJog : public QObject {
    Q_OBJECT

  private slots:
    // Ended by a signal, or by its time: exactly one stop, and the position printed.
    void jog_sends_one_stop_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal"); // 0: none
        QTest::addColumn<int>("exit");
        QTest::newRow("Ctrl-C") << QStringList{"jog", "cw"} << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << QStringList{"jog", "ccw"} << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << QStringList{"jog", "cw"} << int(SIGHUP) << 129;
        // Every other signal whose default would end it with the motor turning.
        for (int signo : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                          SIGPWR, SIGRTMIN + 2})
            QTest::newRow(signo == SIGRTMIN + 2
                              ? "SIGRTMIN+2"
                              : qPrintable(QByteArray("SIG") + sigabbrev_np(signo)))
                << QStringList{"jog", "cw"} << signo << 128 + signo;
        QTest::newRow("--for") << QStringList{"jog", "cw", "--for", "0.3"} << 0 << 0;
    }
    void jog_sends_one_stop() {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(int, exit);
        TempConfig config;
        Board board(config);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1", "--json"} + args);
        const QString start =
            args[1] == u"cw" ? QStringLiteral("{CS32}") : QStringLiteral("{CS33}");
        QVERIFY(board.wait_for(start));
        QTest::qWait(200); // the motor turns a little
        if (signal)
            ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(board.commands(), (QStringList{start, "{CS31}"}));
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        qint64 at = 0;
        board.board.with_model([&](sim::BoardModel& m) { at = m.location(); });
        QVERIFY(at != 0);
        QCOMPARE(j["position"].toString(), QString::number(at));
        QCOMPARE(j["sent"].toArray().size(), 2);
        // Its note on disk went with the stop.
        QCOMPARE(config.jog_notes(), QStringList());
    }

    // Ctrl-Z and a background job's read or write: the motor stops before korvan-cli is
    // suspended, and the port is free meanwhile (a rescue from another terminal gets
    // on). Continued, the jog command ends.
    void suspended_jog_stops_first_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTSTP") << int(SIGTSTP);
        QTest::newRow("SIGTTIN") << int(SIGTTIN);
        QTest::newRow("SIGTTOU") << int(SIGTTOU);
    }
    void suspended_jog_stops_first() {
        QFETCH(int, signo);
        TempConfig config;
        Board board(config);
        QProcess p;
        // A job of its own, as a shell starts it: a process group nobody orphaned.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "--json", "jog", "cw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        const pid_t pid = pid_t(p.processId());
        ::kill(pid, signo);
        QVERIFY(board.wait_for(QStringLiteral("{CS31}")));
        QVERIFY(korvan::test::wait_for_process_state(pid, 'T'));
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        const Run rescue = cli({"-p", "1", "send", "{CS31}"});
        QCOMPARE(rescue.exit, 0);
        // The board reads on a thread of its own: the rescue may be on the line still.
        QTRY_COMPARE_WITH_TIMEOUT(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CS31}"}),
                                  korvan::test::kPatience);

        ::kill(pid, SIGCONT);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signo);
        const QByteArray name = QByteArray("SIG") + sigabbrev_np(signo);
        QCOMPARE(p.readAllStandardError(),
                 "korvan-cli: " + name +
                     ": jog stopped ({CS31} sent) before suspending\n"
                     "korvan-cli: the jog ended when korvan-cli was suspended (" +
                     name + "); start it again to go on\n");
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(j["ended_by"].toString(), QString::fromLatin1(name));
        QVERIFY(!j["position"].toString().isEmpty());
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CS31}"}));
    }

    // A jog korvan-cli could not stop (killed) is said at the next start, with the
    // command that stops it; that command sends the stop alone and forgets the jog.
    void killed_jog_is_remembered() {
        TempConfig config;
        Board board(config);
        const QTime started = QTime::currentTime();
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "jog", "ccw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS33}")));
        QCOMPARE(config.jog_notes().size(), 1);
        // Not while it runs: that jog is no one's to stop.
        QCOMPARE(cli({"ramp-time", "400", "1120", "100"}).err, QByteArray());
        p.kill();
        QVERIFY(p.waitForFinished(korvan::test::kPatience));

        const Run next = cli({"ramp-time", "400", "1120", "100"});
        QCOMPARE(next.exit, 0);
        // The device is named as the program's question names it.
        const QString said = QStringLiteral("korvan-cli: a jog on COM 1 (%2) was still running "
                                            "when korvan last ended (at %1); to stop it: "
                                            "korvan-cli -p 1 jog stop\n")
                                 .arg(QStringLiteral("%1"), board.board.slave_path());
        // The minute may turn while it starts.
        QVERIFY2(next.err == said.arg(started.toString("HH:mm")).toUtf8() ||
                     next.err == said.arg(started.addSecs(60).toString("HH:mm")).toUtf8(),
                 next.err.constData());

        const Run stop = cli({"-p", "1", "jog", "stop"});
        QCOMPARE(stop.exit, 0);
        QCOMPARE(stop.err, QByteArray());
        QCOMPARE(board.commands(), (QStringList{"{CS33}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        QCOMPARE(cli({"ramp-time", "400", "1120", "100"}).err, QByteArray());
    }

    // A tool killed with a jog running, and not yet reaped by the program that started
    // it (a zombie), holds nothing: the next command names the jog left running, and its
    // rescue gets the port at once.
    void unreaped_holder_is_no_holder() {
        TempConfig config;
        Board board(config);
        int in[2], out[2];
        QVERIFY(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(KORVAN_CLI, KORVAN_CLI, "-p", "1", "connect", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        const QByteArray start = "{\"id\":1,\"command\":\"jog-start\",\"args\":[\"cw\"]}\n";
        QCOMPARE(::write(in[1], start.constData(), std::size_t(start.size())), start.size());
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        ::kill(pid, SIGKILL);
        QVERIFY(korvan::test::wait_for_process_state(pid, 'Z'));

        const Run next = cli({"-p", "1", "status"});
        QCOMPARE(next.exit, 0);
        QVERIFY2(next.err.contains("was still running when korvan last ended"),
                 next.err.constData());
        const Run stop = cli({"-p", "1", "jog", "stop"});
        QCOMPARE(stop.exit, 0);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CU}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        ::waitpid(pid, nullptr, 0);
        ::close(in[1]);
        ::close(out[0]);
    }

    // A second Ctrl-C while the stop waits for its answer cuts the wait short; the stop
    // still goes once.
    void second_ctrl_c_hurries() {
        TempConfig config;
        Board board(config);
        sim::Faults late;
        late.delay_ms = 60000; // the wait cut short is told from the wait run out by far
        board.board.set_faults(late);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "--timeout", "90", "jog", "cw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(board.wait_for(QStringLiteral("{CS31}")));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
    }

    // stderr into a pipe whose reader is gone (`korvan-cli jog cw 2>&1 | true`): the
    // first message must not end the process with SIGPIPE while the motor turns, nor an
    // upload half-way.
    void closed_stderr_pipe_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("jog") << QStringList{"jog", "cw"} << 143 << QStringList{"{CS32}", "{CS31}"};
        QTest::newRow("upload") << QStringList{"upload", "@"} << 0
                                << QStringList{"{CE1,2,2,1000,200,600,5,20,0}",
                                               "{CE2,2,2,1000,200,600,5,20,0}"};
    }
    void closed_stderr_pipe() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QStringList, commands);
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/two.kseq");
        const SequenceLine line{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {line, line}, nullptr));
        args.replaceInStrings(QStringLiteral("@"), file);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        QProcess p;
        p.setChildProcessModifier([w = fds[1]] {
            ::signal(SIGPIPE, SIG_DFL); // as a shell starts it
            ::dup2(w, STDERR_FILENO);
        });
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1"} + args);
        ::close(fds[1]);
        QVERIFY(board.wait_for(commands.first()));
        if (exit == 143) {
            QTest::qWait(300);
            QCOMPARE(p.state(), QProcess::Running);
            ::kill(pid_t(p.processId()), SIGTERM);
        }
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(board.commands(), commands);
    }

    // With --json a command stopped by a signal while it waits for a reply still prints
    // its one object.
    void json_when_interrupted_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::newRow("status, Ctrl-C") << QStringList{"status"} << "{CU}" << int(SIGINT);
        QTest::newRow("pins, SIGTERM") << QStringList{"pins"} << "{CV}" << int(SIGTERM);
        QTest::newRow("send --reply, Ctrl-C")
            << QStringList{"send", "{CU}", "--reply"} << "{CU}" << int(SIGINT);
        // Without --json the wait ends as soon, with the message alone.
        QTest::newRow("plain status, Ctrl-C") << QStringList{"status"} << "{CU}" << int(SIGINT);
        QTest::newRow("plain pins, SIGTERM") << QStringList{"pins"} << "{CV}" << int(SIGTERM);
    }
    void json_when_interrupted() {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QFETCH(int, signal);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const bool json = !QString::fromLatin1(QTest::currentDataTag()).startsWith("plain");
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1", "--timeout", "60"} +
                                                (json ? QStringList{"--json"} : QStringList{}) +
                                                args);
        QCOMPARE(line.read_n(command.size(), 10000), command.toLatin1());
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(korvan::test::kPatience)); // well before the 60 s
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
        if (!json) {
            const QByteArray err = p.readAllStandardError();
            QVERIFY2(err.contains("ended by SIG") && err.contains(command.toLatin1()),
                     err.constData());
            QCOMPARE(p.readAllStandardOutput(), QByteArray());
            return;
        }
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(j["command"].toString(), args[0]);
        QCOMPARE(j["exit"].toInt(), 128 + signal);
        QCOMPARE(j["error"].toObject()["kind"].toString(), QStringLiteral("interrupted"));
        QCOMPARE(j["sent"].toArray(), QJsonArray{command});
    }
};

QTEST_GUILESS_MAIN(TestCliJog)
#include "test_cli_jog.moc"
