// Several tables kept by earlier endings, one of them unreadable: one window at the start
// lists them all, with a choice for each, and does what was chosen.
#include "core/sequence_file.h"
#include "core/unsaved_sequence.h"
#include "gui/app.h"
#include "main/start.h"
#include "support/rig.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace korvan;
using namespace korvan::test;

namespace {
// One table line; its row in the window must read "1 line", and kTwo's two lines must read "2
// lines".
const std::vector<SequenceLine> kOne{{"IE", "1000", "200", "600", "5", "0", "20"}};
const std::vector<SequenceLine> kTwo{{"IE", "1000", "200", "600", "5", "0", "20"},
                                     {"ID", "-250", "100", "300", "7", "2", "4"}};
} // namespace

class TestKeptSequences : public WindowRig {
    Q_OBJECT
  private slots:
    void init() {
        set_up("4\r\n", false);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
    }
    void cleanup() { tear_down(); }

    void one_window_for_all_kept_tables_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Escape") << false;
    }
    void one_window_for_all_kept_tables() {
        QFETCH(bool, accept);
        QDir().mkpath(config->state_dir());
        // The check below expects this file to be listed first, ahead of the two kept tables, so
        // rows 0, 1 and 2 are bad, one and two.
        const QString bad = config->state_dir() + "/unsaved-20200101-000000000-1.kseq";
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Not a sequence, so its row should start with "Cannot be read: " rather than give a line
        // count.
        f.write("NOT A SEQUENCE\n");
        f.close();
        QString why;
        const QString one = keep_unsaved_sequence(kOne, QString(), &why);
        const QString two = keep_unsaved_sequence(kTwo, QString(), &why);
        // The same three files, in this order, are expected again after Escape, when nothing is to
        // change.
        QCOMPARE(unsaved_sequences(), (QStringList{bad, one, two}));

        MessageCatcher boxes; // any single question would show here
        QStringList rows;
        // Registered before start_program, because the window opens during start-up and must be
        // answered from inside its modal loop.
        when_modal(QStringLiteral("kept_sequences_dlg"), [&](QWidget* w) {
            auto* table = w->findChild<QTableWidget*>(QStringLiteral("kept_tbl"));
            for (int r = 0; r < table->rowCount(); ++r)
                rows << table->item(r, 1)->text();
            if (!accept)
                return QTest::keyClick(w, Qt::Key_Escape);
            auto choose = [w](int row, const QString& text) {
                auto* c = w->findChild<QComboBox*>(QStringLiteral("choice_%1").arg(row));
                c->setCurrentIndex(c->findText(text));
            };
            // Each choice is checked below: the unreadable file gains a ".unreadable" suffix, the
            // one-line file is deleted, and the two-line table becomes the program's sequence.
            choose(0, "Move Aside");
            choose(1, "Discard");
            choose(2, "Open");
            w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        start_program(start_app());
        QCOMPARE(rows.size(), 3);
        QVERIFY2(rows[0].startsWith("Cannot be read: "), qPrintable(rows[0]));
        QCOMPARE(rows[1], QStringLiteral("1 line"));
        QCOMPARE(rows[2], QStringLiteral("2 lines"));
        QCOMPARE(boxes.texts, QStringList());
        if (!accept) {
            QCOMPARE(unsaved_sequences(), (QStringList{bad, one, two}));
            QCOMPARE(application->sequence.count(), 0);
            return;
        }
        QVERIFY(QFile::exists(bad + ".unreadable"));
        QVERIFY(!QFile::exists(one));
        // Opened: the table is it, and its file stays until it is saved or discarded.
        QCOMPARE(sequence_file_bytes(application->sequence.lines()), sequence_file_bytes(kTwo));
        QCOMPARE(unsaved_sequences(), QStringList{two});
    }
};

QTEST_MAIN(TestKeptSequences)
#include "test_kept_sequences.moc"
