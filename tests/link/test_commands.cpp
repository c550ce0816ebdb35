// Command texts the board receives, and the line-settings and number readings.
#include "link/commands.h"
#include "link/serial_port.h"
#include "link/text_number.h"

#include <QTest>

using namespace korvan;

// Table-driven checks of the command texts, the instruction and step-mode lists, line-settings
// parsing, SerialPort's refusal of bad input and the number readers; Qt runs each slot once for
// every row that the slot of the same name with "_data" adds.
class TestCommands : public QObject {
    Q_OBJECT
  private slots:
    void texts_data() {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // The instruction texts as the box lists them; only the two letters before " - " go into
        // the command, so ie with " -250 " builds "{IE-250}".
        const QString ie = QStringLiteral("IE - Go To Relative Position");
        const QString in = QStringLiteral("IN - Go To Home Position");
        const QString cq = QStringLiteral("CQ - Set Home Position");
        const QString full = QStringLiteral("Full 2-Phase");
        // state puts its argument after "CS" inside braces: "0" gives {CS0}, and the named
        // constants kPot270 and kJogStop give {CS21} and {CS31}.
        QTest::newRow("pc mode") << cmd::state("0") << "{CS0}";
        QTest::newRow("pot 270") << cmd::state(cmd::kPot270) << "{CS21}";
        QTest::newRow("jog stop") << cmd::state(cmd::kJogStop) << "{CS31}";
        QTest::newRow("demo on") << cmd::demo(true) << "{CD1}";
        QTest::newRow("demo off") << cmd::demo(false) << "{CD0}";
        QTest::newRow("power on") << cmd::stop_power(true) << "{CP1}";
        // start_rate neither trims nor checks: an empty box still sends the bare {CI}, and a
        // leading space goes out inside the braces.
        QTest::newRow("empty start rate") << cmd::start_rate("") << "{CI}";
        QTest::newRow("start rate as typed") << cmd::start_rate(" 350") << "{CI 350}";
        QTest::newRow("max rate") << cmd::max_rate("600") << "{CA600}";
        QTest::newRow("ramp") << cmd::ramp_factor("5") << "{CB5}";
        // step_mode_digit matches the whole item text exactly: "half" matches nothing and leaves
        // {CC} empty, while "Half Step", third in step_mode_items, gives 2 (Full 2-Phase gives 0).
        QTest::newRow("unmatched step mode") << cmd::step_mode(step_mode_digit("half")) << "{CC}";
        QTest::newRow("half step") << cmd::step_mode(step_mode_digit("Half Step")) << "{CC2}";
        // IN is an instruction that hides the steps box, so whatever the box still holds is
        // dropped from the command.
        QTest::newRow("single IN ignores steps") << single_instruction(in, "500") << "{IN}";
        // Only spaces are trimmed from the steps, at both ends.
        QTest::newRow("single IE trimmed") << single_instruction(ie, " -250 ") << "{IE-250}";
        QTest::newRow("single ID trimmed")
            << single_instruction("ID - Go To Absolute Position", " -500 ") << "{ID-500}";
        // Blanks are spaces: tabs, line ends and no-break spaces go out as typed.
        QTest::newRow("single ID keeps tabs")
            << single_instruction("ID - Go To Absolute Position", " \t-500\t ") << "{ID\t-500\t}";
        QTest::newRow("single PF keeps line ends")
            << single_instruction("PF - Go To Absolute Position With Inputs 1 & 2 as Stops",
                                  "\r\n300\n")
            << "{PF\r\n300\n}";
        QTest::newRow("single PG keeps no-break spaces")
            << single_instruction("PG - Go To Relative Position With Inputs 1 & 2 as Stops",
                                  "  \u00a07\u00a0  ")
            << QString::fromUtf8("{PG\u00a07\u00a0}");
        // Steps made only of spaces trim to nothing, which leaves the bare code.
        QTest::newRow("single IE only spaces") << single_instruction(ie, "   ") << "{IE}";
        // CQ shows the steps box, yet its command carries no steps.
        QTest::newRow("CQ shows but does not send") << single_instruction(cq, "2000") << "{CQ}";
        // An empty instruction box yields just the braces, with no code and no steps.
        QTest::newRow("empty instruction box") << single_instruction("", "2000") << "{}";
        QTest::newRow("IE with empty steps") << single_instruction(ie, "") << "{IE}";
        // The "all" form is code, then steps, start rate, max rate, ramp and the step-mode digit,
        // joined by commas; "Half Step" gives the final 2.
        QTest::newRow("all IM half") << all_settings_instruction("IM - Go To Mark Position", "2000",
                                                                 "200", "600", "5", "Half Step")
                                     << "{IM2000,200,600,5,2}";
        QTest::newRow("all initial")
            << all_settings_instruction(ie, "2000", "200", "600", "5", full)
            << "{IE2000,200,600,5,0}";
        // An unmatched step mode leaves the last field empty, so the text ends in a comma.
        QTest::newRow("all unmatched mode ends in comma")
            << all_settings_instruction(ie, "2000", "200", "600", "5", "Quarter")
            << "{IE2000,200,600,5,}";
        // These fields are not trimmed either: the leading space stays, and the empty max rate
        // leaves two commas side by side.
        QTest::newRow("all fields untrimmed")
            << all_settings_instruction(in, " 1000", "200", "", "5", full) << "{IN 1000,200,,5,0}";
    }
    void texts() {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    // The numbers do not follow the list order (IE comes first yet is 2, ID is 1); the lookup is
    // case-sensitive, so "ie" gets an empty string, and text not in the list shows the steps box.
    void instruction_table() {
        QCOMPARE(instruction_items().size(), 11);
        QCOMPARE(instruction_items().first(), QStringLiteral("IE - Go To Relative Position"));
        QCOMPARE(instruction_items().last(), QStringLiteral("CR - Set Mark Position"));
        QVERIFY(!instruction_shows_steps("IN - Go To Home Position"));
        QVERIFY(instruction_shows_steps("CQ - Set Home Position"));
        QVERIFY(instruction_shows_steps("xyz typed by hand"));
        QCOMPARE(instruction_number("ID"), QStringLiteral("1"));
        QCOMPARE(instruction_number("IE"), QStringLiteral("2"));
        QCOMPARE(instruction_number("CR"), QStringLiteral("11"));
        QCOMPARE(instruction_number("ie"), QString());
        QCOMPARE(step_mode_items(), (QStringList{"Full 2-Phase", "Full 1-Phase", "Half Step"}));
    }

    // The rows show baud as any positive whole number, parity as one of the letters used, stored
    // lower case, data bits from 5 to 8, and stop bits 1, 1.5 or 2.
    void line_settings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("default") << "19200,n,8,1" << true << "19200,n,8,1";
        QTest::newRow("even 7 2") << "9600,e,7,2" << true << "9600,e,7,2";
        QTest::newRow("capital parity") << "9600,E,7,2" << true << "9600,e,7,2";
        QTest::newRow("mark 1.5") << "115200,m,5,1.5" << true << "115200,m,5,1.5";
        QTest::newRow("odd baud") << "250000,s,6,1" << true << "250000,s,6,1";
        QTest::newRow("word baud") << "fast,n,8,1" << false << "";
        QTest::newRow("zero baud") << "0,n,8,1" << false << "";
        QTest::newRow("parity missing") << "9600,8,1" << false << "";
        QTest::newRow("parity word") << "9600,x,8,1" << false << "";
        QTest::newRow("data 9") << "9600,n,9,1" << false << "";
        QTest::newRow("data 4") << "9600,n,4,1" << false << "";
        QTest::newRow("stop 3") << "9600,n,8,3" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void line_settings() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, normalised);
        const auto parsed = parse_line_settings(text);
        // Whether the text parsed must match; the normalised text is only checked for the valid
        // rows.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(parsed->text(), normalised);
    }

    void refused_settings_keep_the_old() {
        // The lambda maps a port number to a device path; answering nullopt for every number
        // leaves each port unbound, so this test never opens anything.
        SerialPort com([](int) { return std::nullopt; });
        com.setSettings("19200,n,8,1");
        QVERIFY_THROWS_EXCEPTION(PortError, com.setSettings("fast,n,8,1"));
        // A refused setting throws and keeps the settings held before it.
        QCOMPARE(com.Settings(), QStringLiteral("19200,n,8,1"));
        QVERIFY_THROWS_EXCEPTION(PortError, com.setCommPort(0));
        // Port 0 is refused, and the port stays at 1, the number it held since it was never set
        // here.
        QCOMPARE(com.CommPort(), qint16(1));
    }

    // leading_number reads a number from the start of the text, skipping blanks even between
    // digits ("  2 00x" gives 200); an exponent with no digits is ignored, and text with no digits
    // gives 0.
    void leading_numbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "200" << 200.0;
        QTest::newRow("blanks skipped") << "  2 00x" << 200.0;
        QTest::newRow("negative") << "-35" << -35.0;
        QTest::newRow("decimal") << "12.5abc" << 12.5;
        QTest::newRow("exponent") << "1e3" << 1000.0;
        QTest::newRow("dangling exponent") << "7e" << 7.0;
        QTest::newRow("word") << "abc" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("sign only") << "-" << 0.0;
    }
    void leading_numbers() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(leading_number(text), value);
    }

    // Ties go to the even neighbour, including below zero (-2.5 gives -2); other values round to
    // the nearest; a value too large to hold gives no result instead of a number.
    void halves_go_to_even() {
        QCOMPARE(round_half_even(12.5).value(), 12);
        QCOMPARE(round_half_even(17.5).value(), 18);
        QCOMPARE(round_half_even(-2.5).value(), -2);
        QCOMPARE(round_half_even(2.6).value(), 3);
        QVERIFY(!round_half_even(1e300).has_value());
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
