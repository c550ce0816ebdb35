// The program started without a graphical session: one line that says what is
// missing and how to run it headless, a non-zero exit, and none of Qt's abort.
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
        for (const QString& pair : set)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        auto* p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(KORVAN_PROGRAM), args);
        return p;
    }

    QTemporaryDir config;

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
        QVERIFY(p->waitForFinished(10000));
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

    // A display, or a platform chosen by variable or by Qt's own option, needs no
    // session check: the program starts and keeps running until it is ended.
    void starts_where_qt_can_draw_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("QT_QPA_PLATFORM") << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")}
                                         << QStringList{};
        QTest::newRow("-platform") << QStringList{}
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
};

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "test_no_display.moc"
