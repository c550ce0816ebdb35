// The pulse window sends its stop-state command by the plain send and nothing else.
#include "gui/app.h"
#include "modes/pulse_frm.h"
#include "support/rig.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

using namespace korvan;
using namespace korvan::test;

// Qt Test calls init before each test function and cleanup after it, so every test starts from a
// fresh rig and application.
class TestPulse : public WindowRig {
    Q_OBJECT

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void opens_with_off_and_sends_nothing() {
        pulse_frm* w = application->form<pulse_frm>();
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("Korvan™ - Pulse Mode"));
        QCOMPARE(w->size(), QSize(421, 351));
        QVERIFY(w->findChild<QRadioButton*>("Option2")->isChecked());
        QCOMPARE(w->findChild<QLabel*>("Label6")->text(),
                 QStringLiteral("TIP: Korvan may now be powered down, and this mode will be "
                                "remembered."));
        QCOMPARE(w->findChild<QLabel*>("Label2")->text(),
                 QStringLiteral("IP1 Clock Input  (1 neg. edge per step)"));
        QCOMPARE(w->findChild<QLabel*>("Label3")->toolTip(),
                 QStringLiteral("Changes motor direction CW=Clock Wise, CCW=Counter Clock Wise"));
        // Nothing reached the board: Option2 already starts checked, and opening the window sends
        // no command.
        QCOMPARE(sent(), QByteArray());
    }

    void options_send_exactly_their_command() {
        pulse_frm* w = application->form<pulse_frm>();
        w->show();
        auto* on = w->findChild<QRadioButton*>("Option1");
        auto* off = w->findChild<QRadioButton*>("Option2");
        QTest::mouseClick(on, Qt::LeftButton);
        QVERIFY(!pty->slave_open()); // before the marker opens it again
        QCOMPARE(sent(), QByteArray("{CP1}"));
        // The window keeps the command it last sent in power_cmd.
        QCOMPARE(w->power_cmd, QStringLiteral("{CP1}"));
        QTest::mouseClick(off, Qt::LeftButton);
        QVERIFY(!pty->slave_open());
        QCOMPARE(sent(), QByteArray("{CP0}"));
    }

    void a_failed_send_leaves_the_option_as_it_was() {
        pulse_frm* w = application->form<pulse_frm>();
        w->show();
        // With port 1 bound to a device that does not exist, each send fails and raises one
        // message, which MessageCatcher collects.
        config->bind(1, "/dev/korvan-gone");
        MessageCatcher messages;
        QTest::mouseClick(w->findChild<QRadioButton*>("Option1"), Qt::LeftButton);
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts[0].contains("/dev/korvan-gone"));
        // The failed send leaves Option2 checked rather than Option1.
        QVERIFY(w->findChild<QRadioButton*>("Option2")->isChecked());
        // Clicking the option already chosen, with the port still gone, keeps it chosen.
        QTest::mouseClick(w->findChild<QRadioButton*>("Option2"), Qt::LeftButton);
        // Clicking the checked option still tries to send, so a second message follows.
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY(w->findChild<QRadioButton*>("Option2")->isChecked());
    }

    void menu_unloads() {
        pulse_frm* w = application->form<pulse_frm>();
        QPointer<pulse_frm> guard(w);
        w->Command2_Click();
        // The form stops counting as loaded at once, but the object is deleted only later, so the
        // guard is polled for up to kPatience.
        QVERIFY(!application->loaded<pulse_frm>());
        QTRY_VERIFY_WITH_TIMEOUT(!guard, korvan::test::kPatience);
        // The next use loads it afresh.
        QVERIFY(application->form<pulse_frm>() != nullptr);
    }
};

// QTEST_MAIN supplies main() and runs the slots; the .moc include is needed because the Q_OBJECT
// class lives in this .cpp.
QTEST_MAIN(TestPulse)
#include "test_pulse.moc"
