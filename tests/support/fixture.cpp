#include "support/fixture.h"

#include "core/settings_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>

namespace korvan::test {

TempConfig::TempConfig() {
    had_old_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    old_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", root_.path().toLocal8Bit());
}

TempConfig::~TempConfig() {
    if (had_old_)
        qputenv("XDG_CONFIG_HOME", old_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString TempConfig::dir() const { return root_.path() + QStringLiteral("/korvan"); }

void TempConfig::write(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(dir());
    QFile f(dir() + u'/' + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QByteArray TempConfig::read(const QString& name) const {
    QFile f(dir() + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempConfig::bind(int port, const QString& device) const {
    write_profile_strings(kPortsSection, {{QString::number(port), device}}, nullptr);
}

MessageCatcher::MessageCatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const auto boxes = QApplication::topLevelWidgets();
        for (QWidget* w : boxes) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            texts << box->text();
            titles << box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    timer_.start();
}

void when_modal(const QString& name, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, name, action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible()) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                action(w);
                return;
            }
        }
        if (clock->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            qWarning("window %s never showed", qPrintable(name));
        }
    });
    timer->start();
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace korvan::test
