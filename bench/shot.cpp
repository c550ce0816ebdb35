// Screenshots of the main window as the program starts, to compare two builds pixel by pixel:
//   shot OUT            writes OUT-grab.png (QWidget::grab) and, on a real display,
//                       OUT-screen.png (the window's pixels as the X server has them)
//   shot --compare A B  prints how many pixels differ and by how much
#include "gui/app.h"
#include "main/start.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

// Both images are converted to ARGB32 so each pixel reads as one QRgb whatever the files' formats;
// the result is 2 when either fails to load or their sizes differ, and 0 otherwise, even when
// pixels differ.
int compare(const QString& a, const QString& b) {
    const QImage x = QImage(a).convertToFormat(QImage::Format_ARGB32);
    const QImage y = QImage(b).convertToFormat(QImage::Format_ARGB32);
    if (x.isNull() || y.isNull() || x.size() != y.size()) {
        std::printf("%s and %s: cannot compare (missing or sizes differ)\n", qPrintable(a),
                    qPrintable(b));
        return 2;
    }
    long differ = 0, total = 0;
    int worst = 0;
    // Counts differing pixels by their difference d; only nonzero d is ever counted, so slot 0
    // stays empty.
    long hist[256] = {};
    // Grows as the union of 1x1 rectangles, giving the bounding box of all differing pixels, with
    // inclusive right and bottom edges.
    QRect where;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col, ++total) {
            // d is the largest absolute difference over the four channels, 0 to 255:
            // (10,20,30,255) against (12,20,25,255) gives 5.
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])),
                                    std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col])),
                                    std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
            if (d) {
                ++differ;
                ++hist[d];
                where |= QRect(col, row, 1, 1);
                worst = std::max(worst, d);
            }
        }
    }
    std::printf("%ld of %ld pixels differ, largest difference %d of 255 in one channel", differ,
                total, worst);
    if (differ) {
        std::printf(" (by difference:");
        for (int d = 1; d < 256; ++d)
            if (hist[d])
                std::printf(" %d:%ld", d, hist[d]);
        std::printf("), within x %d-%d, y %d-%d", where.left(), where.right(), where.top(),
                    where.bottom());
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Compare mode is checked before any QApplication is built, so comparing never starts the
    // program.
    if (argc == 4 && QByteArray(argv[1]) == "--compare")
        return compare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: shot OUT | shot --compare A.png B.png\n");
        return 2;
    }
    QApplication qapp(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    korvan::App app;
    korvan::start_program(app);
    // After 1.5 s of start-up the window is grabbed; the screen copy is taken only on the xcb
    // platform, where the X server holds the pixels.
    QTimer::singleShot(1500, [&] {
        QWidget* w = app.main_window;
        w->grab().save(out + "-grab.png");
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            w->screen()->grabWindow(w->winId()).save(out + "-screen.png");
        QApplication::quit();
    });
    const int rc = QApplication::exec();
    // Runs only after the event loop has returned from the quit above.
    app.destroy_all();
    return rc;
}
