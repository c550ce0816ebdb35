// Running jogs that cannot be noted on disk: the Teach window says so in a box, once a
// run, before the first jog; and the jogs run all the same.
#include "gui/app.h"
#include "support/rig.h"
#include "teach/teach_frm.h"

#include <QTest>
#include <QTimer>
#include <thread>

using namespace korvan;
using namespace korvan::test;

class TestJogNotesTold : public WindowRig {
    Q_OBJECT

    // Lets the events posted so far run: a marker posted now comes after them.
    static void let_posted_run() {
        bool marker = false;
        QTimer::singleShot(0, [&marker] { marker = true; });
        QVERIFY(wait_until([&marker] { return marker; }));
    }
    // A press and release of "CW": what the board got.
    QByteArray jog(teach_frm* w) {
        QWidget* cw = w->findChild<QWidget*>(QStringLiteral("CCW_cmd"));
        QTest::mousePress(cw, Qt::LeftButton);
        QByteArray got = pty->read_n(6);
        std::thread board([this, &got] {
            got += pty->read_n(6);
            pty->write("[5]");
        });
        QTest::mouseRelease(cw, Qt::LeftButton);
        board.join();
        return got;
    }

  private slots:
    void init() { set_up("4\r\n", false); }
    void cleanup() { tear_down(); }

    void told_once_a_run_before_the_first_jog_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("notes can be written") << true;
        QTest::newRow("a file where the state folder goes") << false;
    }
    void told_once_a_run_before_the_first_jog() {
        QFETCH(bool, writable);
        QDir().mkpath(QFileInfo(config->state_dir()).absolutePath());
        if (!writable) {
            QFile blocker(config->state_dir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        start_app();
        MessageCatcher boxes;
        teach_frm* w = application->form<teach_frm>();
        w->show();
        if (writable) {
            let_posted_run();
            QCOMPARE(boxes.texts, QStringList());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kPatience);
            QVERIFY2(boxes.texts[0].startsWith(QStringLiteral("Running jogs cannot be noted (") +
                                               config->state_dir() + u':'),
                     qPrintable(boxes.texts[0]));
        }
        // The jog runs all the same, and nothing more is said; nor by the window loaded again.
        QCOMPARE(jog(w), QByteArray("{CS32}{CS31}"));
        w->unload();
        w = application->form<teach_frm>();
        w->show();
        let_posted_run();
        QCOMPARE(jog(w), QByteArray("{CS32}{CS31}"));
        QCOMPARE(boxes.texts.size(), writable ? 0 : 1);
    }
};

QTEST_MAIN(TestJogNotesTold)
#include "test_jog_notes_told.moc"
