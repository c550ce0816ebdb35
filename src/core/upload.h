#pragma once

#include "core/sequence_table.h"
#include "link/port_error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QEventLoop;

namespace korvan {

class BoardSession;

// What a sequence must be before its first line goes. The two faces differ on purpose,
// and only here:
// - AsTyped (the Teach window): every field goes as typed, an empty one too, as the
//   board's own program always sent them: the board reads an empty field as it reads
//   a 0, and tables taught by hand rely on that; the codes come from the window's list.
// - Strict (korvan-cli, connect, the Python module): a file or a script's request has
//   nobody looking at it, so an empty field (but the steps of a code that takes none)
//   or a code that is not one of the board's is a mistake, refused.
// Both refuse a field that would break the command's framing, and more lines than the
// board numbers.
enum class UploadRule { AsTyped, Strict };

// Why `lines` cannot be uploaded, naming `source` (a file, or "Teach window") and the
// line, with "Nothing was sent."; empty when they can. Checked whole, as a refusal
// half-way would leave the board with part of a sequence.
QString upload_refusal(const std::vector<SequenceLine>& lines, const QString& source,
                       UploadRule rule);

// "upload stopped after line 2 of 8", or "... before line 1 of 8".
QString upload_stopped_text(int sent, int total);

// A sequence upload, the same for every face: a snapshot of the lines goes out one
// "{CE...}" at a time, each followed by the board's pause (events run meanwhile), and a
// request to stop ends it after the line in progress, never inside one.
class Upload : public QObject {
    Q_OBJECT
  public:
    using Send = std::function<void(const QString& command)>; // throws PortError
    // After each line has gone: the window's acknowledgement box, the tool's progress.
    // False ends the upload there (its face is going away).
    using Sent = std::function<bool(int number, const QString& command)>;

    Upload(BoardSession& board, Send send, QObject* parent = nullptr);
    ~Upload() override;

    struct Result {
        int sent = 0;                   // lines that reached the board
        int total = 0;                  // lines of the snapshot
        bool stopped = false;           // ended by request_stop() before the last line
        std::optional<PortError> error; // the port failure that ended it
        bool complete() const { return sent == total && !error; }
    };

    // Sends `lines` (checked by upload_refusal() first), keeping the port's lock
    // throughout. Not re-entered: a second run during the first's pauses returns at once
    // with nothing sent and `stopped` set.
    Result run(std::vector<SequenceLine> lines, const Sent& sent = {});

    bool running() const { return running_; }
    // Ends a running upload after the line in progress, and cuts its pause short; asked
    // before run(), the upload sends nothing.
    void request_stop();
    bool stop_requested() const { return stop_; }

  private:
    void pause();

    BoardSession& board_;
    Send send_;
    bool running_ = false;
    bool stop_ = false;
    QPointer<QEventLoop> pause_;
};

} // namespace korvan
