// The line-settings string the serial port receives, which typed field it refuses,
// and which list entry a stored value selects.
#include "core/com_settings.h"

#include <QTest>

using namespace korvan;

// Checks the serial line-settings text built from the Comms Port choices and the list index a
// stored value selects.
class TestComSettings : public QObject {
    Q_OBJECT
  private slots:
    // text is what line_settings_text builds even when the choice is refused. refused is how the
    // problem message begins; an empty refused means no problem at all.
    void line_settings_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refused"); // how the message begins; empty: accepted
        // Parity becomes one small letter, and the fields are joined in the order rate, parity,
        // data bits, stop bits.
        QTest::newRow("initial") << "19200"
                                 << "None"
                                 << "8"
                                 << "1"
                                 << "19200,n,8,1"
                                 << "";
        QTest::newRow("even seven two") << "9600"
                                        << "Even"
                                        << "7"
                                        << "2"
                                        << "9600,e,7,2"
                                        << "";
        QTest::newRow("odd") << "115200"
                             << "Odd"
                             << "5"
                             << "1"
                             << "115200,o,5,1"
                             << "";
        // A rate that is not on the list is accepted if it is a number, and 1.5 stop bits is
        // written as typed.
        QTest::newRow("typed rate and 1.5 stop bits") << "250000"
                                                      << "None"
                                                      << "6"
                                                      << "1.5"
                                                      << "250000,n,6,1.5"
                                                      << "";
        // The text is still built from the word, and only the problem refuses it.
        QTest::newRow("word for a rate") << "fast"
                                         << "None"
                                         << "8"
                                         << "1"
                                         << "fast,n,8,1"
                                         << "Baud Rate \"fast\"";
        QTest::newRow("empty rate") << ""
                                    << "None"
                                    << "8"
                                    << "1"
                                    << ",n,8,1"
                                    << "Baud Rate \"\"";
        // A comma in the rate makes the text look like five fields, "9600,e,n,8,1", so the rate is
        // refused.
        QTest::newRow("comma in the rate") << "9600,e"
                                           << "None"
                                           << "8"
                                           << "1"
                                           << "9600,e,n,8,1"
                                           << "Baud Rate \"9600,e\"";
        // A parity not matched exactly is left out of the text altogether, "9600,8,1", and
        // refused. This differs from preselection, where "even" still selects an entry.
        QTest::newRow("parity in small letters") << "9600"
                                                 << "even"
                                                 << "8"
                                                 << "1"
                                                 << "9600,8,1"
                                                 << "Parity \"even\"";
        QTest::newRow("mark parity is not on the list") << "9600"
                                                        << "Mark"
                                                        << "8"
                                                        << "1"
                                                        << "9600,8,1"
                                                        << "Parity \"Mark\"";
        QTest::newRow("nine data bits") << "9600"
                                        << "None"
                                        << "9"
                                        << "1"
                                        << "9600,n,9,1"
                                        << "Data Bits \"9\"";
        QTest::newRow("three stop bits") << "9600"
                                         << "None"
                                         << "8"
                                         << "3"
                                         << "9600,n,8,3"
                                         << "Stop Bits \"3\"";
    }
    void line_settings() {
        QFETCH(QString, baud);
        QFETCH(QString, parity);
        QFETCH(QString, data);
        QFETCH(QString, stop);
        QFETCH(QString, text);
        QFETCH(QString, refused);
        // The first field and the flow control "None" are held fixed. The rest come from the row,
        // passed in the order rate, data bits, stop bits, parity.
        ComChoice c{"1", baud, data, stop, parity, "None"};
        QCOMPARE(line_settings_text(c), text);
        const QString problem = line_settings_problem(c);
        if (refused.isEmpty())
            QCOMPARE(problem, QString());
        else
            QVERIFY2(problem.startsWith(refused + " cannot be used: "), qPrintable(problem));
    }

    // selected is the index preselect_index returns for a stored value, and -1 when nothing is
    // selected.
    void preselection_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("selected"); // -1: left alone
        QTest::newRow("nothing stored") << kBaudRates << "" << -1;
        QTest::newRow("stored rate") << kBaudRates << "9600" << 3;
        // A stored rate that is not on the list still selects an entry, index 9, rather than
        // leaving the list alone.
        QTest::newRow("rate not on the list") << kBaudRates << "300" << 9;
        QTest::newRow("parity in small letters") << parity_texts() << "even" << 2;
        QTest::newRow("flow") << kFlowControls << "RTS/CTS" << 0;
        // Ports match by whole number: "2" picks "2", not "12", and "1" picks "1", not "11".
        QTest::newRow("port by its whole number") << QStringList{"12", "2"} << "2" << 1;
        QTest::newRow("port 1 is not port 11") << QStringList{"11", "1"} << "1" << 1;
        // A stored port that is no longer listed selects index 1 here rather than -1. With no
        // entries at all, nothing is selected.
        QTest::newRow("port gone") << QStringList{"1", "3"} << "2" << 1;
        QTest::newRow("no ports") << QStringList{} << "1" << -1;
    }
    void preselection() {
        QFETCH(QStringList, entries);
        QFETCH(QString, value);
        QFETCH(int, selected);
        QCOMPARE(preselect_index(entries, value), selected);
    }
};

QTEST_GUILESS_MAIN(TestComSettings)
#include "test_com_settings.moc"
