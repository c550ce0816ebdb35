// What a user with a larger desktop font (DejaVu Sans 11), or at 1.5x scale, sees: the
// text each window shows fits where it is shown, on a 1024 x 768 screen.
//   test_large_font           the desktop font
//   test_large_font --scale   the same at 1.5x
#include "comms/com_frm.h"
#include "comms/find_frm.h"
#include "core/com_ports.h"
#include "gui/app.h"
#include "sim/pty_board.h"
#include "support/fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTest>

using namespace korvan;
using namespace korvan::test;

namespace {
bool g_scaled = false;

// Text that the widget draws in `width` without eliding it.
bool fits(const QFontMetrics& m, const QString& text, int width) {
    return m.horizontalAdvance(text) <= width;
}
} // namespace

class TestLargeFont : public QObject {
    Q_OBJECT

    std::unique_ptr<TempConfig> config;
    std::unique_ptr<App> the_app;

    void start(const QByteArray& ini) {
        config->write(QStringLiteral("korvan.ini"), ini);
        config->write(QStringLiteral("KORVAN_SETUP.TXT"), "4\r\n");
        the_app = std::make_unique<App>();
    }

  private slots:
    void initTestCase() {
        if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans")))
            QSKIP("no DejaVu Sans here (package fonts-dejavu-core)");
        if (!g_scaled)
            QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
        // The ports are the ones each case binds: this machine's own would add rows whose
        // text, as this user sees it, takes its share of the screen.
        set_port_discovery([] { return std::vector<FoundPort>{}; });
    }
    void cleanupTestCase() { set_port_discovery({}); }
    void init() { config = std::make_unique<TempConfig>(); }
    void cleanup() {
        the_app.reset();
        config.reset();
    }

    // The board's answer and the program holding the port are shown whole in their
    // columns: the window grows for them, within the screen.
    void find_the_board_shows_answer_and_holder_whole() {
        if (g_scaled)
            QSKIP("683 px of screen at 1.5x: the columns give way as the window cannot grow");
        sim::PtyBoard board;
        board.start();
        test::DeviceHolder holder(board.slave_path());
        QVERIFY(holder.started());
        start("[Ports]\n1=" + board.slave_path().toUtf8() + "\n[Com Port]\nport=1\n");
        find_frm* w = app().form<find_frm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto* table = w->findChild<QTableWidget*>(QStringLiteral("ports_tbl"));
        table->selectRow(0);
        when_modal(QStringLiteral("held_port_prompt"), [](QWidget* box) {
            for (QAbstractButton* b : static_cast<QMessageBox*>(box)->buttons())
                if (b->text() == QStringLiteral("&Probe Anyway"))
                    b->click();
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("probe_cmd")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(table->item(0, find_frm::Answer)->text().startsWith("Board: "),
                                 kPatience);
        QVERIFY(w->width() <= w->screen()->availableGeometry().width());
        const QFontMetrics m(table->font());
        const int padding = 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 2;
        for (const int c : {int(find_frm::HeldBy), int(find_frm::Answer)}) {
            const QString text = table->item(0, c)->text();
            QTRY_VERIFY2_WITH_TIMEOUT(
                fits(m, text, table->columnWidth(c) - padding),
                qPrintable(QStringLiteral("%1 in %2 px").arg(text).arg(table->columnWidth(c))),
                kPatience);
        }
    }

    // "Test the Line" is shown whole on its button, and the button stays in the window
    // and in its row under "Update".
    void comms_port_button_shows_its_caption_whole() {
        start("[Ports]\n");
        com_frm* w = app().form<com_frm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto* test = w->findChild<QPushButton*>(QStringLiteral("test_cmd"));
        const int padding =
            test->sizeHint().width() - test->fontMetrics().horizontalAdvance(test->text());
        QVERIFY2(fits(test->fontMetrics(), test->text(), test->width() - padding),
                 qPrintable(QStringLiteral("%1 px for %2 px of text")
                                .arg(test->width())
                                .arg(test->fontMetrics().horizontalAdvance(test->text()))));
        QVERIFY(w->rect().contains(test->geometry()));
        QCOMPARE(test->y(), 222);
    }

    // A device that floods: the answer, cut as the traffic log cuts it, wraps inside the
    // message box, and the box stays on the screen.
    void a_flood_stays_inside_the_test_the_line_box() {
        sim::PtyBoard board;
        sim::Faults flood;
        flood.flood = true;
        board.set_faults(flood);
        board.start();
        start("[Ports]\n1=" + board.slave_path().toUtf8() + "\n[Com Port]\nport=1\n");
        com_frm* w = app().form<com_frm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QString failure = QStringLiteral("no box");
        when_modal(QStringLiteral("test_result"), [&](QWidget* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            const QRect screen = box->screen()->availableGeometry();
            if (!label)
                failure = QStringLiteral("no label");
            else if (!label->text().contains(QStringLiteral(" bytes in all)")))
                failure = QStringLiteral("not cut: ") + label->text().left(200);
            else if (box->width() > screen.width())
                failure = QStringLiteral("box %1 px wide").arg(box->width());
            else if (label->heightForWidth(label->width()) > label->height())
                failure = QStringLiteral("text runs out of the label: %1 px for %2")
                              .arg(label->height())
                              .arg(label->heightForWidth(label->width()));
            else if (label->sizeHint().width() > label->width())
                failure = QStringLiteral("text wider than the label");
            else
                failure.clear();
            static_cast<QMessageBox*>(box)->accept();
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("test_cmd")), Qt::LeftButton);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

int main(int argc, char** argv) {
    // --scale: the whole run at 1.5x, as QT_SCALE_FACTOR would have it.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--scale")
            g_scaled = true;
        else
            args.push_back(argv[i]);
    }
    if (g_scaled)
        qputenv("QT_SCALE_FACTOR", "1.5");
    // The offscreen platform's screen as large as the one the windows were tried on.
    QTemporaryFile screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.open()) {
        screens.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1024,
                          "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    int n = int(args.size());
    QApplication app(n, args.data());
    TestLargeFont test;
    return QTest::qExec(&test, n, args.data());
}

#include "test_large_font.moc"
