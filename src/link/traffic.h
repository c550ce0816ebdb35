#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace korvan {

// One exchange on the serial line, as the link saw it.
struct Exchange {
    enum class Outcome : quint8 {
        Sent,       // no reply was awaited
        Reply,      // a reply ending in "]" came
        Incomplete, // the wait ended with part of a reply
        NoReply,    // the wait ended with nothing
        PortError,  // the port failed; `error` says how
        Stray,      // bytes that came between exchanges, found at the next open
        Leftover,   // bytes that came after a reply's "]", which the reply does not take
    };
    qint64 time_ms = 0;  // wall clock when the exchange began, ms since the epoch
    qint64 wait_us = -1; // how long the wait for a reply took; -1 when none was awaited
    qint16 port = 0;
    Outcome outcome = Outcome::Sent;
    QString device;
    QByteArray sent;     // the bytes written (or meant to be, for a port error)
    QByteArray received; // the bytes kept of the reply
    QString error;
    // Whole sizes, where the log keeps only the first kMaxLoggedBytes.
    qint32 sent_size = 0;
    qint32 received_size = 0;
};

// What the log keeps of each direction of one exchange: every command and reply of
// the board whole, and of a flood or an endless typed text its start and its end (where
// a reply after garbage is), so that a full ring stays a few megabytes.
inline constexpr qsizetype kMaxLoggedBytes = 96;

// Keeps at most kMaxLoggedBytes of `bytes` in `kept`: all of them, or the first and the
// last half of that; and the whole size, `size` when more came than `bytes` holds.
void keep_logged(QByteArray bytes, QByteArray* kept, qint32* size, qint64 whole_size = -1);

// The bytes as text that shows what went over the line: printable ASCII as it is, a
// backslash doubled, every other byte as \xHH.
QString escaped_bytes(QByteArrayView bytes);

// Bytes as the traffic log shows a direction of an exchange: escaped, and of more than
// kMaxLoggedBytes only the start and the end, with the size between them. For every
// window that shows what a device said, so that a flood reads the same everywhere.
QString logged_bytes_text(const QByteArray& bytes);

// The cells of an exchange as the traffic log shows them, and as a tab-separated line
// (no cell holds a tab or a line break) with its header.
QString exchange_sent_text(const Exchange& e); // escaped, with the size of a cut text
QString exchange_received_text(const Exchange& e);
QString exchange_time_text(const Exchange& e); // local time to the millisecond
QString exchange_port_text(const Exchange& e); // "COM 3"
QString exchange_wait_text(const Exchange& e); // milliseconds, or empty
QString exchange_outcome_text(const Exchange& e);
QString exchange_line(const Exchange& e);
QString exchange_header();

// The last exchanges of the run, oldest first, in a ring of fixed size: a long run
// costs no more memory than a short one.
class TrafficLog {
  public:
    static constexpr int kCapacity = 10000;
    explicit TrafficLog(int capacity = kCapacity);

    // What a recording does to the rows, told to a view that follows them before and
    // after the change.
    enum class Change { Appended, AppendedDroppingOldest, Cleared };
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void traffic_about_to_change(Change change) = 0;
        virtual void traffic_changed(Change change) = 0;
    };
    void set_listener(Listener* listener) { listener_ = listener; }
    Listener* listener() const { return listener_; }

    void record(Exchange&& exchange);
    void clear();

    int size() const { return int(ring_.size()); }
    int capacity() const { return capacity_; }
    // Exchange `i`, 0 the oldest kept.
    const Exchange& at(int i) const { return ring_[std::size_t((head_ + i) % size())]; }

    // Recording can be switched off (the benchmark's baseline).
    bool enabled() const { return enabled_; }
    void set_enabled(bool on) { enabled_ = on; }

  private:
    int capacity_;
    int head_ = 0; // index of the oldest once the ring is full
    bool enabled_ = true;
    Listener* listener_ = nullptr;
    std::vector<Exchange> ring_;
};

} // namespace korvan
