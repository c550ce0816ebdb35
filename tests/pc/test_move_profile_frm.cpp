// The Move Profile window, headless: opened from the PC Control and Teach windows,
// following their fields as the user types, and saving its plot.
#include "gui/app.h"
#include "gui/move_profile_frm.h"
#include "gui/move_profile_plot.h"
#include "pc/pc_frm.h"
#include "support/fifo.h"
#include "support/file_size_limit.h"
#include "support/rig.h"
#include "teach/teach_frm.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

// Reads a label as it stands at that moment; the tests read right after an edit with no wait, so
// the window has to update its labels within the edit itself.
QString text_of(QWidget* w, const char* name) {
    return child<QLabel>(w, name)->text();
}

// What the window says under its plot, and above it.
QStringList figures(QWidget* w) {
    // The order is move, ramp, cruise, move time, peak, as in the data rows; when a move cannot be
    // drawn, the first entry is the reason and the other four are dashes.
    return {text_of(w, "move_lbl"), text_of(w, "ramp_lbl"), text_of(w, "cruise_lbl"),
            text_of(w, "move_time_lbl"), text_of(w, "peak_lbl")};
}

// Replaces a field's text by keystrokes, as the user would.
void retype(QLineEdit* e, const QString& text) {
    // Focus first, so the keys that follow reach this field.
    e->setFocus();
    e->selectAll();
    // Emptying the field is its own edit, so the window sees the empty field and then each typed
    // prefix, just as it would from a user.
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

// findChild searches the owner's whole subtree, so the profile window counts as the owner's child.
// Once the closed window is deleted, this returns null.
move_profile_frm* profile_of(QWidget* owner) {
    return owner->findChild<move_profile_frm*>();
}

} // namespace

// Drives the Move Profile window through its owners, the PC Control and Teach windows, with
// keystrokes and clicks. After most of these actions sent() is checked to be empty, so showing a
// profile never talks to the board.
class TestMoveProfileFrm : public WindowRig {
    Q_OBJECT

    pc_frm* open_pc() {
        // Shown so that clicks and keyboard focus reach its widgets.
        pc_frm* pc = application->form<pc_frm>();
        pc->show();
        return pc;
    }

    // Clicking the Time label is the way the profile opens. Null is returned when the click opened
    // nothing, and callers check for that with QVERIFY(w).
    move_profile_frm* click_time(QWidget* owner) {
        QTest::mouseClick(child<QLabel>(owner, "acc_time_lbl"), Qt::LeftButton);
        return profile_of(owner);
    }

  private slots:
    // Uses C number formatting, so figures like "4.09s" use a dot whatever the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    // Each test starts from a fresh rig and cleanup tears it down, so windows opened in one test
    // do not carry into the next.
    void init() { set_up("7\r\n"); }
    void cleanup() { tear_down(); }

    void opens_from_the_time_display_and_ctrl_p() {
        pc_frm* pc = open_pc();
        auto* time = child<QLabel>(pc, "acc_time_lbl");
        QCOMPARE(time->cursor().shape(), Qt::PointingHandCursor);
        // Before the click there is no profile window at all: it is made on demand.
        QVERIFY(!profile_of(pc));

        move_profile_frm* w = click_time(pc);
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Move Profile"));
        // Non-modal, so the owner's fields stay editable while the profile follows them.
        QVERIFY(!w->isModal());
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 4.09s"));
        // A second click brings the same window forward.
        QCOMPARE(click_time(pc), w);
        QCOMPARE(pc->findChildren<move_profile_frm*>().size(), 1);

        w->close();
        // Closing deletes the window later, not at once, so this polls until it is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!profile_of(pc), korvan::test::kPatience);
        pc->activateWindow();
        // Ctrl+P is only handled by the active window, so the test waits for activation before
        // pressing it.
        QVERIFY(QTest::qWaitForWindowActive(pc));
        // The shortcut works while a text field has the focus.
        QTest::keyClick(child<QLineEdit>(pc, "steps_txt"), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(profile_of(pc));
        QVERIFY(profile_of(pc)->isVisible());

        // The PC Control window stays as it was and nothing went to the board.
        QCOMPARE(time->geometry(), QRect(232, 160, 41, 21));
        QCOMPARE(time->text(), QStringLiteral("0.80s"));
        QCOMPARE(pc->size(), QSize(417, 403));
        QCOMPARE(sent(), QByteArray());
    }

    void opens_from_the_teach_window() {
        teach_frm* teach = application->form<teach_frm>();
        teach->show();
        auto* time = child<QLabel>(teach, "acc_time_lbl");
        QCOMPARE(time->cursor().shape(), Qt::PointingHandCursor);
        // Saved to check later that opening from Teach leaves the label where it was.
        const QRect where = time->geometry();

        retype(child<QLineEdit>(teach, "steps_txt"), QStringLiteral("1000"));
        move_profile_frm* w = click_time(teach);
        QVERIFY(w);
        QVERIFY(w->isVisible());
        // The same figures as the "long move" row, so the Teach window feeds the same calculation.
        QCOMPARE(figures(w), (QStringList{"A move of 1000 steps.", "Ramp 0.79s", "Cruise 0.87s",
                                          "Move time 2.45s", "Peak rate 608.7 steps/s"}));
        // It follows the Teach window's own fields, not those of the PC Control window.
        retype(child<QLineEdit>(teach, "steps_txt"), QStringLiteral("2000"));
        // Matches the -2000 row's move time: the direction of a move does not change its timing.
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 4.09s"));
        // The PC Control window is either not loaded or has no profile of its own, so the Teach
        // window's profile is separate.
        QVERIFY(!application->loaded<pc_frm>() || !profile_of(application->loaded<pc_frm>()));

        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(!profile_of(teach), korvan::test::kPatience);
        teach->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(teach));
        // Ctrl+P from a different field of the Teach window works too.
        QTest::keyClick(child<QLineEdit>(teach, "ramp_txt"), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(profile_of(teach));
        QCOMPARE(time->geometry(), where);
        QCOMPARE(sent(), QByteArray());
    }

    void shows_the_move_data() {
        // Each row sets the four fields and the instruction index, then expects the five strings
        // figures() returns.
        QTest::addColumn<QStringList>("fields"); // start, max, ramp, steps
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QStringList>("shown");
        // The move time is a ramp up, the cruise and a ramp down: 0.79 + 0.87 + 0.79 = 2.45s.
        QTest::newRow("long move")
            << QStringList{"200", "600", "5", "1000"} << 0
            << QStringList{"A move of 1000 steps.", "Ramp 0.79s", "Cruise 0.87s", "Move time 2.45s",
                           "Peak rate 608.7 steps/s"};
        // Twice the steps and the opposite sign: the ramps stay the same, and the extra 1000 steps
        // at about 608.7 steps/s add about 1.64s of cruise (0.87 to 2.51).
        QTest::newRow("long move, the other way")
            << QStringList{"200", "600", "5", "-2000"} << 0
            << QStringList{"A move of 2000 steps.", "Ramp 0.79s", "Cruise 2.51s", "Move time 4.09s",
                           "Peak rate 608.7 steps/s"};
        // Each figure is rounded on its own, so two ramps shown as 0.23s can add up to 0.47s.
        QTest::newRow("short move")
            << QStringList{"200", "600", "5", "100"} << 0
            << QStringList{
                   "A move of 100 steps. Too short to reach the maximum rate: it turns at the "
                   "middle.",
                   "Ramp 0.23s", "Cruise 0.00s", "Move time 0.47s", "Peak rate 229.5 steps/s"};
        // Ten steps up to period 61, nine back: the ways up and down differ by a step.
        QTest::newRow("short move, odd")
            << QStringList{"200", "600", "1", "19"} << 0
            << QStringList{
                   "A move of 19 steps. Too short to reach the maximum rate: it turns at the "
                   "middle.",
                   "Ramp 0.05s up, 0.04s down", "Cruise 0.00s", "Move time 0.09s",
                   "Peak rate 229.5 steps/s"};
        // Index 8 is an instruction without a step count, so the 1000 in Steps is ignored and the
        // total is just 2 × 0.79 = 1.58s.
        QTest::newRow("no step count: the ramp and back")
            << QStringList{"200", "600", "5", "1000"} << 8
            << QStringList{"IN sends no step count: the ramp to the maximum rate and back.",
                           "Ramp 0.79s", "Cruise 0.00s", "Move time 1.58s",
                           "Peak rate 608.7 steps/s"};
        // Appended after each reason, so failing rows still give figures() its five entries.
        const QStringList none{"Ramp \u2014", "Cruise \u2014", "Move time \u2014",
                               "Peak rate \u2014"};
        // An empty field is read as 0, and a zero start rate is refused by name.
        QTest::newRow("start rate empty")
            << QStringList{"", "600", "5", "1000"} << 0
            << (QStringList{"Cannot draw this move: Start Rate reads as 0."} + none);
        // 99999 is over the 32767 the message gives as the board's top.
        QTest::newRow("max rate beyond the board")
            << QStringList{"200", "99999", "5", "1000"} << 0
            << (QStringList{"Cannot draw this move: Max Rate must lie between 1 and 32767 steps "
                            "per second."} +
                none);
        // A negative ramp factor is refused with the field's range, 0 to 32767.
        QTest::newRow("negative ramp factor")
            << QStringList{"200", "600", "-5", "1000"} << 0
            << (QStringList{"Cannot draw this move: Ramp Factor must lie between 0 and 32767."} +
                none);
        // Zero steps is refused rather than drawn as an empty move.
        QTest::newRow("no steps")
            << QStringList{"200", "600", "5", "0"} << 0
            << (QStringList{"Cannot draw this move: Steps reads as 0: the motor does not move."} +
                none);
        // The board ignores a step count it cannot read whole: nothing to draw.
        QTest::newRow("steps with an exponent")
            << QStringList{"200", "600", "5", "1e3"} << 0
            << (QStringList{"Cannot draw this move: Steps \"1e3\" is not a whole number of steps"} +
                none);
        // A single step never climbs above the start rate, so the peak is the start rate, 200.
        QTest::newRow("one step")
            << QStringList{"200", "600", "5", "1"} << 0
            << QStringList{"A move of 1 step. Too short to reach the maximum rate: it turns at the "
                           "middle.",
                           "Ramp 0.01s up, 0.00s down", "Cruise 0.00s", "Move time 0.01s",
                           "Peak rate 200.0 steps/s"};
    }
    // Draws each row's move and checks the labels and the plot against it.
    void shows_the_move() {
        QFETCH(QStringList, fields);
        QFETCH(int, instruction);
        QFETCH(QStringList, shown);
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QVERIFY(w);
        auto* combo = child<QComboBox>(pc, "Combo1");
        // The instruction is set before the fields, so the last field change is the one the
        // figures reflect.
        combo->setCurrentIndex(instruction);
        const char* names[] = {"srate_txt", "msrate_txt", "ramp_txt", "steps_txt"};
        // setText, not keystrokes: the profile follows changes made in code as well as typed ones.
        for (int i = 0; i < 4; ++i)
            child<QLineEdit>(pc, names[i])->setText(fields[i]);
        QCOMPARE(figures(w), shown);
        auto* plot = child<MoveProfilePlot>(w, "profile_plot");
        // The plot has a profile exactly when the first label is not a "Cannot draw" reason.
        QCOMPARE(plot->move().profile.has_value(), !shown[0].startsWith("Cannot"));
        // The tooltip's text stays the same for every row, drawn or refused.
        QVERIFY(plot->toolTip().contains("The Time label counts the first Ramp Factor steps"));
        QVERIFY(plot->toolTip().contains("The move time is the same"));
    }

    // Every keystroke redraws, also in Max Rate and Steps, where the Time label waits.
    void follows_typing() {
        pc_frm* pc = open_pc();
        retype(child<QLineEdit>(pc, "steps_txt"), QStringLiteral("1000"));
        move_profile_frm* w = click_time(pc);
        QVERIFY(w);
        auto* max = child<QLineEdit>(pc, "msrate_txt");
        // Select and Delete leave Max Rate empty, and that alone redraws.
        max->setFocus();
        max->selectAll();
        QTest::keyClick(max, Qt::Key_Delete);
        QCOMPARE(text_of(w, "move_lbl"),
                 QStringLiteral("Cannot draw this move: Max Rate reads as 0."));
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time \u2014"));
        // 6 steps per second: slower than the start, so the whole move runs at period 2333.
        QTest::keyClick(max, Qt::Key_6);
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 166.64s"));
        // Each digit redraws: 6, then 60, then 600 steps per second.
        QTest::keyClick(max, Qt::Key_0);
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 16.64s"));
        QTest::keyClick(max, Qt::Key_0);
        // Back at 600, the figures are those of the "long move" row.
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 2.45s"));
        QCOMPARE(text_of(w, "ramp_lbl"), QStringLiteral("Ramp 0.79s"));
        // The Time label did not follow: changing Max Rate alone does not run it.
        QCOMPARE(text_of(pc, "acc_time_lbl"), QStringLiteral("0.80s"));

        auto* steps = child<QLineEdit>(pc, "steps_txt");
        // The 0 goes in at the end of the field, making 10000.
        QTest::keyClick(steps, Qt::Key_0);
        QCOMPARE(steps->text(), QStringLiteral("10000"));
        // About 9000 more steps at the 608.7 peak add roughly 14.8s to 2.45s, giving 17.23s.
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 17.23s"));
        // Picking an instruction without a step count draws the ramp and back.
        auto* combo = child<QComboBox>(pc, "Combo1");
        // Four presses of Down from the first entry reach PH, which has no step count.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("PH - Go Clockwise Until Input 2"));
        // The same ramp-and-back total as the row with index 8.
        QCOMPARE(text_of(w, "move_time_lbl"), QStringLiteral("Move time 1.58s"));
        QCOMPARE(sent(), QByteArray());
    }

    void saves_png_and_svg() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QVERIFY(w);
        QTemporaryDir dir;
        const QString png = dir.filePath("profile.png");
        const QString svg = dir.filePath("profile.svg");
        // Each format goes through the real Save Image dialog, one path per pass.
        for (const QString& path : {png, svg}) {
            bool answered = false;
            bool filters = false;
            QStringList chosen;
            when_modal(QStringLiteral("save_image_dlg"), [path, &answered, &filters,
                                                          &chosen](QWidget* dialog) {
                auto* d = qobject_cast<QFileDialog*>(dialog);
                // Anything but a QFileDialog is closed so the test does not hang; answered stays
                // false and the checks below fail.
                if (!d) {
                    dialog->close();
                    return;
                }
                filters = d->nameFilters().contains("PNG image (*.png)") &&
                          d->nameFilters().contains("SVG image (*.svg)");
                // Pasted into the name box, as a user may: selectFile() leaves the box alone
                // while it has the focus, which it may have by now.
                if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                // The dialog has to report exactly the typed path before it is accepted; otherwise
                // it is rejected and nothing is saved.
                chosen = d->selectedFiles();
                answered = chosen == QStringList{path};
                if (answered)
                    static_cast<QDialog*>(d)->accept(); // as the Save button does
                else
                    d->reject();
            });
            // The click opens the modal dialog, and the handler above answers it while it runs.
            QTest::mouseClick(child<QAbstractButton>(w, "save_cmd"), Qt::LeftButton);
            QVERIFY(filters);
            QCOMPARE(chosen, QStringList{path});
            QVERIFY(answered);
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        QCOMPARE(child<QAbstractButton>(w, "save_cmd")->text(), QStringLiteral("Save Image\u2026"));

        auto* plot = child<MoveProfilePlot>(w, "profile_plot");
        QFile png_file(png);
        QVERIFY(png_file.open(QIODevice::ReadOnly));
        // The PNG format's eight-byte signature.
        QVERIFY(png_file.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8));
        const QImage image(png);
        // The PNG is rendered at twice the plot's size in pixels.
        QCOMPARE(image.size(), plot->size() * 2);
        // The curve is there: some pixels in its navy.
        int navy = 0;
        // Navy pixels are counted; more than 100 means the curve was drawn, not just the axes and
        // labels.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                navy += image.pixelColor(x, y) == QColor(0, 0, 128);
        QVERIFY(navy > 100);

        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        // The SVG's view box is the plot's own size, not doubled.
        QCOMPARE(renderer.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(plot->size())));
        QFile svg_file(svg);
        QVERIFY(svg_file.open(QIODevice::ReadOnly));
        const QByteArray text = svg_file.readAll();
        QVERIFY(text.contains("<svg"));
        // The axis titles are written as text into the SVG.
        QVERIFY(text.contains("Time (s)"));
        QVERIFY(text.contains("Step rate (steps/s)"));
    }

    void a_save_that_fails_says_why() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QTemporaryDir dir;
        // The folder "missing" does not exist, so the write has to fail.
        const QString path = dir.filePath("missing/profile.png");
        QString error;
        QVERIFY(!w->save_image(path, &error));
        // The error starts with the path and then gives the reason after the colon.
        QVERIFY2(error.startsWith("Could not write " + path + ": "), qPrintable(error));
        QVERIFY(!QFile::exists(path));
    }

    // What lies where the picture would go and is not a file is named and left as it
    // is: replaced by a picture, a FIFO or a device would be gone for every other user.
    void a_save_over_what_is_not_a_file_is_refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO (named pipe), not a regular file";
        QTest::newRow("folder") << "folder"
                                << "it is a folder, not a regular file";
        QTest::newRow("character device") << "device"
                                          << "it is a character device, not a regular file";
    }
    // Puts a non-regular file where the picture would go, then checks that the save refuses it and
    // leaves it untouched.
    void a_save_over_what_is_not_a_file_is_refused() {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("profile.png"));
        // Only the FIFO case fills this; it is tested again near the end.
        std::optional<FifoGuard> fifo;
        struct stat before {};
        if (kind == u"fifo") {
            fifo.emplace(path);
            QVERIFY(fifo->made());
        } else if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("profile.png")));
        } else {
            // The same device as /dev/null, made in a folder of the test's own.
            if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("cannot make a device node here (needs root)");
        }
        // lstat does not follow links, so the recorded inode and mode are those of the entry
        // itself.
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &before) == 0);
        QString error;
        QVERIFY(!w->save_image(path, &error));
        QVERIFY2(error.startsWith("Could not write " + path + ": "), qPrintable(error));
        QVERIFY2(error.contains(said), qPrintable(error));
        struct stat after {};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &after) == 0);
        // The same inode and mode afterward show the entry was neither removed nor made again.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (fifo)
            QVERIFY(!fifo->released());
        // Nothing left behind beside it either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("profile.png")});
    }

    // A full disk leaves the picture that was there whole, and says so.
    void a_save_on_a_full_disk_keeps_the_old_picture() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("profile.png"));
        {
            // An old picture with known bytes, to check afterward that it is intact.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old picture");
        }
        QString error;
        bool saved = true;
        {
            // The limit object lives only in this block, so the reads after it run without it.
            FileSizeLimit full(1000);
            saved = w->save_image(path, &error);
        }
        QVERIFY(!saved);
        // The whole message is fixed: the path, then "the disk is full".
        QVERIFY2(error == "Could not write " + path + ": the disk is full", qPrintable(error));
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The old bytes are all there, so a failed save does not cut the old picture short.
        QCOMPARE(old.readAll(), QByteArray("old picture"));
        // No temporary file is left in the folder after the failure.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("profile.png")});
    }

    // Any picture the user names is replaced, however large, in any folder name.
    void a_save_replaces_a_large_picture_under_any_name() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QTemporaryDir dir;
        // A folder name with non-ASCII letters and a space.
        const QString folder = dir.filePath(QStringLiteral("Gr\u00f6\u00dfe \u00fc"));
        QVERIFY(QDir().mkpath(folder));
        // Non-Latin names, one with a capital SVG suffix, so the suffix is matched regardless of
        // case.
        for (const QString& name : {QStringLiteral("\u0444\u0430\u0439\u043b.png"),
                                    QStringLiteral("\u0444\u0430\u0439\u043b.SVG")}) {
            const QString path = folder + u'/' + name;
            {
                QFile old(path);
                QVERIFY(old.open(QIODevice::WriteOnly));
                // 3 << 20 is 3,145,728 bytes.
                QVERIFY(old.resize(3 << 20)); // larger than any settings file may be
            }
            QString error;
            QVERIFY2(w->save_image(path, &error), qPrintable(error));
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray head = saved.read(8);
            // The suffix picks the format: a PNG signature, or an XML header for SVG.
            QVERIFY2(name.endsWith(u".png") ? head == QByteArray("\x89PNG\r\n\x1a\n", 8)
                                            : head.startsWith("<?xml"),
                     head.constData());
            // Smaller than before, so the old file's tail is not left after the new picture.
            QVERIFY(saved.size() < (3 << 20));
        }
    }

    void escape_closes_it() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        QVERIFY(w);
        // Escape goes to the active window, so this waits until the profile has the focus.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!profile_of(pc));
        // Escape closes only the profile; its owner stays open.
        QVERIFY(pc->isVisible());
        QCOMPARE(sent(), QByteArray());
    }

    // It opens beside the fields it follows, on screen, never over them.
    void opens_beside_its_window_on_screen() {
        // The same checks for each owner in turn.
        for (bool teach_window : {false, true}) {
            QWidget* owner = teach_window ? static_cast<QWidget*>(application->form<teach_frm>())
                                          : static_cast<QWidget*>(open_pc());
            owner->show();
            const QRect screen = owner->screen()->availableGeometry();
            // With the owner at the screen's top-left corner, the profile has to go right of it or
            // below it to stay on screen.
            owner->move(screen.topLeft());
            QVERIFY(QTest::qWaitForWindowExposed(owner));
            move_profile_frm* w = click_time(owner);
            QVERIFY(w);
            QVERIFY(QTest::qWaitForWindowExposed(w));
            const QRect frame = w->frameGeometry();
            // The message gives the frame's place and size when it falls off screen.
            QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                            .arg(frame.x())
                                                            .arg(frame.y())
                                                            .arg(frame.width())
                                                            .arg(frame.height())));
            // The frames include the title bars, so the windows may not even touch edges drawn by
            // the window manager.
            QVERIFY(!frame.intersects(owner->frameGeometry()));
            w->close();
            owner->hide();
        }
    }

    // Save Image writes the kind of picture the name asks for, or says it cannot.
    void saves_the_kind_of_picture_the_name_asks_for_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("starts");
        // JPEG files start with ff d8 ff, whether the suffix is .jpg or .JPEG.
        QTest::newRow("JPEG") << "c.jpg" << QByteArray("\xff\xd8\xff");
        QTest::newRow("JPEG, capitals") << "c.JPEG" << QByteArray("\xff\xd8\xff");
        QTest::newRow("BMP") << "c.bmp" << QByteArray("BM");
        // With no suffix the picture is written as PNG.
        QTest::newRow("no suffix: PNG") << "c" << QByteArray("\x89PNG");
        // An empty prefix marks a row whose save must be refused.
        QTest::newRow("PDF: refused") << "c.pdf" << QByteArray();
        QTest::newRow("text: refused") << "c.txt" << QByteArray();
    }
    void saves_the_kind_of_picture_the_name_asks_for() {
        QFETCH(QString, name);
        QFETCH(QByteArray, starts);
        move_profile_frm* w = click_time(open_pc());
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QString error;
        const bool saved = w->save_image(path, &error);
        // A save succeeds exactly for the rows that expect a file.
        QCOMPARE(saved, !starts.isEmpty());
        if (!saved) {
            QVERIFY2(error.startsWith("Could not write " + path + ": "), qPrintable(error));
            // The refusal names the suffix it would not write, dot included.
            QVERIFY2(error.contains(u'.' + QFileInfo(name).suffix()), qPrintable(error));
            QVERIFY(!QFile::exists(path));
            return;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.read(starts.size()) == starts, qPrintable(name));
        f.close();
        // The written file loads back as an image.
        QVERIFY(!QImage(path).isNull());
    }

    // A file name is shown as typed in the box that reports a failed save, never as markup.
    void a_failed_save_shows_the_name_as_typed() {
        move_profile_frm* w = click_time(open_pc());
        QTemporaryDir dir;
        // "gone" does not exist, so the save fails and the name, with its tags, appears in the
        // error box.
        const QString path = dir.filePath("gone/<b>bold</b>.png");
        // Types the name into the dialog's box and accepts only when the dialog reports exactly
        // that path.
        when_modal(QStringLiteral("save_image_dlg"), [path](QWidget* dialog) {
            auto* d = qobject_cast<QFileDialog*>(dialog);
            if (auto* name = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr)
                name->setText(path);
            if (d && d->selectedFiles() == QStringList{path})
                static_cast<QDialog*>(d)->accept();
            else
                dialog->close();
        });
        MessageCatcher boxes;
        QTest::mouseClick(child<QAbstractButton>(w, "save_cmd"), Qt::LeftButton);
        // One box is expected, naming the path with its tags as plain text.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(path), qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.as_markup, QStringList());
    }

    // A screen reader, which cannot see the pointing hand, learns that the Time display
    // opens the Move Profile, and how to open it from the keyboard.
    void the_time_display_tells_a_screen_reader_it_opens_the_profile() {
        pc_frm* pc = open_pc();
        teach_frm* teach = application->form<teach_frm>();
        teach->show();
        for (QWidget* owner : {static_cast<QWidget*>(pc), static_cast<QWidget*>(teach)}) {
            // The same checks run on the Time label in both owners.
            QAccessibleInterface* a =
                QAccessible::queryAccessibleInterface(child<QLabel>(owner, "acc_time_lbl"));
            QVERIFY(a);
            // The accessible name is the label's own text, the time shown.
            QCOMPARE(a->text(QAccessible::Name), QStringLiteral("0.80s"));
            QVERIFY2(a->text(QAccessible::Description)
                         .endsWith("Click it, or press Ctrl+P, for the Move Profile."),
                     qPrintable(a->text(QAccessible::Description)));
        }
        // The pointer tells the same, and names the key.
        for (QWidget* owner : {static_cast<QWidget*>(pc), static_cast<QWidget*>(teach)})
            QCOMPARE(child<QLabel>(owner, "acc_time_lbl")->toolTip(),
                     QStringLiteral("Accelerate/decelerate time. Click it, or press Ctrl+P, for "
                                    "the Move Profile."));
    }

    // A screen reader names the plot, and reads the figures the labels show.
    void the_plot_has_a_name_for_screen_readers() {
        pc_frm* pc = open_pc();
        move_profile_frm* w = click_time(pc);
        auto* plot = child<MoveProfilePlot>(w, "profile_plot");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(plot);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Step rate against time"));
        // The plot's description includes the figures the labels show.
        QVERIFY(a->text(QAccessible::Description).contains("Move time 4.09s"));
        // Clearing Start Rate changes the description at once, to the same reason the label gives.
        child<QLineEdit>(pc, "srate_txt")->setText(QString());
        QVERIFY2(a->text(QAccessible::Description)
                     .contains("Cannot draw this move: Start Rate reads as 0."),
                 qPrintable(a->text(QAccessible::Description)));
    }
};

// QtTest runs the private slots in declaration order, feeding each _data slot's rows to the test
// of the same name.
QTEST_MAIN(TestMoveProfileFrm)
#include "test_move_profile_frm.moc"
