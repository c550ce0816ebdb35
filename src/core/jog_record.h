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
    qint64 pid = 0;    // the process that wrote it

    // Which device it was, whatever the port's number or path means by now: the
    // stable name of the adapter (/dev/serial/by-id/...) where it has one, else the
    // node the path led to, told apart from a later device at the same path by its
    // identity on the file system. Empty and 0 in notes written before these were kept.
    QString by_id;
    QString node;
    quint64 node_dev = 0, node_ino = 0, node_rdev = 0;

    // "COM 1", or the device when no number is bound to it.
    QString port_text() const;
    // "COM 1 (/dev/serial/by-id/usb-FTDI_...)": the number and the device it was.
    QString port_and_device_text() const;
    // Written by this very process (a stop that its line took away).
    bool own() const;
};

// Where the device of a note is now.
struct JogDeviceNow {
    enum class State {
        Here,    // that very device is present, at `path`
        Missing, // nothing is there
        Other,   // the node is there, but it is another device now
    } state = State::Missing;
    QString path;
};
JogDeviceNow left_over_device(const JogRecord& record);

// The running jog of this process.
class RunningJog {
  public:
    RunningJog() = default;
    ~RunningJog() { leave(); } // a record left behind is the point: it outlives a crash
    RunningJog(const RunningJog&) = delete;
    RunningJog& operator=(const RunningJog&) = delete;

    // Writes the record; false (with the reason) when it cannot be, which does not
    // keep the jog from running.
    bool begin(int port, const QString& device, const QString& direction, const QString& program,
               QString* error = nullptr);
    // The stop has gone: the record goes.
    void end();
    // The stop did not arrive: the record stays, as a jog this process left behind,
    // and the next jog notes itself in a record of its own.
    void leave();
    bool active() const { return !path_.isEmpty(); }
    const QString& path() const { return path_; }

  private:
    QString path_;
};

// Records of jogs whose stop never went: left by processes that are gone, and those this
// process left behind (its running jogs are not among them); oldest first.
std::vector<JogRecord> left_over_jogs();
// Removes a record once its stop has been sent or the user has decided.
void forget_left_over_jog(const JogRecord& record);

// The user's answer to the question about a left-over record.
enum class LeftOverAnswer {
    SendStop,  // send the stop now
    IsStopped, // the motor is known to be still: forget the record
    AskLater,  // keep it, and ask again (at the next start, or when its port comes back)
};
enum class LeftOverOutcome {
    Sent,      // the stop left, and the record is gone
    Forgotten, // the record is gone, nothing was sent
    Kept,      // the record stays, nothing was sent
    Missing,   // the device is not there: nothing sent, the record stays
    Other,     // another device is where it was: nothing sent, the record stays
};
// Acts on the answer. The stop goes only to the device the jog ran on (never to what
// its number means now), through a port of its own on `link`'s line settings. A
// PortError is thrown on, and the record kept.
LeftOverOutcome settle_left_over_jog(const JogRecord& record, LeftOverAnswer answer, Link& link);
// What the user is told when the stop could not go (Missing, Other); empty otherwise.
QString left_over_outcome_text(const JogRecord& record, LeftOverOutcome outcome);

// The question the program asks about a left-over record, naming the device and when
// the jog started, and its start time as said in it: "at 14:02", with the date when it
// was not today.
QString left_over_jog_question(const JogRecord& record);
QString left_over_jog_time(const JogRecord& record);
// The three answers' captions, in the question's order.
QString left_over_answer_text(LeftOverAnswer answer);

// Why a running jog could not be noted now (the state folder missing and not made, not
// writable, a file in its place), or empty when it could. Writes and removes a probe.
QString jog_notes_trouble();

} // namespace korvan
