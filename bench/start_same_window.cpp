// The main window's widgets built with Qt alone: the same menus, captions, fonts, buttons
// and picture sizes, with plain fills for pictures and none of the program behind them
// (no settings, no port, no SVG). What showing this window costs in Qt itself: the floor
// under the program's start-up figure, as the bare window is the floor under both.
#include "painted.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel* caption(QWidget* parent, const char* text, double points, bool bold, QColor colour) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPointSizeF(points);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// A picture's place, filled with one colour: no pixels kept, so the floor stays under any
// way of showing a real picture there.
class Filled : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 120, 60)); }
};

QWidget* picture(QWidget* parent, int w, int h) {
    auto* p = new Filled(parent);
    p->resize(w, h);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform warns that it cannot pass on the fixed size; the benchmark's
    // output is no place for it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication qapp(argc, argv);
    PaintedSignal painted("window");
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);

    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QMenuBar(&window);
    layout->setMenuBar(bar);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    for (const char* entry : {"&Open…", "&Save", "Save &As…"})
        file->addAction(QString::fromUtf8(entry));
    file->addMenu(QStringLiteral("Open &Recent"));
    for (const char* entry :
         {"&Traffic Log", "Save Board Se&ttings…", "A&pply Board Settings…", "E&xit"})
        file->addAction(QString::fromUtf8(entry));
    QMenu* demo = bar->addMenu(QStringLiteral("&Demo Mode"));
    demo->addAction(QStringLiteral("&Enabled"))->setCheckable(true);
    demo->addAction(QStringLiteral("&Disabled"))->setCheckable(true);
    QMenu* setup = bar->addMenu(QStringLiteral("&Setup"));
    QMenu* motors = setup->addMenu(QStringLiteral("SelectMotorType"));
    for (int i = 0; i < 5; ++i)
        motors->addAction(QStringLiteral("Motor type %1").arg(i))->setCheckable(true);
    setup->addAction(QStringLiteral("&Comms Port"));
    setup->addAction(QStringLiteral("Find the &Board…"));
    bar->addAction(QStringLiteral("&About"));

    auto* client = new QWidget(&window);
    client->setFixedSize(601, 526);
    layout->addWidget(client);
    auto* rule = new QFrame(&window);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);
    auto* notice = new QLabel(&window);
    notice->setMinimumHeight(notice->fontMetrics().height() + 5);
    layout->addWidget(notice);

    const QColor brick(192, 64, 0);
    QLabel* title = caption(client, "Korvan ISP", 18, true, brick);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setGeometry(160, 16, 224, 38);
    caption(client, "(1V29)", 15.75, false, brick)->setGeometry(368, 16, 97, 25);
    picture(client, 450, 263)->setGeometry(80, 56, 450, 263);
    const char* captions[] = {"PC Control", "Pulse Control", "Potentiometer Control", "Teach Mode"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(client);
        b->setText(QString::fromLatin1(captions[i]));
        QPixmap icon(72, 72);
        icon.fill(QColor(60, 60, 140));
        b->setIcon(icon);
        b->setIconSize(QSize(72, 72));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setGeometry(24 + i * 144, 336, 121, 121);
    }
    picture(client, 33, 33)->setGeometry(152, 488, 33, 33);
    QLabel* address = caption(client, "www.korvan.example", 18, true, QColor(192, 192, 255));
    address->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    address->setGeometry(176, 488, 304, 35);
    window.show();
    return QApplication::exec();
}
