// The Potentiometer window: its range buttons go out through the full transaction, whose
// echo the PC Control window shows.
#include "core/settings_file.h"
#include "gui/app.h"
#include "main/splash.h"
#include "modes/pot_frm.h"
#include "pc/pc_frm.h"
#include "support/rig.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace korvan;
using namespace korvan::test;

class TestPotFrm : public WindowRig {
    Q_OBJECT

  private slots:
    void init() { set_up("4\r\n"); }
    void cleanup() { tear_down(); }

    void range_buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("270") << "Command1"
                             << "270°" << QByteArray("{CS21}");
        QTest::newRow("720") << "Command3"
                             << "±720°" << QByteArray("{CS22}");
        QTest::newRow("voltage") << "Command28"
                                 << "Voltage +/-" << QByteArray("{CS23}");
    }
    void range_buttons() {
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(QByteArray, bytes);
        pot_frm* pot = application->form<pot_frm>();
        pot->show();
        QCOMPARE(pot->windowTitle(), QStringLiteral("Korvan™ - POT mode"));
        QCOMPARE(child<QLabel>(pot, "Label1")->text(),
                 QStringLiteral(
                     "TIP: Korvan may now be powered down, and this mode will be remembered."));
        QCOMPARE(sent(), QByteArray()); // opening sends nothing
        QVERIFY(!application->loaded<pc_frm>());

        auto* b = child<QAbstractButton>(pot, qPrintable(button));
        QCOMPARE(b->text(), caption);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(sent(), bytes);
        QTest::mouseClick(b, Qt::LeftButton); // again, although that range is in force
        QVERIFY(!pty->slave_open());          // before the marker opens it again
        QCOMPARE(sent(), bytes);

        // The send loads no other window; the PC Control window, opened afterwards,
        // shows the exchange.
        QVERIFY(!application->loaded<pc_frm>());
        pc_frm* pc = application->form<pc_frm>();
        QCOMPARE(child<QLabel>(pc, "tx_lbl")->text(), QString::fromLatin1(bytes));
        QCOMPARE(child<QLabel>(pc, "rx_lbl")->text(), QString());
        QVERIFY(child<QCheckBox>(pc, "Check1")->isChecked());
    }

    void echo_follows_the_hidden_switch() {
        pot_frm* pot = application->form<pot_frm>();
        pot->show();
        child<QCheckBox>(application->form<pc_frm>(), "Check1")->setChecked(false);
        click(pot, "Command3");
        QCOMPARE(sent(), QByteArray("{CS22}"));
        QCOMPARE(child<QLabel>(application->loaded<pc_frm>(), "tx_lbl")->text(), QString());
    }

    // Closed, the PC Control window forgets its switch and displays, as before: the next
    // send is echoed, and opened again it shows that one with the switch on.
    void closing_pc_control_starts_its_echo_afresh() {
        pot_frm* pot = application->form<pot_frm>();
        pot->show();
        click(pot, "Command1");
        QCOMPARE(sent(), QByteArray("{CS21}"));
        pc_frm* pc = application->form<pc_frm>();
        QCOMPARE(child<QLabel>(pc, "tx_lbl")->text(), QStringLiteral("{CS21}"));
        child<QCheckBox>(pc, "Check1")->setChecked(false);
        QPointer<pc_frm> gone(pc);
        click(pc, "Command2"); // Menu
        QTRY_VERIFY_WITH_TIMEOUT(!gone, kPatience);

        click(pot, "Command3");
        QCOMPARE(sent(), QByteArray("{CS22}"));
        pc = application->form<pc_frm>();
        QVERIFY(child<QCheckBox>(pc, "Check1")->isChecked());
        QCOMPARE(child<QLabel>(pc, "tx_lbl")->text(), QStringLiteral("{CS22}"));

        // Closed with nothing sent since, it opens with nothing shown.
        gone = pc;
        click(pc, "Command2");
        QTRY_VERIFY_WITH_TIMEOUT(!gone, kPatience);
        pc = application->form<pc_frm>();
        QCOMPARE(child<QLabel>(pc, "tx_lbl")->text(), QString());
        QCOMPARE(child<QLabel>(pc, "rx_lbl")->text(), QString());
    }

    void from_the_main_window_and_back() {
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("1")}},
                              nullptr);
        splash* main = application->form<splash>();
        bool hidden_meanwhile = false;
        when_modal(QStringLiteral("pot_frm"), [&](QWidget* w) {
            hidden_meanwhile = !main->isVisible();
            click(w, "Command1");
            click(w, "Command2");
        });
        click(main, "Command3");
        // Once by the plain send, once through the full transaction.
        QCOMPARE(sent(), QByteArray("{CS21}{CS21}"));
        QVERIFY(hidden_meanwhile);
        QVERIFY(main->isVisible());
        QVERIFY(!application->loaded<pot_frm>());
        QVERIFY(!application->loaded<pc_frm>()); // the send loads no other window
    }

    void port_failure_leaves_the_window_usable() {
        pot_frm* pot = application->form<pot_frm>();
        pot->show();
        config->bind(1, QStringLiteral("/dev/korvan-no-such-device"));
        {
            MessageCatcher catcher;
            click(pot, "Command28");
            QCOMPARE(catcher.texts.size(), 1);
            QVERIFY(catcher.texts[0].contains(QStringLiteral("/dev/korvan-no-such-device")));
        }
        config->bind(1, pty->path());
        click(pot, "Command28");
        QCOMPARE(sent(), QByteArray("{CS23}"));
        QVERIFY(pot->isVisible());
    }
};

QTEST_MAIN(TestPotFrm)
#include "test_pot_frm.moc"
