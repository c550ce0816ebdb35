// Where windows go on screens from 800 x 600 up, at 1x and at 1.5x (where Qt's screen is
// two thirds as large): the title bar and the menu bar are always on the screen, a window
// that fits lies whole on it, and one that serves another leaves the other's title bar,
// menu bar and foot line uncovered.
#include "core/window_place.h"
#include "gui/screen_fit.h"

#include <QTest>

using namespace korvan;

namespace {

// The screens, as Qt gives their free part: a panel of 27 pixels at the top of some.
struct Screen {
    const char* name;
    QRect area;
};
const Screen kScreens[] = {
    {"800x600", {0, 0, 800, 600}},
    {"800x600 under a panel", {0, 27, 800, 573}},
    {"1024x768", {0, 0, 1024, 768}},
    {"1024x768 at 1.5x", {0, 0, 683, 512}},
    {"1024x768 at 1.5x under a panel", {0, 18, 683, 494}},
    {"1280x1024", {0, 0, 1280, 1024}},
    {"1920x1080, the second screen", {1920, 0, 1920, 1080}},
};

// Frames (title bar and borders included) of the program's windows.
struct Frame {
    const char* name;
    QSize size;
};
const Frame kFrames[] = {
    {"main window", {611, 596}},
    {"Teach", {430, 513}},
    {"Find the Board", {970, 470}},
    {"wider and taller than any", {2000, 1200}},
};

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
  private slots:
    void the_title_bar_stays_on_the_screen_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("wanted");
        for (const Screen& s : kScreens)
            for (const Frame& f : kFrames) {
                const QPoint centred =
                    s.area.center() - QPoint(f.size.width(), f.size.height()) / 2;
                const QString row = QStringLiteral("%1, %2").arg(s.name, f.name);
                QTest::newRow(qPrintable(row + ", centred")) << s.area << f.size << centred;
                QTest::newRow(qPrintable(row + ", above and left"))
                    << s.area << f.size << s.area.topLeft() - QPoint(41, 41);
                QTest::newRow(qPrintable(row + ", off the bottom right"))
                    << s.area << f.size << s.area.bottomRight() - QPoint(20, 20);
            }
    }
    void the_title_bar_stays_on_the_screen() {
        QFETCH(QRect, area);
        QFETCH(QSize, frame);
        QFETCH(QPoint, wanted);
        const QRect at(fit_in_area(wanted, frame, area), frame);
        QVERIFY(at.top() >= area.top());
        QVERIFY(at.left() >= area.left());
        // The title bar's first pixels are on the screen.
        QVERIFY(area.contains(at.topLeft() + QPoint(4, 4)));
        if (frame.width() <= area.width() && frame.height() <= area.height())
            QVERIFY2(area.contains(at),
                     qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
        // Where it fitted, it stays where it was wanted.
        if (area.contains(QRect(wanted, frame)))
            QCOMPARE(at.topLeft(), wanted);
        // Where it does not fit, it sits at the top or the left.
        if (frame.height() > area.height())
            QCOMPARE(at.top(), area.top());
        if (frame.width() > area.width())
            QCOMPARE(at.left(), area.left());
    }

    void a_resizable_window_is_capped_to_the_screen_data() {
        QTest::addColumn<QRect>("area");
        for (const Screen& s : kScreens)
            QTest::newRow(s.name) << s.area;
    }
    void a_resizable_window_is_capped_to_the_screen() {
        QFETCH(QRect, area);
        const QSize extra(10, 30);
        const QSize minimum(300, 200);
        for (const QSize wanted : {QSize(960, 440), QSize(1000, 380), QSize(2000, 1200)}) {
            const QSize got = capped_to_area(wanted, minimum, extra, area);
            QVERIFY(got.width() >= minimum.width() && got.height() >= minimum.height());
            if (minimum.width() + extra.width() <= area.width())
                QVERIFY(got.width() + extra.width() <= area.width());
            if (minimum.height() + extra.height() <= area.height())
                QVERIFY(got.height() + extra.height() <= area.height());
            if (QSize(wanted + extra).width() <= area.width())
                QCOMPARE(got.width(), wanted.width());
        }
    }

    // The traffic log beside the main window, centred on each screen: beside it where there
    // is room; where there is none, not over its title bar, menu bar or foot line.
    void a_serving_window_leaves_the_title_and_foot_data() {
        QTest::addColumn<QRect>("area");
        for (const Screen& s : kScreens)
            QTest::newRow(s.name) << s.area;
    }
    void a_serving_window_leaves_the_title_and_foot() {
        QFETCH(QRect, area);
        const QSize main_frame(611, 596);
        const QRect served(fit_in_area(area.center() - QPoint(305, 298), main_frame, area),
                           main_frame);
        const int keep_top = 30 + 21;   // title bar, menu bar
        const int keep_bottom = 22 + 4; // foot line, border
        const QSize minimum(420, 160);
        const QRect placed = place_beside(served, QSize(1010, 410), minimum, area);
        const QRect log = clear_of_edges(placed, served, minimum, area, keep_top, keep_bottom);
        QVERIFY(area.contains(log.topLeft()));
        QVERIFY(log.width() >= minimum.width() && log.height() >= minimum.height());
        const QRect title(served.topLeft(), QSize(served.width(), keep_top));
        const QRect foot(served.left(), served.bottom() + 1 - keep_bottom, served.width(),
                         keep_bottom);
        const QRect seen_title = title.intersected(area);
        const QRect seen_foot = foot.intersected(area);
        // The band between can hold the log: then neither edge is covered.
        if (std::min(area.bottom(), served.bottom() - keep_bottom) -
                std::max(area.top(), served.top() + keep_top) + 1 >=
            minimum.height()) {
            QVERIFY2(!log.intersects(seen_title), "over the title bar or menu bar");
            QVERIFY2(!log.intersects(seen_foot), "over the foot line");
        }
        if (!placed.intersects(served))
            QCOMPARE(log, placed);
    }
};

QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
