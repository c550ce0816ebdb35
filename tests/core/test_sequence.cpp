// The sequence table without a window: its list lines, the command that stores a line
// in the board, the step-mode position, the table's limit and its list model.
#include "core/sequence_model.h"
#include "core/sequence_table.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace korvan;

// Registers SequenceLine with Qt's type system, so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(korvan::SequenceLine)

namespace {
// Fields follow the aggregate's order: code, steps, start rate, max rate, ramp, mode, dwell. Only
// the code changes between calls.
SequenceLine motor4_line(const QString& code = QStringLiteral("IE")) {
    // Mode 0 comes before dwell 20 here, while the list line and the board command both put dwell
    // before mode.
    return {code, "1000", "200", "600", "5", "0", "20"};
}
} // namespace

class TestSequence : public QObject {
    Q_OBJECT

  private slots:
    // Each column after the code is right-aligned to a fixed width and keeps only its rightmost
    // characters when too long. The code itself is not padded, so a two-character code gives 2 + 9
    // + 6 + 6 + 6 + 6 + 8 = 43 characters.
    void list_line_data() {
        QTest::addColumn<SequenceLine>("line");
        QTest::addColumn<QString>("shown");
        // code | steps 9 | start 6 | max 6 | ramp 6 | dwell 6 | mode 8
        QTest::newRow("motor type 4 defaults")
            << motor4_line() << "IE     1000   200   600     5    20       0";
        // Steps 1234567890 has ten digits, and the nine-wide column keeps 234567890.
        QTest::newRow("ten-digit steps keep the last nine")
            << SequenceLine{"ID", "1234567890", "200", "600", "5", "0", "20"}
            << "ID234567890   200   600     5    20       0";
        QTest::newRow("empty dwell is six spaces")
            << SequenceLine{"IE", "-250", "200", "600", "5", "2", ""}
            << "IE     -250   200   600     5             2";
        QTest::newRow("no step mode chosen")
            << SequenceLine{"CQ", "2000", "60", "200", "5", "-1", "20"}
            << "CQ     2000    60   200     5    20      -1";
        // With no padding on the code, every later column moves one place left, and the line is 42
        // characters long.
        QTest::newRow("one-character code shifts the columns")
            << SequenceLine{"I", "1000", "200", "600", "5", "0", "20"}
            << "I     1000   200   600     5    20       0";
        // Worked through: steps -000000001 keeps 000000001 and loses its sign, start 1234567 keeps
        // 234567, max 7654321 keeps 654321, ramp 1000000 keeps 000000, dwell 9999999 keeps 999999,
        // and mode 12345678 fills its eight columns exactly.
        QTest::newRow("every field too long")
            << SequenceLine{"PG",      "-000000001", "1234567", "7654321",
                            "1000000", "12345678",   "9999999"}
            << "PG00000000123456765432100000099999912345678";
    }
    void list_line() {
        QFETCH(SequenceLine, line);
        QFETCH(QString, shown);
        QCOMPARE(sequence_list_line(line), shown);
    }

    void motor4_line_is_43_characters() { QCOMPARE(sequence_list_line(motor4_line()).size(), 43); }

    // The command is {CE followed by the line number, the count of lines, the code's instruction
    // number and then steps, start, max, ramp, dwell and mode. These are joined by commas with no
    // escaping, as the 10,5 row shows.
    void line_command_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("count");
        QTest::addColumn<SequenceLine>("line");
        QTest::addColumn<QString>("command");
        QTest::newRow("first of two") << 1 << 2 << motor4_line() << "{CE1,2,2,1000,200,600,5,20,0}";
        QTest::newRow("code typed by hand leaves the number empty")
            << 3 << 3 << motor4_line("XY") << "{CE3,3,,1000,200,600,5,20,0}";
        QTest::newRow("a comma typed into a field goes out unchanged")
            << 1 << 1 << SequenceLine{"IE", "10,5", "200", "600", "5", "0", "20"}
            << "{CE1,1,2,10,5,200,600,5,20,0}";
        // Empty fields leave commas side by side, and a count of 32767 passes through as written.
        QTest::newRow("empty fields and no step mode")
            << 12 << 32767 << SequenceLine{"CR", "", "", "", "", "-1", ""}
            << "{CE12,32767,11,,,,,,-1}";
    }
    void line_command() {
        QFETCH(int, number);
        QFETCH(int, count);
        QFETCH(SequenceLine, line);
        QFETCH(QString, command);
        QCOMPARE(sequence_line_command(number, count, line), command);
    }

    // The instruction numbers the board knows, which are not the list's order.
    void instruction_number_in_the_command_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("number");
        // Codes must match exactly: lower case, a single letter, an empty code and CE itself all
        // give an empty instruction number.
        const char* table[][2] = {{"ID", "1"},  {"IE", "2"}, {"PF", "3"}, {"PG", "4"}, {"PH", "5"},
                                  {"PJ", "6"},  {"PK", "7"}, {"IM", "8"}, {"IN", "9"}, {"CQ", "10"},
                                  {"CR", "11"}, {"ie", ""},  {"I", ""},   {"", ""},    {"CE", ""}};
        // A row with no code gets the tag empty, so that row still has a readable name in the test
        // output.
        for (const auto& row : table)
            QTest::newRow(row[0][0] ? row[0] : "empty") << row[0] << row[1];
    }
    void instruction_number_in_the_command() {
        QFETCH(QString, code);
        QFETCH(QString, number);
        QCOMPARE(sequence_line_command(1, 1, motor4_line(code)),
                 QStringLiteral("{CE1,1,%1,1000,200,600,5,20,0}").arg(number));
    }

    // The text must match one of the three names exactly, case and blanks included. Anything else
    // gives -1, the same value a line carries when no step mode is chosen.
    void step_mode_position_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("position");
        QTest::newRow("full 2-phase") << "Full 2-Phase"
                                      << "0";
        QTest::newRow("full 1-phase") << "Full 1-Phase"
                                      << "1";
        QTest::newRow("half") << "Half Step"
                              << "2";
        QTest::newRow("other case") << "half step"
                                    << "-1";
        QTest::newRow("trailing blank") << "Half Step "
                                        << "-1";
        QTest::newRow("empty") << ""
                               << "-1";
    }
    void step_mode_position() {
        QFETCH(QString, text);
        QFETCH(QString, position);
        QCOMPARE(korvan::step_mode_position(text), position);
    }

    // A new table reports NoStorage, while one emptied by clear reports Empty. Store returns the
    // 1-based number of the stored line, and numbering starts again at 1 after clear.
    void states_and_numbering() {
        SequenceTable t;
        QCOMPARE(t.state(), SequenceTable::State::NoStorage);
        QCOMPARE(t.store(motor4_line()), 1);
        QCOMPARE(t.store(motor4_line("ID")), 2);
        QCOMPARE(t.state(), SequenceTable::State::Lines);
        t.clear();
        QCOMPARE(t.state(), SequenceTable::State::Empty);
        QCOMPARE(t.count(), 0);
        QCOMPARE(t.store(motor4_line("CR")), 1);
        QCOMPARE(t.line(1).code, QStringLiteral("CR"));
    }

    // Fills the table to one below the limit, so the next store takes the last number. The store
    // after that returns 0 and leaves both the count and the last line unchanged.
    void the_line_after_the_last_number_is_refused() {
        SequenceTable t;
        for (int i = 1; i < kMaxSequenceLines; ++i)
            t.store(motor4_line());
        QCOMPARE(t.store(motor4_line("CR")), kMaxSequenceLines);
        QVERIFY(t.full());
        QCOMPARE(t.store(motor4_line("CQ")), 0);
        QCOMPARE(t.count(), kMaxSequenceLines);
        QCOMPARE(t.line(kMaxSequenceLines).code, QStringLiteral("CR"));
    }

    void model_adds_one_row_per_store() {
        SequenceTable t;
        SequenceListModel model(t);
        // The tester rechecks the model's consistency on every change and reports any failure
        // through QtTest.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.store(motor4_line());
        model.store(motor4_line("ID"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1).data().toString(), sequence_list_line(motor4_line("ID")));
        QCOMPARE(inserted.size(), 2);
        // rowsInserted carries parent, first and last. The second store inserts only row index 1,
        // which is one below the 1-based number that store returns.
        QCOMPARE(inserted[1][1].toInt(), 1);
        QCOMPARE(inserted[1][2].toInt(), 1);
        QCOMPARE(reset.size(), 0);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.store(motor4_line("CQ")), 1);
        QCOMPARE(model.index(0).data().toString(), sequence_list_line(motor4_line("CQ")));
    }
};

// Runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestSequence)
#include "test_sequence.moc"
