// The Teach window's jog buttons: the start on a mouse press and the stop on its release,
// exactly once whatever comes between, what a stop that cannot be sent says, and the
// replies that bring the position reached back to the window.
#include "gui/app.h"
#include "gui/report.h"
#include "pc/pc_frm.h"
#include "teach_rig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <atomic>
#include <mutex>

using namespace korvan;
using namespace korvan::test;

namespace {

// Plays a board that answers every jog stop at once, and keeps all it received.
class JogBoard {
  public:
    explicit JogBoard(Pty& pty) : pty_(pty) {
        thread_ = std::thread([this] {
            while (!stop_) {
                // A short look, taken again and again: the loop gathers all, and no
                // conclusion rests on a pause.
                const QByteArray got = pty_.read_quiet(5);
                if (got.isEmpty())
                    continue;
                std::lock_guard lock(mutex_);
                bytes_ += got;
                for (int n = int(bytes_.count("{CS31}")); answered_ < n; ++answered_)
                    pty_.write("[42]");
            }
        });
    }
    ~JogBoard() {
        stop_ = true;
        thread_.join();
    }
    QByteArray bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // Everything the window sent so far: a marker ({CU}) written to the line now comes
    // after it, and once the marker is in, nothing sent before it is still on its way.
    // The marker is taken out again; anything after it stays.
    QByteArray settled() {
        if (!pty_.write_to_port("{CU}"))
            qFatal("cannot write the marker to %s", qPrintable(pty_.path()));
        QElapsedTimer clock;
        clock.start();
        while (!bytes().contains("{CU}") && clock.elapsed() < kPatience)
            QTest::qWait(5);
        std::lock_guard lock(mutex_);
        const qsizetype at = bytes_.indexOf("{CU}");
        if (at < 0)
            return bytes_ + "(no marker)";
        const QByteArray before = bytes_.left(at);
        bytes_.remove(0, at + 4);
        bytes_.prepend(before);
        return before;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        bytes_.clear();
        answered_ = 0;
    }

  private:
    Pty& pty_;
    std::thread thread_;
    std::mutex mutex_;
    QByteArray bytes_;
    int answered_ = 0;
    std::atomic<bool> stop_{false};
};

QPoint centre_in_window(QWidget* control) {
    return control->mapTo(control->window(), control->rect().center());
}

} // namespace

class TestTeachJog : public TeachRig {
    Q_OBJECT

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void jog_press_and_release_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<Qt::MouseButton>("mouse");
        QTest::addColumn<bool>("release_outside");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("CW, left") << QByteArray("CCW_cmd") << Qt::LeftButton << false
                                  << QByteArray("{CS32}");
        QTest::newRow("CCW, right")
            << QByteArray("CW_cmd") << Qt::RightButton << false << QByteArray("{CS33}");
        QTest::newRow("CW, middle, released off the button")
            << QByteArray("CCW_cmd") << Qt::MiddleButton << true << QByteArray("{CS32}");
        QTest::newRow("CCW, left, released off the button")
            << QByteArray("CW_cmd") << Qt::LeftButton << true << QByteArray("{CS33}");
    }

    void jog_press_and_release() {
        QFETCH(QByteArray, button);
        QFETCH(Qt::MouseButton, mouse);
        QFETCH(bool, release_outside);
        QFETCH(QByteArray, start);
        teach_frm* w = open();
        QWidget* jog = get(w, button.constData());
        QByteArray got;
        std::thread t = board(*pty, got, {start, "{CS31}"}, "[-1234]");
        // Through the window, as the pointer would: the toolkit picks the receiver.
        QTest::mousePress(w->windowHandle(), mouse, {}, centre_in_window(jog));
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));
        const QPoint off =
            release_outside ? centre_in_window(get(w, "seq_lst")) : centre_in_window(jog);
        QTest::mouseRelease(w->windowHandle(), mouse, {}, off);
        t.join();
        QCOMPARE(got, start + "{CS31}");
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-1234"));
        QCOMPARE(sent(), QByteArray());
        // Store takes the position reached.
        click(w, "Command3");
        QCOMPARE(application->sequence.line(1).steps, QStringLiteral("-1234"));
    }

    void space_bar_sends_nothing() {
        teach_frm* w = open();
        for (const char* name : {"CCW_cmd", "CW_cmd"}) {
            QWidget* jog = get(w, name);
            jog->setFocus();
            QVERIFY(jog->hasFocus());
            QTest::keyClick(jog, Qt::Key_Space);
            QTest::keyPress(jog, Qt::Key_Space);
            QTest::keyRelease(jog, Qt::Key_Space);
        }
        QCOMPARE(sent(), QByteArray());
    }

    void losing_the_mouse_while_held_stops_the_jog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deactivated") << "deactivated";
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("closed") << "closed";
    }

    void losing_the_mouse_while_held_stops_the_jog() {
        QFETCH(QString, how);
        teach_frm* w = open();
        QWidget* jog = get(w, "CW_cmd");
        QByteArray got;
        std::thread t = board(*pty, got, {"{CS33}", "{CS31}"}, "[77]");
        QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, centre_in_window(jog));
        QWidget other;
        if (how == "deactivated") {
            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), korvan::test::kPatience);
        } else if (how == "hidden") {
            w->hide();
        } else {
            w->close();
        }
        t.join();
        QCOMPARE(got, QByteArray("{CS33}{CS31}"));
        if (how == "deactivated") {
            // Still shown: the board's answer lands; a late release sends nothing more.
            QCOMPARE(text(w, "steps_txt"), QStringLiteral("77"));
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, centre_in_window(jog));
            QCOMPARE(sent(), QByteArray());
        } else {
            QCOMPARE(sent(), QByteArray());
        }
        if (how == "closed")
            QVERIFY(!application->loaded<teach_frm>());
    }

    // Whatever takes a jog button's pressed state away between press and release, the
    // jog that started gets exactly one stop, and the next jog works as usual.
    void jog_ends_once_whatever_comes_between_data() {
        QTest::addColumn<QString>("what");
        for (const char* what :
             {"Tab", "Shift+Tab", "Escape", "Down", "focus moved", "button disabled",
              "window disabled", "modal box", "window hidden", "window closed",
              "another window active", "letter key", "space bar", "second mouse button"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }

    void jog_ends_once_whatever_comes_between() {
        QFETCH(QString, what);
        teach_frm* w = open();
        JogBoard board(*pty);
        auto* cw = get<QPushButton>(w, "CCW_cmd"); // captioned "CW"
        QPointer<QWindow> handle = w->windowHandle();
        const QPoint at = centre_in_window(cw);
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(board.bytes(), QByteArray("{CS32}"), korvan::test::kPatience);
        QCOMPARE(QApplication::focusWidget(), cw);

        // A key that does nothing to the button leaves the jog to the release.
        const bool stops_now = what != "letter key" && what != "space bar";
        QWidget other;
        MessageCatcher boxes;
        if (what == "Tab")
            QTest::keyClick(handle, Qt::Key_Tab);
        else if (what == "Shift+Tab")
            QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
        else if (what == "Escape")
            QTest::keyClick(handle, Qt::Key_Escape);
        else if (what == "Down")
            QTest::keyClick(handle, Qt::Key_Down);
        else if (what == "letter key")
            QTest::keyClick(handle, Qt::Key_A);
        else if (what == "space bar")
            QTest::keyClick(handle, Qt::Key_Space);
        else if (what == "second mouse button")
            QTest::mouseClick(handle, Qt::RightButton, {}, at);
        else if (what == "focus moved")
            get(w, "steps_txt")->setFocus();
        else if (what == "button disabled")
            cw->setEnabled(false);
        else if (what == "window disabled")
            w->setEnabled(false);
        else if (what == "modal box")
            show_warning(w, QStringLiteral("Something else"));
        else if (what == "window hidden")
            w->hide();
        else if (what == "window closed")
            w->close();
        else if (what == "another window active") {
            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), korvan::test::kPatience);
        }
        if (stops_now)
            QCOMPARE(board.settled(), QByteArray("{CS32}{CS31}")); // at once, not at release
        else
            QCOMPARE(board.settled(), QByteArray("{CS32}"));
        if (handle)
            QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        QCOMPARE(board.settled(), QByteArray("{CS32}{CS31}"));

        // Back to normal: both buttons jog again, one stop each.
        if (!application->loaded<teach_frm>()) {
            w = open();
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
        }
        w->setEnabled(true);
        get(w, "CCW_cmd")->setEnabled(true);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        board.clear();
        for (const char* name : {"CW_cmd", "CCW_cmd"}) {
            const QPoint p = centre_in_window(get(w, name));
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, p);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, p);
        }
        QCOMPARE(board.settled(), QByteArray("{CS33}{CS31}{CS32}{CS31}"));
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("42"));
    }

    // A stop that cannot be sent says what that means; so does an upload cut short.
    void failures_say_what_they_left_undone() {
        teach_frm* w = open();
        JogBoard board(*pty);
        const QPoint at = centre_in_window(get(w, "CW_cmd"));
        QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(board.bytes(), QByteArray("{CS33}"), korvan::test::kPatience);
        // The port's number leads elsewhere now: the stop still goes to the jog's own
        // device, and nowhere else.
        config->bind(1, "/dev/korvan-gone");
        QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(board.bytes(), QByteArray("{CS33}{CS31}"),
                                  korvan::test::kPatience);
        QCOMPARE(config->jog_notes(), QStringList());
        // A start that cannot be sent is only a failed start.
        {
            MessageCatcher messages;
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, at);
            QCOMPARE(messages.texts.size(), 1);
            QVERIFY2(!messages.texts[0].contains("stop"), qPrintable(messages.texts[0]));
        }
        config->bind(1, pty->path());
        QCOMPARE(board.settled(), QByteArray("{CS33}{CS31}"));

        // The upload: line 1 leaves, line 2 cannot.
        for (int i = 0; i < 3; ++i)
            click(w, "Command3");
        board.clear();
        MessageCatcher messages;
        in_first_pause(messages, [this] { config->bind(1, "/dev/korvan-gone"); });
        click(w, "Command1");
        QCOMPARE(board.settled(), QByteArray("{CE1,3,2,1000,200,600,5,20,0}"));
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY2(messages.texts[1].contains("/dev/korvan-gone") &&
                     messages.texts[1].endsWith("Upload stopped after line 1 of 3."),
                 qPrintable(messages.texts[1]));
        // Failing at once: nothing of the sequence reached the board.
        click(w, "Command1");
        QCOMPARE(messages.texts.size(), 3);
        QVERIFY2(messages.texts[2].endsWith("Upload stopped before line 1 of 3."),
                 qPrintable(messages.texts[2]));
    }

    // Every reply of the full transaction goes to the Teach window, which takes it
    // only while it is shown. Takes about a second: one exchange waits out the
    // time-out with no board.
    void reply_hand_off() {
        pc_frm* pc = application->form<pc_frm>();
        teach_frm* w = open();
        QPointer<teach_frm> gone(w);
        click(w, "Command2");
        QTRY_VERIFY_WITH_TIMEOUT(!gone, korvan::test::kPatience);
        QByteArray got;
        std::thread t = board(*pty, got, {"{CS31}"}, "[5]");
        pc->tx_str("{CS31}");
        t.join();
        QVERIFY(!application->loaded<teach_frm>()); // not loaded for a reply it could not show

        w = open();
        w->hide();
        got.clear();
        t = board(*pty, got, {"{CS31}"}, "[-250]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));

        w->show();
        got.clear();
        t = board(*pty, got, {"{CS31}"}, "[-250]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));

        got.clear();
        t = board(*pty, got, {"{CS31}"}, "]");
        pc->tx_str("{CS31}");
        t.join();
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));

        pc->tx_str("{CS31}"); // nothing answers
        QCOMPARE(application->link.rx_data, QString());
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("-250"));
    }
};

QTEST_MAIN(TestTeachJog)
#include "test_teach_jog.moc"
