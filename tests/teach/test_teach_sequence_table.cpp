// The Teach window's sequence table: a line stored as the fields hold it, listed and
// cleared, kept when the window closes, and refused past the last line number.
#include "core/sequence_table.h"
#include "gui/app.h"
#include "teach_rig.h"

#include <QComboBox>
#include <QPointer>

using namespace korvan;
using namespace korvan::test;

// QtTest runs init before and cleanup after every test slot, so each slot below works inside one
// set_up and tear_down pair.
class TestTeachSequenceTable : public TeachRig {
    Q_OBJECT

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    // The table tells a table that was never stored to (NoStorage) from one that was cleared
    // (Empty): Clear Arrays leaves Empty, not the opening state.
    void store_clear_and_list() {
        teach_frm* w = open();
        QCOMPARE(list_lines(w), QStringList());
        QCOMPARE(application->sequence.state(), SequenceTable::State::NoStorage);
        click(w, "Command3");
        // The default fields give this row: code IE, steps 1000, start 200, max 600, ramp 5, dwell
        // 20, then the step mode index 0 (Full 2-Phase).
        QCOMPARE(list_lines(w), QStringList{"IE     1000   200   600     5    20       0"});
        click(w, "Command3");
        QCOMPARE(list_lines(w).size(), 2);
        click(w, "Command5");
        QCOMPARE(list_lines(w), QStringList());
        QCOMPARE(application->sequence.state(), SequenceTable::State::Empty);

        // Typed by hand: a one-character instruction and a step mode that is no item.
        auto* combo1 = get<QComboBox>(w, "Combo1");
        // Picking item 9 and then typing over it stores the typed text, not the item's code, as
        // the instruction.
        combo1->setCurrentIndex(9);
        combo1->setEditText("P");
        get<QComboBox>(w, "Combo2")->setEditText("Quarter");
        get<QLineEdit>(w, "steps_txt")->setText("1234567890");
        get<QLineEdit>(w, "dwell_txt")->clear();
        click(w, "Command3");
        // The listing keeps each column its width, so ten steps digits run into the one-character
        // code and lose their first digit. The stored line still holds all ten, as the next check
        // shows. The cleared dwell leaves a blank column, and "Quarter", matching no item, lists
        // as mode -1.
        QCOMPARE(list_lines(w), QStringList{"P234567890   200   600     5            -1"});
        QCOMPARE(application->sequence.count(), 1);
        QCOMPARE(application->sequence.line(1).steps, QStringLiteral("1234567890"));

        // The line after a clear is line 1 of 1.
        MessageCatcher messages;
        // In the command, "P" gives an empty instruction field and the empty dwell an empty field
        // between ramp and mode.
        click(w, "Command1");
        QCOMPARE(sent(), QByteArray("{CE1,1,,1234567890,200,600,5,,-1}"));
        QCOMPARE(messages.texts, QStringList{"{CE1,1,,1234567890,200,600,5,,-1}"});
    }

    // The table belongs to the application, not the window: the lines come back on reopening,
    // while the fields return to their defaults (the 55 typed into steps reads 1000 again).
    void table_survives_closing_the_window() {
        teach_frm* w = open();
        get<QComboBox>(w, "Combo1")->setCurrentIndex(1);
        click(w, "Command3");
        get<QComboBox>(w, "Combo2")->setCurrentIndex(2);
        click(w, "Command3");
        const QStringList stored = list_lines(w);
        QCOMPARE(stored.size(), 2);
        get<QLineEdit>(w, "steps_txt")->setText("55");
        // QPointer turns null once the window object is deleted. The deletion may come later than
        // the close, hence the timed wait below.
        QPointer<teach_frm> gone(w);
        click(w, "Command2");
        QVERIFY(!application->loaded<teach_frm>());
        QTRY_VERIFY_WITH_TIMEOUT(!gone, korvan::test::kPatience);
        w = open();
        QCOMPARE(list_lines(w), stored);
        // The second line was stored with Combo1 on item 1 (ID) and Combo2 still on item 2, so its
        // mode column reads 2.
        QCOMPARE(stored[1], QStringLiteral("ID     1000   200   600     5    20       2"));
        QCOMPARE(text(w, "steps_txt"), QStringLiteral("1000"));
        QCOMPARE(get<QComboBox>(w, "Combo1")->currentText(),
                 QStringLiteral("IE - Go To Relative Position"));
        QCOMPARE(get<QComboBox>(w, "Combo2")->currentText(), QStringLiteral("Full 2-Phase"));
    }

    // The table is filled to one short of its last line number. The Set Mark line then takes that
    // last number without a message, and a further store is refused with kSequenceFullMessage,
    // leaving count, last line and list as they were.
    void store_refuses_the_line_after_the_last_number() {
        const SequenceLine filler{"IE", "1", "200", "600", "5", "0", "20"};
        for (int i = 1; i < kMaxSequenceLines; ++i)
            application->sequence.store(filler);
        teach_frm* w = open();
        MessageCatcher messages;
        // Lines stored before the window opened are listed as soon as it opens.
        QCOMPARE(get<QListView>(w, "seq_lst")->model()->rowCount(), kMaxSequenceLines - 1);
        get<QComboBox>(w, "Combo1")->setCurrentIndex(10);
        click(w, "Command3");
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(application->sequence.count(), kMaxSequenceLines);
        QCOMPARE(application->sequence.line(kMaxSequenceLines).code, QStringLiteral("CR"));
        get<QComboBox>(w, "Combo1")->setCurrentIndex(9);
        click(w, "Command3");
        QCOMPARE(messages.texts, QStringList{kSequenceFullMessage});
        QCOMPARE(application->sequence.count(), kMaxSequenceLines);
        QCOMPARE(application->sequence.line(kMaxSequenceLines).code, QStringLiteral("CR"));
        QCOMPARE(get<QListView>(w, "seq_lst")->model()->rowCount(), kMaxSequenceLines);
    }
};

QTEST_MAIN(TestTeachSequenceTable)
#include "test_teach_sequence_table.moc"
