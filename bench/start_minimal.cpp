// The least a Qt Widgets program does to show one window: the baseline for start-up.
#include "painted.h"

#include <QLabel>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    PaintedSignal painted("window");
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.resize(601, 547);
    QLabel label(QStringLiteral("Hello"), &window);
    window.show();
    return QApplication::exec();
}
