#include "cli/connect.h"

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "core/stop_path.h"
#include "core/stop_signals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace korvan::cli {

namespace {

// The numbers of a request line as written. QJsonDocument reads a number as a double,
// which changes what it cannot hold (9007199254740993, 1e-7): a number goes to the board
// as the digits given, so its text is taken from the line itself.
class NumberTexts {
  public:
    // `line` has been read as a JSON object already.
    explicit NumberTexts(const QByteArray& line) : s_(line) {
        skip_space();
        if (!take('{'))
            return;
        while (p_ < s_.size()) {
            skip_space();
            if (take('}') || p_ >= s_.size() || s_[p_] != '"')
                return;
            const qsizetype key_start = p_;
            skip_string();
            const QString key =
                QJsonDocument::fromJson("[" + s_.mid(key_start, p_ - key_start) + "]")
                    .array()
                    .at(0)
                    .toString();
            skip_space();
            take(':');
            skip_space();
            if (take('[')) {
                for (qsizetype index = 0; p_ < s_.size() && !take(']'); ++index) {
                    skip_space();
                    if (take(']'))
                        break;
                    value(key, index);
                    skip_space();
                    take(',');
                }
            } else {
                value(key, -1);
            }
            skip_space();
            take(',');
        }
    }
    // The number under top-level `key` (or at `index` of its array) as written; empty
    // when there is none.
    QByteArray at(const QString& key, qsizetype index) const {
        const auto it = texts_.find({key, index});
        return it == texts_.end() ? QByteArray() : it->second;
    }

  private:
    bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void skip_space() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n'))
            ++p_;
    }
    void skip_string() {
        for (++p_; p_ < s_.size() && s_[p_] != '"'; ++p_)
            if (s_[p_] == '\\')
                ++p_;
        ++p_;
    }
    // One value; a number's text is kept under (key, index).
    void value(const QString& key, qsizetype index) {
        if (p_ < s_.size() && (s_[p_] == '-' || (s_[p_] >= '0' && s_[p_] <= '9'))) {
            const qsizetype start = p_;
            while (p_ < s_.size() && std::strchr("+-.0123456789eE", s_[p_]) && s_[p_] != '\0')
                ++p_;
            // A key given twice: neither text is sure to be the one kept.
            const auto [it, fresh] = texts_.try_emplace({key, index}, s_.mid(start, p_ - start));
            if (!fresh)
                it->second = "?";
            return;
        }
        // Anything else, nested or not, is skipped whole.
        int depth = 0;
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == '"') {
                skip_string();
            } else if (c == '[' || c == '{') {
                ++depth;
                ++p_;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return;
                --depth;
                ++p_;
            } else if (c == ',' && depth == 0) {
                return;
            } else {
                ++p_;
            }
            if (depth == 0 && (c == '"' || c == ']' || c == '}'))
                return;
        }
    }

    const QByteArray& s_;
    qsizetype p_ = 0;
    std::map<std::pair<QString, qsizetype>, QByteArray> texts_;
};

// A request's word as the command line would carry it: text as it is, a number as the
// whole number it is written as. False with the reason otherwise.
bool word(const QJsonValue& v, const QByteArray& written, QString* word, QString* error) {
    if (v.isString()) {
        *word = v.toString();
        return true;
    }
    if (!v.isDouble()) {
        *error = QStringLiteral("a value that is neither text nor number");
        return false;
    }
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
    const QString text = QString::fromLatin1(written);
    if (!whole.match(text).hasMatch()) {
        *error = written == "?" ? QStringLiteral("a number under a key given twice")
                                : QStringLiteral("the number %1, which is not a whole number in "
                                                 "digits: it would not reach the board as "
                                                 "written")
                                      .arg(text.isEmpty() ? QString::number(v.toDouble()) : text);
        return false;
    }
    *word = text;
    return true;
}

// The request's id in its answer: as given, a number digit for digit.
void answer_id(Output& out, const QJsonObject& request, const QByteArray& line) {
    const QJsonValue id = request.value(QStringLiteral("id"));
    out.set(QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id);
    static const QRegularExpression number(
        QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    if (const QByteArray written = NumberTexts(line).at(QStringLiteral("id"), -1);
        id.isDouble() && number.match(QString::fromLatin1(written)).hasMatch())
        out.set_id_text(written);
}

// The options of one request, on top of the connection's own (port, settings, time-out).
// False with the reason when the request is not one.
bool request_options(const QJsonObject& r, const NumberTexts& numbers, const Options& base,
                     Options* o, QString* error) {
    *o = base;
    o->json = true;
    o->args.clear();
    const QJsonValue command = r.value(QStringLiteral("command"));
    if (!command.isString() || command.toString().isEmpty()) {
        *error = QStringLiteral("a request names its command: {\"command\": \"status\"}");
        return false;
    }
    o->command = command.toString();
    // A key nothing reads would be a wish dropped in silence ("dry-run" for "dry_run"):
    // the request is refused before anything is sent. Another command's key is told below.
    QStringList keys{QStringLiteral("id"), QStringLiteral("command"), QStringLiteral("args")};
    const CommandSpec* spec = find_command(o->command);
    if (spec)
        for (const OptionSpec& option : spec->options)
            if (option.request_key)
                keys << QLatin1String(option.request_key);
    for (const QString& key : r.keys()) {
        bool known = keys.contains(key);
        for (const CommandSpec& c : command_table())
            for (const OptionSpec& option : c.options)
                known = known || (option.request_key && key == QLatin1String(option.request_key));
        if (!known) {
            *error = QStringLiteral("\"%1\" is not a key of a request%2: nothing was run")
                         .arg(key, spec ? QStringLiteral(" (%1 takes %2)")
                                              .arg(o->command, keys.join(QStringLiteral(", ")))
                                        : QString());
            return false;
        }
    }
    const QJsonValue args = r.value(QStringLiteral("args"));
    if (!args.isUndefined() && !args.isNull()) {
        if (!args.isArray()) {
            *error = QStringLiteral("\"args\" is a list of words");
            return false;
        }
        const QJsonArray list = args.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QString w, why;
            if (!word(list[i], numbers.at(QStringLiteral("args"), i), &w, &why)) {
                *error = QStringLiteral("\"args\" holds %1").arg(why);
                return false;
            }
            o->args << w;
        }
    }
    // The command's options, each under its request key: a value as text or a number,
    // a flag as true or false. A key of another command's option is refused.
    for (const CommandSpec& c : command_table()) {
        for (const OptionSpec& spec : c.options) {
            if (!spec.request_key)
                continue;
            const QString key = QLatin1String(spec.request_key);
            const QJsonValue v = r.value(key);
            if (v.isUndefined() || v.isNull())
                continue;
            QString w, why;
            const bool fits = spec.value ? word(v, numbers.at(key, -1), &w, &why) : v.isBool();
            if (!why.isEmpty() && o->command == c.name && v.isDouble()) {
                *error = QStringLiteral("\"%1\" holds %2").arg(key, why);
                return false;
            }
            if (!fits || o->command != c.name) {
                *error = QStringLiteral("\"%1\" belongs to %2, %3")
                             .arg(key, c.name,
                                  spec.value ? QStringLiteral("as text or a number")
                                             : QStringLiteral("true or false"));
                return false;
            }
            if (spec.value ? !spec.apply(*o, w, error)
                           : v.toBool() && !spec.apply(*o, QString(), error))
                return false;
        }
    }
    return true;
}

// The answers go out from a thread of their own: a reader that stops reading (a full
// pipe, a terminal held by Ctrl-S) must never keep the connection from hearing a
// signal or the end of its input, which stop a running jog. Past a bound of answers
// not taken, the reader counts as gone: the jog stops and the connection ends, rather
// than wait for it.
class AnswerWriter {
  public:
    // `changed` runs on the writing thread after each answer has gone or failed.
    explicit AnswerWriter(std::function<void()> changed) : state_(std::make_shared<State>()) {
        state_->changed = std::move(changed);
        std::thread([s = state_] { run(*s); }).detach();
    }
    ~AnswerWriter() {
        std::lock_guard lock(state_->m);
        state_->closing = true;
        state_->changed = nullptr; // its target goes with this object
        state_->cv.notify_all();
        // A thread still blocked in write() keeps the state alive and ends with the process.
    }
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    static constexpr qsizetype kMaxBacklog = 1 << 20;

    void push(QByteArray line) {
        std::lock_guard lock(state_->m);
        if (state_->error)
            return;
        if (state_->backlog + line.size() > kMaxBacklog) {
            StopPath::trigger(StopPath::Cause::ReaderGone);
            state_->error = EPIPE;
            state_->stalled = true;
            if (state_->changed)
                state_->changed();
        } else {
            state_->backlog += line.size();
            state_->queue.push_back(std::move(line));
        }
        state_->cv.notify_all();
    }
    // Whether the reader stopped taking answers (rather than went away).
    bool stalled() const {
        std::lock_guard lock(state_->m);
        return state_->stalled;
    }
    // Bytes handed over but not yet written.
    qsizetype backlog() const {
        std::lock_guard lock(state_->m);
        return state_->backlog;
    }
    // errno of the write that failed (the reader has gone), or 0.
    int error() const {
        std::lock_guard lock(state_->m);
        return state_->error;
    }
    // Waits up to `ms` for every answer to be written; false when some were not.
    bool drain(int ms) {
        std::unique_lock lock(state_->m);
        return state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return state_->backlog == 0 || state_->error;
        }) && !state_->error;
    }

  private:
    struct State {
        mutable std::mutex m;
        std::condition_variable cv;
        std::deque<QByteArray> queue;
        qsizetype backlog = 0;
        int error = 0;
        bool stalled = false;
        bool closing = false;
        std::function<void()> changed;
    };

    static void run(State& s) {
        while (true) {
            QByteArray next;
            {
                std::unique_lock lock(s.m);
                s.cv.wait(lock, [&] { return s.closing || !s.queue.empty(); });
                if (s.queue.empty())
                    return;
                next = s.queue.front();
            }
            int error = 0;
            for (qsizetype done = 0; done < next.size();) {
                const ssize_t n = ::write(STDOUT_FILENO, next.constData() + done,
                                          std::size_t(next.size() - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 ? errno : EIO;
                    break;
                }
                done += n;
            }
            if (error)
                StopPath::trigger(StopPath::Cause::ReaderGone);
            std::lock_guard lock(s.m);
            s.queue.pop_front();
            s.backlog -= next.size();
            if (error) {
                s.error = error;
                s.queue.clear();
                s.backlog = 0;
            }
            if (s.changed)
                s.changed();
            s.cv.notify_all();
            if (error)
                return;
        }
    }

    std::shared_ptr<State> state_;
};

// The requests as a thread of their own reads them from stdin: stdin is read all the
// time, whatever runs, so that the end of input (or a jog-stop) is seen at once and can
// cut the work under way short. Whole lines wait in a bounded queue; a line beyond it
// is answered "busy" at once, and an over-long line is refused whole, up to its line end.
class RequestReader {
  public:
    struct Item {
        QByteArray line;
        bool too_long = false;
        bool stops = false; // a jog-stop or release: it stops a running jog
    };
    static constexpr std::size_t kMaxWaiting = 64;
    static constexpr qsizetype kMaxLine = 1 << 20;

    // `changed` runs on the reading thread after each line and at the end of input;
    // `busy` answers a line the queue has no room for (on the reading thread).
    RequestReader(std::function<void()> changed, std::function<void(const QByteArray&)> busy)
        : state_(std::make_shared<State>()) {
        state_->changed = std::move(changed);
        state_->busy = std::move(busy);
        std::thread([s = state_] { run(*s); }).detach();
    }
    ~RequestReader() {
        std::lock_guard lock(state_->m);
        state_->changed = nullptr; // their targets go with this object; a thread still
        state_->busy = nullptr;    // blocked in read() ends with the process
    }
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    bool take(Item* item) {
        std::lock_guard lock(state_->m);
        if (state_->items.empty())
            return false;
        *item = std::move(state_->items.front());
        state_->items.pop_front();
        if (item->stops)
            --state_->stops;
        return true;
    }
    bool waiting() const {
        std::lock_guard lock(state_->m);
        return !state_->items.empty();
    }
    // Safe from any thread, and cheap: asked between the short waits of a reply.
    bool ended() const { return state_->ended.load(); }
    bool stop_waiting() const { return state_->stops.load() > 0; }

  private:
    struct State {
        mutable std::mutex m;
        std::deque<Item> items;
        std::atomic<int> stops{0};
        std::atomic<bool> ended{false};
        std::function<void()> changed;
        std::function<void(const QByteArray&)> busy;
    };

    static bool stops(const QByteArray& line) {
        const QJsonValue command =
            QJsonDocument::fromJson(line).object().value(QStringLiteral("command"));
        return command == QStringLiteral("jog-stop") || command == QStringLiteral("release");
    }

    static void hand_over(State& s, Item item) {
        // However many requests wait, and whatever the connection is busy with, a running
        // jog stops now; the request is answered in its turn.
        if (item.stops)
            StopPath::trigger(StopPath::Cause::JogStop);
        // The callbacks run under the lock: the connection cannot go while they run.
        std::lock_guard lock(s.m);
        // A stop has room beyond the bound: a flood of requests must not keep it out.
        const std::size_t room = item.stops ? 2 * kMaxWaiting : kMaxWaiting;
        if (s.items.size() >= room) {
            if (s.busy)
                s.busy(item.line);
        } else {
            if (item.stops)
                ++s.stops;
            s.items.push_back(item);
        }
        if (s.changed)
            s.changed();
    }

    static void run(State& s) {
        QByteArray pending;
        bool skipping = false; // in the tail of an over-long line
        char buf[65536];
        auto line_done = [&s](QByteArray line) {
            if (line.trimmed().isEmpty())
                return;
            Item item;
            item.stops = stops(line);
            item.line = std::move(line);
            hand_over(s, std::move(item));
        };
        while (true) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd pfd{STDIN_FILENO, POLLIN, 0};
                ::poll(&pfd, 1, -1);
                continue;
            }
            if (n <= 0)
                break;
            for (const char* p = buf; p < buf + n;) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', buf + n - p));
                const char* stop = nl ? nl : buf + n;
                if (!skipping)
                    pending.append(p, stop - p);
                if (!skipping && pending.size() > kMaxLine) {
                    pending.clear();
                    skipping = true;
                    Item item;
                    item.too_long = true;
                    hand_over(s, std::move(item));
                }
                if (nl) {
                    if (!skipping)
                        line_done(std::exchange(pending, {}));
                    skipping = false;
                }
                p = nl ? nl + 1 : buf + n;
            }
        }
        // A last line without its line end still counts.
        if (!skipping)
            line_done(std::exchange(pending, {}));
        StopPath::trigger(StopPath::Cause::EndOfInput);
        std::lock_guard lock(s.m);
        s.ended = true;
        if (s.changed)
            s.changed();
    }

    std::shared_ptr<State> state_;
};

// Watches stdout for its reader going away (a pipe whose reader closed, a terminal
// hung up), which poll() tells without anything being written.
class ReaderWatch {
  public:
    explicit ReaderWatch(std::function<void()> gone) : state_(std::make_shared<State>()) {
        state_->gone_cb = std::move(gone);
        std::thread([s = state_] {
            pollfd pfd{STDOUT_FILENO, 0, 0};
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
            if (!(pfd.revents & (POLLERR | POLLHUP)))
                return;
            StopPath::trigger(StopPath::Cause::ReaderGone);
            // Called under the lock: the connection cannot go while its callback runs.
            std::lock_guard lock(s->m);
            s->gone = true;
            if (s->gone_cb)
                s->gone_cb();
        }).detach();
    }
    ~ReaderWatch() {
        std::lock_guard lock(state_->m);
        state_->gone_cb = nullptr;
    }
    bool gone() const { return state_->gone.load(); }

  private:
    struct State {
        std::mutex m;
        std::atomic<bool> gone{false};
        std::function<void()> gone_cb;
    };
    std::shared_ptr<State> state_;
};

class Connection {
  public:
    explicit Connection(const Options& options)
        : options_(options), greeting_(true, options.verbose), session_(options, greeting_),
          writer_([this] { post([this] { news(); }); }) {}

    int run() {
        if (!StopSignals::install())
            return written(
                say(greeting_, QStringLiteral("connect"),
                    greeting_.fail(Kind::Port,
                                   QStringLiteral("cannot take over Ctrl-C, so a jog "
                                                  "could not be stopped; nothing opened"))));
        StopSignals::end_with_parent();
        warn_of_left_over_jogs(greeting_);
        session_.hold_port();
        try {
            session_.open_now();
        } catch (const PortError& e) {
            return written(say(greeting_, QStringLiteral("connect"), session_.port_failed(e)));
        } catch (const Session::SetupFailed& f) {
            return written(say(greeting_, QStringLiteral("connect"), f.exit));
        }
        // The first line says the port is open: a script may wait for it. It names the
        // protocol and the commands a request may give.
        greeting_.set(QStringLiteral("protocol"), kConnectProtocol);
        greeting_.set(QStringLiteral("commands"),
                      QJsonArray::fromStringList(command_names(Face::Connect)));
        say(greeting_, QStringLiteral("connect"), kDone);

        // What cuts a reply wait or an upload short; the work answers "interrupted".
        session_.cut_by([this] { return cut_reason(); });

        QObject::connect(StopSignals::instance(), &StopSignals::received, &context_,
                         [this] { news(); });
        // Ctrl-Z: the motor stops, and the port is free, before the process stops; the
        // connection goes on when it is continued.
        QObject::connect(StopSignals::instance(), &StopSignals::suspending, &context_,
                         [this](int signo) {
                             if (jog_.running()) {
                                 // What runs with it (an upload in a pause) ends here too.
                                 suspended_by_ = signo;
                                 session_.cut();
                                 Output out(true, options_.verbose);
                                 out.set(QStringLiteral("id"), QJsonValue());
                                 out.set(QStringLiteral("ended_by"), StopSignals::name(signo));
                                 const int stopped = stop(out);
                                 say(out, QStringLiteral("jog-stop"), stopped);
                                 writer_.drain(kLastWordsMs);
                             }
                             session_.release_port();
                         });
        QObject::connect(StopSignals::instance(), &StopSignals::resumed, &context_,
                         [this](int) { session_.hold_port(); });

        // The stop going on its own path (a shell's jog stop, the line gone) is news too.
        stop_went_.emplace(StopPath::instance().fired_fd(), QSocketNotifier::Read);
        QObject::connect(&*stop_went_, &QSocketNotifier::activated, &context_, [this] {
            stop_went_->setEnabled(false); // readable until the stop is settled
            news();
        });
        watch_.emplace([this] { post([this] { news(); }); });
        reader_.emplace([this] { post([this] { news(); }); },
                        [this](const QByteArray& line) { busy(line); });

        // Requests one at a time, in order, each from here and never from inside another
        // (an upload's pauses run the event loop).
        while (!ending()) {
            settle_early_stop();
            RequestReader::Item item;
            if (reader_->take(&item)) {
                if (!answer(item))
                    break;
                continue;
            }
            if (reader_->ended() && !reader_->waiting()) {
                ended_ = QStringLiteral("end_of_input");
                break;
            }
            QEventLoop idle;
            idle_ = &idle;
            if (!ending() && !reader_->waiting() && !reader_->ended())
                idle.exec();
            idle_ = nullptr;
        }
        if (const int signo = StopSignals::first())
            return end(cut_reason(), 128 + signo);
        if ((writer_.error() || watch_->gone()) && !broken_) {
            broken_ = true;
            ended_ = QStringLiteral("broken_pipe");
        }
        return end(ended_, broken_ ? kOutputFailed : kDone);
    }

  private:
    // How long the last answers may take to go once the connection ends (a jog is
    // already stopped by then).
    static constexpr int kLastWordsMs = 1500;

    // Runs `f` on the main thread, from any thread, while the connection lives.
    void post(std::function<void()> f) {
        QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
    }

    // Whatever the reader, the writer, the watch or a signal brought: the work under way
    // is cut short when it must be, and the idle wait ends.
    void news() {
        if (writer_.error() && !broken_) {
            ended_ = QStringLiteral("broken_pipe");
            broken_ = true;
        }
        if (!cut_reason().isEmpty())
            session_.cut();
        if (idle_)
            idle_->quit();
    }

    // A stop that went on its own path for a cause that does not end the connection (a
    // shell's jog stop, the line gone) is told as soon as the work under way is done.
    void settle_early_stop() {
        if (jog_.running() && jog_.jog->stopped_early()) {
            const StopPath::Cause cause = StopPath::instance().cause();
            if (cause == StopPath::Cause::Shell || cause == StopPath::Cause::LineGone) {
                Output out(true, options_.verbose);
                out.set(QStringLiteral("id"), QJsonValue());
                out.set(QStringLiteral("ended_by"), jog_.jog->early_cause());
                say(out, QStringLiteral("jog-stop"), stop(out));
            }
        }
        if (stop_went_ && !StopPath::instance().fired())
            stop_went_->setEnabled(true);
    }

    // Whether the connection ends now, with what runs cut short.
    bool ending() const {
        return StopSignals::count() > 0 || broken_ || writer_.error() || release_ ||
               (watch_ && watch_->gone());
    }

    // Why the work under way must end at once, or empty: the connection ends, or a
    // running jog is to stop (a jog-stop waits behind it, or the input has ended).
    QString cut_reason() const {
        if (const int signo = StopSignals::first())
            return signo == StopSignals::parent_signal() && StopSignals::parent_gone()
                       ? QStringLiteral("parent_died")
                       : StopSignals::name(signo);
        if (broken_ || writer_.error() || (watch_ && watch_->gone()))
            return QStringLiteral("broken_pipe");
        if (jog_.running() && reader_ && reader_->stop_waiting())
            return QStringLiteral("jog-stop");
        if (jog_.running() && reader_ && reader_->ended())
            return QStringLiteral("end_of_input");
        if (jog_.running() && StopPath::instance().cuts_work())
            return jog_.jog->early_cause();
        if (suspended_by_)
            return StopSignals::name(suspended_by_);
        return {};
    }

    // `exit`, or the output's failure when the answers could not all be written.
    int written(int exit) {
        if (!writer_.drain(kLastWordsMs) && exit == kDone)
            return kOutputFailed;
        return exit;
    }

    // On the reading thread: the answer to a request the queue has no room for.
    void busy(const QByteArray& line) {
        Output out(true, options_.verbose);
        out.set_messages(false); // a stalled stderr must not hold up the end of input
        answer_id(out, QJsonDocument::fromJson(line).object(), line);
        const int exit =
            out.fail(Kind::Busy, QStringLiteral("%1 requests already wait; this one was not run")
                                     .arg(RequestReader::kMaxWaiting));
        writer_.push(out.answer_line(
            QJsonDocument::fromJson(line).object().value(QStringLiteral("command")).toString(),
            exit));
    }

    // One request; false once the connection is to end.
    bool answer(const RequestReader::Item& item) {
        suspended_by_ = 0;
        Output out(true, options_.verbose);
        if (item.too_long) {
            out.set(QStringLiteral("id"), QJsonValue());
            say(out, QString(),
                out.fail(Kind::Request,
                         QStringLiteral("a request line longer than %1 bytes, refused whole")
                             .arg(RequestReader::kMaxLine)));
            return !broken_;
        }
        const QByteArray& line = item.line;
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        const QJsonObject request = doc.object();
        answer_id(out, request, line);
        QString command = request.value(QStringLiteral("command")).toString();
        int exit = kDone;
        Options o;
        QString error;
        // A running jog is to stop now: what waited before the stop is not run.
        const QString cut = item.stops ? QString() : cut_reason();
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            exit = out.fail(Kind::Request,
                            QStringLiteral("a request is one JSON object on one line: %1")
                                .arg(parse.error != QJsonParseError::NoError
                                         ? parse.errorString()
                                         : QStringLiteral("not an object")));
        } else if (!request_options(request, NumberTexts(line), options_, &o, &error)) {
            exit = out.fail(Kind::Request, error);
        } else if (!cut.isEmpty()) {
            out.set(QStringLiteral("ended_by"), cut);
            exit =
                out.fail(Kind::Interrupted,
                         QStringLiteral("not run: the running jog is stopped first (%1)").arg(cut));
        } else if (command == u"release") {
            if (jog_.running())
                exit = stop(out);
            ended_ = QStringLiteral("release");
            release_ = true;
        } else if (command == u"connect") {
            exit = out.fail(Kind::Usage, QStringLiteral("already connected"));
        } else {
            session_.set_output(out);
            session_.renew_timeout();
            exit = run_request(o, out, session_, &jog_);
            session_.set_output(greeting_);
        }
        say(out, command, exit);
        return !ending();
    }

    // Prints `out` as the answer with its command and exit; notes when stdout is gone
    // (its reader has ended), which ends the connection.
    int say(Output& out, const QString& command, int exit) {
        writer_.push(out.answer_line(command, exit));
        if (writer_.error() && !broken_) {
            ended_ = QStringLiteral("broken_pipe");
            broken_ = true;
        }
        return exit;
    }

    int stop(Output& out) {
        // A stop may come inside a request (Ctrl-Z in an upload's pause): what that
        // request sends after it is still its own.
        Output& before = session_.output();
        session_.set_output(out);
        const int exit = stop_jog(out, session_, &jog_);
        session_.set_output(before);
        return exit;
    }

    // The end of the connection: a running jog is stopped, with one last answer
    // (id null, "ended_by" why) where stdout still takes it; the port is let go.
    int end(const QString& why, int exit = kDone) {
        if (jog_.running()) {
            Output out(true, options_.verbose);
            out.set(QStringLiteral("id"), QJsonValue());
            out.set(QStringLiteral("ended_by"), why);
            const int stopped = stop(out);
            if (!broken_)
                writer_.push(out.answer_line(QStringLiteral("jog-stop"), stopped));
            if (exit == kDone)
                exit = stopped;
        }
        session_.release();
        return written(exit);
    }

    const Options& options_;
    Output greeting_; // where the session reports outside any request
    Session session_;
    ConnectionJog jog_;
    QObject context_; // where the threads' news is handled: before them, so after they go
    AnswerWriter writer_;
    std::optional<ReaderWatch> watch_;
    std::optional<QSocketNotifier> stop_went_;
    std::optional<RequestReader> reader_;
    QEventLoop* idle_ = nullptr;
    QString ended_ = QStringLiteral("end_of_input");
    bool release_ = false;
    bool broken_ = false;
    int suspended_by_ = 0; // the work under way when Ctrl-Z stopped the jog ends too
};

} // namespace

namespace {
bool g_stdin_closed = false;
} // namespace

void note_closed_standard_streams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == STDIN_FILENO)
            g_stdin_closed = true;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

int run_connect(const Options& options) {
    // Without a standard input nothing could ever end a jog.
    if (g_stdin_closed) {
        Output out(true, false);
        return out.finish(QStringLiteral("connect"),
                          out.fail(Kind::Usage, QStringLiteral("connect reads its requests from "
                                                               "standard input, which is closed")));
    }
    if (!options.args.isEmpty()) {
        Output out(true, false);
        return out.finish(
            QStringLiteral("connect"),
            out.fail(Kind::Usage, QStringLiteral("usage: korvan-cli [-p N | --device PATH] "
                                                 "connect")));
    }
    Connection c(options);
    return c.run();
}

} // namespace korvan::cli
