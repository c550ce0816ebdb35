// The program as main() runs it, with a scripted user: the test runs it as a process
// of its own and ends it with a real signal, or reads its windows' titles from the X
// server. Prints one line for each step it has reached.
//   jog      opens Teach Mode and holds "CW" down ("held")
//   upload   stores three lines and sends them; waits in the first line's box ("box")
//   pause    the same, but answers the box and sits in the pause after it ("pause")
//   libraries
//            prints "shown" and the SVG libraries mapped once the main window is exposed,
//            then "drawn" and those mapped after drawing an icon at a size not drawn ahead
//   titles   shows the main window and the other windows, prints "<name> <window id>"
//   windows  opens PC Control from the main window and Current Status from it, prints
//            "<name> <modal> <frame margins>" as each is exposed, then "done" and ends
//   send, stopped, later, escape
//            prints the text of each message box shown ("box <text>"), and answers the
//            first (start-up's question about a jog left running) with that button, or
//            with the Escape key
// In the modes that open Teach Mode, every message box shown later is printed
// ("box <text>") and answered.
#include "comms/com_frm.h"
#include "gui/app.h"
#include "main/splash.h"
#include "main/start.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "teach/teach_frm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>

using namespace korvan;

namespace {

void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs `action` once `ready` holds, polling the event loop.
void once(std::function<bool()> ready, std::function<void()> action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, action] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

QMessageBox* visible_box() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

void click(QWidget* w, const char* name) {
    QTest::mouseClick(w->findChild<QAbstractButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

class ShownBoxes : public QObject {
  public:
    explicit ShownBoxes(QByteArray answer) : answer_(std::move(answer)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* box = qobject_cast<QMessageBox*>(o);
        if (box && e->type() == QEvent::Show) {
            say("box " + box->text().toUtf8());
            if (!answered_) {
                answered_ = true;
                QTimer::singleShot(0, box, [box, this] {
                    say("answered");
                    if (answer_ == "escape")
                        QTest::keyClick(box, Qt::Key_Escape);
                    else
                        click(box, (answer_ == "send"      ? "send_stop_btn"
                                    : answer_ == "stopped" ? "is_stopped_btn"
                                                           : "ask_later_btn"));
                });
            }
        }
        return false;
    }

  private:
    QByteArray answer_;
    bool answered_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    App app;
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // Start-up's questions, in the order they are shown (one may be asked over
    // another); the first is answered.
    const bool answering =
        mode == "send" || mode == "stopped" || mode == "later" || mode == "escape";
    ShownBoxes shown(mode);
    if (answering)
        qapp.installEventFilter(&shown);
    start_program(app);

    auto teach_shown = [&app] {
        teach_frm* t = app.loaded<teach_frm>();
        return t && t->isVisible();
    };
    auto exposed = [](Form* w) {
        return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
    };
    if (mode == "windows") {
        // Whether a window is up, whether it blocks the others, and the margins of any
        // frame the program itself draws around it.
        auto report = [](Form* w) {
            QWindow* handle = w->windowHandle();
            const QMargins m = handle->frameMargins();
            say(w->objectName().toLatin1() + ' ' +
                (QGuiApplication::modalWindow() == handle ? "modal" : "modeless") + ' ' +
                QByteArray::number(m.left() + m.top() + m.right() + m.bottom()));
        };
        app.link.rx_data = QStringLiteral("[1500,200,600,5,2,1]");
        once([&app, exposed] { return exposed(app.loaded<splash>()); },
             [&app, report, exposed] {
                 report(app.loaded<splash>());
                 QTimer::singleShot(0, [&app] { app.loaded<splash>()->Command1_Click(); });
                 once([&app, exposed] { return exposed(app.loaded<pc_frm>()); },
                      [&app, report, exposed] {
                          report(app.loaded<pc_frm>());
                          QTimer::singleShot(0, [&app] { app.form<status_frm>()->show_modal(); });
                          once([&app, exposed] { return exposed(app.loaded<status_frm>()); },
                               [&app, report] {
                                   report(app.loaded<status_frm>());
                                   app.loaded<status_frm>()->unload();
                                   app.loaded<pc_frm>()->unload();
                                   once(
                                       [&app] {
                                           return !app.loaded<pc_frm>() &&
                                                  app.loaded<splash>()->isVisible();
                                       },
                                       [] {
                                           say("done");
                                           QApplication::quit();
                                       });
                               });
                      });
             });
    } else if (mode == "titles") {
        QTimer::singleShot(0, [&app] {
            auto show = [](Form* w) {
                w->show();
                say(w->objectName().toLatin1() + ' ' + QByteArray::number(qulonglong(w->winId())));
            };
            show(app.loaded<splash>());
            show(app.form<com_frm>());
            show(app.form<pc_frm>());
            show(app.form<teach_frm>());
            show(app.form<Real_About>());
            say("shown");
        });
    } else if (mode == "libraries") {
        // Qt Svg and the program's module for it, by the files the process has mapped.
        auto mapped = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            QByteArray found;
            if (maps.open(QIODevice::ReadOnly)) {
                const QByteArray all = maps.readAll();
                for (const char* lib : {"/libQt6Svg.so", "/libkorvan_svg.so"})
                    if (all.contains(lib))
                        found += ' ' + QByteArray(lib + 1);
            }
            return found;
        };
        once([&app, exposed] { return exposed(app.loaded<splash>()); },
             [mapped] {
                 say("shown" + mapped());
                 const QIcon icon = svg_icon(QStringLiteral(":/menu.svg"), 40);
                 say("drawn" + mapped() + (icon.isNull() ? " no icon" : " icon"));
                 QApplication::quit();
             });
    } else if (answering) {
    } else if (!mode.isEmpty()) {
        // Teach Mode, as the main window's button opens it (modally).
        QTimer::singleShot(0, [&app] { app.loaded<splash>()->Command4_Click(); });
        once(teach_shown, [&app, mode] {
            teach_frm* t = app.loaded<teach_frm>();
            if (mode == "jog") {
                QWidget* cw = t->findChild<QWidget*>(QStringLiteral("CCW_cmd"));
                QTest::mousePress(t->windowHandle(), Qt::LeftButton, {},
                                  cw->mapTo(t, cw->rect().center()));
                say("held");
                // Later boxes: said, and answered.
                auto* watch = new QTimer;
                watch->setInterval(10);
                QObject::connect(watch, &QTimer::timeout, [cw] {
                    if (QMessageBox* box = visible_box()) {
                        say("box " + box->text().toUtf8());
                        box->done(QMessageBox::Ok);
                        say(QByteArray("down ") +
                            (static_cast<QAbstractButton*>(cw)->isDown() ? "yes" : "no"));
                    }
                });
                watch->start();
                return;
            }
            for (int i = 0; i < 3; ++i)
                click(t, "Command3");
            once([] { return visible_box() != nullptr; },
                 [mode] {
                     if (mode == "upload") {
                         say("box");
                         return;
                     }
                     visible_box()->done(QMessageBox::Ok);
                     say("pause");
                 });
            QMetaObject::invokeMethod(
                t, [t] { click(t, "Command1"); }, Qt::QueuedConnection);
        });
    }
    return run_program(app);
}
