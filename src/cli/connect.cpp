#include "cli/connect.h"

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "core/stop_signals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace korvan::cli {

namespace {

// A request's word as the command line would carry it: strings as they are, numbers
// in their shortest form. Anything else is not a word.
std::optional<QString> word(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        const qint64 whole = qint64(d);
        return double(whole) == d ? QString::number(whole) : QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

// The options of one request, on top of the connection's own (port, settings, time-out).
// False with the reason when the request is not one.
bool request_options(const QJsonObject& r, const Options& base, Options* o, QString* error) {
    *o = base;
    o->json = true;
    o->args.clear();
    const QJsonValue command = r.value(QStringLiteral("command"));
    if (!command.isString() || command.toString().isEmpty()) {
        *error = QStringLiteral("a request names its command: {\"command\": \"status\"}");
        return false;
    }
    o->command = command.toString();
    const QJsonValue args = r.value(QStringLiteral("args"));
    if (!args.isUndefined() && !args.isNull()) {
        if (!args.isArray()) {
            *error = QStringLiteral("\"args\" is a list of words");
            return false;
        }
        for (const QJsonValue& a : args.toArray()) {
            const auto w = word(a);
            if (!w) {
                *error = QStringLiteral("\"args\" holds a value that is neither text nor number");
                return false;
            }
            o->args << *w;
        }
    }
    // The command's options, each under its request key: a value as text or a number,
    // a flag as true or false. A key of another command's option is refused.
    for (const CommandSpec& c : command_table()) {
        for (const OptionSpec& spec : c.options) {
            if (!spec.request_key)
                continue;
            const QJsonValue v = r.value(QLatin1String(spec.request_key));
            if (v.isUndefined() || v.isNull())
                continue;
            const auto w = spec.value ? word(v) : std::nullopt;
            const bool fits = spec.value ? w.has_value() : v.isBool();
            if (!fits || o->command != c.name) {
                *error = QStringLiteral("\"%1\" belongs to %2, %3")
                             .arg(QLatin1String(spec.request_key), c.name,
                                  spec.value ? QStringLiteral("as text or a number")
                                             : QStringLiteral("true or false"));
                return false;
            }
            if (spec.value ? !spec.apply(*o, *w, error)
                           : v.toBool() && !spec.apply(*o, QString(), error))
                return false;
        }
    }
    return true;
}

// The answers go out from a thread of their own: a reader that stops reading (a full
// pipe, a terminal held by Ctrl-S) must never keep the connection from hearing a
// signal or the end of its input, which stop a running jog.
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

    void push(QByteArray line) {
        std::lock_guard lock(state_->m);
        if (state_->error)
            return;
        state_->backlog += line.size();
        state_->queue.push_back(std::move(line));
        state_->cv.notify_all();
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

class Connection {
  public:
    explicit Connection(const Options& options)
        : options_(options), greeting_(true, options.verbose), session_(options, greeting_),
          writer_([this] {
              QMetaObject::invokeMethod(
                  &context_, [this] { output_moved(); }, Qt::QueuedConnection);
          }) {}

    int run() {
        if (!StopSignals::install())
            return written(
                say(greeting_, QStringLiteral("connect"),
                    greeting_.fail(Kind::Port,
                                   QStringLiteral("cannot take over Ctrl-C, so a jog "
                                                  "could not be stopped; nothing opened"))));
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

        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QEventLoop loop;
        input_ = &input;
        loop_ = &loop;
        QObject::connect(&input, &QSocketNotifier::activated, &loop, [this] { take_input(); });
        QObject::connect(StopSignals::instance(), &StopSignals::received, &loop, &QEventLoop::quit);
        // Ctrl-Z: the motor stops, and the port is free, before the process stops; the
        // connection goes on when it is continued.
        QObject::connect(StopSignals::instance(), &StopSignals::suspending, &loop,
                         [this](int signo) {
                             if (jog_.running()) {
                                 Output out(true, options_.verbose);
                                 out.set(QStringLiteral("id"), QJsonValue());
                                 out.set(QStringLiteral("ended_by"), StopSignals::name(signo));
                                 const int stopped = stop(out);
                                 say(out, QStringLiteral("jog-stop"), stopped);
                                 writer_.drain(kLastWordsMs);
                             }
                             session_.release_port();
                         });
        QObject::connect(StopSignals::instance(), &StopSignals::resumed, &loop,
                         [this](int) { session_.hold_port(); });
        if (StopSignals::count() == 0 && !broken_ && read_input())
            loop.exec();
        input_ = nullptr;
        loop_ = nullptr;
        if (const int signo = StopSignals::first())
            return end(StopSignals::name(signo), 128 + signo);
        return end(ended_, broken_ ? kOutputFailed : kDone);
    }

  private:
    // Requests are read only while their answers are taken: past this, reading waits.
    static constexpr qsizetype kMaxBacklog = 256 * 1024;
    // How long the last answers may take to go once the connection ends (a jog is
    // already stopped by then).
    static constexpr int kLastWordsMs = 1500;

    void take_input() {
        if (!read_input()) {
            input_done_ = true;
            input_->setEnabled(false);
            loop_->quit();
        }
    }

    // On the main thread, after the writer wrote or failed.
    void output_moved() {
        if (writer_.error() && !broken_) {
            ended_ = QStringLiteral("broken_pipe");
            broken_ = true;
        }
        if (!loop_)
            return;
        if (broken_) {
            input_->setEnabled(false);
            loop_->quit();
        } else if (!input_->isEnabled() && !input_done_ && writer_.backlog() <= kMaxBacklog / 2) {
            input_->setEnabled(true);
            take_input();
        }
    }

    // `exit`, or the output's failure when the answers could not all be written.
    int written(int exit) {
        if (!writer_.drain(kLastWordsMs) && exit == kDone)
            return kOutputFailed;
        return exit;
    }

    // Reads what waits on stdin and answers every whole line; false once the
    // connection is to end (end of input, "release", a broken pipe, a signal).
    bool read_input() {
        char buf[65536];
        while (true) {
            if (writer_.backlog() > kMaxBacklog) {
                input_->setEnabled(false); // until the reader catches up
                return true;
            }
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0) {
                // A last line without its line end still counts.
                if (!pending_.trimmed().isEmpty() && !answer(pending_))
                    return false;
                pending_.clear();
                ended_ = QStringLiteral("end_of_input");
                input_done_ = true;
                return false;
            }
            pending_.append(buf, n);
            qsizetype nl;
            while ((nl = pending_.indexOf('\n')) >= 0) {
                const QByteArray line = pending_.left(nl);
                pending_.remove(0, nl + 1);
                if (!answer(line))
                    return false;
            }
            if (pending_.size() > kMaxLine) {
                pending_.clear();
                Output out(true, options_.verbose);
                out.set(QStringLiteral("id"), QJsonValue());
                say(out, QString(),
                    out.fail(Kind::Request,
                             QStringLiteral("a request line longer than %1 bytes").arg(kMaxLine)));
                if (broken_)
                    return false;
            }
        }
    }

    // One request line; false once the connection is to end.
    bool answer(const QByteArray& line) {
        if (line.trimmed().isEmpty())
            return true;
        Output out(true, options_.verbose);
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        const QJsonObject request = doc.object();
        const QJsonValue id = request.value(QStringLiteral("id"));
        out.set(QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id);
        QString command = request.value(QStringLiteral("command")).toString();
        int exit = kDone;
        Options o;
        QString error;
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            exit = out.fail(Kind::Request,
                            QStringLiteral("a request is one JSON object on one line: %1")
                                .arg(parse.error != QJsonParseError::NoError
                                         ? parse.errorString()
                                         : QStringLiteral("not an object")));
        } else if (!request_options(request, options_, &o, &error)) {
            exit = out.fail(Kind::Request, error);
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
            // An upload's pauses run the event loop: requests are not read meanwhile, or
            // the next one (or the end of input, which is always readable) would run
            // inside this one, without end.
            const bool reading = input_ && input_->isEnabled();
            if (reading)
                input_->setEnabled(false);
            exit = run_request(o, out, session_, &jog_);
            if (reading && input_ && !input_done_)
                input_->setEnabled(true);
            session_.set_output(greeting_);
        }
        say(out, command, exit);
        return !broken_ && !release_ && StopSignals::count() == 0;
    }

    // Prints `out` as the answer with its command and exit; notes when stdout is gone
    // (its reader has ended, or it is full), which ends the connection.
    int say(Output& out, const QString& command, int exit) {
        writer_.push(out.answer_line(command, exit));
        if (writer_.error() && !broken_) {
            ended_ = QStringLiteral("broken_pipe");
            broken_ = true;
        }
        return exit;
    }

    int stop(Output& out) {
        session_.set_output(out);
        const int exit = stop_jog(out, session_, &jog_);
        session_.set_output(greeting_);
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

    static constexpr qsizetype kMaxLine = 1 << 20;

    const Options& options_;
    Output greeting_; // where the session reports outside any request
    Session session_;
    ConnectionJog jog_;
    QByteArray pending_;
    QObject context_; // where the writer's news is handled: before the writer, so after it goes
    AnswerWriter writer_;
    QSocketNotifier* input_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool input_done_ = false;
    QString ended_ = QStringLiteral("end_of_input");
    bool release_ = false;
    bool broken_ = false;
};

} // namespace

int run_connect(const Options& options) {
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
