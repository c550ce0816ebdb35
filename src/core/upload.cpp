/*
 * Checks a sequence table before upload and sends it to the board line by line, pausing after
 * each. upload_refusal returns the first reason to refuse, or empty. Upload::run holds the
 * BoardSession, sends each line through the supplied function, reports it to the sent callback,
 * and waits kUploadPauseMs in a nested event loop that request_stop or a vanished device ends
 * early.
 */
#include "core/upload.h"

#include "core/board_session.h"
#include "link/commands.h"

#include <QEventLoop>
#include <QTimer>

namespace korvan {

QString upload_refusal(const std::vector<SequenceLine>& lines, const QString& source,
                       UploadRule rule) {
    const int total = int(lines.size());
    // Checked before any line, so an oversized table is refused whole.
    if (total > kMaxSequenceLines)
        return QStringLiteral("%1 holds %2 lines; the Korvan numbers at most %3")
            .arg(source)
            .arg(total)
            .arg(kMaxSequenceLines);
    for (int i = 0; i < total; ++i) {
        const SequenceLine& l = lines[std::size_t(i)];
        const QString where = QStringLiteral("%1, sequence line %2").arg(source).arg(i + 1);
        const std::vector<CommandField> fields = sequence_line_fields(l);
        if (rule == UploadRule::Strict) {
            if (instruction_number(l.code).isEmpty())
                return QStringLiteral("%1: unknown instruction code \"%2\" (one of %3, in "
                                      "capitals). Nothing was sent.")
                    .arg(where, l.code, instruction_codes_text());
            // Only the step count of a code that takes none may be left empty.
            for (const CommandField& f : fields)
                if (f.text.isEmpty() &&
                    !(&f == &fields.front() && !instruction_shows_steps(l.code)))
                    return QStringLiteral("%1, %2: the field is empty. Nothing was sent.")
                        .arg(where, f.name);
        }
        // Under the relaxed rule the code and empty-field checks are skipped, but every line still
        // passes through refused_field.
        if (const QString refused = refused_field(where, fields); !refused.isEmpty())
            return refused;
    }
    return {};
}

QString upload_stopped_text(int sent, int total) {
    if (sent == 0)
        return QStringLiteral("upload stopped before line 1 of %1").arg(total);
    return QStringLiteral("upload stopped after line %1 of %2").arg(sent).arg(total);
}

Upload::Upload(BoardSession& board, Send send, QObject* parent)
    : QObject(parent), board_(board), send_(std::move(send)) {}

Upload::~Upload() {
    if (running_)
        board_.hold(BoardSession::kUpload, false);
}

Upload::Result Upload::run(std::vector<SequenceLine> lines, const Sent& sent) {
    Result r;
    r.total = int(lines.size());
    // A second upload started in a pause of the first would interleave their lines in
    // the board.
    if (running_) {
        r.stopped = true;
        return r;
    }
    // A callback or the nested loop may delete this object; the guard lets run return without
    // touching members, and the destructor then releases the hold because running_ is still set.
    QPointer<Upload> self(this);
    running_ = true;
    board_.hold(BoardSession::kUpload, true);
    for (int i = 1; i <= r.total && !stop_; ++i) {
        const QString command = sequence_line_command(i, r.total, lines[std::size_t(i - 1)]);
        try {
            send_(command);
        } catch (const PortError& e) {
            r.error = e;
            break;
        }
        r.sent = i;
        if (sent && !sent(i, command))
            stop_ = true;
        if (!self)
            return r;
        // The board gets its pause after every line, the last one too: a command that
        // follows at once (play) must not find it still storing.
        if (!stop_)
            pause();
        if (!self)
            return r;
    }
    // For 5 lines stopped after the third, sent is 3 and stopped true; a PortError sets error and
    // leaves stopped false.
    r.stopped = !r.error && r.sent < r.total;
    running_ = false;
    stop_ = false;
    board_.hold(BoardSession::kUpload, false);
    return r;
}

void Upload::request_stop() {
    stop_ = true;
    if (pause_)
        pause_->quit();
}

void Upload::pause() {
    if (board_.device_gone())
        return; // the next line tells it
    QEventLoop loop;
    pause_ = &loop;
    QTimer::singleShot(kUploadPauseMs, &loop, &QEventLoop::quit);
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (board_.device_gone())
            loop.quit();
    });
    watch.start();
    loop.exec();
}

} // namespace korvan
