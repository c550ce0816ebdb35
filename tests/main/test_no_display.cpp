// The program started without a graphical session: one line that says what is
// missing and how to run it headless, a non-zero exit, and none of Qt's abort. And
// its command line: help and the version without a session, a wrong one in one line.
#include "support/fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestNoDisplay : public QObject {
    Q_OBJECT

    // The program with the session variables removed and `set` added; a temporary
    // config folder, since a program that does start writes its files.
    QProcess* start(const QStringList& set, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), config.path() + QStringLiteral("/state"));
        // As a session has it: Qt warns on stderr without one.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        for (const QString& pair : set)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        auto* p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(KORVAN_PROGRAM), args);
        return p;
    }

    QTemporaryDir config;
    QTemporaryDir runtime;

  private slots:
    void says_what_is_missing_data() {
        QTest::addColumn<QStringList>("set");
        QTest::newRow("nothing set") << QStringList{};
        QTest::newRow("empty DISPLAY") << QStringList{QStringLiteral("DISPLAY=")};
        QTest::newRow("empty WAYLAND_DISPLAY") << QStringList{QStringLiteral("WAYLAND_DISPLAY=")};
    }
    void says_what_is_missing() {
        QFETCH(QStringList, set);
        QProcess* p = start(set);
        QVERIFY(p->waitForFinished(korvan::test::kPatience));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        QCOMPARE(p->readAllStandardOutput(), QByteArray());
        const QByteArray err = p->readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.endsWith('\n'), err.constData());
        QVERIFY2(err.startsWith("korvan: needs a graphical session"), err.constData());
        QVERIFY2(err.contains("xvfb-run -a korvan"), err.constData());
        QVERIFY2(err.contains("xvfb-run -a make run"), err.constData());
    }

    // A display that does not answer (the variable of a session that is gone) or a
    // platform option without its name: the same one line, never Qt's abort.
    void says_why_the_windows_cannot_start_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("display gone")
            << QStringList{QStringLiteral("DISPLAY=:987")} << QStringList{}
            << QByteArray("korvan: cannot start its windows: could not "
                          "connect to display :987; to run it headless: "
                          "xvfb-run -a korvan\n");
        QTest::newRow("-platform without its name")
            << QStringList{} << QStringList{QStringLiteral("-platform")}
            << QByteArray("korvan: needs a graphical session");
    }
    void says_why_the_windows_cannot_start() {
        QFETCH(QStringList, set);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        QProcess* p = start(set, args);
        QVERIFY(p->waitForFinished(korvan::test::kPatience));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QByteArray err = p->readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith(said), err.constData());
    }

    // A display, or a platform chosen by variable or by Qt's own option, needs no
    // session check: the program starts and keeps running until it is ended.
    void starts_where_qt_can_draw_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("QT_QPA_PLATFORM")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} << QStringList{};
        QTest::newRow("-platform")
            << QStringList{}
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")};
    }
    void starts_where_qt_can_draw() {
        QFETCH(QStringList, set);
        QFETCH(QStringList, args);
        QProcess* p = start(set, args);
        QVERIFY(p->waitForStarted());
        QVERIFY2(!p->waitForFinished(1500), p->readAllStandardError().constData());
        p->kill();
        p->waitForFinished();
        QVERIFY(!p->readAllStandardError().contains("graphical session"));
    }

    // Asking for help or the version needs no session; an option the program does not
    // know, or a second file, is named in one line, with the usage status.
    void the_command_line_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QByteArray usage = "Usage: korvan [Qt options] [FILE]\n";
        QTest::newRow("--help") << QStringList{} << QStringList{"--help"} << 0 << usage
                                << QByteArray();
        QTest::newRow("-h, after a file")
            << QStringList{} << QStringList{"a.kseq", "-h"} << 0 << usage << QByteArray();
        QTest::newRow("--version") << QStringList{} << QStringList{"--version"} << 0
                                   << QByteArray("korvan " KORVAN_VERSION "\n") << QByteArray();
        // A wrong command line is a usage error with a window system, without one, and
        // with one that does not answer; Qt's own options and their values are no files.
        const QByteArray bogus = "korvan: unknown option --bogus (korvan --help shows the usage)\n";
        const QByteArray two = "korvan: one FILE at most, not also b.kseq (korvan --help shows "
                               "the usage)\n";
        const QList<std::pair<const char*, QStringList>> sessions = {
            {"offscreen", {QStringLiteral("QT_QPA_PLATFORM=offscreen")}},
            {"no display", {}},
            {"display gone", {QStringLiteral("DISPLAY=:987")}}};
        for (const auto& [session, set] : sessions) {
            QTest::addRow("unknown option, %s", session)
                << set << QStringList{"--bogus"} << 2 << QByteArray() << bogus;
            QTest::addRow("two files, %s", session)
                << set << QStringList{"a.kseq", "b.kseq"} << 2 << QByteArray() << two;
            QTest::addRow("Qt options around them, %s", session)
                << set << QStringList{"-qwindowtitle", "x.kseq",        "--reverse",
                                      "a.kseq",        "-style=fusion", "b.kseq"}
                << 2 << QByteArray() << two;
            QTest::addRow("a Qt option without its value, %s", session)
                << set << QStringList{"a.kseq", "-style"} << 2 << QByteArray()
                << QByteArray("korvan: unknown option -style (korvan --help shows the usage)\n");
        }
    }
    void the_command_line() {
        QFETCH(QStringList, set);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcess* p = start(set, args);
        if (!p->waitForFinished(30000)) {
            p->kill();
            p->waitForFinished();
            QFAIL("the program did not end");
        }
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), status);
        const QByteArray said = p->readAllStandardOutput();
        QVERIFY2(said.startsWith(out), said.constData());
        if (out.startsWith("Usage"))
            QVERIFY2(said.contains("man korvan"), said.constData());
        else
            QCOMPARE(said, out);
        QCOMPARE(p->readAllStandardError(), err);
    }

    // What follows "--" is a file, whatever it looks like.
    void a_file_after_the_double_dash_is_no_option() {
        QProcess* p = start({QStringLiteral("QT_QPA_PLATFORM=offscreen")},
                            {QStringLiteral("--"), QStringLiteral("--bogus.kseq")});
        QVERIFY(p->waitForStarted());
        QVERIFY2(!p->waitForFinished(1500), p->readAllStandardError().constData());
        p->kill();
        p->waitForFinished();
        QVERIFY(!p->readAllStandardError().contains("unknown option"));
    }
};

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "test_no_display.moc"
