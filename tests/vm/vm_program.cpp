// The program's windows against the kernel's own serial drivers, inside the rig's guest
// (guest.sh runs it; tests/vm/README.md). The windows are driven headless as in the other
// window tests, over the guest's FTDI adapter (its far side a simulated board on the host)
// and its 16550. The host is asked over the rig's control line, whose descriptor guest.sh
// hands down in KORVAN_RIG_FD, to pull and plug adapters, to say what a board received,
// and to read the 16550's far-end line settings.
#include "comms/com_frm.h"
#include "core/settings_file.h"
#include "gui/app.h"
#include "main/splash.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "support/fixture.h"
#include "teach/teach_frm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kById =
    QStringLiteral("/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_KORVAN1-if00-port0");
const QString kById2 =
    QStringLiteral("/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_KORVAN2-if00-port0");
const QString kUart = QStringLiteral("/dev/ttyS1");
// The reply limit the windows keep, and what opening and closing a port may add to a
// wait on an emulated, loaded machine. The faults this guards against were waits of
// tens of seconds.
constexpr qint64 kReplyLimitMs = 1000;
constexpr qint64 kBlockLimitMs = kReplyLimitMs + 1500;

// The rig's control line: one request a line, one answer a line ("ok ..." or
// "error ..."). Asked on a thread of its own while the window thread's events run, so
// that the host's work is never counted as the program's.
class Host {
  public:
    explicit Host(int fd) : fd_(fd) {}

    // The answer after "ok"; nothing when the host refused. Blocks the calling thread.
    std::optional<QString> exchange(const QString& request) {
        QByteArray line = request.toUtf8();
        line.replace('\n', ' ');
        line += '\n';
        for (qsizetype at = 0; at < line.size();) {
            const ssize_t n = ::write(fd_, line.constData() + at, size_t(line.size() - at));
            if (n <= 0)
                return std::nullopt;
            at += n;
        }
        QByteArray reply;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n')
            reply += c;
        if (!reply.startsWith("ok"))
            return std::nullopt;
        return QString::fromUtf8(reply.mid(2)).trimmed();
    }
    // The same while the window thread's events run.
    std::optional<QString> ask(const QString& request) {
        std::atomic<bool> done{false};
        std::optional<QString> answer;
        std::thread t([&] {
            answer = exchange(request);
            done = true;
        });
        // Pulling an adapter waits for the guest's kernel, which on an emulated CPU
        // under load may take a while.
        if (!wait_until([&] { return done.load(); }, 300000))
            qFatal("the rig's host did not answer \"%s\"", qPrintable(request));
        t.join();
        return answer;
    }

  private:
    int fd_;
};

std::unique_ptr<Host> host;

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

QString node_of(const QString& link) {
    return QFileInfo(link).canonicalFilePath();
}

// The rig's udev, settled: what its rules do for the last event is done.
void settle() {
    QProcess p;
    p.start(QStringLiteral("udevadm"), {"settle", "--timeout=60"});
    p.waitForStarted();
    wait_until([&] { return p.state() == QProcess::NotRunning; }, 90000);
}

// Pulls an adapter and returns once the guest's kernel and udev have seen it go: the
// host's answer comes when QEMU has let it go, before the guest knows.
bool unplug(const QString& id = QStringLiteral("adapter"), const QString& link = kById) {
    const QString node = node_of(link);
    if (!host->ask(QStringLiteral("unplug ") + id))
        return false;
    const bool gone = wait_until([&] { return !exists(link) && !exists(node); }, 120000);
    settle();
    return gone;
}

// Plugs an adapter and returns once its stable name leads to a device node that the
// driver has made, with udev done.
bool plug(const QString& id = QStringLiteral("adapter"), const QString& link = kById) {
    if (!host->ask(QStringLiteral("plug ") + id))
        return false;
    const bool back = wait_until(
        [&] {
            const QString node = node_of(link);
            return !node.isEmpty() &&
                   exists(QStringLiteral("/sys/class/tty/") + QFileInfo(node).fileName());
        },
        120000);
    settle();
    return back;
}

// What a board received since the last ask, commands separated by spaces.
QString received(const char* board = "usb") {
    return host->ask(QStringLiteral("received ") + QString::fromLatin1(board)).value_or("?");
}

// Waits until the board has received `wanted` (the commands since the last ask).
bool board_got(const QString& wanted, QString* got, const char* board = "usb") {
    return wait_until(
               [&] {
                   const QString more = received(board);
                   if (!more.isEmpty())
                       *got += (got->isEmpty() ? "" : " ") + more;
                   return *got == wanted || got->size() > wanted.size();
               },
               60000) &&
           *got == wanted;
}

// The longest the window thread went without running its events, from reset() on.
class LoopWatch {
  public:
    LoopWatch() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(5);
    }
    void reset() {
        last_ = clock_.elapsed();
        worst_ = 0;
    }
    qint64 worst() {
        QTest::qWait(20); // its events run once more
        return worst_;
    }

  private:
    void tick() {
        const qint64 now = clock_.elapsed();
        worst_ = qMax(worst_, now - last_);
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

template <class T = QWidget> T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

void click(QWidget* w, const char* name) {
    QTest::mouseClick(child<QAbstractButton>(w, name), Qt::LeftButton);
}

QString label(QWidget* w, const char* name) {
    return child<QLabel>(w, name)->text();
}

// The port number the Comms Port window lists for `path` (0: not listed), and what it
// shows of it.
int listed_number(com_frm* w, const QString& path, QString* tooltip = nullptr) {
    auto* ports = child<QComboBox>(w, "port_cmb");
    for (int i = 0; i < ports->count(); ++i) {
        const QString tip = ports->itemData(i, Qt::ToolTipRole).toString();
        if (tip.section(u'\n', 0, 0) == path) {
            if (tooltip)
                *tooltip = tip;
            return ports->itemText(i).section(u' ', 1).toInt();
        }
    }
    return 0;
}

// Chooses the port and line settings in the Comms Port window and applies them.
void choose(com_frm* w, int port, const QString& baud, const QString& stop) {
    child<QComboBox>(w, "port_cmb")->setCurrentText(QStringLiteral("COM %1").arg(port));
    child<QComboBox>(w, "baud_cmb")->setCurrentText(baud);
    child<QComboBox>(w, "stop_cmb")->setCurrentText(stop);
    click(w, "Update_cmd");
}

// Whether the window thread is waiting for a reply on `node` now: the port open (its
// lock and the port itself), nothing left in the driver's output queue, and the thread
// asleep in poll(2).
bool waiting_on(const QString& node) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int open = 0, pending = -1;
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == node) {
            ++open;
            ::ioctl(fd.toInt(), TIOCOUTQ, &pending);
        }
    }
    QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(::getpid()));
    const int nr = call.open(QIODevice::ReadOnly) ? call.readAll().split(' ').value(0).toInt() : -1;
    return open >= 2 && pending == 0 && (nr == 7 || nr == 271); // poll, ppoll
}
// Waits, off the window thread, until it has waited for a reply on `node` for a while
// (two looks 50 ms apart: a poll for room to write is over sooner). False after `ms`.
bool reply_wait_seen(const QString& node, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (waiting_on(node)) {
            QThread::msleep(50);
            if (waiting_on(node))
                return true;
        }
        QThread::msleep(5);
    }
    return false;
}

QPoint centre_in_window(QWidget* control) {
    return control->mapTo(control->window(), control->rect().center());
}

// The main window's notices, whole and the latest first (the label shows the latest,
// cut to its width, after the time).
QStringList notices(QWidget* main) {
    return child<QLabel>(main, "notice_lbl")->toolTip().split(u'\n', Qt::SkipEmptyParts);
}
bool notice_came(QWidget* main, const QString& part) {
    return wait_until(
        [&] {
            const QStringList all = notices(main);
            return !all.isEmpty() && all.first().contains(part);
        },
        60000);
}

// The port number a notice names first ("... as COM 3", "COM 3 (...) unplugged").
int named_port(const QString& notice) {
    const qsizetype at = notice.indexOf(QStringLiteral("COM "));
    return at < 0 ? 0 : notice.mid(at + 4).section(u' ', 0, 0).toInt();
}

} // namespace

class VmProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<TempConfig> config;
    std::unique_ptr<App> application;
    splash* main = nullptr;
    int usb = 0;  // the adapter's port number, as the program gave it
    int uart = 0; // the 16550's

    // The program as it starts: the main window, with the stored port applied.
    void start() {
        application = std::make_unique<App>();
        main = application->form<splash>();
        main->show();
    }
    pc_frm* pc() {
        pc_frm* w = application->form<pc_frm>();
        w->show();
        return w;
    }
    teach_frm* teach() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        w->activateWindow();
        // Keys and clicks sent to a window that is not active go nowhere: no test then.
        if (!QTest::qWaitForWindowActive(w))
            QTest::qFail("teach_frm did not become the active window", __FILE__, __LINE__);
        return w;
    }
    // Stores COM `port` with `baud` and `stop` through the Comms Port window.
    void store_port(int port, const QString& baud = "9600", const QString& stop = "1") {
        com_frm* w = application->form<com_frm>();
        choose(w, port, baud, stop);
    }

  private slots:
    void initTestCase() {
        const QByteArray fd = qgetenv("KORVAN_RIG_FD");
        if (fd.isEmpty())
            QSKIP("runs inside the rig's guest only: make vmtest");
        host = std::make_unique<Host>(fd.toInt());
        QLocale::setDefault(QLocale::c());
        config = std::make_unique<TempConfig>();
        config->write(QStringLiteral("KORVAN_SETUP.TXT"), "4\r\n");
        QVERIFY2(wait_until([] { return exists(kById); }, 60000), "no adapter at the start");
        received("usb");
        received("uart");
    }
    void init() {
        // What an earlier scenario left on the line is not this one's.
        received("usb");
        received("usb2");
        received("uart");
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        application.reset();
        main = nullptr;
        // A scenario that failed half-way leaves the adapter plugged for the next.
        if (!exists(kById))
            plug();
    }
    void cleanupTestCase() {
        application.reset();
        config.reset();
        host.reset();
    }

    // A first start: the Comms Port window asks for the port, listing the adapter under
    // its stable name with what the system knows of it; nothing reaches a board.
    void comms_port_lists_the_adapter_by_its_by_id_name() {
        QString tip, uart_tip;
        when_modal(QStringLiteral("com_frm"), [&](QWidget* w) {
            auto* frm = static_cast<com_frm*>(w);
            usb = listed_number(frm, kById, &tip);
            uart = listed_number(frm, kUart, &uart_tip);
            choose(frm, usb, "9600", "1");
        });
        start();
        qInfo("the adapter is COM %d (%s), the 16550 COM %d", usb,
              qPrintable(QString(tip).replace(u'\n', QStringLiteral("; "))), uart);
        QVERIFY(usb > 0);
        QVERIFY(uart > 0);
        QVERIFY2(tip.contains(QStringLiteral("Device: ") + node_of(kById)), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("Serial number: KORVAN1")), qPrintable(tip));
        QCOMPARE(profile_string(kComPortSection, QStringLiteral("port")), QString::number(usb));
        QCOMPARE(bound_device(usb).value_or(QString()), kById);
        QCOMPARE(bound_device(uart).value_or(QString()), kUart);
        QCOMPARE(application->com.CommPort(), usb);
        QCOMPARE(received("usb"), QString());
        QCOMPARE(received("uart"), QString());
    }

    // Each way the windows send, over the adapter: the exact commands at the board, the
    // replies in the windows, and the window thread never held past the reply limit.
    void every_send_path_from_the_windows() {
        start();
        LoopWatch loop;
        qint64 worst = 0;
        const auto measured = [&](const std::function<void()>& action) {
            loop.reset();
            action();
            worst = qMax(worst, loop.worst());
        };
        pc_frm* w = pc();
        MessageCatcher messages;
        measured([&] { click(w, "Command11"); }); // plain: the start rate
        child<QLineEdit>(w, "steps_txt")->setText("2000");
        measured([&] { click(w, "Command24"); }); // the whole instruction
        measured([&] { click(w, "Command17"); }); // the pins, read back
        const QString pins = label(w, "rx_lbl");
        QStringList status;
        when_modal(QStringLiteral("status_frm"), [&](QWidget* s) {
            for (const char* n :
                 {"loc_lbl", "srate_lbl", "mrate_lbl", "acc_lbl", "mode_lbl", "power_lbl"})
                status << label(s, n);
            click(s, "Command2");
        });
        measured([&] { click(w, "Command3"); }); // Current Settings
        QString got;
        QVERIFY2(board_got("{CI200} {IE2000,200,600,5,0} {CV} {CU}", &got), qPrintable(got));
        qInfo("pins %s; Current Status shows %s", qPrintable(pins), qPrintable(status.join(u',')));
        QVERIFY2(pins.startsWith(u'[') && pins.endsWith(u']'), qPrintable(pins));
        QCOMPARE(status.size(), 6);
        QVERIFY2(!status.contains(QString()), qPrintable(status.join(u',')));

        teach_frm* t = teach();
        click(t, "Command3");
        child<QLineEdit>(t, "steps_txt")->setText("-250");
        click(t, "Command3");
        measured([&] { click(t, "Command1"); }); // the upload, a box for each line
        const QStringList lines{"{CE1,2,2,1000,200,600,5,20,0}", "{CE2,2,2,-250,200,600,5,20,0}"};
        QCOMPARE(messages.texts, lines);
        got.clear();
        QVERIFY2(board_got(lines.join(u' '), &got), qPrintable(got));
        QWidget* cw = child(t, "CCW_cmd"); // captioned "CW"
        measured([&] {
            QTest::mousePress(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(cw));
        });
        got.clear();
        QVERIFY2(board_got("{CS32}", &got), qPrintable(got));
        measured([&] {
            QTest::mouseRelease(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(cw));
        });
        // The stop's reply is the position reached, which Steps takes.
        const QString reply = label(w, "rx_lbl");
        const QString position = child<QLineEdit>(t, "steps_txt")->text();
        measured([&] { click(t, "Command4"); }); // play the sequence: plain
        got.clear();
        QVERIFY2(board_got("{CS31} {CG2}", &got), qPrintable(got));
        qInfo("the jog's stop answered %s; the window thread was held %lld ms at most",
              qPrintable(reply), worst);
        QCOMPARE(u'[' + position + u']', reply);
        QCOMPARE(messages.texts, lines); // no failure said
        QVERIFY2(worst < kBlockLimitMs, qPrintable(QString::number(worst)));
    }

    // Pulled between commands: the next one says the adapter is not there, at once;
    // the main window says it went and came back; after the replug the same port
    // number works, in the same run, and nothing was sent on its own.
    void unplug_while_idle() {
        start();
        pc_frm* w = pc();
        MessageCatcher messages;
        LoopWatch loop;
        QVERIFY(unplug());
        // Its own notice, not the one at start that named the port in use.
        const QString gone = QStringLiteral("COM %1 (").arg(usb);
        QVERIFY2(notice_came(main, QStringLiteral(") unplugged")) &&
                     notices(main).first().contains(gone),
                 qPrintable(notices(main).join(u'|')));
        loop.reset();
        click(w, "Command11");
        const qint64 held = loop.worst();
        QVERIFY(plug());
        QVERIFY2(notice_came(main, QStringLiteral("is back: commands go to it again")),
                 qPrintable(notices(main).join(u'|')));
        QCOMPARE(received("usb"), QString()); // nothing went to the device that came
        click(w, "Command11");
        QString got;
        QVERIFY2(board_got("{CI200}", &got), qPrintable(got));
        qInfo("said: %s | notices: %s | window thread held %lld ms",
              qPrintable(messages.texts.value(0)), qPrintable(notices(main).join(u'|')), held);
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].startsWith(
                     QStringLiteral("Cannot open COM %1 (%2): the device is not present.")
                         .arg(usb)
                         .arg(kById)),
                 qPrintable(messages.texts[0]));
        QVERIFY2(notices(main).value(1).endsWith(
                     QStringLiteral(") unplugged: commands fail until it is back")),
                 qPrintable(notices(main).join(u'|')));
        QVERIFY2(held < kBlockLimitMs, qPrintable(QString::number(held)));
    }

    // Pulled while the window waits for a reply (the board held silent, the wait made
    // as long as korvan-cli's --timeout 20): told at the hang-up, not at the time-out.
    void unplug_during_a_reply_wait() {
        start();
        pc_frm* w = pc();
        MessageCatcher messages;
        application->link.rx_timeout = 20;
        const QString node = node_of(kById);
        QVERIFY(host->ask("hold usb"));
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> asked{-1};
        std::thread puller([&] {
            if (!reply_wait_seen(node, 60000))
                return;
            asked = clock.elapsed();
            host->exchange("unplug adapter");
        });
        click(w, "Command17"); // the pins
        const qint64 told = clock.elapsed();
        puller.join();
        QVERIFY(host->ask("release usb"));
        QVERIFY(wait_until([&] { return !exists(kById) && !exists(node); }, 120000));
        settle();
        QString got;
        QVERIFY2(board_got("{CV}", &got), qPrintable(got));
        QVERIFY(plug());
        click(w, "Command17");
        got.clear();
        QVERIFY2(board_got("{CV}", &got), qPrintable(got));
        qInfo("said %lld ms after the pull was asked: %s | after the replug: %s", told - asked,
              qPrintable(messages.texts.value(0)), qPrintable(label(w, "rx_lbl")));
        QVERIFY2(asked >= 0, "the command never left");
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(
            messages.texts[0].startsWith(
                QStringLiteral("COM %1 (%2): the device was disconnected.").arg(usb).arg(kById)),
            qPrintable(messages.texts[0]));
        QVERIFY2(told - asked < 10000, qPrintable(QString::number(told - asked)));
        QVERIFY2(label(w, "rx_lbl").startsWith(u'['), qPrintable(label(w, "rx_lbl")));
    }

    // Pulled in the pause after the first of four lines: the upload stops, says which
    // line, and sends nothing more, also after the replug.
    void unplug_during_an_upload() {
        start();
        teach_frm* t = teach();
        for (int i = 0; i < 4; ++i)
            click(t, "Command3");
        MessageCatcher messages;
        bool pulled = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (messages.texts.isEmpty() || pulled)
                return;
            pulled = true;
            poll.stop();
            unplug();
        });
        poll.start(5);
        LoopWatch loop;
        loop.reset();
        click(t, "Command1");
        const qint64 held = loop.worst();
        QVERIFY(pulled);
        QVERIFY(plug());
        // The pins' query as a marker: whatever went on its own arrives before it.
        click(pc(), "Command17");
        QString got;
        const bool marked = board_got("{CE1,4,2,1000,200,600,5,20,0} {CV}", &got);
        qInfo("the board got %s; said: %s | window thread held %lld ms", qPrintable(got),
              qPrintable(messages.texts.join(u'|').replace(u'\n', u' ')), held);
        QVERIFY2(marked, qPrintable(got));
        QCOMPARE(messages.texts.size(), 2);
        QVERIFY2(
            messages.texts[1].startsWith(
                QStringLiteral("COM %1 (%2): the device was disconnected.").arg(usb).arg(kById)) &&
                messages.texts[1].endsWith(QStringLiteral("Upload stopped after line 1 of 4.")),
            qPrintable(messages.texts[1]));
        QVERIFY(!t->uploading());
        QVERIFY2(held < kBlockLimitMs, qPrintable(QString::number(held)));
    }

    // Pulled while a jog button is held: letting go says the stop did not reach the
    // board; after the replug nothing goes on its own, and the next jog works.
    void unplug_during_a_jog() {
        start();
        teach_frm* t = teach();
        QWidget* ccw = child(t, "CW_cmd"); // captioned "CCW"
        QString got;
        QStringList said;
        qint64 held = 0;
        {
            MessageCatcher messages;
            QTest::mousePress(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(ccw));
            QVERIFY2(board_got("{CS33}", &got), qPrintable(got));
            QVERIFY(unplug());
            LoopWatch loop;
            loop.reset();
            QTest::mouseRelease(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(ccw));
            held = loop.worst();
            said = messages.texts;
        }
        // The stop that could not go is asked about as soon as the adapter is back, and
        // goes to it when the user says so.
        QString asked;
        when_modal(QStringLiteral("left_over_jog_prompt"), [&asked](QWidget* w) {
            asked = static_cast<QMessageBox*>(w)->text();
            w->findChild<QPushButton*>(QStringLiteral("send_stop_btn"))->click();
        });
        QVERIFY(plug());
        QVERIFY(notice_came(main, QStringLiteral("is back")));
        QVERIFY(wait_until([&asked] { return !asked.isEmpty(); }, 60000));
        got.clear();
        QVERIFY2(board_got("{CS31}", &got), qPrintable(got));
        // The next jog is the marker: anything sent on its own since arrives before its
        // start.
        QTest::mousePress(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(ccw));
        QTest::mouseRelease(t->windowHandle(), Qt::LeftButton, {}, centre_in_window(ccw));
        got.clear();
        QVERIFY2(board_got("{CS33} {CS31}", &got), qPrintable(got));
        qInfo("said: %s | asked: %s | window thread held %lld ms",
              qPrintable(said.join(u'|').replace(u'\n', u' ')), qPrintable(asked), held);
        QCOMPARE(said.size(), 1);
        QVERIFY2(
            said[0].startsWith(
                QStringLiteral("COM %1 (%2): the device was disconnected.").arg(usb).arg(kById)) &&
                said[0].endsWith(QStringLiteral("the motor may still be turning.")),
            qPrintable(said[0]));
        QVERIFY2(asked.contains(QStringLiteral("could not be stopped: its line went away")),
                 qPrintable(asked));
        QVERIFY2(held < kBlockLimitMs, qPrintable(QString::number(held)));
    }

    // Plugged back while its old device node is still held open: the kernel names it
    // ttyUSB1, and its port number and stable name stay.
    void replug_under_another_kernel_name() {
        start();
        const QString before = node_of(kById);
        const int old =
            ::open(QFile::encodeName(before).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(old >= 0);
        const bool pulled = unplug();
        const bool back = plug();
        ::close(old);
        QVERIFY(pulled && back);
        const QString after = node_of(kById);
        com_frm* w = application->form<com_frm>();
        QString tip;
        const int number = listed_number(w, kById, &tip);
        w->close();
        pc_frm* p = pc();
        click(p, "Command17");
        QString got;
        QVERIFY2(board_got("{CV}", &got), qPrintable(got));
        qInfo("%s, then %s: listed as COM %d (%s); the pins: %s", qPrintable(before),
              qPrintable(after), number, qPrintable(tip.replace(u'\n', QStringLiteral("; "))),
              qPrintable(label(p, "rx_lbl")));
        QVERIFY(after != before);
        QCOMPARE(number, usb);
        QVERIFY(tip.contains(QStringLiteral("Device: ") + after));
        QVERIFY2(label(p, "rx_lbl").startsWith(u'['), qPrintable(label(p, "rx_lbl")));
    }

    // The baud rate and stop bits chosen in the Comms Port window, as the 16550's far end
    // sees them after a command.
    void line_settings_reach_the_16550_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("stop");
        QTest::newRow("19200, 2 stop bits") << "19200"
                                            << "2";
        QTest::newRow("4800, 1 stop bit") << "4800"
                                          << "1";
        QTest::newRow("115200, 1 stop bit") << "115200"
                                            << "1";
    }
    void line_settings_reach_the_16550() {
        QFETCH(QString, baud);
        QFETCH(QString, stop);
        start();
        store_port(uart, baud, stop);
        pc_frm* w = pc();
        // Read at the far end while the port is open: the board holds its answer until then.
        QVERIFY(host->ask("hold uart"));
        application->link.rx_timeout = 20;
        QString far = QStringLiteral("(not read)");
        std::thread reader([&] {
            if (reply_wait_seen(kUart, 60000))
                far = host->exchange("termios uart").value_or("?");
            host->exchange("release uart");
        });
        click(w, "Command17");
        reader.join();
        QString got;
        const bool arrived = board_got("{CV}", &got, "uart");
        store_port(usb);
        qInfo("%s,%s: the far end reads %s; the pins: %s", qPrintable(baud), qPrintable(stop),
              qPrintable(far), qPrintable(label(w, "rx_lbl")));
        QVERIFY2(arrived, qPrintable(got));
        QCOMPARE(far, baud + u' ' + stop);
        QVERIFY2(label(w, "rx_lbl").startsWith(u'['), qPrintable(label(w, "rx_lbl")));
    }

    // A second adapter: its own port number and stable name, its own notices, and both
    // keep their numbers when the kernel swaps their names; each command reaches the
    // board of the port chosen.
    void two_adapters_keep_their_numbers() {
        start();
        QVERIFY(plug("adapter2", kById2));
        QVERIFY2(notice_came(main, QStringLiteral("(serial KORVAN2) plugged in as COM ")),
                 qPrintable(notices(main).join(u'|')));
        const int second = named_port(notices(main).first());
        const QString first_nodes = node_of(kById) + u',' + node_of(kById2);
        const bool first_lower = node_of(kById) < node_of(kById2);
        QVERIFY(unplug("adapter2", kById2));
        QVERIFY(notice_came(main, QStringLiteral("COM %1 (").arg(second)));
        QVERIFY(unplug());
        QVERIFY(notice_came(main, QStringLiteral("COM %1 (").arg(usb)));
        // Back in the other order: the kernel gives the first free name to the one
        // plugged first.
        if (first_lower) {
            QVERIFY(plug("adapter2", kById2));
            QVERIFY(plug());
        } else {
            QVERIFY(plug());
            QVERIFY(plug("adapter2", kById2));
        }
        const QString then_nodes = node_of(kById) + u',' + node_of(kById2);
        QVERIFY(wait_until([&] { return notices(main).mid(0, 2).join(u'|').contains("is back"); },
                           60000));
        com_frm* f = application->form<com_frm>();
        QString tip1, tip2;
        const int n1 = listed_number(f, kById, &tip1), n2 = listed_number(f, kById2, &tip2);
        f->close();
        pc_frm* w = pc();
        click(w, "Command17");
        QString got1, got2;
        QVERIFY2(board_got("{CV}", &got1, "usb"), qPrintable(got1));
        got2 = received("usb2");
        store_port(second);
        click(w, "Command17");
        QString got3;
        const bool second_got = board_got("{CV}", &got3, "usb2");
        const QString first_got = received("usb");
        store_port(usb);
        QVERIFY(unplug("adapter2", kById2));
        qInfo("the second adapter came as COM %d; nodes %s, then %s | notices: %s", second,
              qPrintable(first_nodes), qPrintable(then_nodes),
              qPrintable(notices(main).join(u'|')));
        QVERIFY(second > 0 && second != usb);
        QVERIFY2(first_nodes != then_nodes, "the kernel gave the same names again");
        QCOMPARE(n1, usb);
        QCOMPARE(n2, second);
        QVERIFY2(tip1.contains(QStringLiteral("Device: ") + then_nodes.section(u',', 0, 0)),
                 qPrintable(tip1));
        QVERIFY2(tip2.contains(QStringLiteral("Serial number: KORVAN2")), qPrintable(tip2));
        QCOMPARE(got2, QString());
        QVERIFY2(second_got, qPrintable(got3));
        QCOMPARE(first_got, QString());
    }
};

QTEST_MAIN(VmProgram)
#include "vm_program.moc"
