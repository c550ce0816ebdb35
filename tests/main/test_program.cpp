// The program as a process of its own (program_probe runs main()'s start-up and event
// loop with a scripted user) against a real pseudo-terminal: ended by a real signal,
// and its windows' titles as the X server holds them.
#include "core/unsaved_sequence.h"
#include "link/lock_file.h"
#include "link/serial_port.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace korvan::test;

namespace {

QString probe() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/program_probe");
}

bool read_line(QProcess& p, QByteArray* line, int ms = korvan::test::kPatience) {
    QElapsedTimer clock;
    clock.start();
    while (!p.canReadLine()) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0 || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(int(left));
    }
    *line = p.readLine().trimmed();
    return true;
}

// Whether another program opening the port now is told that it is in use.
bool port_in_use(const QString& path) {
    korvan::SerialPort other([path](int) { return std::optional<QString>(path); });
    try {
        other.setPortOpen(true);
        other.setPortOpen(false);
        return false;
    } catch (const korvan::PortError& e) {
        return e.failure() == korvan::PortFailure::Busy;
    }
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<TempConfig> config;
    std::unique_ptr<Pty> pty;

    void start(QProcess& p, const char* mode, const char* platform = "offscreen",
               bool own_group = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // SIGQUIT and a few others end a process with a core file; none is wanted here.
        p.setChildProcessModifier([own_group] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            // A job of its own, as a shell starts it, so that Ctrl-Z can stop it.
            if (own_group)
                ::setpgid(0, 0);
        });
        p.start(probe(), {QString::fromLatin1(mode)});
        QVERIFY(p.waitForStarted());
    }

  private slots:
    void init() {
        config = std::make_unique<TempConfig>();
        pty = std::make_unique<Pty>();
        config->bind(1, pty->path());
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        config->write("KORVAN_SETUP.TXT", "4\r\n");
    }
    void cleanup() {
        pty.reset();
        config.reset();
    }

    // Ctrl-C in a terminal, a kill, a logout: the motor turned by a held jog stops
    // before the program ends, and it ends as that signal ends a program.
    void a_signal_stops_a_running_jog_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        for (int signo : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                          SIGPWR, SIGPIPE})
            QTest::newRow(qPrintable(QByteArray("SIG") + sigabbrev_np(signo))) << signo;
    }
    void a_signal_stops_a_running_jog() {
        QFETCH(int, signo);
        QProcess p;
        start(p, "jog");
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("held"));
        QCOMPARE(pty->read_n(12), QByteArray("{CS30}{CS32}"));
        QCOMPARE(config->jog_notes().size(), 1);

        ::kill(pid_t(p.processId()), signo);
        QCOMPARE(pty->read_n(6), QByteArray("{CS31}"));
        pty->write("[77]");
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), signo);
        QVERIFY(pty->write_to_port("{CU}")); // the program is gone: nothing can follow
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
        QCOMPARE(config->jog_notes(), QStringList());
    }

    // While a jog button is held, and through an upload, nobody else gets the port.
    void the_port_is_held_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("jog") << QByteArray("jog") << QByteArray("held");
        QTest::newRow("upload") << QByteArray("pause") << QByteArray("pause");
    }
    void the_port_is_held() {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, said);
        QVERIFY(!port_in_use(pty->path()));
        QProcess p;
        start(p, mode.constData());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, said);
        QVERIFY(port_in_use(pty->path()));
        // Programs that look only at lock files (minicom) are kept off too.
        const korvan::LockOwner held = korvan::device_lock(pty->path(), false);
        QCOMPARE(int(held.state), int(korvan::LockOwner::State::Live));
        QCOMPARE(held.pid, p.processId());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY(!port_in_use(pty->path()));
        QCOMPARE(int(korvan::device_lock(pty->path(), false).state),
                 int(korvan::LockOwner::State::None));
    }

    // Ctrl-Z with a jog button held: the motor stops and the port is free before the
    // program stops; continued, it says the jog ended, and the button is up.
    void a_suspended_jog_stops_first_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTSTP") << int(SIGTSTP);
        QTest::newRow("SIGTTOU") << int(SIGTTOU);
    }
    void a_suspended_jog_stops_first() {
        QFETCH(int, signo);
        QProcess p;
        start(p, "jog", "offscreen", true);
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("held"));
        QCOMPARE(pty->read_n(12), QByteArray("{CS30}{CS32}"));
        ::kill(pid_t(p.processId()), signo);
        QCOMPARE(pty->read_n(6, 3000), QByteArray("{CS31}"));
        pty->write("[77]");
        QVERIFY(korvan::test::wait_for_process_state(p.processId(), 'T'));
        QVERIFY(!port_in_use(pty->path()));
        QCOMPARE(config->jog_notes(), QStringList());

        ::kill(pid_t(p.processId()), SIGCONT);
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QStringLiteral("box The jog ended when korvan was suspended (SIG%1).")
                           .arg(QString::fromLatin1(sigabbrev_np(signo)))
                           .toUtf8());
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("down no"));
        // Nothing more to stop when it ends.
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitCode(), int(SIGTERM));
        QVERIFY(pty->write_to_port("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
    }

    // A jog an earlier run could not stop is asked about at the start, naming its
    // device and when it started. The stop goes only on "Send the Stop"; "It Is
    // Stopped" forgets the note; "Ask Later" and Escape keep it for the next start.
    void a_left_over_jog_is_asked_about_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Send the Stop") << QByteArray("send") << QByteArray("{CS31}") << false;
        QTest::newRow("It Is Stopped") << QByteArray("stopped") << QByteArray() << false;
        QTest::newRow("Ask Later") << QByteArray("later") << QByteArray() << true;
        QTest::newRow("Escape") << QByteArray("escape") << QByteArray() << true;
    }
    void a_left_over_jog_is_asked_about() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sent);
        QFETCH(bool, kept);
        QDir().mkpath(config->state_dir());
        QFile note(config->state_dir() + QStringLiteral("/jog-4000000"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        const QDateTime at(QDate::currentDate(), QTime(14, 2));
        note.write("program=korvan\nport=1\ndevice=" + pty->path().toUtf8() +
                   "\ndirection=cw\nstarted=" + at.toString(Qt::ISODate).toUtf8() +
                   "\npid=4000000\n");
        note.close();
        // A table an earlier run kept waits too: the motor comes first.
        QFile table(config->state_dir() +
                    QStringLiteral("/unsaved-20260101-000000000-4000001.kseq"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("KORVAN SEQUENCE 1\nIE|1000|200|600|5|0|20\n");
        table.close();
        QProcess p;
        start(p, answer.constData());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("box A jog on COM 1 (" + pty->path().toUtf8() +
                                  "), started at 14:02, was still running when korvan last "
                                  "ended. Send the stop now?"));
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("answered"));
        if (!sent.isEmpty()) {
            QCOMPARE(pty->read_n(sent.size()), sent);
            pty->write("[0]");
        }
        // The next question is the kept table's: the answer has been acted on.
        QVERIFY(read_line(p, &line));
        QVERIFY2(line.startsWith("box When korvan was last ended"), line.constData());
        QCOMPARE(config->jog_notes(),
                 kept ? QStringList{QStringLiteral("jog-4000000")} : QStringList());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        // Ended with no jog of its own: a marker is the next thing the board gets.
        korvan::SerialPort marker([this](int) { return std::optional<QString>(pty->path()); });
        marker.setPortOpen(true);
        marker.Output("{CU}");
        marker.setPortOpen(false);
        QCOMPARE(pty->read_n(4), QByteArray("{CU}"));
    }

    // Qt Svg is loaded only once a picture needs drawing from its SVG: the main window's
    // pictures were drawn when the program was built.
    void svg_is_loaded_when_first_needed() {
        QProcess p;
        start(p, "libraries");
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("shown"));
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("drawn libQt6Svg.so libkorvan_svg.so icon"));
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitCode(), 0);
    }

    // With no board to answer, the stop still leaves and the program ends within the
    // reply's time-out. Takes about a second: that time-out.
    void the_stop_is_bounded_in_time() {
        QProcess p;
        start(p, "jog");
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(pty->read_n(12), QByteArray("{CS30}{CS32}"));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(p.exitCode(), int(SIGTERM));
        QVERIFY(pty->write_to_port("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS31}{CU}"));
    }

    // An upload ends at the line in progress: nothing after it leaves, whether the
    // signal comes while the line's box is up or in the pause after it.
    void a_signal_ends_an_upload_at_its_line_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("in the box") << QByteArray("upload");
        QTest::newRow("in the pause") << QByteArray("pause");
    }
    void a_signal_ends_an_upload_at_its_line() {
        QFETCH(QByteArray, mode);
        QProcess p;
        start(p, mode.constData());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, mode == "upload" ? QByteArray("box") : QByteArray("pause"));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), int(SIGTERM));
        // Ended: nothing of line 2 can follow the marker's way.
        QVERIFY(pty->write_to_port("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS30}{CE1,3,2,1000,200,600,5,20,0}{CU}"));
    }

    // A signal ends the program without a question (a logout cannot wait for one): the
    // lines stored and never saved are kept in the state folder for the next start.
    void a_signal_keeps_the_unsaved_table_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void a_signal_keeps_the_unsaved_table() {
        QFETCH(int, signo);
        QProcess p;
        start(p, "pause"); // three lines stored, never saved
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("pause"));
        ::kill(pid_t(p.processId()), signo);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), signo);
        const QStringList kept = korvan::unsaved_sequences();
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept[0].startsWith(config->state_dir() + u'/'), qPrintable(kept[0]));
        korvan::UnsavedSequence back;
        QString why;
        QVERIFY2(korvan::read_unsaved_sequence(kept[0], &back, &why), qPrintable(why));
        QCOMPARE(back.lines.size(), std::size_t(3));
        QCOMPARE(korvan::sequence_line_command(3, 3, back.lines[2]),
                 QStringLiteral("{CE3,3,2,1000,200,600,5,20,0}"));
        QCOMPARE(back.from, QString());
    }

    // What the window manager shows in each title bar: the caption alone, and nothing
    // in the main window's. Read from a real X server (Xvfb) with xprop.
    void titles_as_the_window_manager_gets_them() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        if (xvfb.isEmpty() || xprop.isEmpty())
            QSKIP("needs Xvfb and xprop (packages xvfb and x11-utils)");
        QProcess server;
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted());
        QByteArray display;
        QVERIFY2(read_line(server, &display), "Xvfb gave no display");
        auto stop_server = qScopeGuard([&server] {
            server.terminate();
            server.waitForFinished(korvan::test::kPatience);
        });
        qputenv("DISPLAY", ":" + display);

        QProcess p;
        start(p, "titles", "xcb");
        QMap<QByteArray, QByteArray> ids;
        QByteArray line;
        while (read_line(p, &line) && line != "shown") {
            const QList<QByteArray> f = line.split(' ');
            ids[f.value(0)] = f.value(1);
        }
        QCOMPARE(line, QByteArray("shown"));
        const QMap<QByteArray, QString> expected{
            {"splash", QStringLiteral("  ")},
            {"com_frm", QStringLiteral("Com Port")},
            {"pc_frm", QStringLiteral("Korvan™ - Control Centre")},
            {"teach_frm", QStringLiteral("Korvan™ - Teach Sequence")},
            {"Real_About", QStringLiteral("About Korvan ISP")},
        };
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(ids.contains(it.key()), it.key().constData());
            QProcess x;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            x.setProcessEnvironment(env);
            x.start(xprop, {QStringLiteral("-id"), QString::fromLatin1(ids[it.key()]),
                            QStringLiteral("_NET_WM_NAME")});
            QVERIFY(x.waitForFinished(korvan::test::kPatience));
            const QString out = QString::fromUtf8(x.readAllStandardOutput()).trimmed();
            QCOMPARE(out, QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"%1\"").arg(it.value()));
        }
        p.kill();
        p.waitForFinished(korvan::test::kPatience);
    }

    // The X server goes (killed, crashed, the session's display gone) while a jog button
    // is held, or with a taught sequence unsaved: the toolkit ends the program, but the
    // motor stops first and the table is kept, as for an ending signal.
    void the_display_going_stops_the_jog_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<int>("signo"); // what ends the display server
        QTest::newRow("X11, jog, SIGKILL")
            << QByteArray("jog") << QByteArray("xcb") << int(SIGKILL);
        QTest::newRow("X11, jog, SIGTERM")
            << QByteArray("jog") << QByteArray("xcb") << int(SIGTERM);
        QTest::newRow("X11, unsaved table")
            << QByteArray("pause") << QByteArray("xcb") << int(SIGKILL);
        QTest::newRow("Wayland, jog, SIGKILL")
            << QByteArray("jog") << QByteArray("wayland") << int(SIGKILL);
        QTest::newRow("Wayland, unsaved table")
            << QByteArray("pause") << QByteArray("wayland") << int(SIGKILL);
    }
    void the_display_going_stops_the_jog() {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, platform);
        QFETCH(int, signo);
        const bool x11 = platform == "xcb";
        const QString server_program =
            QStandardPaths::findExecutable(x11 ? QStringLiteral("Xvfb") : QStringLiteral("weston"));
        if (server_program.isEmpty())
            QSKIP(x11 ? "needs Xvfb (package xvfb)" : "needs weston (package weston)");
        if (!x11 && !QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                       QStringLiteral("/platforms/libqwayland-generic.so")))
            QSKIP("needs Qt's Wayland platform (package qt6-wayland)");
        QTemporaryDir runtime; // a Wayland compositor's socket lives here, as in a session
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        server.setProcessEnvironment(env);
        if (x11)
            server.start(server_program, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        else
            server.start(server_program,
                         {QStringLiteral("--backend=headless-backend.so"),
                          QStringLiteral("--socket=korvan-gone"), QStringLiteral("--idle-time=0")});
        QVERIFY(server.waitForStarted());
        auto stop_server = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished(korvan::test::kPatience);
        });
        if (x11) {
            QByteArray display;
            QVERIFY2(read_line(server, &display), "Xvfb gave no display");
            qputenv("DISPLAY", ":" + display);
        } else {
            const QString socket = runtime.filePath(QStringLiteral("korvan-gone"));
            QVERIFY(korvan::test::wait_until([&] { return QFileInfo::exists(socket); }));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            qputenv("WAYLAND_DISPLAY", "korvan-gone");
        }
        auto restore = qScopeGuard([] {
            qunsetenv("WAYLAND_DISPLAY");
            qunsetenv("XDG_RUNTIME_DIR");
        });

        QProcess p;
        start(p, mode.constData(), platform.constData());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, mode == "jog" ? QByteArray("held") : QByteArray("pause"));
        if (mode == "jog") {
            QCOMPARE(pty->read_n(12), QByteArray("{CS30}{CS32}"));
            QCOMPARE(config->jog_notes().size(), 1);
        }
        ::kill(pid_t(server.processId()), signo);
        if (mode == "jog") {
            QCOMPARE(pty->read_n(6), QByteArray("{CS31}"));
            pty->write("[77]");
        }
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        if (mode == "jog") {
            QVERIFY(pty->write_to_port("{CU}")); // the program is gone: nothing followed
            QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
            QCOMPARE(config->jog_notes(), QStringList());
        } else {
            QCOMPARE(korvan::unsaved_sequences().size(), 1);
        }
    }

    // A native Wayland client under a compositor of its own (weston, headless): the
    // windows open, a mode window and Current Status are modal, Current Status has no
    // frame there either, and Qt has nothing to warn of (a window the program would
    // place itself, or raise, is the compositor's to place and raise).
    void runs_as_a_wayland_client() {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty())
            QSKIP("needs the Wayland compositor weston (package weston)");
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                               QStringLiteral("/platforms/libqwayland-generic.so");
        if (!QFileInfo::exists(plugin))
            QSKIP("needs Qt's Wayland platform (package qt6-wayland)");
        QTemporaryDir runtime; // the compositor's socket lives here, as in a session
        QVERIFY(runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        QProcess compositor;
        compositor.setProcessEnvironment(env);
        compositor.setProcessChannelMode(QProcess::MergedChannels);
        compositor.start(weston,
                         {QStringLiteral("--backend=headless-backend.so"),
                          QStringLiteral("--socket=korvan-test"), QStringLiteral("--idle-time=0")});
        QVERIFY(compositor.waitForStarted());
        auto stop_compositor = qScopeGuard([&compositor] {
            compositor.terminate();
            if (!compositor.waitForFinished(korvan::test::kPatience))
                compositor.kill();
        });
        const QString socket = runtime.filePath(QStringLiteral("korvan-test"));
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(socket) && compositor.state() == QProcess::Running &&
               clock.elapsed() < 20000)
            compositor.waitForReadyRead(100);
        QVERIFY2(QFileInfo::exists(socket), compositor.readAll().constData());

        QProcess p;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("korvan-test"));
        p.setProcessEnvironment(env);
        p.start(probe(), {QStringLiteral("windows")});
        QVERIFY(p.waitForStarted());
        QStringList seen;
        QByteArray line;
        while (read_line(p, &line, 30000)) {
            // The frame's size is whatever Qt draws: only whether there is one counts.
            QList<QByteArray> f = line.split(' ');
            if (f.size() == 3)
                f[2] = f[2] == "0" ? "unframed" : "framed";
            seen << QString::fromLatin1(f.join(' '));
            if (line == "done")
                break;
        }
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(seen == (QStringList{"splash modeless framed", "pc_frm modal framed",
                                      "status_frm modal unframed", "done"}),
                 qPrintable(seen.join(u'|') + u'\n' + err));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!err.contains(QStringLiteral("qt.qpa")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
