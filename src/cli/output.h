#pragma once

#include "cli/error_kinds.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace korvan::cli {

// Text from the board as plain output shows it: what a terminal would act on (an
// escape sequence, a NUL) written out as \xHH, as the traffic log writes it.
QString shown(const QString& board_text);

// Everything the tool prints. Results go to stdout: plain lines, or with --json one
// object gathered over the command and printed at its end. Messages, the -v trace and
// progress go to stderr, so that stdout stays the result alone.
class Output {
  public:
    Output(bool json, bool verbose) : json_(json), verbose_(verbose) {}

    bool json() const { return json_; }
    bool verbose() const { return verbose_; }
    // Whether messages go to stderr at all: a thread that must never wait for a stalled
    // stderr (connect's reader) answers in the object alone.
    void set_messages(bool on) { messages_ = on; }

    // A field of the JSON object (ignored without --json).
    void set(const QString& key, const QJsonValue& value) { object_[key] = value; }
    // The object's "id" as a JSON number written so (a request's own id, echoed digit for
    // digit: a double would round 12345678901234567890); empty for "id" as set().
    void set_id_text(const QByteArray& number) { id_text_ = number; }
    // Appends a command to the object's "sent" list.
    void sent(const QString& command);
    // A result line on stdout (without --json only).
    void line(const QString& text);
    // A message on stderr, one line, "korvan-cli: " first.
    void message(const QString& text);
    // One object on a line of its own at once (--json only): what a watch reports as it
    // happens, before the command's own object at its end.
    void event(const QJsonObject& object);
    // A line of the -v trace on stderr.
    void trace(const QString& text);
    // A failure: its message on stderr, and in the object as "error" with its kind;
    // returns the kind's exit status.
    int fail(Kind kind, const QString& text);
    // A failure a signal caused (kind "interrupted"): 128 + `signo`.
    int fail_by_signal(int signo, const QString& text);

    // Prints the object with its "command" and "exit" (--json only); returns `exit`.
    int finish(const QString& command, int exit);
    // The same object as its line of text, for a caller that writes it itself.
    QByteArray answer_line(const QString& command, int exit);

  private:
    bool json_;
    bool verbose_;
    bool messages_ = true;
    QJsonObject object_;
    QByteArray id_text_;
};

// An upload's progress on stderr: a bar redrawn in place on a terminal, one plain line
// per line sent otherwise.
class Progress {
  public:
    Progress(int total, bool terminal);
    void line_sent(int done, const QString& command);
    // Redraws the elapsed time (terminal only).
    void tick();
    // Ends the bar's line.
    void finish();

    static bool stderr_is_terminal();

  private:
    void draw();
    QString elapsed() const;

    int total_;
    int done_ = 0;
    bool terminal_;
    bool drawn_ = false;
    QElapsedTimer clock_;
};

} // namespace korvan::cli
