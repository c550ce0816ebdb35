// The Comms Port window, headless, over real pseudo-terminals bound as COM 1 to 3:
// what its lists show, what "Update" applies to the serial port and writes to the
// settings file (exact bytes), and what the board then receives.
#include "comms/com_frm.h"
#include "comms/find_frm.h"
#include "core/port_watch.h"
#include "core/settings_file.h"
#include "gui/app.h"
#include "main/splash.h"
#include "sim/pty_board.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {
// Name of the settings file that TempConfig writes and reads back; several tests compare its exact
// bytes after Update, line endings included.
const QString kFile = QStringLiteral("korvan.ini");

// Looks up a combo box by the object name the form gives it, such as "baud_cmb"; the result is
// used straight away by the helpers below.
QComboBox* list(QWidget* w, const char* name) {
    return w->findChild<QComboBox*>(QString::fromLatin1(name));
}

// Reads the six boxes' current text in the order port, baud, data, stop, parity, flow, which is
// the order of the "selected" column in stored_values_data, so one QCOMPARE checks the whole form.
QStringList shown(QWidget* w) {
    QStringList out;
    for (const char* name :
         {"port_cmb", "baud_cmb", "data_cmb", "stop_cmb", "parity_cmb", "flow_cmb"})
        out << list(w, name)->currentText();
    return out;
}

// A real left click on the Update button, so the form's clicked handler runs as it would for a
// user rather than through a direct call.
void click_update(QWidget* w) {
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Update_cmd")), Qt::LeftButton);
}

// Another program holding `path` locked, as a terminal program does: one process, which
// the test ends. Returns once the lock is taken, however busy the machine.
void hold(QProcess& holder, const QString& path) {
    // The shell opens the path on descriptor 3, takes an exclusive flock on it, prints "held" only
    // once the lock is granted, then execs sleep so the descriptor stays open under a process
    // named sleep, which is the name the holder column and messages are expected to show. "$0" is
    // the path passed after the script.
    holder.start(QStringLiteral("sh"),
                 {"-c", "exec 3<\"$0\" && flock -x 3 && echo held && exec sleep 60", path});
    // Waits in 100 ms steps until a whole line has arrived or kPatience has passed, so a slow
    // machine gets the full allowance instead of a fixed delay.
    QElapsedTimer clock;
    clock.start();
    while (!holder.canReadLine() && clock.elapsed() < korvan::test::kPatience)
        holder.waitForReadyRead(100);
    // A failed check here is recorded against the running test and returns from this helper only;
    // callers then wait on port_holders, so the test still stops if no lock was taken.
    QVERIFY2(holder.readLine() == "held\n", "the holder did not take the lock");
}

// Same as click_update for any button found by object name, such as "probe_cmd" or "use_cmd".
void click(QWidget* w, const char* name) {
    QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// Probes run beside the window: waits until the last has been told.
bool probes_done(QWidget* w) {
    // While probes run the Probe All button shows other text; its text returning to "Probe &All"
    // (the ampersand marks the mnemonic and must be part of the comparison) is taken as the sign
    // that the last answer is in. Returns false if that does not happen within wait_until's time.
    return korvan::test::wait_until([w] {
        return w->findChild<QPushButton*>(QStringLiteral("probe_all_cmd"))->text() ==
               QStringLiteral("Probe &All");
    });
}

// Clears the line edit first so the box ends up holding only the typed string, sent as key events
// rather than set with setCurrentText.
void type_into(QComboBox* c, const QString& text) {
    c->lineEdit()->clear();
    QTest::keyClicks(c->lineEdit(), text);
}

// Find the Board as first shown, fitting a 1024 x 768 screen: every column in sight
// without scrolling, none narrower than its heading, and the short ones (port, device,
// access, holder) whole.
void every_column_in_sight(QWidget* w, QTableWidget* table) {
    // Shows the window only if it is hidden, because frame geometry and viewport width only have
    // their real values once the window is exposed.
    if (!w->isVisible()) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    // frameGeometry includes the window frame and title bar, so the 1024 x 768 limit applies to
    // the whole window on screen.
    QVERIFY2(w->frameGeometry().width() <= 1024 && w->frameGeometry().height() <= 768,
             qPrintable(QStringLiteral("%1 x %2")
                            .arg(w->frameGeometry().width())
                            .arg(w->frameGeometry().height())));
    const QHeaderView* header = table->horizontalHeader();
    // A horizontal scroll bar whose maximum is 0 has nothing to scroll, so all columns fit the
    // viewport together.
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    for (int c = 0; c < find_frm::Columns; ++c) {
        const QString name = table->horizontalHeaderItem(c)->text();
        // Each section's right edge, measured in viewport coordinates, must lie inside the
        // viewport; the heading text is the failure message, so a failure names the column.
        QVERIFY2(header->sectionViewportPosition(c) + header->sectionSize(c) <=
                     table->viewport()->width(),
                 qPrintable(name));
        // sectionSizeHint is the size the heading needs, so this check keeps every heading text
        // whole.
        QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c), qPrintable(name));
        // Only the port, device, access and holder columns must show every cell whole; the other
        // columns may elide long texts.
        if (c != find_frm::Port && c != find_frm::Device && c != find_frm::Access &&
            c != find_frm::HeldBy)
            continue;
        // Measures each cell the way the delegate would paint it: same font and metrics as the
        // table, and HasDisplay so the text is included in the size hint.
        QStyleOptionViewItem option;
        option.font = table->font();
        option.fontMetrics = table->fontMetrics();
        option.features = QStyleOptionViewItem::HasDisplay;
        for (int r = 0; r < table->rowCount(); ++r)
            QVERIFY2(
                header->sectionSize(c) >=
                    table->itemDelegate()->sizeHint(option, table->model()->index(r, c)).width(),
                qPrintable(table->item(r, c)->text()));
    }
}
} // namespace

// Each test gets a fresh TempConfig and App from init, and cleanup destroys the App, then empties
// and recreates the watched folder, then drops the config, so no test sees another's settings
// file, forms or adapter links. The three pseudo-terminals are made once in initTestCase and live
// for the whole run, so ports_section binds the same three paths as COM 1 to 3 in every test. Port
// discovery is replaced by a hook that lists the test's chosen ports plus any adapter whose link
// currently exists.
class TestComFrm : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<Pty>> ptys; // COM 1, 2, 3
    // Ports the discovery hook reports in every listing; init empties it so most tests list
    // nothing beyond the bound ptys.
    std::vector<FoundPort> listed;          // what the system lists
    // Adapters that come and go: links in a folder watched in place of /dev, each
    // listed while its link is there, as the system lists a USB adapter.
    QTemporaryDir dev;
    // Adapters keyed by link name; the hook lists one only while dev holds a file of that name, so
    // creating or removing the link plugs or pulls it.
    std::map<QString, FoundPort> adapters; // by link name
    // Counts calls to the discovery hook, so start_up_lists_ports_after_the_first_paint can tell
    // whether any listing ran before the first paint.
    int listings = 0;                      // times the ports were listed
    // Recreated in init before the App, so the settings location is in place when the App starts;
    // reset last in cleanup.
    std::unique_ptr<TempConfig> config;
    // Created in init and destroyed first in cleanup, before the watched folder and the config it
    // uses are removed.
    std::unique_ptr<App> the_app;

    // Builds the [Ports] section binding COM n to the nth pty, numbered from 1: with the default
    // eol it is "[Ports]\n1=<pty 0 path>\n2=<pty 1 path>\n3=<pty 2 path>\n". Passing "\r\n"
    // produces the same lines with CRLF endings, for the test that checks line endings are kept.
    QByteArray ports_section(const char* eol = "\n") const {
        QByteArray out = "[Ports]" + QByteArray(eol);
        for (size_t i = 0; i < ptys.size(); ++i)
            out += QByteArray::number(qulonglong(i + 1)) + "=" + ptys[i]->path().toLatin1() + eol;
        return out;
    }
    // Values no test expects after "Update", to see that it sets each one.
    void set_com_apart() {
        // Port 7, 4800 baud with odd parity, 6 data bits and 2 stop bits, handshaking 2 and RTS
        // on: no expected result uses any of them, so a matching com_state after Update proves
        // Update set that field.
        app().com.setCommPort(7);
        app().com.setSettings("4800,o,6,2");
        app().com.setHandshaking(2);
        app().com.setRTSEnable(true);
    }
    // Port number, settings string, handshaking number and RTS as four strings, in the order of
    // the "applied" columns of the data functions.
    QStringList com_state() const {
        const SerialPort& com = app().com;
        return {QString::number(com.CommPort()), com.Settings(), QString::number(com.Handshaking()),
                com.RTSEnable() ? "RTS" : "no RTS"};
    }

  private slots:
    // Runs once before all tests; the ptys and the discovery, device-folder and by-id hooks made
    // here stay in force for every test.
    void initTestCase() {
        for (int i = 0; i < 3; ++i)
            ptys.push_back(std::make_unique<Pty>());
        // Replaces system port listing: each call is counted in listings and returns the test's
        // listed ports plus each adapter whose link exists in dev at that moment.
        set_port_discovery([this] {
            ++listings;
            std::vector<FoundPort> out = listed;
            for (const auto& [name, found] : adapters)
                if (QFileInfo(dev.filePath(name)).exists())
                    out.push_back(found);
            return out;
        });
        // The app watches dev in place of /dev and looks for stable names in dev/by-id; that
        // subfolder exists only when a test creates it, as find_the_board does.
        set_device_folders({dev.path()});
        set_by_id_folder(dev.filePath(QStringLiteral("by-id")));
    }
    // Empties listed and adapters, so discovery reports nothing the previous test set, then makes
    // the config before the App.
    void init() {
        listed.clear();
        adapters.clear();
        config = std::make_unique<TempConfig>();
        the_app = std::make_unique<App>();
    }
    // The App goes first so nothing of it is still using dev or the config when they are removed;
    // dev is recreated empty because its path must stay valid for the tests after this one.
    void cleanup() {
        the_app.reset();
        QDir(dev.path()).removeRecursively();
        QDir().mkpath(dev.path());
        config.reset();
    }

    // Checks the form's fixed geometry, colours, labels and list contents, with the three ptys
    // bound and nothing else listed.
    void layout() {
        config->write(kFile, ports_section());
        com_frm* w = app().form<com_frm>();
        QCOMPARE(w->windowTitle(), QString("Com Port"));
        QCOMPARE(w->size(), QSize(176, 256));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
        const char* labels[] = {"Port",      "Baud Rate", "Data Bits",
                                "Stop Bits", "Parity",    "Flow Control"};
        const char* lists[] = {"port_cmb", "baud_cmb",   "data_cmb",
                               "stop_cmb", "parity_cmb", "flow_cmb"};
        for (int i = 0; i < 6; ++i) {
            // Rows are 30 pixels apart from y = 10, so the boxes sit at 10, 40, 70, 100, 130 and
            // 160.
            const int y = 10 + 30 * i;
            auto* l = w->findChild<QLabel*>(QStringLiteral("Label1_%1").arg(i));
            QVERIFY(l);
            QCOMPARE(l->text(), QString(labels[i]));
            // Every label is at its row's y except the last, Flow Control, which sits at 165, 5
            // pixels below its box's 160.
            QCOMPARE(l->geometry(), QRect(10, i == 5 ? 165 : y, 61, 16));
            QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0, 0, 255));
            // The label text measured in the label's own font must fit its 61-pixel width.
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(),
                     "the label's text is cut off");
            QComboBox* c = list(w, lists[i]);
            QVERIFY(c && c->isEditable());
            QCOMPARE(c->geometry(), QRect(75, y, 76, 21));
        }
        // Collects every item text of the named box in list order.
        auto entries = [&](const char* name) {
            QStringList out;
            for (int i = 0; i < list(w, name)->count(); ++i)
                out << list(w, name)->itemText(i);
            return out;
        };
        // Exactly three ports because ports_section binds the three ptys and discovery lists
        // nothing more in this test.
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
        auto* test = w->findChild<QPushButton*>(QStringLiteral("test_cmd"));
        QCOMPARE(test->text(), QString("Test the Line"));
        QCOMPARE(test->geometry(), QRect(40, 222, 91, 26));
        // Each entry says which device its number is.
        QCOMPARE(list(w, "port_cmb")->itemData(2, Qt::ToolTipRole).toString(), ptys[2]->path());
    }

    // No settings file is written first; discovery lists only pty 0, with a description, maker and
    // serial number, so it becomes COM 1.
    void first_run_without_settings_file() {
        listed = {{ptys[0]->path(), "Test adapter", "Korvan", "K1"}};
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        // Defaults when nothing is stored: the first port, 19200 baud, 8 data bits, 1 stop bit, no
        // parity, no flow control.
        QCOMPARE(shown(w), (QStringList{"COM 1", "19200", "8", "1", "None", "None"}));
        // The entry's tooltip is the device path followed by one line each for description,
        // manufacturer and serial number.
        QCOMPARE(list(w, "port_cmb")->itemData(0, Qt::ToolTipRole).toString(),
                 ptys[0]->path() + "\nDescription: Test adapter\nManufacturer: Korvan\n"
                                   "Serial number: K1");
        click_update(w);
        // A successful Update closes and unloads the form.
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"1", "19200,n,8,1", "0", "no RTS"}));
        // The file is created with [Ports] binding COM 1 to the listed device, then a [Com Port]
        // section whose keys are written in this order: settings, port, baud, data, parity, stop,
        // flow.
        QCOMPARE(config->read(kFile), "[Ports]\n1=" + ptys[0]->path().toLatin1() +
                                          "\n[Com Port]\nsettings=19200,n,8,1\nport=1\n"
                                          "baud=19200\ndata=8\nparity=None\nstop=1\nflow=None\n");
    }

    // Each row stores a [Com Port] section after [Ports]; "selected" is what the six boxes show on
    // opening, "applied" is com_state after Update.
    void stored_values_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QStringList>("selected"); // port, baud, data, stop, parity, flow
        QTest::addColumn<QStringList>("applied");  // CommPort, Settings, Handshaking, RTS
        // Only flow is stored: RTS/CTS shows as chosen and applies handshaking 2 with RTS on,
        // while everything else keeps its default.
        QTest::newRow("RTS/CTS") << QByteArray("[Com Port]\nflow=RTS/CTS\n")
                                 << QStringList{"COM 1", "19200", "8", "1", "None", "RTS/CTS"}
                                 << QStringList{"1", "19200,n,8,1", "2", "RTS"};
        // Section and key names are matched whatever their letter case; the separate keys decide
        // the line settings, so the stored settings string 1200,n,5,1 is not used and 9600,o,7,2
        // is built from baud, parity, data and stop.
        QTest::newRow("names in other letter case")
            << QByteArray("[com port]\nPORT=2\nBaud=9600\nDATA=7\nStop=2\nPARITY=Odd\n"
                          "Flow=RTS/CTS\nSETTINGS=1200,n,5,1\n")
            << QStringList{"COM 2", "9600", "7", "2", "Odd", "RTS/CTS"}
            << QStringList{"2", "9600,o,7,2", "2", "RTS"};
        // A stored "even" selects the list entry "Even" and gives settings letter e.
        QTest::newRow("parity in small letters")
            << QByteArray("[Com Port]\nparity=even\n")
            << QStringList{"COM 1", "19200", "8", "1", "Even", "None"}
            << QStringList{"1", "19200,e,8,1", "0", "no RTS"};
        // A stored rate of 300 is not on the list; the box shows 115200, the last entry, and that
        // is applied.
        QTest::newRow("rate not on the list")
            << QByteArray("[Com Port]\nbaud=300\n")
            << QStringList{"COM 1", "115200", "8", "1", "None", "None"}
            << QStringList{"1", "115200,n,8,1", "0", "no RTS"};
        // Port 3 is bound, so it is shown and applied as stored.
        QTest::newRow("port 3") << QByteArray("[Com Port]\nport=3\n")
                                << QStringList{"COM 3", "19200", "8", "1", "None", "None"}
                                << QStringList{"3", "19200,n,8,1", "0", "no RTS"};
        // Port 7 is not bound to any device; the box shows COM 3, the last bound port, and Update
        // applies 3.
        QTest::newRow("port no longer present")
            << QByteArray("[Com Port]\nport=7\n")
            << QStringList{"COM 3", "19200", "8", "1", "None", "None"}
            << QStringList{"3", "19200,n,8,1", "0", "no RTS"};
    }
    // set_com_apart runs before the form opens, so any field the form failed to apply would still
    // hold its apart value in com_state.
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

    // The file uses CRLF endings and holds a comment line, an upper-case PORT key, an unknown key,
    // a blank line and another section, all of which must survive Update.
    void com_3_reaches_its_device_and_other_lines_stay() {
        const QByteArray before = "; kept\r\n" + ports_section("\r\n") +
                                  "[Com Port]\r\nPORT=1\r\nextra=x\r\n\r\n[Other]\r\nz=1\r\n";
        config->write(kFile, before);
        com_frm* w = app().form<com_frm>();
        // Index 2 is COM 3, bound to pty 2.
        list(w, "port_cmb")->setCurrentIndex(2);
        // The box's own tooltip follows the selection and gives the chosen device's path.
        QCOMPARE(list(w, "port_cmb")->toolTip(), ptys[2]->path());
        click_update(w);
        QCOMPARE(app().com.CommPort(), 3);
        // PORT keeps its spelling and place with the new value 3; extra stays; the missing keys
        // are added after the section's last key line and before its blank line, with CRLF
        // endings; the comment and [Other] are unchanged.
        QCOMPARE(config->read(kFile),
                 "; kept\r\n" + ports_section("\r\n") +
                     "[Com Port]\r\nPORT=3\r\nextra=x\r\nsettings=19200,n,8,1\r\nbaud=19200\r\n"
                     "data=8\r\nparity=None\r\nstop=1\r\nflow=None\r\n\r\n[Other]\r\nz=1\r\n");
        // Both commands reach pty 2's far side in the order sent.
        app().link.plain_send("{CS0}");
        app().link.plain_send("{CU}");
        QCOMPARE(ptys[2]->read_until("{CU}"), QByteArray("{CS0}{CU}"));
        // A marker written into COM 1's device and read back on the other side arrives alone, so
        // nothing sent through the link reached COM 1.
        QVERIFY(ptys[0]->write_to_port("{CU}"));
        QCOMPARE(ptys[0]->read_until("{CU}"), QByteArray("{CU}"));
    }

    // "message" is the start of the refusal text; "corrected" is a value that makes a second
    // Update succeed; "applied" holds CommPort and Settings after it.
    void refused_setting_keeps_the_window_open_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QStringList>("applied"); // CommPort, Settings after the correction
        using L = QStringList;
        // COM 7 is not among the listed ports; correcting to COM 3 applies port 3.
        QTest::newRow("port that was not found") << QByteArray("port_cmb") << "COM 7"
                                                 << "Port \"COM 7\""
                                                 << "COM 3" << L{"3", "19200,n,8,1"};
        // A word is refused as a rate; after correcting to 2400 the port stays 2 from the stored
        // file.
        QTest::newRow("word for a rate") << QByteArray("baud_cmb") << "fast"
                                         << "Baud Rate \"fast\""
                                         << "2400" << L{"2", "2400,n,8,1"};
        // Mark is not on the parity list; Odd gives settings letter o.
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
    // The first Update must be refused with one message and leave the window, the serial port and
    // the file untouched; the second, after the correction, must close the form, apply and store.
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
            // The catcher exists only around the refused click, so its texts hold that one
            // message.
            MessageCatcher catcher;
            click_update(w);
            // Exactly one message, beginning with the field name and the typed value in quotes,
            // then "cannot be used".
            QCOMPARE(catcher.texts.size(), 1);
            QVERIFY2(catcher.texts[0].startsWith(message + " cannot be used"),
                     qPrintable(catcher.texts[0]));
        }
        QCOMPARE(app().loaded<com_frm>(), w);
        QVERIFY(w->isVisible());
        // A refusal applies nothing: the apart state is unchanged and the file bytes are exactly
        // as written.
        QCOMPARE(com_state(), com_before);
        QCOMPARE(config->read(kFile), before);

        type_into(c, corrected);
        click_update(w);
        QVERIFY(!app().loaded<com_frm>());
        // Handshaking 0 and no RTS, because the flow box shows None when nothing is stored for
        // flow.
        QCOMPARE(com_state(), (applied + QStringList{"0", "no RTS"}));
        // profile_string reads the stored key back from the settings file, so both the port and
        // the built settings string are checked as written.
        QCOMPARE(profile_string(kComPortSection, "port"), applied[0]);
        QCOMPARE(profile_string(kComPortSection, "settings"), applied[1]);
    }

    // What is typed is what is taken: no list completes "1" to 1200 or "none" to None.
    void typed_texts_are_taken_as_typed_data() {
        // Each row types one value into one box and either expects a refusal or expects what is
        // stored for settings, baud, parity and flow.
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refused");    // the message's start, or empty
        QTest::addColumn<QStringList>("stored"); // settings, baud, parity, flow
        using L = QStringList;
        // "1" is stored as a rate of 1, giving settings "1,n,8,1"; it is not completed to 1200.
        QTest::newRow("baud 1") << QByteArray("baud_cmb") << "1"
                                << "" << L{"1,n,8,1", "1", "None", "None"};
        // "96" stays 96, not 9600.
        QTest::newRow("baud 96") << QByteArray("baud_cmb") << "96"
                                 << "" << L{"96,n,8,1", "96", "None", "None"};
        // Typed parity must match a list entry exactly: "none" is refused, although a stored
        // "even" in the file is accepted (see stored_values).
        QTest::newRow("parity none") << QByteArray("parity_cmb") << "none"
                                     << "Parity \"none\" cannot be used" << L{};
        // A single letter is not taken as the parity it starts.
        QTest::newRow("parity O") << QByteArray("parity_cmb") << "O"
                                  << "Parity \"O\" cannot be used" << L{};
        // Flow text "R" is accepted and stored as typed, leaving the line settings at their
        // defaults.
        QTest::newRow("flow R") << QByteArray("flow_cmb") << "R"
                                << "" << L{"19200,n,8,1", "19200", "None", "R"};
        // A port must be one of the listed names; "C" is refused.
        QTest::newRow("port C") << QByteArray("port_cmb") << "C"
                                << "Port \"C\" cannot be used" << L{};
    }
    // The window is made active and the box focused so key clicks go through the combo box itself,
    // where a completer would act if the box had one.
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
        // Selects the whole current text so the typed keys replace it.
        c->lineEdit()->selectAll();
        QTest::keyClicks(c, typed);
        // The text after typing is exactly what was typed, so nothing completed it on the way.
        QCOMPARE(c->currentText(), typed);
        MessageCatcher catcher;
        click_update(w);
        // A refused row ends here: one message with the expected start and the file left as
        // written.
        if (!refused.isEmpty()) {
            QCOMPARE(catcher.texts.size(), 1);
            QVERIFY2(catcher.texts[0].startsWith(refused), qPrintable(catcher.texts[0]));
            QCOMPARE(config->read(kFile), before);
            return;
        }
        // An accepted row brings no message and closes the form.
        QCOMPARE(catcher.texts, QStringList());
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE((QStringList{profile_string(kComPortSection, "settings"),
                              profile_string(kComPortSection, "baud"),
                              profile_string(kComPortSection, "parity"),
                              profile_string(kComPortSection, "flow")}),
                 stored);
        // The applied settings string equals the stored one.
        QCOMPARE(app().com.Settings(), stored[0]);
    }

    // The file has no [Ports] and discovery lists nothing, so the form shows a label in place of
    // the port box.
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
        // CommPort keeps the apart value 7, since no port can be chosen, but the line settings and
        // handshaking are applied.
        QCOMPARE(com_state(), (QStringList{"7", "19200,n,8,1", "0", "no RTS"}));
        // port=4 is kept as stored and the other keys are appended after it.
        QCOMPARE(config->read(kFile), QByteArray("[Com Port]\nport=4\nsettings=19200,n,8,1\n"
                                                 "baud=19200\ndata=8\nparity=None\nstop=1\n"
                                                 "flow=None\n"));
    }

    // Selections made in the open form are dropped when it is closed without Update.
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
        // The apart state set before opening is still in force.
        QCOMPARE(com_state(), (QStringList{"7", "4800,o,6,2", "2", "RTS"}));
        QCOMPARE(config->read(kFile), before);
    }

    // The write is made to fail while the form applies a new port, to show the choice still holds
    // for the run.
    void unwritable_file_applies_for_the_run() {
        const QByteArray before = ports_section() + "[Com Port]\nport=1\n";
        config->write(kFile, before);
        com_frm* w = app().form<com_frm>();
        list(w, "port_cmb")->setCurrentIndex(1);
        MessageCatcher catcher;
        {
            // While full_disk lives the settings file cannot be written; the block ends the limit
            // before any check or later write.
            FileSizeLimit full_disk(8);
            click_update(w);
        }
        // One message saying the settings could not be saved, yet the form closes and COM 2 is
        // applied.
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].contains("could not be saved"), qPrintable(catcher.texts[0]));
        QVERIFY(!app().loaded<com_frm>());
        QCOMPARE(com_state(), (QStringList{"2", "19200,n,8,1", "0", "no RTS"}));
        // The file keeps its old bytes and, counting hidden files, is the only file in the folder,
        // so the failed save leaves nothing else behind.
        QCOMPARE(config->read(kFile), before);
        QCOMPARE(QDir(config->dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"korvan.ini"});
        // Commands reach pty 1, so the applied port is used for the rest of the run.
        app().link.plain_send("{CS0}");
        app().link.plain_send("{CU}");
        QCOMPARE(ptys[1]->read_until("{CU}"), QByteArray("{CS0}{CU}"));
    }

    // The stored port's device is gone (a pseudo-terminal that closed): opening the
    // window numbers the new device apart, and closing it leaves COM 1 where it was.
    void stored_port_is_not_moved_to_another_device() {
        // COM 1 is bound to a pseudo-terminal path that does not exist.
        const QByteArray before = "[Ports]\n1=/dev/pts/999999\n[Com Port]\nport=1\n";
        config->write(kFile, before);
        // Discovery lists only pty 0, which no number is bound to yet.
        listed = {{ptys[0]->path(), {}, {}, {}}};
        app().com.setCommPort(1); // as start-up applied it
        com_frm* w = app().form<com_frm>();
        w->show();
        // The new device gets the next free number, COM 2, rather than taking over COM 1.
        QCOMPARE(list(w, "port_cmb")->itemText(0), QString("COM 2"));
        w->close();
        // Merely opening and closing the form writes the new binding 2=<pty 0 path>, while COM 1's
        // binding and port=1 stay as they were.
        QCOMPARE(config->read(kFile), "[Ports]\n1=/dev/pts/999999\n2=" +
                                          ptys[0]->path().toLatin1() + "\n[Com Port]\nport=1\n");
        QCOMPARE(app().com.CommPort(), 1);
        // Sending on COM 1 must throw PortError with PortFailure::Missing, because its device is
        // gone; reaching QFAIL would mean a device answered to COM 1.
        try {
            app().link.plain_send("{CS0}");
            QFAIL("COM 1 reached a device");
        } catch (const PortError& e) {
            QCOMPARE(e.failure(), PortFailure::Missing);
        }
        // pty 0 received nothing from the failed send.
        QVERIFY(ptys[0]->write_to_port("{CU}"));
        QCOMPARE(ptys[0]->read_until("{CU}"), QByteArray("{CU}"));

        // The user's Update moves it.
        w = app().form<com_frm>();
        click_update(w);
        QCOMPARE(profile_string(kComPortSection, "port"), QString("2"));
        app().link.plain_send("{CS0}");
        app().link.plain_send("{CU}");
        QCOMPARE(ptys[0]->read_until("{CU}"), QByteArray("{CS0}{CU}"));
    }

    void no_configuration_folder_is_said() {
        listed = {{ptys[0]->path(), {}, {}, {}}};
        // Records whether /.config already existed, so the guard below removes it only if this
        // test's save attempt created it.
        const bool root_config = QFileInfo::exists("/.config");
        // Unsets XDG_CONFIG_HOME and HOME for the rest of the test; the destructor puts HOME back.
        struct NoHome {
            QByteArray home = qgetenv("HOME");
            bool root_config;
            NoHome(bool had) : root_config(had) {
                qunsetenv("XDG_CONFIG_HOME");
                qunsetenv("HOME");
            }
            ~NoHome() {
                qputenv("HOME", home);
                // Removes /.config only if it was not there before and a korvan folder has
                // appeared in it.
                if (!root_config && QFileInfo::exists("/.config/korvan"))
                    QDir("/.config").removeRecursively();
            }
        } no_home(root_config);
        com_frm* w = app().form<com_frm>();
        MessageCatcher catcher;
        click_update(w);
        // The message names both variables and says the settings still apply for the run.
        QCOMPARE(catcher.texts,
                 QStringList{"The port settings could not be saved: neither XDG_CONFIG_HOME nor "
                             "HOME is set. They apply until the program ends."});
        // No /.config was created by the attempt.
        QCOMPARE(QFileInfo::exists("/.config"), root_config);
        // The chosen port works for the run.
        QCOMPARE(app().com.CommPort(), 1);
        app().link.plain_send("{CS0}");
        app().link.plain_send("{CU}");
        QCOMPARE(ptys[0]->read_until("{CU}"), QByteArray("{CS0}{CU}"));
    }

    void start_up_and_menu_open_the_window() {
        // Ports are bound but no [Com Port] is stored, which is the case in which start-up opens
        // the Comms Port form.
        config->write(kFile, ports_section()); // ports bound, none chosen yet
        bool shown_at_start = false;
        QWidget* parent = nullptr;
        Qt::WindowType type = Qt::Widget;
        QPoint offset;
        // when_modal runs the handler when a modal widget named com_frm shows; the handler records
        // its parent, window type and centre offset, then clicks Update so start-up can go on.
        when_modal("com_frm", [&](QWidget* w) {
            shown_at_start = true;
            parent = w->parentWidget();
            type = w->windowType();
            // Difference between the centres of the dialog's and the main window's frames.
            offset = w->frameGeometry().center() - parent->frameGeometry().center();
            click_update(w);
        });
        // Opening the main window is what shows the start-up dialog; the handler has run by the
        // time form returns.
        splash* main = app().form<splash>();
        QVERIFY(shown_at_start);
        QVERIFY(main->isVisible());
        // Owned by the main window: a dialog over it, not a task-bar entry of its own.
        QCOMPARE(parent, main);
        QCOMPARE(type, Qt::Dialog);
        // Centred to within rounding and the window frame.
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        // Update during start-up applied the defaults and stored port 1.
        QCOMPARE(app().com.CommPort(), 1);
        QCOMPARE(app().com.Settings(), QString("19200,n,8,1"));
        QCOMPARE(profile_string(kComPortSection, "port"), QString("1"));

        bool shown_from_menu = false;
        // The second handler closes the dialog opened from the Setup menu action without Update.
        when_modal("com_frm", [&](QWidget* w) {
            shown_from_menu = true;
            w->close();
        });
        main->findChild<QAction*>(QStringLiteral("com_mnu"))->trigger();
        QVERIFY(shown_from_menu);
        // Closing unloads the form.
        QVERIFY(!app().loaded<com_frm>());
    }

    // Adapters coming and going: the open window's list follows and keeps the user's
    // choice, the main window says each one in its status line, the stored port's
    // return is said as such, and the new device receives nothing.
    void adapters_come_and_go() {
        // A pseudo-terminal standing for the adapter; the link ttyUSB0 in dev points to it, and
        // discovery lists the adapter only while the link exists.
        Pty usb;
        const QString link = dev.filePath(QStringLiteral("ttyUSB0"));
        adapters[QStringLiteral("ttyUSB0")] = {link, "FT232R USB UART", "FTDI", "A10K1234"};
        config->write(kFile, ports_section() + "[Com Port]\nport=1\n");
        splash* main = app().form<splash>();
        auto* notice = main->findChild<QLabel*>(QStringLiteral("notice_lbl"));
        QVERIFY(notice);
        // At start the notice names the port in use and its device, after two spaces.
        QVERIFY2(notice->text().endsWith("  Commands go to COM 1 (" + ptys[0]->path() + ")"),
                 qPrintable(notice->text()));
        com_frm* w = app().form<com_frm>();
        QComboBox* ports = list(w, "port_cmb");
        // The user picks COM 2 before any adapter appears; the list must keep that choice as
        // entries come and go.
        ports->setCurrentIndex(1);

        // Creating the link plugs the adapter in; the watcher is given 10 s to add it as COM 4,
        // the next free number.
        QVERIFY(QFile::link(usb.path(), link));
        QVERIFY(wait_until([&] { return ports->count() == 4; }, 10000));
        QCOMPARE(ports->currentText(), QString("COM 2"));
        QCOMPARE(ports->itemText(3), QString("COM 4"));
        QVERIFY(ports->itemData(3, Qt::ToolTipRole).toString().contains("Serial number: A10K1234"));
        QVERIFY2(
            notice->text().endsWith(
                "  USB serial adapter FTDI FT232R USB UART (serial A10K1234) plugged in as COM 4"),
            qPrintable(notice->text()));
        // bound_device(4) must return the whole link path.
        QCOMPARE(bound_device(4).value_or(QString()), link); // read whole: a deep temporary folder

        // Removing the link pulls the adapter: COM 4 leaves the list and the notice names it with
        // its description.
        QVERIFY(QFile::remove(link));
        QVERIFY(wait_until([&] { return ports->count() == 3; }, 10000));
        QCOMPARE(ports->currentText(), QString("COM 2"));
        QVERIFY(wait_until(
            [&] { return notice->text().endsWith("COM 4 (FTDI FT232R USB UART) unplugged"); },
            10000));

        // Stores port 4 directly in the file, so the next plug is the stored port's return.
        write_profile_strings(kComPortSection, {{"port", "4"}}, nullptr);
        QVERIFY(QFile::link(usb.path(), link));
        QVERIFY(wait_until([&] { return ports->count() == 4; }, 10000));
        // The return of the stored port gets its own notice saying commands go to it again.
        QVERIFY2(notice->text().endsWith(
                     "COM 4 (FTDI FT232R USB UART) is back: commands go to it again"),
                 qPrintable(notice->text()));
        // Every notice kept, the latest first, where the mouse finds them: the port at
        // start, then the three comings and goings.
        QCOMPARE(notice->toolTip().count(u'\n'), 3);
        // Each marker comes back alone, so neither the adapter nor the three ptys received any
        // command.
        QVERIFY(usb.write_to_port("{CU}"));
        QCOMPARE(usb.read_until("{CU}"), QByteArray("{CU}"));
        for (const auto& p : ptys) {
            QVERIFY(p->write_to_port("{CU}"));
            QCOMPARE(p->read_until("{CU}"), QByteArray("{CU}"));
        }
        // None of these events opened a modal dialog.
        QVERIFY(!QApplication::activeModalWidget());
        w->close();
    }

    // Start-up lists no port before the main window's first paint; the list starts from the
    // event loop after it, and says then what came or went in the meantime, as a list
    // started at once would have.
    void start_up_lists_ports_after_the_first_paint_data() {
        QTest::addColumn<bool>("stored"); // the adapter is bound as COM 4, the stored port
        QTest::addColumn<bool>("pulled"); // there at start, gone before the first event
        QTest::addColumn<QString>("said");
        // Not stored, and the adapter's link is created only after the first paint.
        QTest::newRow("a new adapter")
            << false << false
            << "USB serial adapter FTDI FT232R USB UART (serial A10K1234) plugged in as COM 4";
        // The adapter is bound as COM 4 and stored; its link appears after the first paint.
        QTest::newRow("the stored port's adapter back")
            << true << false << "COM 4 (FTDI FT232R USB UART) is back: commands go to it again";
        // The link exists at start and is removed after the first paint; %1 is replaced by the
        // link path when the test compares.
        QTest::newRow("the stored port's adapter pulled")
            << true << true << "COM 4 (%1) unplugged: commands fail until it is back";
    }
    void start_up_lists_ports_after_the_first_paint() {
        QFETCH(bool, stored);
        QFETCH(bool, pulled);
        QFETCH(QString, said);
        Pty usb;
        const QString link = dev.filePath(QStringLiteral("ttyUSB0"));
        adapters[QStringLiteral("ttyUSB0")] = {link, "FT232R USB UART", "FTDI", "A10K1234"};
        // A stored row sets port=4; otherwise port 1 is stored.
        config->write(kFile,
                      ports_section() + (stored ? "[Com Port]\nport=4\n" : "[Com Port]\nport=1\n"));
        // Binds COM 4 to the adapter's link in the settings file.
        if (stored)
            config->bind(4, link);
        // For the pulled row the adapter is present before the app starts.
        if (pulled)
            QVERIFY(QFile::link(usb.path(), link));
        // Resets the count so only listings made by this start-up are counted.
        listings = 0;
        splash* main = app().form<splash>();
        QVERIFY(main->isVisible());
        // Opening and showing the main window ran no listing.
        QCOMPARE(listings, 0);
        // Plugged in or pulled while the window was being painted, before any event ran.
        QVERIFY(pulled ? QFile::remove(link) : QFile::link(usb.path(), link));
        auto* notice = main->findChild<QLabel*>(QStringLiteral("notice_lbl"));
        // The tooltip holds each notice whole, the latest first.
        QVERIFY2(wait_until([&] {
                     // The tooltip's first line is the latest notice; the expected text has %1
                     // filled with the link path.
                     return notice->toolTip()
                         .section(u'\n', 0, 0)
                         .endsWith(QString(said).replace("%1", link));
                 }),
                 qPrintable(notice->toolTip()));
        // Said once, after the port in use at start, and nothing else.
        const QStringList told = notice->toolTip().split(u'\n');
        // Two lines: the port in use at start and the one change.
        QCOMPARE(told.size(), 2);
        // The start line names COM 4 and its link when stored, otherwise COM 1 and pty 0.
        QVERIFY2(told[1].endsWith(stored ? "  Commands go to COM 4 (" + link + ")"
                                         : "  Commands go to COM 1 (" + ptys[0]->path() + ")"),
                 qPrintable(told[1]));
        // A listing did run once the event loop started.
        QVERIFY(listings > 0);
    }

    // The main window's notice line says which port commands go to and its device: at
    // start, and again when the Comms Port window changes it (not when it leaves it as it
    // was); the line's place and size stay as they are.
    void notice_line_names_the_port_in_use_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("at_start"); // %1 the device bound to COM 2
        // Port 2 is bound to pty 1, whose path fills %1.
        QTest::newRow("bound") << QByteArray("[Com Port]\nport=2\n") << "Commands go to COM 2 (%1)";
        // Port 7 has no binding, so the notice sends the user to the Setup menu.
        QTest::newRow("bound to nothing")
            << QByteArray("[Com Port]\nport=7\n")
            << "Commands go to COM 7, which no device is bound to (Setup > Comms Port)";
    }
    void notice_line_names_the_port_in_use() {
        QFETCH(QByteArray, section);
        QFETCH(QString, at_start);
        config->write(kFile, ports_section() + section);
        splash* main = app().form<splash>();
        auto* notice = main->findChild<QLabel*>(QStringLiteral("notice_lbl"));
        // The notice's geometry and the main window's size are kept to compare after the changes.
        const QRect place = notice->geometry();
        const QSize size = main->size();
        const QString first = at_start.arg(ptys[1]->path());
        QVERIFY2(notice->text().endsWith("  " + first), qPrintable(notice->text()));
        QVERIFY(notice->toolTip().endsWith("  " + first));

        // Opens the form from the menu; the modal handler selects the given index and clicks
        // Update.
        auto choose = [&](int index) {
            bool shown = false;
            when_modal("com_frm", [&](QWidget* w) {
                shown = true;
                list(w, "port_cmb")->setCurrentIndex(index);
                click_update(w);
            });
            main->findChild<QAction*>(QStringLiteral("com_mnu"))->trigger();
            QVERIFY(shown);
        };
        choose(2);
        QCOMPARE(app().com.CommPort(), 3);
        const QString now = "Commands go to COM 3 (" + ptys[2]->path() + ")";
        QVERIFY2(notice->text().endsWith("  " + now), qPrintable(notice->text()));
        // Choosing the port already in use adds no notice, so the tooltip still has two lines,
        // latest first.
        choose(2); // the same port again: nothing new to say
        const QStringList told = notice->toolTip().split(u'\n');
        QCOMPARE(told.size(), 2);
        QVERIFY(told[0].endsWith("  " + now));
        QVERIFY(told[1].endsWith("  " + first));
        // Notices change the text only: the label's place and the window's size are unchanged.
        QCOMPARE(notice->geometry(), place);
        QCOMPARE(main->size(), size);
    }

    // "Test the Line": one {CU} on the port and settings shown, nothing applied, and a
    // verdict for each kind of far end.
    void test_the_line_data() {
        // Every part in "said" must appear in the one message; "received" is what the far end must
        // have got.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QByteArray>("received");
        // A simulated board answers {CU} with a reply starting "[0,".
        QTest::newRow("board") << "board" << QStringList{"The board answers on COM 1 (", " ms: [0,"}
                               << QByteArray("{CU}");
        // Bytes before a whole reply are noise: the reply is read as every command reads it.
        QTest::newRow("noise first")
            << "noisy board"
            << QStringList{"The board answers on COM 1 (", " ms: \\xf0\\x0f[0,200,600,5,0,1]"}
            << QByteArray("{CU}");
        // With no whole reply at all the verdict says something answered and quotes the settings
        // shown, 9600 typed into the box.
        QTest::newRow("garbage")
            << "garbled board"
            << QStringList{"Something answered on COM 1 (",
                           "The line settings (9600,n,8,1) may differ from the board's."}
            << QByteArray("{CU}");
        // Pty 0 with nothing on its far side: no answer within 1 s.
        QTest::newRow("silent") << "silent"
                                << QStringList{"No answer on COM 1 (",
                                               "within 1 s: the board is "
                                               "off, the cable is not connected, or this is the "
                                               "wrong port."}
                                << QByteArray("{CU}");
        // An echo device returns the command unchanged, which is told apart from a board.
        QTest::newRow("loopback") << "echo"
                                  << QStringList{") only sends back what it was sent ({CU}): a "
                                                 "loopback or a modem, not the board."}
                                  << QByteArray("{CU}");
        // The port is locked by the holder process, named by pid and as sleep; nothing is sent.
        QTest::newRow("held by another program")
            << "busy" << QStringList{"): the port is in use by pid ", " (sleep)."} << QByteArray();
        // Permissions are removed from the device; nothing is sent.
        QTest::newRow("not permitted")
            << "forbidden" << QStringList{"permission denied. Add your user to the 'dialout' group"}
            << QByteArray();
    }
    void test_the_line() {
        QFETCH(QString, device);
        QFETCH(QStringList, said);
        QFETCH(QByteArray, received);
        // The forbidden row needs a user that file permissions apply to, since a privileged user
        // opens a mode-0 device anyway.
        if (device == u"forbidden")
            KORVAN_RUN_UNPRIVILEGED();
        sim::PtyBoard board;
        test::EchoDevice echo;
        QStringList board_got;
        // Keeps each line the simulator logs with the "<- " prefix, minus the prefix, so board_got
        // lists the commands it received.
        board.on_log([&](const QString& line) {
            if (line.startsWith(QStringLiteral("<- ")))
                board_got << line.mid(3);
        });
        if (device.contains(u"board")) {
            // Both rows put the fault bytes ahead of replies; the garbled board also gets
            // no_bracket, so it never sends a whole reply.
            if (device == u"garbled board" || device == u"noisy board") {
                sim::Faults f;
                f.garbage = "\xf0\x0f";
                f.no_bracket = device == u"garbled board"; // no whole reply at all
                board.set_faults(f);
            }
            // Only board rows start the simulator.
            board.start();
        }
        // Board rows use the simulator's device, the echo row its own, and the rest pty 0.
        const QString path = device.contains(u"board") ? board.slave_path()
                             : device == u"echo"       ? echo.path()
                                                       : ptys[0]->path();
        // Only [Ports] is written: a [Com Port] section afterwards would mean Test stored
        // something.
        config->write(kFile, "[Ports]\n1=" + path.toLatin1() + "\n");
        QProcess holder;
        // The busy row holds the lock and waits until port_holders sees it, so the holder can be
        // named in the message.
        if (device == u"busy") {
            hold(holder, path);
            QVERIFY(wait_until([&] { return !port_holders(path).empty(); }, 10000));
        }
        if (device == u"forbidden")
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        set_com_apart();
        com_frm* w = app().form<com_frm>();
        // The rate is typed but not applied, so the message must quote the settings shown in the
        // form.
        if (device == u"garbled board")
            type_into(list(w, "baud_cmb"), "9600");
        MessageCatcher messages;
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("test_cmd")), Qt::LeftButton);
        if (device == u"forbidden")
            ::chmod(QFile::encodeName(path).constData(), 0620);
        // The holder is killed only after the click, so the test ran while the port was held.
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
        // The verdict may arrive after the click returns, so the check waits for it.
        QVERIFY(wait_until([&] { return !messages.texts.isEmpty(); }));
        // Exactly one message, titled after the button.
        QCOMPARE(messages.titles, QStringList{"Test the Line"});
        for (const QString& part : said)
            QVERIFY2(messages.texts[0].contains(part), qPrintable(messages.texts[0]));
        // The message also names the device path.
        QVERIFY2(messages.texts[0].contains(path), qPrintable(messages.texts[0]));
        if (device.contains(u"board")) {
            QVERIFY(wait_until([&] { return !board_got.isEmpty(); }));
            QCOMPARE(board_got, QStringList{QString::fromLatin1(received)});
        } else if (device == u"echo") {
            // The echo device received exactly one {CU}.
            QCOMPARE(echo.received(), received);
        } else {
            // For the silent, busy and forbidden rows a marker is written into the device and read
            // back: the silent port shows the {CU} before it, the others nothing.
            QVERIFY(ptys[0]->write_to_port("{XM}")); // unlike anything the test sends
            QCOMPARE(ptys[0]->read_until("{XM}"), received + "{XM}");
        }
        // Nothing applied, nothing stored, the window still open; the exchange is logged.
        QCOMPARE(com_state(), (QStringList{"7", "4800,o,6,2", "2", "RTS"}));
        // No [Com Port] section was written, and the apart state above shows nothing was applied.
        QVERIFY(!config->read(kFile).contains("[Com Port]"));
        QVERIFY(app().loaded<com_frm>());
        // One exchange logged on the link whatever the outcome, and what was sent is {CU}.
        QCOMPARE(app().link.traffic.size(), 1);
        QCOMPARE(app().link.traffic.at(0).sent, QByteArray("{CU}"));
        w->close();
    }

    // Find the Board: every port with what is known of it, nothing sent until asked;
    // Probe All asks each free port once; "Use This Port" stores the choice as "Update".
    void find_the_board() {
        // The simulated board logs what it receives into board_got, as in test_the_line.
        sim::PtyBoard board;
        QStringList board_got;
        board.on_log([&](const QString& line) {
            if (line.startsWith(QStringLiteral("<- ")))
                board_got << line.mid(3);
        });
        board.start();
        test::EchoDevice echo;
        // dev/by-id is where set_by_id_folder points the app for stable names.
        QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("by-id")));
        const QString usb = dev.filePath(QStringLiteral("ttyUSB0"));
        const QString by_id =
            dev.filePath(QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
        // ttyUSB0 points to the board's device and the by-id name points to ttyUSB0, so the
        // adapter is found under both.
        QVERIFY(QFile::link(board.slave_path(), usb));
        QVERIFY(QFile::link(usb, by_id));
        adapters[QStringLiteral("ttyUSB0")] = {usb, "FT232R USB UART", "FTDI", "A10K1234"};
        // COM 1 is pty 0 and stored, COM 2 the echo device, COM 3 pty 1; the unbound adapter
        // becomes COM 4.
        config->write(kFile, "[Ports]\n1=" + ptys[0]->path().toLatin1() + "\n2=" +
                                 echo.path().toLatin1() + "\n3=" + ptys[1]->path().toLatin1() +
                                 "\n[Com Port]\nport=1\nbaud=9600\nflow=None\n");
        QProcess holder;
        // pty 1, bound as COM 3, is held by another process for the first probes.
        hold(holder, ptys[1]->path());
        QVERIFY(wait_until([&] { return !port_holders(ptys[1]->path()).empty(); }, 10000));

        find_frm* w = app().form<find_frm>();
        auto* table = w->findChild<QTableWidget*>(QStringLiteral("ports_tbl"));
        auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < find_frm::Columns; ++c)
                cells << table->item(r, c)->text();
            return cells;
        };
        // Four rows: three bound ports plus the adapter.
        QCOMPARE(table->rowCount(), 4);
        const QString pid = QString::number(holder.processId());
        // Cells: port, device, description, serial, stable name, access, holder, answer; "–" where
        // nothing is known, and the stored port is marked as such.
        QCOMPARE(row(0), (QStringList{"COM 1 (stored)", ptys[0]->path(), "–", "–", "–", "May open",
                                      "–", "Not asked"}));
        QCOMPARE(row(2), (QStringList{"COM 3", ptys[1]->path(), "–", "–", "–", "May open",
                                      "pid " + pid + " (sleep)", "Not asked"}));
        // COM 4's device is the link resolved to the board's real path, with its description,
        // serial and by-id name.
        QCOMPARE(row(3), (QStringList{"COM 4", QFileInfo(board.slave_path()).canonicalFilePath(),
                                      "FTDI FT232R USB UART", "A10K1234",
                                      "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "May open",
                                      "–", "Not asked"}));
        // Opening the window sent nothing: pty 0's marker comes back alone, and the echo device
        // and board got nothing.
        QVERIFY(ptys[0]->write_to_port("{XM}"));
        QCOMPARE(ptys[0]->read_until("{XM}"), QByteArray("{XM}"));
        QCOMPARE(echo.received(), QByteArray());
        QCOMPARE(board_got, QStringList());
        every_column_in_sight(w, table);

        // Row 1 is the echo device; its {CU} comes back unchanged, which is reported as something
        // else.
        table->selectRow(1);
        click(w, "probe_cmd");
        QTRY_COMPARE_WITH_TIMEOUT(table->item(1, find_frm::Answer)->text(),
                                  QString("Something else: {CU}"), korvan::test::kPatience);
        QVERIFY(ptys[0]->write_to_port("{XM}"));
        // Probing one row sends to that port only.
        QCOMPARE(ptys[0]->read_until("{XM}"), QByteArray("{XM}")); // only the port asked
        // Probe All: COM 1 stays silent, the board answers, and the held COM 3 is not asked.
        click(w, "probe_all_cmd");
        QVERIFY(probes_done(w));
        QCOMPARE(table->item(0, find_frm::Answer)->text(), QString("Silent"));
        QVERIFY(table->item(3, find_frm::Answer)->text().startsWith("Board: [0,"));
        QCOMPARE(table->item(2, find_frm::Answer)->text(), QString("Not asked"));
        // The longer answer texts still fit the columns.
        every_column_in_sight(w, table);
        QVERIFY(ptys[0]->write_to_port("{XM}"));
        // COM 1 got one {CU} from Probe All, and the echo device one from each probe.
        QCOMPARE(ptys[0]->read_until("{XM}"), QByteArray("{CU}{XM}"));
        QCOMPARE(echo.received(), QByteArray("{CU}{CU}"));
        // The held port received nothing.
        QVERIFY(ptys[1]->write_to_port("{XM}"));
        QCOMPARE(ptys[1]->read_until("{XM}"), QByteArray("{XM}"));
        QVERIFY(wait_until([&] { return !board_got.isEmpty(); }));
        // The board was asked once.
        QCOMPARE(board_got, QStringList{"{CU}"});
        // The holder is stopped before the port is chosen.
        holder.kill();
        holder.waitForFinished();

        // Selecting the board's row shows its verdict in the detail label.
        table->selectRow(3);
        QVERIFY(w->findChild<QLabel*>(QStringLiteral("detail_lbl"))
                    ->text()
                    .contains("The board answers on COM 4"));
        // "Use This Port" acts like Update: the window closes, port 4 is applied with the stored
        // rate 9600, port and settings are stored, and COM 4 is bound to the stable by-id name
        // rather than ttyUSB0.
        click(w, "use_cmd");
        QVERIFY(!app().loaded<find_frm>());
        QCOMPARE(app().com.CommPort(), 4);
        QCOMPARE(app().com.Settings(), QString("9600,n,8,1"));
        QCOMPARE(profile_string(kComPortSection, "port"), QString("4"));
        QCOMPARE(profile_string(kComPortSection, "settings"), QString("9600,n,8,1"));
        QCOMPARE(bound_device(4), std::optional(by_id));
        QVERIFY(QFile::remove(by_id) && QFile::remove(usb));
    }

    // Two numbers bound to one device are one board: one row naming both, asked once.
    void find_the_board_counts_a_device_once() {
        // The same logging of received commands as in find_the_board.
        sim::PtyBoard board;
        QStringList board_got;
        board.on_log([&](const QString& line) {
            if (line.startsWith(QStringLiteral("<- ")))
                board_got << line.mid(3);
        });
        board.start();
        // A stable-looking link to the board's device inside dev.
        const QString stable = dev.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1234-if00"));
        QVERIFY(QFile::link(board.slave_path(), stable));
        // COM 1 goes through the link and COM 4 straight to the board's device, both one device;
        // COM 2 is pty 0.
        config->write(kFile, "[Ports]\n1=" + stable.toUtf8() + "\n2=" + ptys[0]->path().toLatin1() +
                                 "\n4=" + board.slave_path().toLatin1() + "\n");
        find_frm* w = app().form<find_frm>();
        auto* table = w->findChild<QTableWidget*>(QStringLiteral("ports_tbl"));
        // Two rows: COM 1 and 4 merged into one, COM 2 alone.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, find_frm::Port)->text(), QString("COM 1, 4"));
        QCOMPARE(table->item(1, find_frm::Port)->text(), QString("COM 2"));
        // Probe All must ask the merged device once.
        click(w, "probe_all_cmd");
        QVERIFY(probes_done(w));
        QVERIFY(table->item(0, find_frm::Answer)->text().startsWith("Board: [0,"));
        // The pins' query as a marker: a second {CU} would reach the board before it.
        app().com.setCommPort(4);
        app().link.plain_send("{CV}");
        QVERIFY(wait_until([&] { return board_got.contains(QStringLiteral("{CV}")); }));
        // The board got exactly one {CU} and then the {CV}.
        QCOMPARE(board_got, (QStringList{"{CU}", "{CV}"}));
        w->close();
    }
};

// QTEST_MAIN creates the application object and runs each private slot in turn, with init and
// cleanup around every test and every data row.
QTEST_MAIN(TestComFrm)
#include "test_com_frm.moc"
