// The ramp time and the split of the board's settings report, from the texts the user
// typed or the board sent to what the labels show.
#include "core/ramp_time.h"
#include "core/status_reply.h"

#include <QTest>

using namespace korvan;

class TestPcLogic : public QObject {
    Q_OBJECT

  private slots:
    void ramp_time_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("ramp");
        QTest::addColumn<int>("start_period");
        QTest::addColumn<int>("final_period");
        QTest::addColumn<qint64>("sum");
        QTest::addColumn<QString>("label");
        const QString none = kUndefinedRampTime;
        auto row = [](const char* name, const char* s, const char* m, const char* r, int sp, int fp,
                      qint64 sum, const QString& label) {
            QTest::newRow(name) << s << m << r << sp << fp << sum << label;
        };
        // Worked row: rates 200 and 600 give periods 70 and 23 (14000 over the rate, as 210 units
        // being 0.015 s implies); the periods 70 down to 23 add to 2232, times ramp 5 is 11160
        // units, 0.797 s, shown as 0.80s.
        row("initial fields", "200", "600", "5", 70, 23, 11160, "0.80s");
        row("type 1", "60", "200", "5", 233, 70, 124230, "8.87s");
        row("types 2 and 3", "100", "300", "5", 140, 47, 43945, "3.14s");
        row("type 5", "500", "800", "5", 28, 18, 1265, "0.09s");
        // When the start period is below the final period, the sum is 0, yet both periods are
        // still reported.
        row("start above max", "600", "200", "5", 23, 70, 0, "0.00s");
        row("ramp 10", "200", "600", "10", 70, 23, 22320, "1.59s");
        // 14000/1120 and 14000/800 are the exact halves 12.5 and 17.5; getting 12 and 18 shows the
        // period rounds halves to even.
        row("1120 gives 12, not 13", "400", "1120", "100", 35, 12, 56400, "4.03s");
        row("17.5 gives 18", "800", "800", "1", 18, 18, 18, "0.00s");
        row("start equals max", "200", "200", "10", 70, 70, 700, "0.05s");
        // Exact halves of a hundredth round away from zero, whichever way their binary
        // form falls: 210 units are 0.015 s, 350 units 0.025 s.
        row("0.015 rounds up", "200", "200", "3", 70, 70, 210, "0.02s");
        row("0.025 rounds up", "200", "200", "5", 70, 70, 350, "0.03s");
        row("0.045 rounds up", "800", "800", "35", 18, 18, 630, "0.05s");
        row("1.005 rounds up", "14000", "14000", "14070", 1, 1, 14070, "1.01s");
        row("-0.015 rounds down", "-200", "-200", "3", -70, -70, -210, "-0.02s");
        row("just below a half", "14000", "14000", "69", 1, 1, 69, "0.00s");
        row("a half", "14000", "14000", "70", 1, 1, 70, "0.01s");
        // An empty ramp or one below 1 keeps the periods but gives sum 0 and 0.00s, not the
        // undefined text.
        row("ramp emptied", "200", "600", "", 70, 23, 0, "0.00s");
        row("ramp below 1", "200", "600", "-3", 70, 23, 0, "0.00s");
        // Only the leading number of each text counts, with spaces inside it skipped: " 2 00
        // steps" reads as 200, "600x" as 600 and "4.5" as ramp 4, so 2232 times 4 is 8928.
        row("leading numbers", " 2 00 steps", "600x", "4.5", 70, 23, 8928, "0.64s");
        // Negative rates give negative periods: 70 down to -23 is 94 periods adding to 2209, times
        // 5 is 11045.
        row("negative max", "200", "-600", "5", 70, -23, 11045, "0.79s");
        row("negative time", "-600", "-200", "5", -23, -70, -11160, "-0.80s");
        // Periods 14000 down to 1 add to 98007000, and times 22 that is 2156154000, past the
        // 2147483647 a signed 32-bit int holds.
        row("sum beyond 32 bits", "1", "14000", "22", 14000, 1, 2156154000, "154011.00s");
        row("largest sum", "1", "14000", "32767", 14000, 1, Q_INT64_C(3211395369000),
            "229385383.50s");
        // 14000/0.43 rounds to 32558, still inside a signed 16-bit period, while 0.4 in row 58
        // gives 35000 and leaves the time undefined.
        row("slowest rate", "0.43", "600", "1", 32558, 23, 530027708, "37859.12s");
        // Rows with the undefined text expect no profile, so their period and sum columns are
        // never compared.
        row("start rate 0", "0", "600", "5", 0, 0, 0, none);
        row("start rate empty", "", "600", "5", 0, 0, 0, none);
        row("max rate not a number", "200", "fast", "5", 0, 0, 0, none);
        row("period beyond 16 bits", "0.4", "600", "5", 0, 0, 0, none);
        row("ramp beyond 16 bits", "200", "600", "32768", 0, 0, 0, none);
        row("ramp below 16 bits", "200", "600", "-32769", 0, 0, 0, none);
    }
    void ramp_time() {
        QFETCH(QString, start);
        QFETCH(QString, max);
        QFETCH(QString, ramp);
        QFETCH(int, start_period);
        QFETCH(int, final_period);
        QFETCH(qint64, sum);
        QFETCH(QString, label);
        const auto p = ramp_profile(start, max, ramp);
        // The label is formatted in the C locale, which is why every row writes a point as the
        // decimal separator.
        QCOMPARE(ramp_time_text(p, QLocale::c()), label);
        // The undefined text is the one case where the profile must be empty; any other label
        // needs a profile whose fields match the row.
        if (label == kUndefinedRampTime) {
            QVERIFY(!p);
            return;
        }
        QVERIFY(p);
        QCOMPARE(p->start_period, start_period);
        QCOMPARE(p->final_period, final_period);
        // The cast makes both sides of QCOMPARE qint64, the column's type.
        QCOMPARE(qint64(p->sum), sum);
    }

    void ramp_time_uses_the_users_decimal_separator() {
        const QLocale german(QLocale::German, QLocale::Germany);
        // German uses a comma as the decimal separator, so 0.80 s shows as 0,80s.
        QCOMPARE(ramp_time_text("200", "600", "5", german), QStringLiteral("0,80s"));
        // No thousands separator, whatever the locale groups by.
        QCOMPARE(ramp_time_text("1", "14000", "22", german), QStringLiteral("154011,00s"));
        QCOMPARE(ramp_time_text("1", "14000", "22", QLocale(QLocale::English, QLocale::India)),
                 QStringLiteral("154011.00s"));
    }

    void status_reply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("fields"); // location, start, final, acceleration
        QTest::addColumn<QString>("mode");       // "-" when the label keeps its caption
        QTest::addColumn<QString>("power");
        // Step digit 2 maps to Half, 1 to Wave and 0 to Full, while 3 gives no mode text.
        const QStringList spec{"1500", "200", "600", "5"};
        QTest::newRow("half, power on") << "[1500,200,600,5,2,1]" << true << spec << "Half"
                                        << "Power On";
        QTest::newRow("power off") << "[1500,200,600,5,2,0]" << true << spec << "Half"
                                   << "Power Off";
        QTest::newRow("wave") << "[1500,200,600,5,1,1]" << true << spec << "Wave"
                              << "Power On";
        QTest::newRow("full, negative location")
            << "[-250,60,200,7,0,0]" << true << QStringList{"-250", "60", "200", "7"} << "Full"
            << "Power Off";
        QTest::newRow("step mode 3") << "[1500,200,600,5,3,1]" << true << spec << "-"
                                     << "Power On";
        // Power follows the second-to-last character of the reply: in "…,2,10]" that is 0, so
        // Power Off.
        QTest::newRow("only the last character of field 6")
            << "[1500,200,600,5,2,10]" << true << spec << "Half"
            << "Power Off";
        // By the same rule the 0 before the closing bracket turns power off, whatever the extra
        // fields hold.
        QTest::newRow("extra fields") << "[1500,200,600,5,2,1,9,0]" << true << spec << "Half"
                                      << "Power Off";
        // Without the closing bracket the second-to-last character is 1, so the cut reply reads
        // Power On and still counts as valid.
        QTest::newRow("cut off by the time-out") << "[1500,200,600,5,2,10" << true << spec << "Half"
                                                 << "Power On";
        // Ten characters and five commas are enough: the fields between them stay empty strings.
        QTest::newRow("exactly 10 characters")
            << "[1,,,,0,1]" << true << QStringList{"1", "", "", ""} << "Full"
            << "Power On";
        // The rows show that a reply under ten characters, or with fewer than five commas, gives
        // no result.
        QTest::newRow("9 characters") << "[1,2,3,4]" << false << QStringList() << ""
                                      << "";
        QTest::newRow("empty") << "" << false << QStringList() << ""
                               << "";
        QTest::newRow("too few commas") << "[1500,200,600,5]" << false << QStringList() << ""
                                        << "";
        QTest::newRow("four commas") << "[1500,200,600,5,2]" << false << QStringList() << ""
                                     << "";
    }
    void status_reply() {
        QFETCH(QString, reply);
        QFETCH(bool, valid);
        QFETCH(QStringList, fields);
        QFETCH(QString, mode);
        QFETCH(QString, power);
        // The result tests false for an invalid reply, and only then are its fields left
        // unchecked.
        const auto r = parse_status_reply(reply);
        QCOMPARE(bool(r), valid);
        if (!r)
            return;
        QCOMPARE((QStringList{r->location, r->start_rate, r->final_rate, r->acceleration}), fields);
        // step_mode is optional: an unknown mode digit leaves it empty, read here as "-".
        QCOMPARE(r->step_mode.value_or(QStringLiteral("-")), mode);
        QCOMPARE(r->rest_state, power);
        // raw keeps the reply exactly as received, even when it was cut off.
        QCOMPARE(r->raw, reply);
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestPcLogic)
#include "test_pc_logic.moc"
