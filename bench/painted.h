#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

// Tells the benchmark parent that the window named `name` has been painted, then
// ends the process so that its peak memory is what it took to get there. A window is painted
// only once it is exposed (on X: mapped); the line goes out once the display server has
// taken the painted pixels.
class PaintedSignal : public QObject {
  public:
    explicit PaintedSignal(const char* name) : name_(name) { qApp->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String(name_)) {
            done_ = true;
            QTimer::singleShot(0, [] {
                QGuiApplication::sync();
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return false;
    }

  private:
    const char* name_;
    bool done_ = false;
};
