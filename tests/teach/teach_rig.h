#pragma once

// What the Teach window's tests share: the window opened as a user finds it, its
// controls by name, and a board played on the pseudo-terminal's far side.
#include "support/rig.h"
#include "teach/teach_frm.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QLineEdit>
#include <QList>
#include <QListView>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

namespace korvan::test {

// Plays the board: reads `commands` one after another into `got`, then writes `reply`.
inline std::thread board(Pty& pty, QByteArray& got, QList<QByteArray> commands, QByteArray reply) {
    return std::thread([&pty, &got, commands, reply] {
        for (const QByteArray& c : commands) {
            const QByteArray r = pty.read_n(c.size());
            got += r;
            if (r != c)
                return;
        }
        if (!reply.isEmpty())
            pty.write(reply);
    });
}

class TeachRig : public WindowRig {
  protected:
    teach_frm* open(const QByteArray& motor_file = "4\r\n") {
        if (!motor_file.isNull())
            config->write("KORVAN_SETUP.TXT", motor_file);
        teach_frm* w = application->form<teach_frm>();
        w->show();
        w->activateWindow();
        // Keys and clicks sent to a window that is not active go nowhere: no test then.
        if (!QTest::qWaitForWindowActive(w))
            QTest::qFail("teach_frm did not become the active window", __FILE__, __LINE__);
        return w;
    }
    template <class T = QWidget> static T* get(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    static QString text(QWidget* w, const char* name) { return get<QLineEdit>(w, name)->text(); }
    static QStringList list_lines(QWidget* w) {
        QAbstractItemModel* m = get<QListView>(w, "seq_lst")->model();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    static void click(QWidget* w, const char* name) {
        QTest::mouseClick(get<QAbstractButton>(w, name), Qt::LeftButton);
    }
    // Acts once the upload's first line has been acknowledged, in the pause after it.
    static void in_first_pause(MessageCatcher& messages, std::function<void()> action) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &messages, action] {
            if (messages.texts.size() < 1)
                return;
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(5);
    }
};

} // namespace korvan::test
