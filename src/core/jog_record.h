#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

namespace korvan {

class Link;

// A note on disk of a jog that is running, so that one the program could not stop (it
// was killed, it crashed, the machine lost power) is remembered at the next start.
// Written when the start goes out, removed when the stop has gone; one file per
// process in the state folder.
struct JogRecord {
    int port = 0;      // the port number; 0 for a device no number is bound to
    QString device;    // the device the port was opened on
    QString direction; // "cw" or "ccw"
    QDateTime started; // local time
    QString program;   // "korvan" or "korvan-cli"
    QString path;      // the file it was read from

    // "COM 1", or the device when no number is bound to it.
    QString port_text() const;
};

// The running jog of this process.
class RunningJog {
  public:
    RunningJog() = default;
    ~RunningJog() = default; // a record left behind is the point: it outlives a crash
    RunningJog(const RunningJog&) = delete;
    RunningJog& operator=(const RunningJog&) = delete;

    // Writes the record; false (with the reason) when it cannot be, which does not
    // keep the jog from running.
    bool begin(int port, const QString& device, const QString& direction, const QString& program,
               QString* error = nullptr);
    // The stop has gone: the record goes.
    void end();
    bool active() const { return !path_.isEmpty(); }

  private:
    QString path_;
};

// Records left by processes that are gone (this process's own are not among them),
// oldest first.
std::vector<JogRecord> left_over_jogs();
// Removes a record once its stop has been sent or the user has decided.
void forget_left_over_jog(const JogRecord& record);
// Sends the stop to the port the record names through `link` (for that one exchange),
// then forgets the record. A PortError is thrown on, and the record kept.
void stop_left_over_jog(const JogRecord& record, Link& link);

// The question the program asks about a left-over record, and its start time as said in
// it: "14:02", with the date when it was not today.
QString left_over_jog_question(const JogRecord& record);
QString left_over_jog_time(const JogRecord& record);

} // namespace korvan
