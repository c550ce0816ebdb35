/*
 * Runs a simulated board on the master side of a pseudo-terminal from one serving thread. serve()
 * polls the master and a wake pipe, take_input() feeds arriving bytes to the BoardModel,
 * schedule() turns each answer into timed chunks in out_, and send_due() writes them once due and
 * acts on their flood or hang-up markers. The mutex guards the model and the master and slave path
 * against other threads; out_ and flooding_ are used only on the serving thread.
 */
#include "sim/pty_board.h"

#include "link/free_pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace korvan::sim {

namespace {

qint64 now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keeps printable ASCII and writes every other byte as two lowercase hex digits, e.g. a carriage
// return 0x0d becomes "\x0d".
QString printable(const QByteArray& bytes) {
    QString s;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            s += QChar(u);
        else
            s += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return s;
}

// With no slave side open the master reports a hang-up at once on every poll;
// this is how long the board naps then, so it neither spins nor keeps the
// program waiting.
constexpr int kIdleNapMs = 5;
constexpr int kHangUpAfterMs = 20; // the program is then reading the half reply

} // namespace

PtyBoard::PtyBoard(BoardModel::Clock clock) : model_(std::move(clock)) {
    // The pipe only wakes poll() in serve(); it is non-blocking so stop() never blocks on its
    // write and serve() can drain it until empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe");
    open_pty();
}

PtyBoard::~PtyBoard() {
    // The thread is joined before the descriptors it polls are closed.
    stop();
    if (master_ >= 0)
        ::close(master_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void PtyBoard::open_pty() {
    QString path;
    const int fd = open_free_pty(&path);
    if (fd < 0)
        throw std::runtime_error("no pseudo-terminal available");
    // slave_path_ is read from other threads through slave_path(), and hang_up() replaces both
    // fields while the thread runs.
    std::lock_guard lock(mutex_);
    master_ = fd;
    slave_path_ = path;
}

QString PtyBoard::slave_path() const {
    std::lock_guard lock(mutex_);
    return slave_path_;
}

void PtyBoard::start() {
    // A second start() while the thread exists does nothing; after stop() has joined it, start()
    // can run it again.
    if (thread_.joinable())
        return;
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

void PtyBoard::stop() {
    running_ = false;
    // The byte makes poll() in serve() return at once, so the thread sees running_ cleared without
    // waiting out its timeout.
    const char c = 0;
    [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
    if (thread_.joinable())
        thread_.join();
}

void PtyBoard::with_model(const std::function<void(BoardModel&)>& f) {
    std::lock_guard lock(mutex_);
    f(model_);
}

void PtyBoard::set_faults(const Faults& faults) {
    with_model([&](BoardModel& m) { m.set_faults(faults); });
}

void PtyBoard::log(const QString& line) {
    if (log_)
        log_(line);
}

void PtyBoard::serve() {
    while (running_) {
        int timeout = 100;
        // Sleeps no longer than until the first queued chunk is due, and at most 100 ms: a chunk
        // due in 30 ms gives 30, an overdue one 0.
        if (!out_.empty())
            timeout = int(std::clamp<qint64>(out_.front().due_ms - now_ms(), 0, 100));
        pollfd p[2] = {{master_, short(POLLIN | (flooding_ ? POLLOUT : 0)), 0},
                       {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, timeout) < 0 && errno != EINTR)
            break;
        if (p[1].revents & POLLIN) {
            char buf[16];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            // Loops back to re-check running_ before touching the master.
            continue;
        }
        if (p[0].revents & POLLIN)
            take_input();
        if (p[0].revents & POLLHUP) {
            // Nobody has the port open: what was still to be sent is lost.
            drop_output();
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleNapMs));
            continue;
        }
        send_due();
        if (flooding_ && (p[0].revents & POLLOUT))
            flood();
    }
}

void PtyBoard::take_input() {
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            return; // EAGAIN: all read; EIO: the port closed again
        std::vector<Exchange> got;
        Faults faults;
        {
            std::lock_guard lock(mutex_);
            got = model_.feed(QByteArrayView(buf, n));
            faults = model_.faults();
        }
        for (const Exchange& ex : got) {
            log(QStringLiteral("<- ") + printable(ex.command) +
                (ex.understood ? QString() : QStringLiteral("   (not understood, ignored)")));
            if (ex.answers)
                schedule(ex, faults);
        }
    }
}

void PtyBoard::schedule(const Exchange& ex, const Faults& faults) {
    // Negative delays count as zero. Only the first matching fault applies, in the order no reply,
    // flood, hang-up, byte gap.
    const qint64 due = now_ms() + qMax(0, faults.delay_ms);
    const QString later =
        faults.delay_ms > 0 ? QStringLiteral(" (after %1 ms)").arg(faults.delay_ms) : QString();
    if (faults.no_reply) {
        log(QStringLiteral("-- no reply (fault)"));
        return;
    }
    if (faults.flood) {
        out_.push_back({{}, due, Chunk::Then::Flood});
        log(QStringLiteral("-> endless bytes until the port closes (fault)") + later);
        return;
    }
    if (faults.hang_up) {
        // The first half, rounded down: a 5-byte reply sends 2 bytes, then an empty chunk 20 ms
        // later carries the hang-up.
        const QByteArray half = ex.reply.left(ex.reply.size() / 2);
        out_.push_back({half, due, Chunk::Then::Nothing});
        out_.push_back({{}, due + kHangUpAfterMs, Chunk::Then::HangUp});
        log(QStringLiteral("-> ") + printable(half) + QStringLiteral(" and hang up (fault)") +
            later);
        return;
    }
    if (faults.byte_gap_ms > 0) {
        // One chunk per byte, byte i due i gaps after the first: with a 10 ms gap the bytes go at
        // +0, +10 and +20 ms.
        for (qsizetype i = 0; i < ex.reply.size(); ++i)
            out_.push_back(
                {ex.reply.mid(i, 1), due + i * faults.byte_gap_ms, Chunk::Then::Nothing});
        log(QStringLiteral("-> ") + printable(ex.reply) +
            QStringLiteral(" (one byte every %1 ms)").arg(faults.byte_gap_ms) + later);
        return;
    }
    out_.push_back({ex.reply, due, Chunk::Then::Nothing});
    log(QStringLiteral("-> ") + printable(ex.reply) + later);
}

void PtyBoard::send_due() {
    const qint64 now = now_ms();
    while (!out_.empty() && out_.front().due_ms <= now) {
        Chunk c = std::move(out_.front());
        out_.pop_front();
        qsizetype done = 0;
        // Keeps writing until the whole chunk is out; on EAGAIN it waits up to 50 ms for room, and
        // a timeout, hang-up or error drops the rest of the chunk.
        while (done < c.bytes.size()) {
            const ssize_t n =
                ::write(master_, c.bytes.constData() + done, size_t(c.bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (errno != EAGAIN)
                break;
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0 || (p.revents & (POLLHUP | POLLERR)))
                break;
        }
        // An empty flood or hang-up chunk acts only when its turn comes, after every chunk queued
        // before it.
        if (c.then == Chunk::Then::Flood)
            flooding_ = true;
        else if (c.then == Chunk::Then::HangUp) {
            hang_up();
            // hang_up() has cleared the queue and replaced the master, so nothing more is sent in
            // this round.
            return;
        }
    }
}

void PtyBoard::flood() {
    static const QByteArray junk = QByteArray("~flood~0123456789").repeated(64);
    // Write until the line is full; poll() says when there is room again.
    while (::write(master_, junk.constData(), size_t(junk.size())) > 0) {
    }
}

void PtyBoard::hang_up() {
    drop_output();
    const QString old = slave_path();
    {
        std::lock_guard lock(mutex_);
        ::close(master_);
        // -1 marks the master closed, so the destructor does not close it again when no new
        // pseudo-terminal is found.
        master_ = -1;
    }
    try {
        open_pty();
    } catch (const std::exception&) {
        log(QStringLiteral("-- hung up %1; no new pseudo-terminal, the board stops").arg(old));
        // Ends the serving loop; the thread stays joinable until stop() joins it.
        running_ = false;
        return;
    }
    const QString now = slave_path();
    log(QStringLiteral("-- hung up %1 (fault); the board is now on %2").arg(old, now));
    if (new_line_)
        new_line_(now);
}

void PtyBoard::drop_output() {
    out_.clear();
    flooding_ = false;
}

} // namespace korvan::sim
