// Save Board Settings and Apply Board Settings from the main window's File menu, against
// the simulated board: what it received, the file on disk, and what the window shows.
#include "core/board_settings.h"
#include "gui/app.h"
#include "link/commands.h"
#include "main/splash.h"
#include "pc/board_settings_frm.h"
#include "sim/pty_board.h"
#include "support/rig.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <mutex>

using namespace korvan;
using namespace korvan::test;

namespace {

const QByteArray kLine3 = "KORVAN BOARD SETTINGS 1\nstart_rate = 350\nfinal_rate = 600\n"
                          "acceleration = 5\nstep_mode = Half Step\nrest_state = on\n";

QStringList column(QTableWidget* t, int c) {
    QStringList texts;
    for (int row = 0; row < t->rowCount(); ++row)
        texts << (t->item(row, c) ? t->item(row, c)->text() : QStringLiteral("(none)"));
    return texts;
}

QList<bool> bold(QTableWidget* t, int c) {
    QList<bool> out;
    for (int row = 0; row < t->rowCount(); ++row)
        out << t->item(row, c)->font().bold();
    return out;
}

// Presses a button of the question "apply_settings_ask", after noting its text.
void answer_ask(QMessageBox::StandardButton button, QString* text) {
    when_modal(QStringLiteral("apply_settings_ask"), [button, text](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        *text = box->text();
        box->button(button)->click();
    });
}

} // namespace

class TestBoardSettingsFrm : public WindowRig {
    Q_OBJECT

    std::unique_ptr<sim::PtyBoard> board;
    std::mutex mutex;
    QStringList got;
    splash* main_window = nullptr;

    QStringList commands() {
        std::lock_guard lock(mutex);
        return got;
    }
    QString file(const char* name) { return config->dir() + u'/' + QLatin1String(name); }

  private slots:
    void init() {
        set_up("4\r\n", false);
        board = std::make_unique<sim::PtyBoard>();
        board->on_log([this](const QString& line) {
            std::lock_guard lock(mutex);
            if (line.startsWith(QStringLiteral("<- ")))
                got << line.mid(3);
        });
        board->start();
        config->bind(1, board->slave_path());
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        main_window = start_app().form<splash>();
        got.clear();
    }
    void cleanup() {
        tear_down();
        board.reset();
    }

    // The menu's way: a file opened, shown beside the board, the differences marked; the
    // question answered, only the two that differ sent, and the read-back shown.
    void apply_from_the_file_menu() {
        config->write("line3.kboard", kLine3);
        answer_file_dialog(QStringLiteral("open_board_settings_dlg"), file("line3.kboard"));
        QStringList board_column, file_column, marks_before, marks_after, read_back;
        QList<bool> bold_before;
        QString asked, summary_before, summary_after;
        bool apply_enabled_after = true;
        when_modal(QStringLiteral("board_settings_frm"), [&](QWidget* w) {
            auto* t = child<QTableWidget>(w, "settings_tbl");
            board_column = column(t, board_settings_frm::Board);
            file_column = column(t, board_settings_frm::File);
            marks_before = column(t, board_settings_frm::Mark);
            bold_before = bold(t, board_settings_frm::Board);
            summary_before = child<QLabel>(w, "summary_lbl")->text();
            answer_ask(QMessageBox::Yes, &asked);
            click(w, "apply_cmd");
            read_back = column(t, board_settings_frm::ReadBack);
            marks_after = column(t, board_settings_frm::Mark);
            summary_after = child<QLabel>(w, "summary_lbl")->text();
            apply_enabled_after = child<QPushButton>(w, "apply_cmd")->isEnabled();
            click(w, "close_cmd");
        });
        main_window->findChild<QAction*>(QStringLiteral("file_mnu_apply_settings"))->trigger();

        QCOMPARE(board_column, QStringList({"200", "600", "5", "Full 2-Phase", "on"}));
        QCOMPARE(file_column, QStringList({"350", "600", "5", "Half Step", "on"}));
        QCOMPARE(marks_before, QStringList({"differs", "", "", "differs", ""}));
        QCOMPARE(bold_before, QList<bool>({true, false, false, true, false}));
        QCOMPARE(summary_before, QStringLiteral("2 of 5 settings differ; Apply sends only those."));
        QCOMPARE(asked,
                 QStringLiteral("Send 2 setting(s) to the Korvan on COM 1?\n\n{CI350} {CC2}"));
        // Read when the file is opened, again just before sending, and after.
        QCOMPARE(commands(), QStringList({"{CU}", "{CU}", "{CI350}", "{CC2}", "{CU}"}));
        QCOMPARE(read_back, QStringList({"350", "600", "5", "Half Step", "on"}));
        QCOMPARE(marks_after, QStringList({"applied", "", "", "applied", ""}));
        QCOMPARE(summary_after, QStringLiteral("The board holds the file's settings."));
        QVERIFY(!apply_enabled_after);
    }

    // Asked and declined: nothing goes. The next thing the board gets is the test's {CU}.
    void declined_sends_nothing() {
        BoardSettingsFile f;
        QString error;
        QVERIFY(parse_board_settings(kLine3, "x", &f, &error));
        board_settings_frm frm(file("line3.kboard"), f, *settings_of_reply("[0,200,600,5,0,1]"));
        QString asked;
        answer_ask(QMessageBox::Cancel, &asked);
        frm.apply_cmd_Click();
        QVERIFY(!asked.isEmpty());
        NoEcho quiet;
        application->link.query(cmd::current_settings(), quiet, true);
        QCOMPARE(commands(), QStringList{"{CU}"});
        QCOMPARE(column(child<QTableWidget>(&frm, "settings_tbl"), board_settings_frm::ReadBack),
                 QStringList({"", "", "", "", ""}));
    }

    // A board that keeps its step mode: the window says so, naming it, and shows what the
    // board reads back.
    void not_taken_is_shown() {
        sim::Faults ignore;
        ignore.ignored_settings = {"CC"};
        board->set_faults(ignore);
        BoardSettingsFile f;
        QString error;
        QVERIFY(parse_board_settings(kLine3, "x", &f, &error));
        board_settings_frm frm(file("line3.kboard"), f, *settings_of_reply("[0,200,600,5,0,1]"));
        QString asked;
        answer_ask(QMessageBox::Yes, &asked);
        frm.apply_cmd_Click();
        auto* t = child<QTableWidget>(&frm, "settings_tbl");
        QCOMPARE(column(t, board_settings_frm::Mark),
                 QStringList({"applied", "", "", "not taken", ""}));
        QCOMPARE(t->item(3, board_settings_frm::ReadBack)->text(), QStringLiteral("Full 2-Phase"));
        QCOMPARE(child<QLabel>(&frm, "summary_lbl")->text(),
                 QStringLiteral("The board did not take: Step Mode (Full, Half, Wave). It reads "
                                "back another value."));
    }

    // Another program sets the board while the window is open: Apply reads it again
    // before sending. What is left to send goes when the user agreed to it; a setting
    // that now needs a command the user was not asked about stops it, saying why.
    void a_board_changed_behind_the_window_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("marks");
        QTest::newRow("away from the file's") // the final rate, equal when read, moved
            << "{CA900}" << QStringList({"{CU}"})
            << "Another program changed the board since it was read here: Final Step Rate "
               "(Steps/Second). Nothing was sent; the table shows the board now. 3 of 5 "
               "settings differ; Apply sends only those."
            << QStringList({"differs", "differs", "", "differs", ""});
        QTest::newRow("to the file's") // the step mode set as the file has it
            << "{CC2}" << QStringList({"{CU}", "{CI350}", "{CU}"})
            << "Another program changed the board since it was read here: Step Mode (Full, "
               "Half, Wave). The board holds the file's settings."
            << QStringList({"applied", "", "", "", ""});
    }
    void a_board_changed_behind_the_window() {
        QFETCH(QString, other);
        QFETCH(QStringList, sent);
        QFETCH(QString, summary);
        QFETCH(QStringList, marks);
        BoardSettingsFile f;
        QString error;
        QVERIFY(parse_board_settings(kLine3, "x", &f, &error));
        board_settings_frm frm(file("line3.kboard"), f, *settings_of_reply("[0,200,600,5,0,1]"));
        NoEcho quiet;
        application->link.transaction(other, quiet);
        application->link.query(cmd::current_settings(), quiet, true); // the board has it
        {
            std::lock_guard lock(mutex);
            got.clear();
        }
        QString asked;
        answer_ask(QMessageBox::Yes, &asked);
        MessageCatcher messages;
        frm.apply_cmd_Click();
        QCOMPARE(asked,
                 QStringLiteral("Send 2 setting(s) to the Korvan on COM 1?\n\n{CI350} {CC2}"));
        QCOMPARE(commands(), sent);
        QCOMPARE(messages.texts, QStringList());
        auto* t = child<QTableWidget>(&frm, "settings_tbl");
        QCOMPARE(child<QLabel>(&frm, "summary_lbl")->text(), summary);
        QCOMPARE(column(t, board_settings_frm::Mark), marks);
    }

    // A flooding board's answer, and a file's value of 20,000 digits, are quoted as the
    // traffic log quotes them: the start, the size, the end.
    void a_flood_is_quoted_short_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("save on a flood") << "save";
        QTest::newRow("apply on a flood") << "apply";
        QTest::newRow("a huge value in the file") << "file";
    }
    void a_flood_is_quoted_short() {
        QFETCH(QString, what);
        if (what == "file") {
            config->write("huge.kboard",
                          "KORVAN BOARD SETTINGS 1\nstart_rate = " + QByteArray(20000, '7') +
                              "\nfinal_rate = 600\nacceleration = 5\n"
                              "step_mode = Half Step\nrest_state = on\n");
        } else {
            config->write("huge.kboard", kLine3);
            sim::Faults flood;
            flood.flood = true;
            board->set_faults(flood);
        }
        if (what != "save")
            answer_file_dialog(QStringLiteral("open_board_settings_dlg"), file("huge.kboard"));
        MessageCatcher messages;
        main_window
            ->findChild<QAction*>(what == "save" ? QStringLiteral("file_mnu_save_settings")
                                                 : QStringLiteral("file_mnu_apply_settings"))
            ->trigger();
        QCOMPARE(messages.texts.size(), 1);
        const QString text = messages.texts[0];
        QVERIFY2(text.size() < 600, qPrintable(QString::number(text.size())));
        QVERIFY2(text.contains(QStringLiteral(" bytes in all) \u2026")), qPrintable(text));
        QVERIFY2(
            text.contains(what == "file" ? QStringLiteral("77777") : QStringLiteral("~flood~")),
            qPrintable(text));
    }

    // Saved from the board; a file replaced keeps the sequence it named.
    void save_from_the_file_menu() {
        config->write("line3.kboard", kLine3 + "sequence = pick.kseq\n");
        answer_file_dialog(QStringLiteral("save_board_settings_dlg"), file("line3.kboard"),
                           Overwrite::Replace);
        MessageCatcher messages;
        main_window->findChild<QAction*>(QStringLiteral("file_mnu_save_settings"))->trigger();
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(commands(), QStringList{"{CU}"});
        BoardSettingsFile expected{*settings_of_reply("[0,200,600,5,0,1]"), "pick.kseq"};
        QCOMPARE(config->read("line3.kboard"), board_settings_bytes(expected));
    }

    // No board: the user is told, and nothing is written.
    void save_without_an_answer() {
        sim::Faults silent;
        silent.no_reply = true;
        board->set_faults(silent);
        MessageCatcher messages;
        main_window->findChild<QAction*>(QStringLiteral("file_mnu_save_settings"))->trigger();
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(
            messages.texts[0].startsWith(QStringLiteral("No Valid Data Available From Korvan: "
                                                        "no answer to {CU}. Nothing was saved.")),
            qPrintable(messages.texts[0]));
    }
};

QTEST_MAIN(TestBoardSettingsFrm)
#include "test_board_settings_frm.moc"
