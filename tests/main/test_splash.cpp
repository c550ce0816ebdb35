// The main window headless, against a real pseudo-terminal bound as COM 1: what the
// board receives, the tick marks, the files, and what happens when the port fails.
#include "comms/com_frm.h"
#include "comms/traffic_frm.h"
#include "gui/app.h"
#include "gui/move_profile_frm.h"
#include "gui/report.h"
#include "main/splash.h"
#include "modes/pot_frm.h"
#include "modes/pulse_frm.h"
#include "pc/board_settings_frm.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "support/fifo.h"
#include "support/rig.h"
#include "support/themes.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>
#include <sys/file.h>

using namespace korvan;
using namespace korvan::test;

namespace {
// The largest difference in one colour channel between two images of the same size.
int largest_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}
} // namespace

class TestSplash : public WindowRig {
    Q_OBJECT

    splash* start(const QByteArray& motor_file = "4\r\n") {
        if (!motor_file.isNull())
            config->write("KORVAN_SETUP.TXT", motor_file);
        return start_app().form<splash>();
    }
    // The windows of the program's fixed look, each loaded and shown.
    QList<Form*> fixed_windows(splash* s) {
        application->link.rx_data = QStringLiteral("[1500,200,600,5,2,1]"); // for Current Status
        const QList<Form*> windows{s,
                                   application->form<com_frm>(),
                                   application->form<pc_frm>(),
                                   application->form<status_frm>(),
                                   application->form<teach_frm>(),
                                   application->form<pulse_frm>(),
                                   application->form<pot_frm>(),
                                   application->form<Real_About>()};
        for (Form* w : windows) {
            w->show();
            if (!QTest::qWaitForWindowExposed(w))
                qFatal("%s never showed", qPrintable(w->objectName()));
        }
        return windows;
    }
    // Runs `look` on each of the main window's menus, shown as when it is pulled down.
    void each_menu(splash* s, const std::function<void(QMenu*)>& look) {
        for (QMenu* m : s->findChildren<QMenu*>()) {
            m->popup(s->mapToGlobal(QPoint(0, 0)));
            if (!QTest::qWaitForWindowExposed(m))
                qFatal("menu %s never showed", qPrintable(m->objectName()));
            look(m);
            m->hide();
        }
    }
    QPalette desktop_palette;
    void set_theme(const QString& theme) {
        QApplication::setPalette(theme == u"dark"            ? dark_palette()
                                 : theme == u"high contrast" ? high_contrast_palette()
                                                             : desktop_palette);
    }

    QStringList ticked(splash* s) {
        QStringList out;
        for (QAction* act : s->findChildren<QAction*>())
            if (act->isChecked())
                out << act->objectName();
        out.sort();
        return out;
    }

  private slots:
    void initTestCase() {
        desktop_palette = QApplication::palette();
        // A blinking text cursor would make two grabs of one window differ.
        QApplication::setCursorFlashTime(0);
    }
    void init() {
        set_up(QByteArray(), false);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
    }
    void cleanup() {
        tear_down();
        QApplication::setPalette(desktop_palette);
    }

    void layout() {
        splash* s = start();
        QVERIFY(s->isVisible());
        QCOMPARE(s->windowTitle(), QStringLiteral("  "));
        QCOMPARE(s->findChild<QWidget*>("client")->size(), QSize(601, 526));
        QCOMPARE(s->findChild<QLabel*>("Label1")->text(), QStringLiteral("Korvan ISP"));
        QCOMPARE(s->findChild<QLabel*>("Label2")->text(), QStringLiteral("(1V29)"));
        QCOMPARE(s->findChild<QWidget*>("Picture1")->toolTip(),
                 QStringLiteral("Picture of Korvan PCB"));
        const struct {
            const char* name;
            const char* text;
            const char* tip;
            QRect at;
        } buttons[] = {
            {"Command1", "PC Control", "Setup and Remote control", {24, 336, 121, 121}},
            {"Command2",
             "Pulse Control",
             "Enable Hardware PIN inputs on PCB (Remote/Slave mode)",
             {168, 336, 121, 121}},
            {"Command3",
             "Potentiometer Control",
             "Analog input control setup",
             {312, 336, 121, 121}},
            {"Command4", "Teach Mode", "", {456, 336, 121, 121}},
        };
        for (const auto& b : buttons) {
            auto* w = s->findChild<QToolButton*>(b.name);
            QVERIFY2(w, b.name);
            QCOMPARE(w->text(), QString::fromLatin1(b.text));
            QCOMPARE(w->toolTip(), QString::fromLatin1(b.tip));
            QCOMPARE(w->geometry(), b.at);
        }
        // The mode buttons come first in the tab order.
        QCOMPARE(s->findChild<QWidget*>("Command1")->nextInFocusChain(),
                 s->findChild<QWidget*>("Command2"));
        const QStringList menus{"&File", "&Demo Mode", "&Setup", "&About"};
        QStringList seen;
        for (QAction* act : s->findChild<QMenuBar*>("menu_bar")->actions())
            seen << act->text();
        QCOMPARE(seen, menus);
        QCOMPARE(s->findChild<QAction*>("SanyoType4")->text(),
                 QStringLiteral("Sanyo103H546-0440 (1.8',1A,3.3V)"));
        QCOMPARE(s->findChild<QAction*>("com_mnu")->text(), QStringLiteral("&Comms Port"));
    }

    void start_up_applies_the_stored_port() {
        config->write("korvan.ini", "[Ports]\n3=" + pty->path().toLocal8Bit() +
                                        "\n[com port]\nPORT=3\nSETTINGS=9600,e,7,2\n");
        start();
        QCOMPARE(application->com.CommPort(), qint16(3));
        QCOMPARE(application->com.Settings(), QStringLiteral("9600,e,7,2"));
    }

    void start_up_with_port_only_keeps_default_settings() {
        config->write("korvan.ini", "[Com Port]\nport=2.5\n");
        start();
        QCOMPARE(application->com.CommPort(), qint16(2)); // halves go to the even neighbour
        // The program's one default, as the Comms Port window shows it.
        QCOMPARE(application->com.Settings(), QStringLiteral("19200,n,8,1"));
    }

    void start_up_refused_settings_are_reported_and_start_up_goes_on() {
        config->write("korvan.ini", "[Com Port]\nport=1\nsettings=fast,n,8,1\n");
        MessageCatcher messages;
        splash* s = start(QByteArray());
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts[0].contains(QStringLiteral("fast,n,8,1")));
        QCOMPARE(application->com.Settings(), QStringLiteral("19200,n,8,1"));
        QCOMPARE(ticked(s), QStringList{"SanyoType4"}); // motor type still loaded
    }

    void motor_type_at_start_data() {
        QTest::addColumn<QByteArray>("file"); // null: missing
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("file_after");
        QTest::newRow("missing") << QByteArray() << QStringList{"SanyoType4"} << "4"
                                 << QByteArray("4\r\n");
        QTest::newRow("empty") << QByteArray("") << QStringList{"SanyoType4"} << "4"
                               << QByteArray("4\r\n");
        QTest::newRow("type 2") << QByteArray("2\r\n") << QStringList{"SanyoType2"} << "2"
                                << QByteArray("2\r\n");
        QTest::newRow("outside the table")
            << QByteArray("7") << QStringList{} << "7" << QByteArray("7");
    }
    void motor_type_at_start() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ticked);
        QFETCH(QString, type);
        QFETCH(QByteArray, file_after);
        splash* s = start(file.isNull() ? QByteArray() : file);
        QCOMPARE(this->ticked(s), ticked);
        QCOMPARE(application->motor_type, type);
        QCOMPARE(config->read("KORVAN_SETUP.TXT"), file_after);
    }

    void picking_a_motor_ticks_it_and_writes_the_file() {
        splash* s = start("2\r\n");
        s->findChild<QAction*>("SanyoType5")->trigger();
        QCOMPARE(ticked(s), QStringList{"SanyoType5"});
        QCOMPARE(config->read("KORVAN_SETUP.TXT"), QByteArray("5\r\n"));
        // The entry already ticked: written again, still ticked.
        QFile::remove(config->dir() + "/KORVAN_SETUP.TXT");
        s->findChild<QAction*>("SanyoType5")->trigger();
        QCOMPARE(ticked(s), QStringList{"SanyoType5"});
        QCOMPARE(config->read("KORVAN_SETUP.TXT"), QByteArray("5\r\n"));
    }

    void unwritable_motor_file_is_told_when_picking() {
        // A folder where the file should be: no write can succeed, even as root.
        QDir().mkpath(config->dir() + "/KORVAN_SETUP.TXT");
        MessageCatcher messages;
        splash* s = start(QByteArray());
        // Not read, and said so at start-up: it is no file.
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains("is a folder, not a regular file"),
                 qPrintable(messages.texts[0]));
        QCOMPARE(application->motor_type, QStringLiteral("4"));
        s->findChild<QAction*>("SanyoType1")->trigger();
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY(messages.texts[1].startsWith(QStringLiteral("The motor type could not be saved")));
        QCOMPARE(application->motor_type, QStringLiteral("1"));
        QCOMPARE(ticked(s), QStringList{"SanyoType1"});
    }

    // A type that could not be saved applies until the program ends, as the message
    // says: the windows do not go back to what the file holds.
    void unsaved_motor_type_holds_for_the_run() {
        QDir().mkpath(config->dir() + "/KORVAN_SETUP.TXT");
        MessageCatcher messages;
        splash* s = start(QByteArray());
        const qsizetype told = messages.texts.size(); // start-up may say why it read nothing
        s->findChild<QAction*>("SanyoType5")->trigger();
        QCOMPARE(messages.texts.size(), told + 1);
        QVERIFY(messages.texts.last().contains("It applies until the program ends."));
        // The file becomes readable again, with another type in it.
        QDir().rmdir(config->dir() + "/KORVAN_SETUP.TXT");
        config->write("KORVAN_SETUP.TXT", "2\r\n");
        auto fields = [](Form* w) {
            return QStringList{w->findChild<QLineEdit*>("srate_txt")->text(),
                               w->findChild<QLineEdit*>("msrate_txt")->text(),
                               w->findChild<QLineEdit*>("steps_txt")->text()};
        };
        const QStringList type5{"500", "800", "1600"};
        pc_frm* pc = application->form<pc_frm>();
        QCOMPARE(pc->findChild<QLabel*>("Label10")->text(),
                 QStringLiteral("Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)"));
        QCOMPARE(fields(pc), type5);
        teach_frm* teach = application->form<teach_frm>();
        QCOMPARE(teach->findChild<QLabel*>("Label11")->text(),
                 QStringLiteral("Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)"));
        QCOMPARE(fields(teach), type5);
        QCOMPARE(application->motor_type, QStringLiteral("5"));
        QCOMPARE(ticked(s), QStringList{"SanyoType5"});
        pc->unload();
        teach->unload();
        QTRY_VERIFY_WITH_TIMEOUT(!application->loaded<pc_frm>() &&
                                     !application->loaded<teach_frm>(),
                                 korvan::test::kPatience);
        // Once a choice is saved, the windows follow the file again.
        s->findChild<QAction*>("SanyoType3")->trigger();
        QCOMPARE(messages.texts.size(), told + 1);
        QCOMPARE(config->read("KORVAN_SETUP.TXT"), QByteArray("3\r\n"));
        config->write("KORVAN_SETUP.TXT", "1\r\n");
        QCOMPARE(fields(application->form<pc_frm>()), (QStringList{"60", "200", "800"}));
    }

    // FIFOs in the files' places: start-up neither blocks nor replaces them, and says
    // what it did not read; the Comms Port window asks for the port as on a first run.
    void start_up_with_fifos_in_the_files_places() {
        QFile::remove(config->dir() + "/korvan.ini");
        FifoGuard settings(config->dir() + "/korvan.ini");
        FifoGuard motor(config->dir() + "/KORVAN_SETUP.TXT");
        QVERIFY(settings.made() && motor.made());
        bool asked = false;
        when_modal("com_frm", [&](QWidget* w) {
            asked = true;
            w->close();
        });
        MessageCatcher messages;
        start(QByteArray());
        QVERIFY2(!settings.released() && !motor.released(), "start-up blocked on a FIFO");
        QVERIFY(asked);
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY2(messages.texts[0].startsWith(config->dir() + "/korvan.ini is not read: it is a "
                                                              "FIFO (named pipe), not a regular "
                                                              "file."),
                 qPrintable(messages.texts[0]));
        QCOMPARE(messages.texts[1], config->dir() + "/KORVAN_SETUP.TXT is not read: it is a FIFO "
                                                    "(named pipe), not a regular file. Motor type "
                                                    "4 is used, and it is left as it is.");
        QCOMPARE(application->motor_type, QStringLiteral("4"));
        QVERIFY(settings.still_there() && motor.still_there());
    }

    void mode_buttons_send_their_command_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("window");
        QTest::newRow("PC Control") << "Command1" << QByteArray("{CS0}") << "pc_frm";
        QTest::newRow("Pulse Control") << "Command2" << QByteArray("{CS1}") << "pulse_frm";
        QTest::newRow("Potentiometer Control") << "Command3" << QByteArray("{CS21}") << "pot_frm";
        QTest::newRow("Teach Mode") << "Command4" << QByteArray("{CS30}") << "teach_frm";
    }
    void mode_buttons_send_their_command() {
        QFETCH(QString, button);
        QFETCH(QByteArray, sent);
        QFETCH(QString, window);
        splash* s = start();
        // The mode window opens with the main window hidden, and its "Menu" brings it back.
        QStringList opened;
        bool main_hidden = false;
        when_modal(window, [&opened, &main_hidden, s](QWidget* w) {
            opened << w->objectName();
            main_hidden = !s->isVisible();
            QMetaObject::invokeMethod(w->findChild<QAbstractButton*>("Command2"), "click",
                                      Qt::QueuedConnection);
        });
        QTest::mouseClick(s->findChild<QToolButton*>(button), Qt::LeftButton);
        QVERIFY(!pty->slave_open()); // before the marker opens it again
        QCOMPARE(WindowRig::sent(), sent);
        QVERIFY(s->isVisible());
        QCOMPARE(opened, QStringList{window});
        QVERIFY(main_hidden);
        QVERIFY(!application->loaded<pulse_frm>()); // unloaded by "Menu"
    }

    void demo_entries_send_and_tick() {
        splash* s = start();
        s->findChild<QAction*>("demo_mnu_enable")->trigger();
        s->findChild<QAction*>("demo_mnu_disable")->trigger();
        QCOMPARE(sent(), QByteArray("{CD1}{CD0}"));
        QCOMPARE(ticked(s), (QStringList{"SanyoType4", "demo_mnu_disable"}));
    }

    void failed_sends_stop_the_handler_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << "busy"
                              << "the port is in use by another program";
        QTest::newRow("missing") << "missing"
                                 << "the device is not present";
        QTest::newRow("unbound") << "unbound"
                                 << "COM 1 is not connected to any device";
    }
    void failed_sends_stop_the_handler() {
        QFETCH(QString, trouble);
        QFETCH(QString, message);
        splash* s = start();
        int holder = -1;
        if (trouble == "busy") {
            holder = ::open(QFile::encodeName(pty->path()).constData(), O_RDWR | O_NOCTTY);
            ::flock(holder, LOCK_EX | LOCK_NB);
        } else if (trouble == "missing") {
            config->bind(1, "/dev/korvan-gone");
        } else {
            config->write("korvan.ini", "[Com Port]\nport=1\n");
        }
        MessageCatcher messages;
        QTest::mouseClick(s->findChild<QToolButton*>("Command2"), Qt::LeftButton);
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains(message), qPrintable(messages.texts[0]));
        QVERIFY(s->isVisible());                    // not hidden
        QVERIFY(!application->loaded<pulse_frm>()); // no mode window
        s->findChild<QAction*>("demo_mnu_enable")->trigger();
        QCOMPARE(messages.texts.size(), 2);
        QCOMPARE(ticked(s), QStringList{"SanyoType4"}); // no demo mark moved
        if (holder >= 0)
            ::close(holder);
        config->bind(1, pty->path()); // the marker's way to the board
        QCOMPARE(sent(), QByteArray());
    }

    void about_window() {
        splash* s = start();
        QString seen;
        s->move(137, 71); // wherever the user put it
        QPoint centre;
        when_modal("Real_About", [&seen, &centre](QWidget* w) {
            centre = w->frameGeometry().center();
            for (QLabel* l : w->findChildren<QLabel*>())
                seen += l->text() + u'|';
            QMetaObject::invokeMethod(w->findChild<QAbstractButton*>("ok_cmd"), "click",
                                      Qt::QueuedConnection);
        });
        s->about_Click();
        // Centred over the main window, like every other window: no window manager
        // may be there to place it.
        const QPoint off = centre - s->frameGeometry().center();
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2 over %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(s->frameGeometry().center().x())
                                .arg(s->frameGeometry().center().y())));
        QVERIFY(seen.contains(QStringLiteral("Korvan ISP")));
        QVERIFY(seen.contains(kWebAddress));
        QVERIFY(!application->loaded<Real_About>());
    }

    // No caption's text runs into another's on the same row, in any window.
    void captions_stay_apart() {
        splash* s = start();
        MessageCatcher messages;
        for (Form* w : fixed_windows(s))
            QVERIFY2(crowded_captions(w).isEmpty(),
                     qPrintable(w->objectName() + u' ' + crowded_captions(w).join(u' ')));
        QCOMPARE(messages.texts, QStringList());
    }

    // Every text of every window reads against what lies behind it, whatever the desktop's
    // theme: the windows of fixed colours keep theirs, the others take the theme's.
    // On a scaled screen (QT_SCALE_FACTOR), the pictures are drawn for its pixels: the
    // board's photograph and the pale board behind a mode window's controls look as the
    // SVG drawn at that size does, not as a smaller drawing stretched.
    void pictures_stay_sharp() {
        splash* s = start();
        application->link.rx_data = QStringLiteral("[1500,200,600,5,2,1]");
        status_frm* status = application->form<status_frm>();
        const qreal ratio = s->devicePixelRatioF();
        auto drawn = [ratio](const char* path, QRectF logical, double opacity) {
            QImage image((logical.size() * ratio).toSize(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setOpacity(opacity);
            QSvgRenderer(QString::fromLatin1(path))
                .render(&p, QRectF(QPointF(0, 0), logical.size() * ratio));
            return image;
        };
        auto shown = [ratio](QWidget* w, QRect logical) {
            w->show();
            if (!QTest::qWaitForWindowExposed(w->window()))
                qFatal("%s never showed", qPrintable(w->objectName()));
            const QImage all = w->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QPoint at = w->mapTo(w->window(), logical.topLeft());
            return all.copy(QRectF(QPointF(at) * ratio, QSizeF(logical.size()) * ratio).toRect());
        };
        QWidget* picture = child(s, "Picture1");
        const QImage photo = shown(picture, picture->rect());
        QCOMPARE(photo.size(), (QSizeF(picture->size()) * ratio).toSize());
        // A stretched smaller drawing is off by a hundred and more at the edges; drawing on
        // transparent first, then over white, by a few.
        const int off = largest_difference(photo, drawn(":/board.svg", picture->rect(), 1.0));
        QVERIFY2(off <= 8, qPrintable(QString::number(off)));
        // A strip of the pale board left of every caption.
        const QRect strip(0, 0, 40, 233);
        const QImage pale = shown(status, strip);
        const QImage expected =
            drawn(":/board_pale.svg", QRectF(0, 0, 418, 233), 0.55)
                .copy(QRectF(QPointF(0, 0), QSizeF(strip.size()) * ratio).toRect());
        QVERIFY2(largest_difference(pale, expected) <= 8,
                 qPrintable(QString::number(largest_difference(pale, expected))));
    }

    // The windows keep their sizes in proportion to their text: PC Control's title
    // takes the same share of its width on a scaled screen as the font's measure gives.
    void windows_scale_with_their_text() {
        splash* s = start();
        pc_frm* pc = application->form<pc_frm>();
        pc->show();
        QVERIFY(QTest::qWaitForWindowExposed(pc));
        const qreal ratio = pc->devicePixelRatioF();
        const QImage image = pc->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), (QSizeF(pc->size()) * ratio).toSize());
        auto* title = child<QLabel>(pc, "Label16");
        const QRect box =
            QRectF(QPointF(title->mapTo(pc, QPoint(0, 0))) * ratio, QSizeF(title->size()) * ratio)
                .toRect();
        int left = image.width(), right = -1;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (QColor(image.pixel(x, y)) == QColor(0, 0, 128)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        QVERIFY(right > left);
        const double shown = double(right - left + 1) / image.width();
        const double measured =
            QFontMetricsF(title->font()).boundingRect(title->text()).width() / pc->width();
        QVERIFY2(
            std::abs(shown / measured - 1) < 0.05,
            qPrintable(
                QStringLiteral("title %1 of the width, its font %2").arg(shown).arg(measured)));
        Q_UNUSED(s);
    }

    void texts_read_under_every_theme_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("high contrast") << QStringLiteral("high contrast");
    }
    void texts_read_under_every_theme() {
        QFETCH(QString, theme);
        set_theme(theme);
        splash* s = start();
        QStringList faint;
        auto check = [&faint](QWidget* w) {
            // The pale blues of the web address and of Current Status's title are the
            // windows' own, the same in every theme (fixed_look_under_every_theme).
            const QStringList own{QStringLiteral("splash: Label5"),
                                  QStringLiteral("status_frm: Label2")};
            for (const QString& f : faint_texts(w)) {
                const QString found = w->objectName() + QStringLiteral(": ") + f;
                if (!own.contains(found.section(u' ', 0, 1)))
                    faint << found;
            }
        };
        QList<QWidget*> windows;
        for (Form* w : fixed_windows(s))
            windows << w;
        each_menu(s, check);
        pc_frm* pc = application->loaded<pc_frm>();
        windows << show_move_profile(
            pc, {child<QLineEdit>(pc, "srate_txt"), child<QLineEdit>(pc, "msrate_txt"),
                 child<QLineEdit>(pc, "ramp_txt"), child<QLineEdit>(pc, "steps_txt"), nullptr});
        application->open_traffic_log(s);
        windows << application->loaded<traffic_frm>();
        // Apply Board Settings, with its differences marked and a read-back shown.
        BoardSettingsFile file{*settings_of_reply(QStringLiteral("[0,350,600,5,2,1]")),
                               QStringLiteral("pick.kseq")};
        auto* settings =
            new board_settings_frm(QStringLiteral("/home/you/line3.kboard"), file,
                                   *settings_of_reply(QStringLiteral("[0,200,600,5,0,1]")), s);
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->show();
        windows << settings;
        for (QWidget* w : windows) {
            QVERIFY(QTest::qWaitForWindowExposed(w));
            check(w);
            w->hide();
        }
        // A message box and a file dialog, as the program opens them.
        bool boxed = false, asked = false;
        when_modal(QStringLiteral("korvan_message"), [&](QWidget* box) {
            check(box);
            boxed = true;
            box->close();
        });
        show_warning(s, QStringLiteral("Cannot open COM 3 (/dev/ttyUSB0): the port is in use by "
                                       "another program."));
        when_modal(QStringLiteral("open_sequence_dlg"), [&](QWidget* dialog) {
            check(dialog);
            asked = true;
            dialog->close();
        });
        open_sequence(s);
        QVERIFY(boxed && asked);
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(u'\n')));
    }

    // The windows of fixed colours look under a dark or high-contrast theme as they do
    // under the light one; the windows the program adds take the theme's colours.
    void fixed_look_under_every_theme_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("high contrast") << QStringLiteral("high contrast");
    }
    void fixed_look_under_every_theme() {
        QFETCH(QString, theme);
        QMap<QString, QImage> plain;
        {
            splash* s = start();
            for (Form* w : fixed_windows(s))
                plain[w->objectName()] = w->grab().toImage();
            each_menu(s, [&plain](QMenu* m) { plain[m->objectName()] = m->grab().toImage(); });
        }
        tear_down();
        init();
        set_theme(theme);
        splash* s = start();
        QMap<QString, QImage> themed;
        for (Form* w : fixed_windows(s))
            themed[w->objectName()] = w->grab().toImage();
        each_menu(s, [&themed](QMenu* m) { themed[m->objectName()] = m->grab().toImage(); });
        QCOMPARE(themed.keys(), plain.keys());
        // Pixel for pixel, but for the odd pixel of an edge that Qt rounds its own way.
        QStringList changed;
        for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
            const QImage a = it.value().convertToFormat(QImage::Format_RGB32);
            const QImage b = themed[it.key()].convertToFormat(QImage::Format_RGB32);
            QCOMPARE(b.size(), a.size());
            qint64 differ = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    differ += a.pixel(x, y) != b.pixel(x, y);
            const double turned = darks_turned_light(a, b);
            if (turned > 0.03 || differ * 1000 > qint64(a.width()) * a.height())
                changed << QStringLiteral(
                               "%1: %2 pixels differ, %3% of its dark pixels turned light")
                               .arg(it.key())
                               .arg(differ)
                               .arg(turned * 100, 0, 'f', 1);
        }
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u'\n')));

        // Added windows: the theme's own window and base colours.
        const QPalette desktop = QApplication::palette();
        application->open_traffic_log(s);
        auto* log = application->loaded<traffic_frm>();
        QVERIFY(QTest::qWaitForWindowExposed(log));
        QCOMPARE(log->grab().toImage().pixelColor(2, 2), desktop.color(QPalette::Window));
        pc_frm* pc = application->loaded<pc_frm>();
        move_profile_frm* profile = show_move_profile(
            pc, {child<QLineEdit>(pc, "srate_txt"), child<QLineEdit>(pc, "msrate_txt"),
                 child<QLineEdit>(pc, "ramp_txt"), child<QLineEdit>(pc, "steps_txt"), nullptr});
        QVERIFY(QTest::qWaitForWindowExposed(profile));
        QCOMPARE(child<QWidget>(profile, "profile_plot")->grab().toImage().pixelColor(1, 1),
                 desktop.color(QPalette::Base));
    }
};

QTEST_MAIN(TestSplash)
#include "test_splash.moc"
