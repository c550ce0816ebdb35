// korvan-cli and the ports: a port missing, busy, held by another program or pulled, a
// board that does not answer, and `ports` and `find` over boards and plain lines.
// A few cases wait out the one-second reply time-out, hence a few seconds.
#include "cli_rig.h"

class TestCliPorts : public QObject {
    Q_OBJECT

  private slots:
    void port_failures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message");
        QTest::newRow("unbound") << "unbound" << 3
                                 << "COM 9 is not connected to any device. Choose a port in "
                                    "Setup > Comms Port.";
        QTest::newRow("missing") << "missing" << 3 << "the device is not present";
        // The holder is named: here the test itself, "@" its process id.
        QTest::newRow("busy") << "busy" << 3 << "the port is in use by pid @ (test_cli_ports).";
        QTest::newRow("no port stored") << "none stored" << 3 << "No port is stored in";
        QTest::newRow("stored port not a number")
            << "bad stored" << 4 << "\"x\" is not a port number";
    }
    void port_failures() {
        QFETCH(QString, how);
        QFETCH(int, exit);
        QFETCH(QString, message);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        config.bind(2, QStringLiteral("/dev/korvan-no-such-device"));
        QStringList args{"--json", "mode", "pc"};
        SerialPort holder(bound_device);
        if (how == u"unbound")
            args = QStringList{"-p", "9"} + args;
        else if (how == u"missing")
            args = QStringList{"-p", "2"} + args;
        else if (how == u"busy") {
            args = QStringList{"-p", "1"} + args;
            holder.setCommPort(1);
            holder.setPortOpen(true); // the program in the middle of an exchange
        } else if (how == u"bad stored")
            write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("x")}},
                                  nullptr);
        const Run r = cli(args);
        QCOMPARE(r.exit, exit);
        message.replace(u'@', QString::number(QCoreApplication::applicationPid()));
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1); // one line
        QCOMPARE(r.json()["exit"].toInt(), exit);
        QVERIFY(!r.json()["error"].toObject()["message"].toString().isEmpty());
        holder.setPortOpen(false); // it holds the line exclusively, to all but root
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
    }

    // A port another korvan-cli holds: every command that would open it names the holder,
    // and nothing reaches the board.
    void busy_port_names_its_holder_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("mode pc") << QStringList{"mode", "pc"};
        QTest::newRow("connect") << QStringList{"connect"};
        QTest::newRow("jog") << QStringList{"jog", "cw", "--for", "0.1"};
        QTest::newRow("jog stop") << QStringList{"jog", "stop"};
        QTest::newRow("upload") << QStringList{"upload", "pick.kseq"};
    }
    void busy_port_names_its_holder() {
        QFETCH(QStringList, args);
        TempConfig config;
        Board board(config);
        Connect holder({"-p", "1"});
        QCOMPARE(holder.greeting["exit"].toInt(), 0);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pick.kseq"));
        QVERIFY(write_sequence_file(file, {{"IE", "10", "200", "600", "5", "0", "20"}}, nullptr));
        if (args.last() == u"pick.kseq")
            args.last() = file;
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, 3);
        const QByteArray text = QStringLiteral("Cannot open COM 1 (%1): the port is in use by pid "
                                               "%2 (korvan-cli).")
                                    .arg(QFileInfo(board.board.slave_path()).canonicalFilePath())
                                    .arg(holder.p.processId())
                                    .toUtf8();
        QVERIFY2(r.err.contains(text), r.err.constData());
        if (args.first() == u"connect")
            QVERIFY2(r.json()["error"].toObject()["message"].toString().toUtf8().contains(text),
                     r.out.constData());
        // What the holder's request puts on the line is the first thing the board got.
        QCOMPARE(holder.ask(R"({"id":1,"command":"status"})")["exit"].toInt(), 0);
        QCOMPARE(board.commands(), QStringList{"{CU}"});
    }

    // A board that does not answer where a reply is awaited: exit 1 after the time-out.
    void no_answer_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("status") << QStringList{"status"} << QByteArray("{CU}")
                                << QByteArray("No Valid Data Available From Korvan");
        QTest::newRow("pins") << QStringList{"pins"} << QByteArray("{CV}")
                              << QByteArray("did not answer {CV} within 1 s");
        QTest::newRow("send --reply") << QStringList{"send", "{CV}", "--reply"}
                                      << QByteArray("{CV}") << QByteArray("did not answer {CV}");
        QTest::newRow("jog") << QStringList{"jog", "cw", "--for", "0.1"}
                             << QByteArray("{CS32}{CS31}") << QByteArray("did not answer {CS31}");
    }
    void no_answer() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, message);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        QElapsedTimer clock;
        clock.start();
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, 1);
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY(line.write_to_port("{XM}")); // unlike any command the cases send
        QCOMPARE(line.read_until("{XM}"), bytes + "{XM}");
    }

    // The stored port is marked; numbers and paths as the Comms Port window has them.
    void ports_json() {
        TempConfig config;
        Pty a, b;
        config.bind(3, a.path());
        config.bind(5, b.path());
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("5")}},
                              nullptr);
        const Run r = cli({"--json", "ports"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["stored_port"].toInt(), 5);
        QMap<int, QJsonObject> by_number;
        for (const QJsonValue& v : j["ports"].toArray())
            by_number[v["number"].toInt()] = v.toObject();
        QCOMPARE(by_number[3]["device"].toString(), a.path());
        QCOMPARE(by_number[3]["stored"].toBool(), false);
        QCOMPARE(by_number[5]["path"].toString(), b.path());
        QCOMPARE(by_number[5]["stored"].toBool(), true);
        QVERIFY(by_number[5]["stable_name"].isNull());

        const Run plain = cli({"ports"});
        QVERIFY(plain.out.contains(("* COM 5    " + b.path() + "\n").toUtf8()));
    }

    // The board, a silent device and a loopback side by side: only the board's port
    // answered in the board's framing, each got exactly one {CU}, and a listing without
    // probing sends nothing at all (the probe's {CU} is the first thing each device gets).
    void find_names_the_board() {
        TempConfig config;
        Board board(config); // COM 1
        Pty silent;
        EchoDevice echo;
        config.bind(2, silent.path());
        config.bind(3, echo.path());

        const Run listing = cli({"--json", "find", "--no-probe", "1", "2", "3"});
        QCOMPARE(listing.exit, 0);
        QCOMPARE(listing.json()["ports"].toArray().size(), 3);
        QVERIFY(listing.json()["ports"].toArray()[0].toObject()["probe"].isNull());

        const Run r = cli({"--json", "find", "1", "2", "3"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["board"].toInt(), 1);
        QMap<int, QJsonObject> probe;
        for (const QJsonValue& v : j["ports"].toArray())
            probe[v["number"].toInt()] = v["probe"].toObject();
        QCOMPARE(probe[1]["verdict"].toString(), QStringLiteral("board"));
        QVERIFY(!probe[1]["fields"].toObject()["start_rate"].toString().isEmpty());
        QCOMPARE(probe[2]["verdict"].toString(), QStringLiteral("silent"));
        QCOMPARE(probe[3]["verdict"].toString(), QStringLiteral("other"));
        QCOMPARE(probe[3]["reply"].toString(), QStringLiteral("{CU}"));
        QCOMPARE(board.commands(), QStringList{"{CU}"});
        QCOMPARE(silent.read_n(4), QByteArray("{CU}"));
        QCOMPARE(echo.received(), QByteArray("{CU}"));

        const Run plain = cli({"find", "1"});
        QCOMPARE(plain.exit, 0);
        QVERIFY2(plain.out.contains("The board answers on COM 1."), plain.out.constData());

        // -v shows each exchange, as it does for the other commands.
        const Run traced = cli({"-v", "find", "1", "2"});
        QCOMPARE(traced.exit, 0);
        QVERIFY2(traced.err.contains("COM 1 -> {CU}\nCOM 1 <- [0,200,600,5,0,1]\n"),
                 traced.err.constData());
        QVERIFY2(traced.err.contains("COM 2 -> {CU}\nCOM 2 <- (nothing within 1 s)\n"),
                 traced.err.constData());
    }

    // find reads a reply as status does: a board is what status shows as one, whatever
    // came before it; anything else is "other". Board bytes reach the terminal escaped.
    void find_reads_replies_as_status_does_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QByteArray>("shown"); // in find's table
        QTest::newRow("the board")
            << QByteArray("[0,200,600,5,0,1]") << "board" << QByteArray("board [0,200,600,5,0,1]");
        QTest::newRow("garbage before") << QByteArray("x[0,200,600,5,0,1]") << "board"
                                        << QByteArray("board x[0,200,600,5,0,1]");
        QTest::newRow("escape before") << QByteArray("\x1b[2J[0,200,600,5,0,1]") << "board"
                                       << QByteArray("board \\x1b[2J[0,200,600,5,0,1]");
        QTest::newRow("letters") << QByteArray("[a,b,c,d,e,f]") << "other"
                                 << QByteArray("other [a,b,c,d,e,f]");
        QTest::newRow("escape inside") << QByteArray("[0,200,600,5,0,\x1b]0;x\x07]") << "other"
                                       << QByteArray("other [0,200,600,5,0,\\x1b]");
        QTest::newRow("NUL inside") << QByteArray("[0,200,\0"
                                                  "600,5,0,1]",
                                                  18)
                                    << "other" << QByteArray("other [0,200,\\x00600");
    }
    void find_reads_replies_as_status_does() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, verdict);
        QFETCH(QByteArray, shown);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        std::thread board = answer(line, "{CU}", reply);
        const Run json = cli({"--json", "find", "1"});
        board.join();
        const QJsonObject probe = json.json()["ports"].toArray()[0].toObject()["probe"].toObject();
        QCOMPARE(probe["verdict"].toString(), verdict);
        QCOMPARE(probe["reply"].toString().toLatin1(), reply.left(reply.indexOf(']') + 1));
        QCOMPARE(json.exit, verdict == u"board" ? 0 : 1);

        board = answer(line, "{CU}", reply);
        const Run plain = cli({"find", "1"});
        board.join();
        const QByteArray all = plain.out + plain.err;
        QVERIFY2(plain.out.contains(shown), plain.out.constData());
        QVERIFY2(!all.contains('\x1b') && !all.contains('\0') && !all.contains('\x07'),
                 all.toHex().constData());

        board = answer(line, "{CU}", reply);
        const Run status = cli({"-p", "1", "status"});
        board.join();
        QCOMPARE(status.exit, verdict == u"board" ? 0 : 1);
    }

    // --timeout is how long find waits for each port, as for every other command.
    void find_waits_as_long_as_the_timeout_says() {
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        auto late = [&line] {
            return std::thread([&line] {
                if (line.read_n(4, 20000) != "{CU}")
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                line.write("[0,200,600,5,0,1]");
            });
        };
        std::thread board = late();
        const Run hasty = cli({"--json", "find", "1"});
        board.join();
        // Nothing but the one {CU}, or the next board would be out of step.
        QVERIFY(line.write_to_port("{XM}"));
        QCOMPARE(line.read_until("{XM}"), QByteArray("{XM}"));
        const QJsonValue first = hasty.json().value("ports").toArray().at(0);
        QCOMPARE(first["probe"]["verdict"].toString(), QStringLiteral("silent"));
        QVERIFY2(first["probe"]["message"].toString().contains("within 1 s"),
                 hasty.out.constData());

        board = late();
        const Run patient = cli({"--json", "--timeout", "4", "find", "1"});
        board.join();
        QCOMPARE(patient.exit, 0);
        QCOMPARE(patient.json().value("ports").toArray().at(0)["probe"]["verdict"].toString(),
                 QStringLiteral("board"));
        QCOMPARE(patient.json()["board"].toInt(), 1);
    }

    // Two numbers bound to one device (a stable name and the node it leads to) are one
    // board: one row naming both, one {CU}, and the exit status of exactly one board.
    void find_counts_a_device_once() {
        TempConfig config;
        Board board(config, 4); // COM 4: the node itself
        QTemporaryDir dir;
        const QString stable = dir.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1234-if00"));
        QVERIFY(QFile::link(board.board.slave_path(), stable));
        config.bind(1, stable);
        Pty silent;
        config.bind(2, silent.path());
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("4")}},
                              nullptr);

        const Run r = cli({"--json", "find", "1", "2", "4"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["board"].toInt(), 4);
        QCOMPARE(j["answered"].toArray(), QJsonArray{4});
        const QJsonArray ports = j["ports"].toArray();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0]["numbers"].toArray(), (QJsonArray{1, 4}));
        QCOMPARE(ports[0]["number"].toInt(), 4); // the stored number names it
        QCOMPARE(ports[0]["stored"].toBool(), true);
        QCOMPARE(ports[0]["probe"]["verdict"].toString(), QStringLiteral("board"));
        QCOMPARE(ports[1]["numbers"].toArray(), QJsonArray{2});
        // A marker sent after find has ended is the next thing the board got: asked once.
        SerialPort marker([&](int) { return std::optional<QString>(board.board.slave_path()); });
        marker.setCommPort(4);
        marker.setPortOpen(true);
        marker.Output("{CV}");
        marker.setPortOpen(false);
        QVERIFY(board.wait_for(QStringLiteral("{CV}")));
        QCOMPARE(board.commands(), (QStringList{"{CU}", "{CV}"}));

        const Run plain = cli({"find", "1", "2", "4"});
        QCOMPARE(plain.exit, 0);
        QVERIFY2(plain.out.contains("* COM 1, 4 "), plain.out.constData());
        QVERIFY2(plain.out.contains("The board answers on COM 4."), plain.out.constData());
    }

    // Exit 1 when no board answered, 3 when a port could not be asked; the closing
    // message says which and why on its own. --no-probe asks nothing: 0 when every port
    // could be asked, 3 when one could not.
    void find_without_a_board_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message"); // the JSON error's, and stderr's last line
        QTest::newRow("silent") << QStringList{"2"} << 1
                                << "no board answered at 19200,n,8,1: is it on, and are the "
                                   "line settings right?";
        QTest::newRow("missing") << QStringList{"2", "9"} << 3
                                 << "no board answered, and 1 of the ports could not be asked: "
                                    "COM 9 is not present (the ports present: COM %P)";
        QTest::newRow("missing alone") << QStringList{"9", "10"} << 3
                                       << "no board answered, and 2 of the ports could not be "
                                          "asked: COM 9, 10 are not present (the ports "
                                          "present: COM %P)";
        QTest::newRow("held") << QStringList{"2", "3"} << 3
                              << "no board answered, and 1 of the ports could not be asked: "
                                 "COM 3 is held by pid @ (korvan-cli)";
        QTest::newRow("not asked") << QStringList{"--no-probe", "2"} << 0 << QString();
        QTest::newRow("not asked, missing")
            << QStringList{"--no-probe", "2", "9"} << 3
            << "1 of the ports could not be asked: COM 9 is not present (the ports present: "
               "COM %P)";
        QTest::newRow("not asked, held")
            << QStringList{"--no-probe", "3"} << 3
            << "1 of the ports could not be asked: COM 3 is held by pid @ (korvan-cli)";
    }
    void find_without_a_board() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, message);
        TempConfig config;
        Pty silent;
        config.bind(2, silent.path());
        Board held(config, 3);
        Connect holder({"-p", "3"});
        QCOMPARE(holder.greeting["exit"].toInt(), 0);
        message.replace(u'@', QString::number(holder.p.processId()));
        // Besides the two bound here, the machine's own serial ports are present.
        QStringList present;
        for (const QJsonValue& p : cli({"--json", "ports"}).json()["ports"].toArray())
            present << QString::number(p["number"].toInt());
        message.replace(QStringLiteral("%P"), present.join(QStringLiteral(", ")));

        const Run json = cli(QStringList{"--json", "find"} + args);
        QCOMPARE(json.exit, exit);
        QVERIFY(json.json()["board"].isNull());
        QCOMPARE(json.json()["error"].toObject()["message"].toString(), message);
        const Run plain = cli(QStringList{"find"} + args);
        QCOMPARE(plain.exit, exit);
        const QList<QByteArray> lines = plain.err.trimmed().split('\n');
        QCOMPARE(QString::fromUtf8(lines.last()),
                 message.isEmpty() ? QString() : QStringLiteral("korvan-cli: ") + message);
        QVERIFY2(!plain.err.contains("plug in the adapter"), plain.err.constData());
    }

    // Every program that holds a port is named, and the port is not asked.
    void find_names_every_holder() {
        TempConfig config;
        // A marker sent afterwards is the first thing the port gets.
        Pty held_line;
        config.bind(5, held_line.path());
        test::DeviceHolder first(held_line.path()), second(held_line.path());
        QVERIFY(first.started() && second.started());
        const qint64 low = std::min(first.pid(), second.pid());
        const qint64 high = std::max(first.pid(), second.pid());
        const Run held = cli({"--json", "find", "5"});
        QCOMPARE(held.exit, 3);
        const QJsonObject port = held.json()["ports"].toArray()[0].toObject();
        QCOMPARE(port["holders"].toArray(),
                 (QJsonArray{QJsonObject{{"pid", low}, {"name", "sleep"}},
                             QJsonObject{{"pid", high}, {"name", "sleep"}}}));
        QCOMPARE(port["holder"].toObject(), (QJsonObject{{"pid", low}, {"name", "sleep"}}));
        QVERIFY(port["probe"].isNull());
        const Run plain = cli({"find", "5"});
        QCOMPARE(plain.exit, 3);
        const QByteArray said = plain.out + plain.err;
        QVERIFY2(said.contains(QStringLiteral("held by pid %1 (sleep), pid %2 (sleep); not asked")
                                   .arg(low)
                                   .arg(high)
                                   .toUtf8()),
                 said.constData());
        SerialPort marker([&](int) { return std::optional<QString>(held_line.path()); });
        marker.setCommPort(5);
        marker.setPortOpen(true);
        marker.Output("{CV}");
        marker.setPortOpen(false);
        QCOMPARE(held_line.read_n(4), QByteArray("{CV}"));
    }

    // A watch tells adapters coming and going as they happen, and the stored port coming
    // back as such; it sends nothing to either device.
    void ports_watch_tells_comings_and_goings() {
        TempConfig config;
        Pty a, b;
        QTemporaryDir dir;
        const QString link_a = dir.filePath(QStringLiteral("board")),
                      link_b = dir.filePath(QStringLiteral("other"));
        config.bind(5, link_a);
        config.bind(6, link_b);
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("5")}},
                              nullptr);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"ports", "--watch"});
        QVERIFY(p.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        QByteArray err;
        while (!err.contains("watching") && clock.elapsed() < 10000) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        QVERIFY2(err.contains("watching"), err.constData());

        QByteArray seen;
        QVERIFY(QFile::link(a.path(), link_a));
        QVERIFY2(wait_for_output(
                     p, seen, "COM 5 (" + a.path().toUtf8() + ") is back: commands go to it again"),
                 seen.constData());
        QVERIFY(QFile::link(b.path(), link_b));
        QVERIFY2(
            wait_for_output(p, seen, "Serial device " + b.path().toUtf8() + " plugged in as COM 6"),
            seen.constData());
        QVERIFY(QFile::remove(link_b));
        QVERIFY2(wait_for_output(p, seen, "COM 6 (" + b.path().toUtf8() + ") unplugged"),
                 seen.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        for (Pty* line : {&a, &b}) {
            QVERIFY(line->write_to_port("{CU}"));
            QCOMPARE(line->read_until("{CU}"), QByteArray("{CU}"));
        }
    }

    // The adapter pulled while the tool holds the port: it ends by itself, names the
    // device, and never carries on with whatever has the name next.
    void line_that_goes_away_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("replug"); // another device bound to the number at once
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("jog") << "jog" << false << QByteArray("{CS32}")
                             << QByteArray("The stop command did not reach the board: the motor "
                                           "may still be turning.");
        QTest::newRow("jog, replugged") << "jog" << true << QByteArray("{CS32}")
                                        << QByteArray("the motor may still be turning");
        QTest::newRow("upload") << "upload" << false << QByteArray("{CE1,3,2,1000,200,600,5,20,0}")
                                << QByteArray("upload stopped after line 1 of 3");
        QTest::newRow("upload, replugged")
            << "upload" << true << QByteArray("{CE1,3,2,1000,200,600,5,20,0}")
            << QByteArray("upload stopped after line 1 of 3");
    }
    void line_that_goes_away() {
        QFETCH(QString, command);
        QFETCH(bool, replug);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, told);
        TempConfig config;
        auto line = std::make_unique<Pty>();
        const QString device = line->path();
        config.bind(1, device);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        const SequenceLine step{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {step, step, step}, nullptr));
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI),
                QStringList{"-p", "1"} +
                    (command == u"jog" ? QStringList{"jog", "cw"} : QStringList{"upload", file}));
        QCOMPARE(line->read_n(first.size(), 10000), first);
        line.reset(); // the far side hangs up and its node goes
        std::unique_ptr<Pty> next;
        if (replug) {
            next = std::make_unique<Pty>();
            config.bind(1, next->path());
        }
        if (!p.waitForFinished(10000)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            QFAIL("the tool did not notice the line going away");
        }
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 3);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(
            err.contains(
                QStringLiteral("COM 1 (%1): the device was disconnected.").arg(device).toUtf8()),
            err.constData());
        QVERIFY2(err.contains(told), err.constData());
        if (next) {
            QVERIFY(next->write_to_port("{CU}"));
            QCOMPARE(next->read_until("{CU}"), QByteArray("{CU}"));
        }
    }

    // A device given by its path has no number: the message must not send the user to
    // bind "COM 0".
    void device_that_is_not_serial() {
        TempConfig config;
        const Run r = cli({"--device", "/dev/null", "--json", "mode", "pc"});
        QCOMPARE(r.exit, 3);
        QVERIFY2(r.err.contains("Cannot open /dev/null: it is not a serial device."),
                 r.err.constData());
        QVERIFY2(!r.err.contains("COM 0"), r.err.constData());
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("port"));
    }
};

QTEST_GUILESS_MAIN(TestCliPorts)
#include "test_cli_ports.moc"
