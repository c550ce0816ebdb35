// The motor-type file as the program reads and writes it.
#include "gui/motor_types.h"
#include "support/fixture.h"

#include <QDir>
#include <QTest>

using namespace korvan;

class TestMotorTypes : public QObject {
    Q_OBJECT
  private slots:
    // Rows pair file bytes with the type expected: the first field of the first line, unquoted,
    // with or without a line end, even a code outside the table.
    void reading_data() {
        QTest::addColumn<QByteArray>("content"); // "<missing>" for no file
        QTest::addColumn<QString>("type");       // empty: unreadable
        QTest::newRow("written by us") << QByteArray("4\r\n") << "4";
        QTest::newRow("no line end") << QByteArray("3") << "3";
        QTest::newRow("first field") << QByteArray("5, x\r\n") << "5";
        QTest::newRow("outside the table") << QByteArray("7\n") << "7";
        QTest::newRow("quoted") << QByteArray("\"2\"\r\n") << "2";
        QTest::newRow("second line ignored") << QByteArray("1\r\n5\r\n") << "1";
        // An empty file, a blank first line and no file all read as no value, which value_or turns
        // into an empty string.
        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("blank line") << QByteArray("\r\n") << "";
        QTest::newRow("missing") << QByteArray("<missing>") << "";
    }
    void reading() {
        QFETCH(QByteArray, content);
        QFETCH(QString, type);
        test::TempConfig config;
        // The marker row writes nothing, so the path names no file.
        if (content != "<missing>")
            config.write("KORVAN_SETUP.TXT", content);
        const auto read = read_motor_type_file(config.dir() + "/KORVAN_SETUP.TXT");
        QCOMPARE(read.value_or(QString()), type);
    }

    void writing_replaces_the_file() {
        test::TempConfig config;
        const QString path = config.dir() + "/KORVAN_SETUP.TXT";
        // A longer line with a second field is written first, so a write that only overwrote the
        // start would leave bytes behind.
        config.write("KORVAN_SETUP.TXT", "5, old and long\r\n");
        QVERIFY(write_motor_type_file(path, "2", nullptr));
        QCOMPARE(config.read("KORVAN_SETUP.TXT"), QByteArray("2\r\n"));
    }

    void table() {
        QCOMPARE(find_motor_type("5")->description, "Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)");
        QCOMPARE(find_motor_type("2")->start_rate, find_motor_type("3")->start_rate);
        QVERIFY(find_motor_type("7") == nullptr);
        // Lookup takes the code exactly: a leading space finds nothing.
        QVERIFY(find_motor_type(" 4") == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestMotorTypes)
#include "test_motor_types.moc"
