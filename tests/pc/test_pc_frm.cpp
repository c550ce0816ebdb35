// The PC Control and Current Status windows, headless, against a pseudo-terminal whose
// far side the test reads (and answers, from a thread, where the board would reply).
#include "core/settings_file.h"
#include "gui/app.h"
#include "main/splash.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "support/rig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <sys/file.h>
#include <thread>

using namespace korvan;
using namespace korvan::test;

namespace {

// Plays the board: waits for `command`, then answers `reply` (nothing when empty).
std::thread board(Pty& pty, QByteArray command, QByteArray reply) {
    // The lambda holds the pty by reference and copies both byte arrays, so the caller must join
    // the thread before the rig's pty goes away. It reads exactly as many bytes as `command`
    // holds. If those bytes differ from `command`, it does not answer, and the test then sees the
    // same outcome as an absent board.
    return std::thread([&pty, command, reply] {
        if (pty.read_n(command.size()) == command && !reply.isEmpty())
            pty.write(reply);
    });
}

// Finds the named label under `w` and returns its text. Used for the window's captions, for the
// echo displays tx_lbl and rx_lbl, and for the time label.
QString text_of(QWidget* w, const char* name) {
    return child<QLabel>(w, name)->text();
}

} // namespace

// Each test function gets its rig from init() and loses it in cleanup(). Windows, port bindings
// and the motor-type file therefore start over for every row.
class TestPcFrm : public WindowRig {
    Q_OBJECT

    // The window as "PC Control" leaves it, with the motor-type file holding `type`.
    pc_frm* open(const QByteArray& type = "7\r\n") {
        // The motor-type file is written before the app starts, because the window takes its
        // defaults from it on loading. For example, "5\r\n" gives 1600 steps, while the default
        // "7\r\n" gives 2000.
        config->write(QStringLiteral("KORVAN_SETUP.TXT"), type);
        pc_frm* pc = start_app().form<pc_frm>();
        pc->show();
        return pc;
    }

  private slots:
    // The C locale puts a point in the time label ("0.80s"). Only the German test changes it, and
    // that test restores it at once.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init() { set_up(QByteArray(), false); }
    void cleanup() { tear_down(); }

    // One row per motor type. Type 5 has a described motor and a 0.09s ramp. Type 7 shows " NOT
    // SELECTED", with its leading space, and 0.80s. The field values come from the type and not
    // from any saved user entry.
    void load_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("fields"); // steps, start, max, ramp
        QTest::addColumn<QString>("time");
        QTest::newRow("type 5") << QByteArray("5\r\n")
                                << "Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)"
                                << QStringList{"1600", "500", "800", "5"} << "0.09s";
        QTest::newRow("type 7") << QByteArray("7\r\n") << " NOT SELECTED"
                                << QStringList{"2000", "200", "600", "5"} << "0.80s";
    }
    // The window size and the time label's rectangle are fixed numbers, so a layout change in the
    // form shows up here first.
    void load() {
        QFETCH(QByteArray, file);
        QFETCH(QString, description);
        QFETCH(QStringList, fields);
        QFETCH(QString, time);
        pc_frm* pc = open(file);
        QCOMPARE(pc->windowTitle(), QStringLiteral("Korvan™ - Control Centre"));
        QCOMPARE(pc->size(), QSize(417, 403));
        QCOMPARE(text_of(pc, "Label10"), description);
        QCOMPARE((QStringList{child<QLineEdit>(pc, "steps_txt")->text(),
                              child<QLineEdit>(pc, "srate_txt")->text(),
                              child<QLineEdit>(pc, "msrate_txt")->text(),
                              child<QLineEdit>(pc, "ramp_txt")->text()}),
                 fields);
        QCOMPARE(text_of(pc, "acc_time_lbl"), time);
        QCOMPARE(child<QLabel>(pc, "acc_time_lbl")->geometry(), QRect(232, 160, 41, 21));
        auto* combo1 = child<QComboBox>(pc, "Combo1");
        QCOMPARE(combo1->count(), 11);
        QCOMPARE(combo1->currentText(), QStringLiteral("IE - Go To Relative Position"));
        QCOMPARE(combo1->itemText(10), QStringLiteral("CR - Set Mark Position"));
        QVERIFY(child<QLineEdit>(pc, "steps_txt")->isVisible());
        QCOMPARE(child<QComboBox>(pc, "Combo2")->currentText(), QStringLiteral("Full 2-Phase"));
        QVERIFY(child<QRadioButton>(pc, "power_opt_0")->isChecked());
        QVERIFY(!child<QRadioButton>(pc, "power_opt_1")->isChecked());
        QVERIFY(child<QCheckBox>(pc, "Check1")->isChecked());
        QCOMPARE(text_of(pc, "Label5"),
                 QStringLiteral(
                     "TIP: Korvan may now be powered down, and this mode will be remembered."));
        // The motor type is the first character of the file: "5\r\n" gives "5".
        QCOMPARE(application->motor_type, QString::fromLatin1(file.left(1)));
        // After loading, the receive timeout is 1; the Current Settings tests check that it comes
        // back to this value.
        QCOMPARE(application->link.rx_timeout, qint16(1));
        QCOMPARE(sent(), QByteArray()); // loading sends nothing
    }

    // Each row sets the instruction box, the four fields and the step mode, then clicks one
    // button. Every field except the step count in single-field commands goes out exactly as
    // typed, spaces included. For example, ramp " 7 " gives "{CB 7 }". Only the instruction button
    // trims the steps: " -500 " gives "{ID-500}".
    void buttons_send_exact_bytes_data() {
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QStringList>("fields"); // steps, start, max, ramp
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("bytes");
        const QString ie = "IE - Go To Relative Position";
        const QStringList initial{"2000", "200", "600", "5"};
        const QString full = "Full 2-Phase";
        QTest::newRow("start rate")
            << ie << initial << full << "Command11" << QByteArray("{CI200}");
        QTest::newRow("start rate 350") << ie << QStringList{"2000", "350", "600", "5"} << full
                                        << "Command11" << QByteArray("{CI350}");
        QTest::newRow("start rate empty") << ie << QStringList{"2000", "", "600", "5"} << full
                                          << "Command11" << QByteArray("{CI}");
        QTest::newRow("max rate") << ie << initial << full << "Command9" << QByteArray("{CA600}");
        QTest::newRow("ramp factor as typed") << ie << QStringList{"2000", "200", "600", " 7 "}
                                              << full << "Command12" << QByteArray("{CB 7 }");
        // Step mode is a code per list item: "Full 2-Phase" gives 0 and "Half Step" gives 2. Text
        // that matches no item exactly, even by case ("half step", "x"), sends an empty code.
        QTest::newRow("step mode") << ie << initial << full << "Command13" << QByteArray("{CC0}");
        QTest::newRow("half step") << ie << initial << "Half Step"
                                   << "Command13" << QByteArray("{CC2}");
        QTest::newRow("step mode typed") << ie << initial << "half step"
                                         << "Command13" << QByteArray("{CC}");
        // The instruction button sends the first two characters of the box, plus the step count
        // when the instruction carries one. "CQ" shows the steps but sends none, and an empty box
        // gives "{}".
        QTest::newRow("instruction")
            << ie << initial << full << "Command1" << QByteArray("{IE2000}");
        QTest::newRow("instruction trimmed")
            << "ID - Go To Absolute Position" << QStringList{" -500 ", "200", "600", "5"} << full
            << "Command1" << QByteArray("{ID-500}");
        QTest::newRow("instruction without steps")
            << "IN - Go To Home Position" << initial << full << "Command1" << QByteArray("{IN}");
        QTest::newRow("steps shown, not sent")
            << "CQ - Set Home Position" << initial << full << "Command1" << QByteArray("{CQ}");
        QTest::newRow("instruction box empty")
            << "" << initial << full << "Command1" << QByteArray("{}");
        // "All" joins code+steps, start, max, ramp and mode with commas. It does this even when
        // the steps are hidden, so "IN" with 1000 steps gives "{IN1000,200,600,5,2}".
        QTest::newRow("all") << ie << initial << full << "Command24"
                             << QByteArray("{IE2000,200,600,5,0}");
        QTest::newRow("all, hidden steps")
            << "IN - Go To Home Position" << QStringList{"1000", "200", "600", "5"} << "Half Step"
            << "Command24" << QByteArray("{IN1000,200,600,5,2}");
        QTest::newRow("all, fields as typed")
            << "IM - Go To Mark Position" << QStringList{" 2000", "200 ", "", "5"} << "x"
            << "Command24" << QByteArray("{IM 2000,200 ,,5,}");
    }
    void buttons_send_exact_bytes() {
        QFETCH(QString, instruction);
        QFETCH(QStringList, fields);
        QFETCH(QString, mode);
        QFETCH(QString, button);
        QFETCH(QByteArray, bytes);
        // The instruction is set first, because changing it may hide or show the step field that
        // the next lines fill.
        pc_frm* pc = open();
        child<QComboBox>(pc, "Combo1")->setCurrentText(instruction);
        child<QLineEdit>(pc, "steps_txt")->setText(fields[0]);
        child<QLineEdit>(pc, "srate_txt")->setText(fields[1]);
        child<QLineEdit>(pc, "msrate_txt")->setText(fields[2]);
        child<QLineEdit>(pc, "ramp_txt")->setText(fields[3]);
        child<QComboBox>(pc, "Combo2")->setCurrentText(mode);
        click(pc, qPrintable(button));
        // The port is already released when the click returns.
        QVERIFY(!pty->slave_open()); // before the marker opens it again
        QCOMPARE(sent(), bytes);
        // With echo on, tx_lbl shows exactly the bytes sent. rx_lbl stays empty because nothing
        // answers these commands.
        QCOMPARE(text_of(pc, "tx_lbl"), QString::fromLatin1(bytes));
        QCOMPARE(text_of(pc, "rx_lbl"), QString());
    }

    // A brace would end the command and put another on the line (a jog nothing stops),
    // a comma would move every later field: such a field sends nothing and is named.
    // One the command does not carry (the hidden step count) is no matter.
    void fields_that_would_break_the_command_data() {
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("said"); // field name and fault; empty: sent
        QTest::addColumn<QByteArray>("bytes");
        const QString ie = "IE - Go To Relative Position";
        // A brace in the steps would close "{IE1000}" and start "{CS32}" as a second command, so
        // nothing may go out.
        QTest::newRow("second command in Steps") << ie << "steps_txt"
                                                 << "1000}{CS32}{" << false << "Command1"
                                                 << "Steps|a brace" << QByteArray();
        // A line break cannot come from setText in a real session, so it is pasted from the
        // clipboard, as a user would paste it.
        QTest::newRow("line break pasted into Steps") << ie << "steps_txt"
                                                      << "1000\n{CS32}" << true << "Command1"
                                                      << "Steps|a line break" << QByteArray();
        QTest::newRow("line break alone") << ie << "steps_txt"
                                          << "10\r\n00" << true << "Command24"
                                          << "Steps|a line break" << QByteArray();
        // A comma in Start Rate would shift Max Rate, Ramp Factor and Mode one place along in
        // "All". It is refused for the single-field Update too.
        QTest::newRow("comma in Start Rate, All") << ie << "srate_txt"
                                                  << "1,5" << false << "Command24"
                                                  << "Start Rate|a comma" << QByteArray();
        QTest::newRow("comma in Start Rate, Update") << ie << "srate_txt"
                                                     << "100,9000" << false << "Command11"
                                                     << "Start Rate|a comma" << QByteArray();
        // Tabs and other control characters are refused, as are characters beyond ASCII, such as
        // the superscript two in the next row.
        QTest::newRow("tab in Max Rate") << ie << "msrate_txt"
                                         << "6\t00" << false << "Command9"
                                         << "Max Rate|a control character" << QByteArray();
        QTest::newRow("beyond ASCII in Ramp Factor")
            << ie << "ramp_txt"
            << "5²" << false << "Command12"
            << "Ramp Factor|a character beyond ASCII" << QByteArray();
        // Here the field name is empty, so no line edit is touched. The offending text sits in the
        // instruction box itself, and the message names it "Instruction".
        QTest::newRow("brace typed into the instruction box")
            << "I}{CS32}"
            << ""
            << "" << false << "Command1"
            << "Instruction|a brace" << QByteArray();
        // "IN" does not carry the step count, so braces there are ignored and "{IN}" goes out.
        QTest::newRow("hidden steps are not sent") << "IN - Go To Home Position"
                                                   << "steps_txt"
                                                   << "1}{CS32}" << false << "Command1"
                                                   << "" << QByteArray("{IN}");
        // The check is only about characters that break the framing; "fast" is not numeric but is
        // still sent.
        QTest::newRow("non-numeric still sent") << ie << "srate_txt"
                                                << "fast" << false << "Command11"
                                                << "" << QByteArray("{CIfast}");
    }
    void fields_that_would_break_the_command() {
        QFETCH(QString, instruction);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, paste);
        QFETCH(QString, button);
        QFETCH(QString, said);
        QFETCH(QByteArray, bytes);
        pc_frm* pc = open();
        child<QComboBox>(pc, "Combo1")->setCurrentText(instruction);
        // Rows that put their text in the instruction box leave every line edit as the window
        // loaded it.
        if (!field.isEmpty()) {
            auto* edit = child<QLineEdit>(pc, qPrintable(field));
            if (paste) {
                QGuiApplication::clipboard()->setText(text);
                edit->clear();
                edit->paste();
            } else {
                edit->setText(text);
            }
            // This confirms the line edit really holds the offending text. Without it, a silent
            // strip by the widget would make the refusal untested.
            QCOMPARE(edit->text(), text);
        }
        // The catcher collects every message box raised while the click runs. That is how the
        // named field and fault are read without a modal dialog blocking the test.
        MessageCatcher messages;
        click(pc, qPrintable(button));
        QCOMPARE(sent(), bytes);
        if (said.isEmpty()) {
            QCOMPARE(messages.texts, QStringList());
            return;
        }
        // The message names the window, the field's caption and the fault, and says that nothing
        // was sent.
        QCOMPARE(messages.texts,
                 QStringList{QStringLiteral("PC Control window, %1: the field holds %2, which "
                                            "cannot go into a command to the Korvan. Nothing was "
                                            "sent.")
                                 .arg(said.section(u'|', 0, 0), said.section(u'|', 1))});
        // Because nothing was sent, the echo is not updated either.
        QCOMPARE(text_of(pc, "tx_lbl"), QString()); // nothing went, so nothing is echoed
    }

    void picking_an_instruction_hides_or_shows_the_steps() {
        pc_frm* pc = open();
        auto* combo = child<QComboBox>(pc, "Combo1");
        auto* steps = child<QLineEdit>(pc, "steps_txt");
        auto* caption = child<QLabel>(pc, "Label1");
        // Visibility of the step count for each of the 11 items, indexed by list position: items 4
        // to 8 hide it. Item 0 ("IE") is the starting item, so the loop begins at 1.
        const bool shown[] = {true,  true,  true,  true, false, false,
                              false, false, false, true, true};
        for (int i = 1; i < 11; ++i) {
            QTest::keyClick(combo, Qt::Key_Down); // picks the next item, as the user would
            QCOMPARE(combo->currentIndex(), i);
            QCOMPARE(steps->isVisible(), shown[i]);
            QCOMPARE(caption->isVisible(), shown[i]);
        }
        // Two steps up from the last item reach index 8, the "IN" item.
        QTest::keyClick(combo, Qt::Key_Up);
        QTest::keyClick(combo, Qt::Key_Up); // "IN": hidden
        QVERIFY(!steps->isVisible());
        // Typing does not run the list's handling; the hidden count keeps its text.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "IE - typed");
        QVERIFY(!steps->isVisible());
        QCOMPARE(steps->text(), QStringLiteral("2000"));
    }

    // Typing an item's exact text and pressing Return is typing, not a pick from the
    // list: the step count stays as it was. A pick by keyboard or mouse still counts.
    void typing_an_item_and_return_is_no_pick() {
        // Key events only reach the combo once the window is active and the combo has focus.
        // Without the wait, the typed text would go nowhere and the test would pass for the wrong
        // reason.
        pc_frm* pc = open();
        pc->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pc));
        auto* combo = child<QComboBox>(pc, "Combo1");
        auto* steps = child<QLineEdit>(pc, "steps_txt");
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo, "IN - Go To Home Position");
        // Both Return and Enter are tried: neither may count as a pick, so the steps stay visible
        // although "IN" hides them when picked.
        QTest::keyClick(combo, Qt::Key_Return);
        QVERIFY(steps->isVisible());
        QTest::keyClick(combo, Qt::Key_Enter);
        QVERIFY(steps->isVisible());
        QCOMPARE(combo->currentText(), QStringLiteral("IN - Go To Home Position"));
        // Sent as typed.
        click(pc, "Command1");
        // The send takes the instruction code from the box text, so "IN" without steps goes out
        // while the step field is still showing.
        QCOMPARE(sent(), QByteArray("{IN}"));

        // Picked with the arrow keys: the step count goes.
        QTest::keyClick(combo, Qt::Key_Up);
        // Up then Down lands back on "IN" at index 8 through the list's own change of index, which
        // does hide the steps.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 8);
        QVERIFY(!steps->isVisible());
        // Picked from the open list, by keyboard: "IE" shows it again.
        combo->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(combo->view()->isVisible(), korvan::test::kPatience);
        // The view's current index is set to "IE" and Return chooses it, which is a pick from the
        // open list. The wait covers the popup closing and the index change arriving after the
        // key.
        combo->view()->setCurrentIndex(combo->model()->index(0, 0));
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(steps->isVisible(), korvan::test::kPatience);
        QCOMPARE(combo->currentIndex(), 0);
    }

    // A screen reader names each field by the caption the user sees over it.
    void fields_are_named_by_their_captions() {
        pc_frm* pc = open();
        const std::pair<const char*, const char*> fields[] = {{"steps_txt", "Steps (+ or -)"},
                                                              {"srate_txt", "Start Rate"},
                                                              {"msrate_txt", "Max Rate"},
                                                              {"ramp_txt", "Ramp Factor"}};
        for (const auto& [name, caption] : fields) {
            // The accessible name is the text a screen reader would announce for each line edit.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child(pc, name));
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(caption));
        }
    }

    void captions_stay_apart() {
        pc_frm* pc = open();
        // Label geometry is only final once the window is exposed, so overlap is checked after
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(pc));
        QCOMPARE(crowded_captions(pc), QStringList());
    }

    void power_options() {
        pc_frm* pc = open();
        // The power options send at once on a click: 1 gives "{CP1}" and 0 gives "{CP0}". The
        // clicked option then stays checked.
        click(pc, "power_opt_1");
        QCOMPARE(sent(), QByteArray("{CP1}"));
        QVERIFY(child<QRadioButton>(pc, "power_opt_1")->isChecked());
        click(pc, "power_opt_0");
        QCOMPARE(sent(), QByteArray("{CP0}"));
        QVERIFY(child<QRadioButton>(pc, "power_opt_0")->isChecked());
    }

    void time_label_follows_only_its_four_events() {
        pc_frm* pc = open();
        auto* srate = child<QLineEdit>(pc, "srate_txt");
        auto* msrate = child<QLineEdit>(pc, "msrate_txt");
        auto* ramp = child<QLineEdit>(pc, "ramp_txt");
        auto time = [&] { return text_of(pc, "acc_time_lbl"); };
        // 0.80s is the type-7 ramp with start 200, max 600 and ramp factor 5.
        QCOMPARE(time(), QStringLiteral("0.80s"));

        // A new maximum rate alone, and the other buttons, leave the label as it was.
        msrate->selectAll();
        QTest::keyClicks(msrate, "900");
        click(pc, "Command9");
        click(pc, "Command11");
        click(pc, "Command24");
        // sent() returns what arrived since its last call, so all three clicks show up here in
        // order.
        QCOMPARE(sent(), QByteArray("{CA900}{CI200}{IE2000,200,900,5,0}"));
        QCOMPARE(time(), QStringLiteral("0.80s"));

        // Every change of the ramp factor: emptied, then 8 (70 down to 16, eight times each).
        ramp->selectAll();
        QTest::keyClick(ramp, Qt::Key_Backspace);
        // An empty ramp factor counts as zero steps, hence 0.00s, not an error.
        QCOMPARE(time(), QStringLiteral("0.00s"));
        QTest::keyClicks(ramp, "8");
        QCOMPARE(time(), QStringLiteral("1.35s"));

        // The focus leaving Start Rate.
        msrate->setText(QStringLiteral("600"));
        QCOMPARE(time(), QStringLiteral("1.35s"));
        pc->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pc));
        srate->setFocus();
        QTest::keyClick(srate, Qt::Key_Tab);
        QVERIFY(!srate->hasFocus());
        QCOMPARE(time(), QStringLiteral("1.28s"));

        // The ramp factor's "Update", before it sends.
        msrate->setText(QStringLiteral("200"));
        // The Update click recomputes with max 200 before sending, which gives 0.04s, and then
        // sends "{CB8}".
        click(pc, "Command12");
        QCOMPARE(time(), QStringLiteral("0.04s"));
        QCOMPARE(sent(), QByteArray("{CB8}"));

        // No value: the label says so and the window goes on.
        srate->setText(QString());
        click(pc, "Command12");
        QCOMPARE(time(), QStringLiteral("\u2014"));
        QCOMPARE(sent(), QByteArray("{CB8}"));
    }

    void time_label_uses_the_users_decimal_separator() {
        // The window formats the label with the default locale it finds when it computes the
        // value. Restoring the C locale right after opening shows that the comma was fixed then.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        pc_frm* pc = open();
        QLocale::setDefault(QLocale::c());
        QCOMPARE(text_of(pc, "acc_time_lbl"), QStringLiteral("0,80s"));
    }

    void echo_off_blanks_both_displays() {
        pc_frm* pc = open();
        // With echo on, the sent command shows; the Check1 click turns echo off.
        click(pc, "Command11");
        QCOMPARE(text_of(pc, "tx_lbl"), QStringLiteral("{CI200}"));
        click(pc, "Check1");
        click(pc, "Command9");
        // Turning echo off changes only the displays; the command still reaches the port.
        QCOMPARE(sent(), QByteArray("{CI200}{CA600}"));
        QCOMPARE(text_of(pc, "tx_lbl"), QString());
        QCOMPARE(text_of(pc, "rx_lbl"), QString());
    }

    void pin_status() {
        pc_frm* pc = open();
        // The board is started before the click so it is already reading when "{CV}" arrives. The
        // join makes sure the reply was written before the labels are read.
        auto t = board(*pty, "{CV}", "[1010]");
        click(pc, "Command17");
        t.join();
        QCOMPARE(text_of(pc, "tx_lbl"), QStringLiteral("{CV}"));
        QCOMPARE(text_of(pc, "rx_lbl"), QStringLiteral("[1010]"));

        // Echo off: nothing at all is shown, the reply is still kept.
        click(pc, "Check1");
        t = board(*pty, "{CV}", "[0101]");
        click(pc, "Command17");
        t.join();
        QCOMPARE(text_of(pc, "tx_lbl"), QString());
        QCOMPARE(text_of(pc, "rx_lbl"), QString());
        // Even with echo off, the reply is kept in the link's receive buffer. A pin-status request
        // opens no status window.
        QCOMPARE(application->link.rx_data, QStringLiteral("[0101]"));
        QVERIFY(!application->loaded<status_frm>());
    }

    void current_settings_fills_the_status_window() {
        pc_frm* pc = open();
        // Twice in a row: each showing parses the reply just received.
        const QByteArray replies[] = {"[1500,200,600,5,2,1]", "[-20,60,200,9,1,0]"};
        // The reply fields are position, start rate, max rate, ramp factor, mode code and power.
        // Mode 2 shows "Half" and 1 shows "Wave"; power 1 shows "Power On" and 0 "Power Off".
        // Label7 repeats the raw reply.
        const QStringList expected[] = {
            {"1500", "200", "600", "5", "Half", "Power On", "[1500,200,600,5,2,1]"},
            {"-20", "60", "200", "9", "Wave", "Power Off", "[-20,60,200,9,1,0]"},
        };
        for (int i = 0; i < 2; ++i) {
            // A stale timeout of 7 is set on purpose. Afterwards it must read 1 again, so "Current
            // Settings" sets and restores its own wait.
            application->link.rx_timeout = 7; // "Current Settings" waits one second whatever
            QStringList shown;
            // The handler runs when the status window appears modally. It reads the seven labels
            // and then closes the window with Command2, so the click on Command3 can return.
            when_modal(QStringLiteral("status_frm"), [&](QWidget* w) {
                for (const char* n : {"loc_lbl", "srate_lbl", "mrate_lbl", "acc_lbl", "mode_lbl",
                                      "power_lbl", "Label7"})
                    shown << text_of(w, n);
                click(w, "Command2");
            });
            auto t = board(*pty, "{CU}", replies[i]);
            click(pc, "Command3");
            t.join();
            QCOMPARE(shown, expected[i]);
            QCOMPARE(application->link.rx_timeout, qint16(1));
            QCOMPARE(text_of(pc, "tx_lbl"), QStringLiteral("{CU}"));
            QCOMPARE(text_of(pc, "rx_lbl"), QString::fromLatin1(replies[i]));
            QVERIFY(!application->loaded<status_frm>()); // "Menu" unloads it
        }
        QVERIFY(pc->isVisible());
    }

    void current_settings_without_reply() {
        pc_frm* pc = open();
        MessageCatcher catcher;
        QStringList shown;
        QString title;
        when_modal(QStringLiteral("status_frm"), [&](QWidget* w) {
            title = text_of(w, "Label2");
            for (const char* n : {"loc_lbl", "srate_lbl", "mrate_lbl", "acc_lbl", "mode_lbl",
                                  "power_lbl", "Label7"})
                shown << text_of(w, n);
            click(w, "Command2");
        });
        // Without a board thread, nothing answers. The window still shows the status form, and its
        // seven labels stay empty.
        click(pc, "Command3"); // nobody answers: a one-second wait
        QCOMPARE(sent(), QByteArray("{CU}"));
        // On a missing reply, rx_lbl reads "ERROR...." and one message box is raised with the
        // title given here.
        QCOMPARE(text_of(pc, "rx_lbl"), QStringLiteral("ERROR...."));
        QCOMPARE(catcher.texts, QStringList{"No Valid Data Available From Korvan"});
        QCOMPARE(catcher.titles, QStringList{"Communicatio Error"});
        QCOMPARE(title, QStringLiteral("Korvan - Current Status"));
        QCOMPARE(shown, QStringList(7, QString()));
    }

    void port_failure_leaves_the_window_usable_data() {
        QTest::addColumn<bool>("busy");
        QTest::newRow("missing") << false;
        QTest::newRow("busy") << true;
    }
    // Two ways to lose the port are tried. In one, an exclusive non-blocking lock held on the pty
    // makes the window's own open fail. In the other, COM 1 is bound to a path that does not
    // exist.
    void port_failure_leaves_the_window_usable() {
        QFETCH(bool, busy);
        pc_frm* pc = open();
        int holder = -1;
        if (busy) {
            holder = ::open(QFile::encodeName(pty->path()).constData(), O_RDWR | O_NOCTTY);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        } else {
            config->bind(1, QStringLiteral("/dev/korvan-no-such-device"));
        }
        {
            MessageCatcher catcher;
            click(pc, "power_opt_1");
            click(pc, "Command3"); // no exchange, so no status window either
            // Each of the two clicks raises its own message, and the first names "COM 1".
            QCOMPARE(catcher.texts.size(), 2);
            QVERIFY(catcher.texts[0].contains(QStringLiteral("COM 1")));
            QVERIFY(!application->loaded<status_frm>());
        }
        // The option whose command did not leave is not shown as chosen.
        QVERIFY(child<QRadioButton>(pc, "power_opt_0")->isChecked());
        if (busy)
            ::close(holder);
        else
            config->bind(1, pty->path());
        // After the port comes back, nothing from the failed clicks appears late, and the next
        // command goes through normally.
        QCOMPARE(sent(), QByteArray());
        QVERIFY(pc->isVisible());
        click(pc, "Command11");
        QCOMPARE(sent(), QByteArray("{CI200}"));
    }

    void menu_then_pc_control_restores_the_fields() {
        // Here the app is built directly, with port 1 in the profile, so the PC Control window is
        // opened from the splash form as a user would open it.
        config->write(QStringLiteral("KORVAN_SETUP.TXT"), "5\r\n");
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("1")}},
                              nullptr);
        application = std::make_unique<App>();
        splash* main = application->form<splash>();
        QStringList seen;
        // While PC Control is open, the user changes two fields, picks power 1 and turns echo off.
        // The window is then closed with Command2.
        when_modal(QStringLiteral("pc_frm"), [&](QWidget* w) {
            child<QLineEdit>(w, "srate_txt")->setText(QStringLiteral("350"));
            child<QLineEdit>(w, "ramp_txt")->setText(QStringLiteral("9"));
            click(w, "power_opt_1");
            click(w, "Check1");
            click(w, "Command2");
        });
        click(main, "Command1");
        // Opening the window sends "{CS0}", and the power click sends "{CP1}". Closing it unloads
        // the window and leaves the splash form showing.
        QCOMPARE(sent(), QByteArray("{CS0}{CP1}"));
        QVERIFY(main->isVisible());
        QVERIFY(!application->loaded<pc_frm>());
        when_modal(QStringLiteral("pc_frm"), [&](QWidget* w) {
            seen << child<QLineEdit>(w, "srate_txt")->text()
                 << child<QLineEdit>(w, "ramp_txt")->text() << text_of(w, "acc_time_lbl")
                 << QString::number(child<QRadioButton>(w, "power_opt_0")->isChecked())
                 << QString::number(child<QCheckBox>(w, "Check1")->isChecked());
            click(w, "Command2");
        });
        click(main, "Command1");
        // Reopening shows the type-5 defaults again: 500, 5 and 0.09s, power 0 checked and echo
        // on. The user's earlier edits are not kept, and opening sends "{CS0}" again.
        QCOMPARE(seen, (QStringList{"500", "5", "0.09s", "1", "1"}));
        QCOMPARE(sent(), QByteArray("{CS0}"));
    }
};

// QTEST_MAIN builds the application and runs each private slot in turn. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestPcFrm)
#include "test_pc_frm.moc"
