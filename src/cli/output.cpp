/*
 * Writes everything the tool prints. Output gathers one JSON object over a command (fields, the
 * commands sent, an error with its kind) while plain lines, messages and traces are written at
 * once; finish or answer_line adds "command" and "exit" and serializes it, and finish also turns a
 * failed write of stdout into the output failure status. Progress reports an upload on stderr,
 * redrawn in place on a terminal or as one line per line sent.
 */
#include "cli/output.h"

#include "cli/options.h"
#include "link/traffic.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace korvan::cli {

namespace {
// Each write ends with a line end and a flush, so the line reaches a pipe or terminal at once.
void put(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}
} // namespace

// The text is taken back to one byte per character before escaping.
QString shown(const QString& board_text) {
    return escaped_bytes(board_text.toLatin1());
}

void Output::sent(const QString& command) {
    // value() returns a copy, so the list is taken out, appended and stored back; the first call
    // creates "sent".
    QJsonArray list = object_.value(QStringLiteral("sent")).toArray();
    list.append(command);
    object_[QStringLiteral("sent")] = list;
}

void Output::line(const QString& text) {
    if (!json_)
        put(stdout, text);
}

void Output::message(const QString& text) {
    if (!messages_)
        return;
    // A message may quote a request's value: a control character in it (ESC, NUL, a
    // line end) must not act on the terminal or split the line.
    QString safe;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0 controls, DEL and the C1 range 0x80 to 0x9f each become \xHH; e.g. ESC becomes \x1b.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            safe += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    put(stderr, QStringLiteral("korvan-cli: ") + safe);
}

void Output::event(const QJsonObject& object) {
    if (json_)
        put(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Output::trace(const QString& text) {
    if (verbose_)
        put(stderr, text);
}

// The object's "error" is set even without --json, and a later fail replaces an earlier one.
int Output::fail(Kind kind, const QString& text) {
    message(text);
    const KindRow& row = kind_row(kind);
    object_[QStringLiteral("error")] = QJsonObject{
        {QStringLiteral("kind"), QLatin1String(row.word)}, {QStringLiteral("message"), text}};
    return row.exit;
}

// The kind recorded is interrupted, but the status comes from the signal: SIGTERM (15) gives 143,
// not the table's 130.
int Output::fail_by_signal(int signo, const QString& text) {
    fail(Kind::Interrupted, text);
    return 128 + signo;
}

QByteArray Output::answer_line(const QString& command, int exit) {
    // Written into the object itself, so "command" and "exit" stay in it after the call.
    object_[QStringLiteral("command")] = command;
    object_[QStringLiteral("exit")] = exit;
    if (id_text_.isEmpty())
        return QJsonDocument(object_).toJson(QJsonDocument::Compact) + '\n';
    // The id goes first from its raw digits: the rest is serialized without "id", its opening
    // brace dropped and joined after it, so id 7 and {"exit":0} give {"id":7,"exit":0}.
    QJsonObject rest = object_;
    rest.remove(QStringLiteral("id"));
    const QByteArray fields = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    return "{\"id\":" + id_text_ + (rest.isEmpty() ? "}" : "," + fields.mid(1)) + '\n';
}

int Output::finish(const QString& command, int exit) {
    if (json_) {
        const QByteArray text = answer_line(command, exit);
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    }
    // A script must not take a result that never reached it (a full disk, a closed pipe)
    // for success; what the board was sent is said on stderr all the same.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        message(QStringLiteral("the output could not be written (%1)")
                    .arg(QString::fromLocal8Bit(std::strerror(err))));
        // Only a success becomes the output failure status; an earlier failure keeps its own.
        if (exit == kDone)
            return kind_row(Kind::Output).exit;
    }
    return exit;
}

Progress::Progress(int total, bool terminal) : total_(total), terminal_(terminal) {
    clock_.start();
}

bool Progress::stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

QString Progress::elapsed() const {
    // Whole tenths as minutes:seconds.tenth; e.g. 75 300 ms is 753 tenths, giving 1:15.3.
    const qint64 tenths = clock_.elapsed() / 100;
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

void Progress::draw() {
    constexpr int kWidth = 30;
    // Cells filled are done/total of 30, rounded down; e.g. 7 of 20 lines fills 10, and with no
    // lines at all the bar is full.
    const int filled = total_ > 0 ? int(qint64(done_) * kWidth / total_) : kWidth;
    const QString bar = QString(filled, u'#') + QString(kWidth - filled, u'.');
    // \r returns to the line's start and ESC[K clears what a longer earlier draw left.
    const QString text = QStringLiteral("\rupload [%1] %2/%3 lines  %4\x1b[K")
                             .arg(bar)
                             .arg(done_)
                             .arg(total_)
                             .arg(elapsed());
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::line_sent(int done, const QString& command) {
    done_ = done;
    if (terminal_)
        draw();
    else
        put(stderr, QStringLiteral("upload: line %1/%2 sent %3 (%4)")
                        .arg(done)
                        .arg(total_)
                        .arg(command, elapsed()));
}

void Progress::tick() {
    if (terminal_)
        draw();
}

void Progress::finish() {
    // Only a drawn bar gets its closing line end, so a finish without a draw, or a second finish,
    // prints nothing.
    if (terminal_ && drawn_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace korvan::cli
