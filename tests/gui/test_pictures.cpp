// The pictures drawn at build time against the same pictures drawn from SVG when shown, and
// the deferred overflow icon of the menu bar.
#include "gui/form.h"
#include "gui/picture.h"
#include "gui/style.h"
#include "gui/svg_draw.h"
#include "gui/svg_module.h"

#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>

using namespace korvan;

namespace {

// Through the module the program loads for SVG, which draws with the build's own code.
QImage drawn_from_svg(const QString& path, SvgFit fit, QSize pixels) {
    QString why;
    const SvgFunctions* svg = svg_functions(&why);
    if (!svg)
        qFatal("the SVG module did not load: %s", qPrintable(why));
    return svg->draw(path, fit, pixels);
}

// The largest difference in one colour channel between two images of the same size.
int largest_difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// A picture control on white, as the main window shows it, grabbed.
QImage shown(const QString& path, QSize size) {
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, Qt::white);
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    window.resize(size);
    auto* picture = new SvgPicture(path, &window);
    picture->setGeometry(QRect(QPoint(0, 0), size));
    return window.grab().toImage();
}

// A picture drawn on transparent, laid over white in one piece.
QImage laid_over_white(const QImage& picture) {
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.drawImage(0, 0, picture);
    return image;
}

// The same picture drawn straight onto white, as QSvgWidget draws it into an opaque window.
QImage drawn_on_white(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QSvgRenderer(path).render(&p);
    return image;
}

// Counts the overflow icons asked of it.
class CountingStyle : public QProxyStyle {
  public:
    CountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton)
            ++asked;
        return QProxyStyle::standardIcon(which, option, widget);
    }
    mutable int asked = 0;
};

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { Q_INIT_RESOURCE(res); }

    void drawn_ahead_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<SvgFit>("fit");
        QTest::addColumn<QSize>("size");
        QTest::newRow("board") << ":/board.svg" << SvgFit::Stretch << QSize(450, 263);
        QTest::newRow("small logo") << ":/small_logo.svg" << SvgFit::Stretch << QSize(33, 33);
        QTest::newRow("window icon") << ":/app_icon.svg" << SvgFit::Icon << QSize(64, 64);
        for (const char* b : {"pc_control", "pulse_control", "pot_control", "teach_mode"})
            QTest::newRow(b) << QStringLiteral(":/%1.svg").arg(QLatin1String(b)) << SvgFit::Icon
                             << QSize(72, 72);
    }
    // What the build drew is, pixel for pixel, what drawing the SVG now gives.
    void drawn_ahead() {
        QFETCH(QString, path);
        QFETCH(SvgFit, fit);
        QFETCH(QSize, size);
        const QImage ahead = drawn_picture(path, fit, size);
        QVERIFY(!ahead.isNull());
        QCOMPARE(ahead, drawn_from_svg(path, fit, size));
    }

    void other_sizes_are_not_drawn_ahead() {
        QVERIFY(drawn_picture(QStringLiteral(":/board.svg"), SvgFit::Stretch, QSize(900, 526))
                    .isNull());
        QVERIFY(
            drawn_picture(QStringLiteral(":/board.svg"), SvgFit::Icon, QSize(450, 263)).isNull());
        QVERIFY(drawn_picture(QStringLiteral(":/menu.svg"), SvgFit::Icon, QSize(96, 96)).isNull());
        QVERIFY(drawn_picture(QStringLiteral(":/pc_control.svg"), SvgFit::Icon, QSize(96, 96))
                    .isNull());
    }

    // At a size not drawn ahead the control draws the SVG when shown, as the build draws
    // the others: on transparent, laid over the window.
    void other_size_drawn_from_svg() {
        const QSize size(300, 175);
        const QImage now = shown(QStringLiteral(":/board.svg"), size);
        QCOMPARE(
            now.convertToFormat(QImage::Format_RGB32),
            laid_over_white(drawn_from_svg(QStringLiteral(":/board.svg"), SvgFit::Stretch, size)));
        const QImage before = drawn_on_white(QStringLiteral(":/board.svg"), size);
        QVERIFY2(largest_difference(now, before) <= 2,
                 qPrintable(QString::number(largest_difference(now, before))));
    }

    // Laying a picture drawn on transparent over white rounds some edge pixels differently
    // from drawing onto white; no more than that.
    void drawn_ahead_shown_as_before() {
        const QSize size(450, 263);
        const QImage now = shown(QStringLiteral(":/board.svg"), size);
        const QImage before = drawn_on_white(QStringLiteral(":/board.svg"), size);
        QCOMPARE(now.size(), before.size());
        QVERIFY2(largest_difference(now, before) <= 2,
                 qPrintable(QString::number(largest_difference(now, before))));
        // The control paints the stored runs a strip at a time; the whole picture laid over
        // white at once must give the same pixels.
        QCOMPARE(
            now.convertToFormat(QImage::Format_RGB32),
            laid_over_white(drawn_picture(QStringLiteral(":/board.svg"), SvgFit::Stretch, size)));
    }

    void button_icon_as_drawn() {
        const QIcon icon = svg_icon(QStringLiteral(":/pc_control.svg"), 72);
        QCOMPARE(icon.pixmap(72, 72).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 drawn_from_svg(QStringLiteral(":/pc_control.svg"), SvgFit::Icon, QSize(72, 72)));
        // A size the build did not draw comes from the SVG.
        QCOMPARE(svg_icon(QStringLiteral(":/menu.svg"), 40)
                     .pixmap(40, 40)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 drawn_from_svg(QStringLiteral(":/menu.svg"), SvgFit::Icon, QSize(40, 40)));
    }

    // The menu bar's overflow icon is fetched from the style only when it is drawn, and is
    // then the style's own.
    void overflow_icon_fetched_when_drawn() {
        auto* counting = new CountingStyle;
        QApplication::setStyle(new DeferredIconStyle(counting));
        QMenuBar bar; // its constructor asks for the overflow button's icon
        QCOMPARE(counting->asked, 0);
        auto* overflow = bar.findChild<QToolButton*>();
        QVERIFY(overflow);
        const QImage drawn = overflow->icon().pixmap(16, 16).toImage();
        QCOMPARE(counting->asked, 1);
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn, counting->baseStyle()
                            ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                            .pixmap(16, 16)
                            .toImage());
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
