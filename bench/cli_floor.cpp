// The least a command-line program on Qt Core and Qt SerialPort does: load both, start the
// application object, exit. The floor under korvan-cli's figure.
#include <QCoreApplication>
#include <QSerialPort>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QSerialPort port; // keeps Qt SerialPort (and libudev) linked and loaded, as in korvan-cli
    return port.isOpen() ? 1 : 0;
}
