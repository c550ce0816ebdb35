// The main window's menus say what they are written to say: no UTF-8 read as Latin-1
// ("â€¦" for "…"), and the motor types' Latin-1 captions as they are.
#include "gui/app.h"
#include "gui/motor_types.h"
#include "main/splash.h"
#include "support/rig.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace korvan;
using namespace korvan::test;

class TestMenuTexts : public WindowRig {
    Q_OBJECT
  private slots:
    void init() {
        set_up("4\r\n", false);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
    }
    void cleanup() { tear_down(); }

    void menu_texts_are_read_as_written() {
        splash* s = start_app().form<splash>();
        auto* find = s->findChild<QAction*>(QStringLiteral("find_mnu"));
        QVERIFY(find);
        QCOMPARE(find->text(), QStringLiteral("Find the &Board\u2026"));
        for (QAction* a : s->findChildren<QAction*>())
            QVERIFY2(!a->text().contains(QChar(0xE2)) && !a->text().contains(QChar(0x20AC)),
                     qPrintable(a->text()));
        for (const MotorType& m : kMotorTypes) {
            auto* a = s->findChild<QAction*>(QString::fromLatin1(m.menu_name));
            QVERIFY(a);
            QCOMPARE(a->text(), QString::fromLatin1(m.menu_caption));
        }
    }
};

QTEST_MAIN(TestMenuTexts)
#include "test_menu_texts.moc"
