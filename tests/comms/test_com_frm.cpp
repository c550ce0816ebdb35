// The Comms Port window, headless, over real pseudo-terminals bound as COM 1 to 3:
// what its lists show, what "Update" applies to the serial port and writes to the
// settings file (exact bytes), and what the board then receives.
#include "gui/app.h"
#include "main/splash.h"
#include "comms/com_frm.h"
#include "core/settings_file.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace korvan;
using namespace korvan::test;

namespace {
const QString kFile = QStringLiteral("korvan.ini");

QComboBox* list(QWidget* w, const char* name) {
    return w->findChild<QComboBox*>(QString::fromLatin1(name));
}

QStringList shown(QWidget* w) {
    QStringList out;
    for (const char* name :
         {"port_cmb", "baud_cmb", "data_cmb", "stop_cmb", "parity_cmb", "flow_cmb"})
        out << list(w, name)->currentText();
    return out;
}

void click_update(QWidget* w) {
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Update_cmd")), Qt::LeftButton);
}

void type_into(QComboBox* c, const QString& text) {
    c->lineEdit()->clear();
    QTest::keyClicks(c->lineEdit(), text);
}
} // namespace

class TestComFrm : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<Pty>> ptys; // COM 1, 2, 3
    std::vector<FoundPort> listed;          // what the system lists
    std::unique_ptr<TempConfig> config;
    std::unique_ptr<App> the_app;

    QByteArray ports_section(const char* eol = "\n") const {
        QByteArray out = "[Ports]" + QByteArray(eol);
        for (size_t i = 0; i < ptys.size(); ++i)
            out += QByteArray::number(qulonglong(i + 1)) + "=" + ptys[i]->path().toLatin1() + eol;
        return out;
    }
    // Values no test expects after "Update", to see that it sets each one.
    void set_com_apart() {
        app().com.setCommPort(7);
        app().com.setSettings("4800,o,6,2");
        app().com.setHandshaking(2);
        app().com.setRTSEnable(true);
    }
    QStringList com_state() const {
        const SerialPort& com = app().com;
        return {QString::number(com.CommPort()), com.Settings(), QString::number(com.Handshaking()),
                com.RTSEnable() ? "RTS" : "no RTS"};
    }

  private slots:
    void initTestCase() {
        for (int i = 0; i < 3; ++i)
            ptys.push_back(std::make_unique<Pty>());
        set_port_discovery([this] { return listed; });
    }
    void init() {
        listed.clear();
        config = std::make_unique<TempConfig>();
        the_app = std::make_unique<App>();
    }
    void cleanup() {
        the_app.reset();
        config.reset();
    }

    void layout() {
        config->write(kFile, ports_section());
        com_frm* w = app().form<com_frm>();
        QCOMPARE(w->windowTitle(), QString("Com Port"));
        QCOMPARE(w->size(), QSize(176, 225));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
        const char* labels[] = {"Port",      "Baud Rate", "Data Bits",
                                "Stop Bits", "Parity",    "Flow Control"};
        const char* lists[] = {"port_cmb", "baud_cmb",   "data_cmb",
                               "stop_cmb", "parity_cmb", "flow_cmb"};
        for (int i = 0; i < 6; ++i) {
            const int y = 10 + 30 * i;
            auto* l = w->findChild<QLabel*>(QStringLiteral("Label1_%1").arg(i));
            QVERIFY(l);
            QCOMPARE(l->text(), QString(labels[i]));
            QCOMPARE(l->geometry(), QRect(10, i == 5 ? 165 : y, 61, 16));
            QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0, 0, 255));
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(),
                     "the label's text is cut off");
            QComboBox* c = list(w, lists[i]);
            QVERIFY(c && c->isEditable());
            QCOMPARE(c->geometry(), QRect(75, y, 76, 21));
        }
        auto entries = [&](const char* name) {
            QStringList out;
            for (int i = 0; i < list(w, name)->count(); ++i)
                out << list(w, name)->itemText(i);
            return out;
        };
        QCOMPARE(entries("port_cmb"), (QStringList{"COM 1", "COM 2", "COM 3"}));
        QCOMPARE(entries("baud_cmb"), (QStringList{"1200", "2400", "4800", "9600", "14400", "19200",
                                                   "38400", "56000", "57600", "115200"}));
        QCOMPARE(entries("data_cmb"), (QStringList{"5", "6", "7", "8"}));
        QCOMPARE(entries("stop_cmb"), (QStringList{"1", "2"}));
        QCOMPARE(entries("parity_cmb"), (QStringList{"None", "Odd", "Even"}));
        QCOMPARE(entries("flow_cmb"), (QStringList{"RTS/CTS", "None"}));
        auto* update = w->findChild<QPushButton*>(QStringLiteral("Update_cmd"));
        QCOMPARE(update->text(), QString("Update"));
        QCOMPARE(update->geometry(), QRect(40, 190, 91, 26));
        // Each entry says which device its number is.
        QCOMPARE(list(w, "port_cmb")->itemData(2, Qt::ToolTipRole).toString(), ptys[2]->path());
    }

    void first_run_without_settings_file() {
        listed = {{ptys[0]->path(), "Test adapter", "Korvan", "K1"}};
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        QCOMPARE(shown(w), (QStringList{"COM 1", "19200", "8", "1", "None", "None"}));
        QCOMPARE(list(w, "port_cmb")->itemData(0, Qt::ToolTipRole).toString(),
                 ptys[0]->path() + "\nDescription: Test adapter\nManufacturer: Korvan\n"
                                   "Serial number: K1");
        click_update(w);
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"1", "19200,n,8,1", "0", "no RTS"}));
        QCOMPARE(config->read(kFile), "[Ports]\n1=" + ptys[0]->path().toLatin1() +
                                          "\n[Com Port]\nsettings=19200,n,8,1\nport=1\n"
                                          "baud=19200\ndata=8\nparity=None\nstop=1\nflow=None\n");
    }

    void stored_values_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QStringList>("selected"); // port, baud, data, stop, parity, flow
        QTest::addColumn<QStringList>("applied");  // CommPort, Settings, Handshaking, RTS
        QTest::newRow("RTS/CTS") << QByteArray("[Com Port]\nflow=RTS/CTS\n")
                                 << QStringList{"COM 1", "19200", "8", "1", "None", "RTS/CTS"}
                                 << QStringList{"1", "19200,n,8,1", "2", "RTS"};
        QTest::newRow("names in other letter case")
            << QByteArray("[com port]\nPORT=2\nBaud=9600\nDATA=7\nStop=2\nPARITY=Odd\n"
                          "Flow=RTS/CTS\nSETTINGS=1200,n,5,1\n")
            << QStringList{"COM 2", "9600", "7", "2", "Odd", "RTS/CTS"}
            << QStringList{"2", "9600,o,7,2", "2", "RTS"};
        QTest::newRow("parity in small letters")
            << QByteArray("[Com Port]\nparity=even\n")
            << QStringList{"COM 1", "19200", "8", "1", "Even", "None"}
            << QStringList{"1", "19200,e,8,1", "0", "no RTS"};
        QTest::newRow("rate not on the list")
            << QByteArray("[Com Port]\nbaud=300\n")
            << QStringList{"COM 1", "115200", "8", "1", "None", "None"}
            << QStringList{"1", "115200,n,8,1", "0", "no RTS"};
        QTest::newRow("port 3") << QByteArray("[Com Port]\nport=3\n")
                                << QStringList{"COM 3", "19200", "8", "1", "None", "None"}
                                << QStringList{"3", "19200,n,8,1", "0", "no RTS"};
        QTest::newRow("port no longer present")
            << QByteArray("[Com Port]\nport=7\n")
            << QStringList{"COM 3", "19200", "8", "1", "None", "None"}
            << QStringList{"3", "19200,n,8,1", "0", "no RTS"};
    }
    void stored_values() {
        QFETCH(QByteArray, section);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, applied);
        config->write(kFile, ports_section() + section);
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        QCOMPARE(shown(w), selected);
        click_update(w);
        QCOMPARE(com_state(), applied);
    }

    void com_3_reaches_its_device_and_other_lines_stay() {
        const QByteArray before = "; kept\r\n" + ports_section("\r\n") +
                                  "[Com Port]\r\nPORT=1\r\nextra=x\r\n\r\n[Other]\r\nz=1\r\n";
        config->write(kFile, before);
        com_frm* w = app().form<com_frm>();
        list(w, "port_cmb")->setCurrentIndex(2);
        QCOMPARE(list(w, "port_cmb")->toolTip(), ptys[2]->path());
        click_update(w);
        QCOMPARE(app().com.CommPort(), 3);
        QCOMPARE(config->read(kFile),
                 "; kept\r\n" + ports_section("\r\n") +
                     "[Com Port]\r\nPORT=3\r\nextra=x\r\nsettings=19200,n,8,1\r\nbaud=19200\r\n"
                     "data=8\r\nparity=None\r\nstop=1\r\nflow=None\r\n\r\n[Other]\r\nz=1\r\n");
        app().link.plain_send("{CS0}");
        QCOMPARE(ptys[2]->read_quiet(), QByteArray("{CS0}"));
        QCOMPARE(ptys[0]->read_quiet(0), QByteArray());
    }

    void refused_setting_keeps_the_window_open_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QStringList>("applied"); // CommPort, Settings after the correction
        using L = QStringList;
        QTest::newRow("port that was not found") << QByteArray("port_cmb") << "COM 7"
                                                 << "Port \"COM 7\""
                                                 << "COM 3" << L{"3", "19200,n,8,1"};
        QTest::newRow("word for a rate") << QByteArray("baud_cmb") << "fast"
                                         << "Baud Rate \"fast\""
                                         << "2400" << L{"2", "2400,n,8,1"};
        QTest::newRow("parity off the list") << QByteArray("parity_cmb") << "Mark"
                                             << "Parity \"Mark\""
                                             << "Odd" << L{"2", "19200,o,8,1"};
        QTest::newRow("nine data bits") << QByteArray("data_cmb") << "9"
                                        << "Data Bits \"9\""
                                        << "7" << L{"2", "19200,n,7,1"};
        QTest::newRow("three stop bits") << QByteArray("stop_cmb") << "3"
                                         << "Stop Bits \"3\""
                                         << "2" << L{"2", "19200,n,8,2"};
    }
    void refused_setting_keeps_the_window_open() {
        QFETCH(QByteArray, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, corrected);
        QFETCH(QStringList, applied);
        const QByteArray before = ports_section() + "[Com Port]\nport=2\n";
        config->write(kFile, before);
        set_com_apart();
        const QStringList com_before = com_state();
        com_frm* w = app().form<com_frm>();
        w->show();
        QComboBox* c = list(w, field.constData());
        type_into(c, typed);
        {
            MessageCatcher catcher;
            click_update(w);
            QCOMPARE(catcher.texts.size(), 1);
            QVERIFY2(catcher.texts[0].startsWith(message + " cannot be used"),
                     qPrintable(catcher.texts[0]));
        }
        QCOMPARE(app().loaded<com_frm>(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(com_state(), com_before);
        QCOMPARE(config->read(kFile), before);

        type_into(c, corrected);
        click_update(w);
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (applied + QStringList{"0", "no RTS"}));
        QCOMPARE(profile_string(kComPortSection, "port"), applied[0]);
        QCOMPARE(profile_string(kComPortSection, "settings"), applied[1]);
    }

    // What is typed is what is taken: no list completes "1" to 1200 or "none" to None.
    void typed_texts_are_taken_as_typed_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused"); // the message's start, or empty
        QTest::addColumn<QStringList>("stored"); // settings, baud, parity, flow
        using L = QStringList;
        QTest::newRow("baud 1") << QByteArray("baud_cmb") << "1" << ""
                                << L{"1,n,8,1", "1", "None", "None"};
        QTest::newRow("baud 96") << QByteArray("baud_cmb") << "96" << ""
                                 << L{"96,n,8,1", "96", "None", "None"};
        QTest::newRow("parity none") << QByteArray("parity_cmb") << "none"
                                     << "Parity \"none\" cannot be used" << L{};
        QTest::newRow("parity O") << QByteArray("parity_cmb") << "O"
                                  << "Parity \"O\" cannot be used" << L{};
        QTest::newRow("flow R") << QByteArray("flow_cmb") << "R" << ""
                                << L{"19200,n,8,1", "19200", "None", "R"};
        QTest::newRow("port C") << QByteArray("port_cmb") << "C"
                                << "Port \"C\" cannot be used" << L{};
    }
    void typed_texts_are_taken_as_typed() {
        QFETCH(QByteArray, field);
        QFETCH(QString, typed);
        QFETCH(QString, refused);
        QFETCH(QStringList, stored);
        const QByteArray before = ports_section();
        config->write(kFile, before);
        com_frm* w = app().form<com_frm>();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Typed into the box with the focus, key by key, as the user types.
        QComboBox* c = list(w, field.constData());
        c->setFocus();
        c->lineEdit()->selectAll();
        QTest::keyClicks(c, typed);
        QCOMPARE(c->currentText(), typed);
        MessageCatcher catcher;
        click_update(w);
        if (!refused.isEmpty()) {
            QCOMPARE(catcher.texts.size(), 1);
            QVERIFY2(catcher.texts[0].startsWith(refused), qPrintable(catcher.texts[0]));
            QCOMPARE(config->read(kFile), before);
            return;
        }
        QCOMPARE(catcher.texts, QStringList());
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE((QStringList{profile_string(kComPortSection, "settings"),
                              profile_string(kComPortSection, "baud"),
                              profile_string(kComPortSection, "parity"),
                              profile_string(kComPortSection, "flow")}),
                 stored);
        QCOMPARE(app().com.Settings(), stored[0]);
    }

    void no_port_found() {
        config->write(kFile, "[Com Port]\nport=4\n");
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        auto* none = w->findChild<QLabel*>(QStringLiteral("no_port_lbl"));
        QVERIFY(none && none->isVisibleTo(w));
        QCOMPARE(none->text(), QString("No serial port found"));
        QVERIFY(!list(w, "port_cmb")->isVisibleTo(w));
        click_update(w);
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"7", "19200,n,8,1", "0", "no RTS"}));
        QCOMPARE(config->read(kFile), QByteArray("[Com Port]\nport=4\nsettings=19200,n,8,1\n"
                                                 "baud=19200\ndata=8\nparity=None\nstop=1\n"
                                                 "flow=None\n"));
    }

    void close_box_changes_nothing() {
        const QByteArray before = ports_section() + "[Com Port]\nport=2\nbaud=9600\n";
        config->write(kFile, before);
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        w->show();
        list(w, "port_cmb")->setCurrentIndex(0);
        list(w, "flow_cmb")->setCurrentIndex(0);
        w->close();
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"7", "4800,o,6,2", "2", "RTS"}));
        QCOMPARE(config->read(kFile), before);
    }

    void unwritable_file_applies_for_the_run() {
        const QByteArray before = ports_section() + "[Com Port]\nport=1\n";
        config->write(kFile, before);
        com_frm* w = app().form<com_frm>();
        list(w, "port_cmb")->setCurrentIndex(1);
        MessageCatcher catcher;
        {
            FileSizeLimit full_disk(8);
            click_update(w);
        }
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].contains("could not be saved"), qPrintable(catcher.texts[0]));
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"2", "19200,n,8,1", "0", "no RTS"}));
        QCOMPARE(config->read(kFile), before);
        QCOMPARE(QDir(config->dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"korvan.ini"});
        app().link.plain_send("{CS0}");
        QCOMPARE(ptys[1]->read_quiet(), QByteArray("{CS0}"));
    }

    // The stored port's device is gone (a pseudo-terminal that closed): opening the
    // window numbers the new device apart, and closing it leaves COM 1 where it was.
    void stored_port_is_not_moved_to_another_device() {
        const QByteArray before = "[Ports]\n1=/dev/pts/999999\n[Com Port]\nport=1\n";
        config->write(kFile, before);
        listed = {{ptys[0]->path(), {}, {}, {}}};
        app().com.setCommPort(1); // as start-up applied it
        com_frm* w = app().form<com_frm>();
        w->show();
        QCOMPARE(list(w, "port_cmb")->itemText(0), QString("COM 2"));
        w->close();
        QCOMPARE(config->read(kFile),
                 "[Ports]\n1=/dev/pts/999999\n2=" + ptys[0]->path().toLatin1() +
                     "\n[Com Port]\nport=1\n");
        QCOMPARE(app().com.CommPort(), 1);
        try {
            app().link.plain_send("{CS0}");
            QFAIL("COM 1 reached a device");
        } catch (const PortError& e) {
            QCOMPARE(e.failure(), PortFailure::Missing);
        }
        QCOMPARE(ptys[0]->read_quiet(0), QByteArray());

        // The user's Update moves it.
        w = app().form<com_frm>();
        click_update(w);
        QCOMPARE(profile_string(kComPortSection, "port"), QString("2"));
        app().link.plain_send("{CS0}");
        QCOMPARE(ptys[0]->read_quiet(), QByteArray("{CS0}"));
    }

    void no_configuration_folder_is_said() {
        listed = {{ptys[0]->path(), {}, {}, {}}};
        const bool root_config = QFileInfo::exists("/.config");
        struct NoHome {
            QByteArray home = qgetenv("HOME");
            bool root_config;
            NoHome(bool had) : root_config(had) {
                qunsetenv("XDG_CONFIG_HOME");
                qunsetenv("HOME");
            }
            ~NoHome() {
                qputenv("HOME", home);
                if (!root_config && QFileInfo::exists("/.config/korvan"))
                    QDir("/.config").removeRecursively();
            }
        } no_home(root_config);
        com_frm* w = app().form<com_frm>();
        MessageCatcher catcher;
        click_update(w);
        QCOMPARE(catcher.texts,
                 QStringList{"The port settings could not be saved: neither XDG_CONFIG_HOME nor "
                             "HOME is set. They apply until the program ends."});
        QCOMPARE(QFileInfo::exists("/.config"), root_config);
        // The chosen port works for the run.
        QCOMPARE(app().com.CommPort(), 1);
        app().link.plain_send("{CS0}");
        QCOMPARE(ptys[0]->read_quiet(), QByteArray("{CS0}"));
    }

    void start_up_and_menu_open_the_window() {
        config->write(kFile, ports_section()); // ports bound, none chosen yet
        bool shown_at_start = false;
        QWidget* parent = nullptr;
        Qt::WindowType type = Qt::Widget;
        QPoint offset;
        when_modal("com_frm", [&](QWidget* w) {
            shown_at_start = true;
            parent = w->parentWidget();
            type = w->windowType();
            offset = w->frameGeometry().center() - parent->frameGeometry().center();
            click_update(w);
        });
        splash* main = app().form<splash>();
        QVERIFY(shown_at_start);
        QVERIFY(main->isVisible());
        // Owned by the main window: a dialog over it, not a task-bar entry of its own.
        QCOMPARE(parent, main);
        QCOMPARE(type, Qt::Dialog);
        // Centred to within rounding and the window frame.
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QCOMPARE(app().com.CommPort(), 1);
        QCOMPARE(app().com.Settings(), QString("19200,n,8,1"));
        QCOMPARE(profile_string(kComPortSection, "port"), QString("1"));

        bool shown_from_menu = false;
        when_modal("com_frm", [&](QWidget* w) {
            shown_from_menu = true;
            w->close();
        });
        main->findChild<QAction*>(QStringLiteral("com_mnu"))->trigger();
        QVERIFY(shown_from_menu);
        QVERIFY(!app().loaded<com_frm>());
    }
};

QTEST_MAIN(TestComFrm)
#include "test_com_frm.moc"
