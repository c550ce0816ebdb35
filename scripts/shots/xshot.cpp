// xshot FILE.png X Y W H : that part of the X screen of $DISPLAY, as a compressed PNG.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 6)
        return 2;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB888);
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG", 0) ? 0 : 1;
}
