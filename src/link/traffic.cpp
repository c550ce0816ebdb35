/*
 * Formats serial exchanges for display and for tab-separated export, and keeps the latest ones in
 * a fixed-size ring. keep_logged trims each direction's bytes and records their whole size.
 * logged_text later compares that size with what was kept to decide where a cut marker goes.
 * TrafficLog::record appends until the ring is full, then overwrites the oldest slot at head_. It
 * tells an optional listener before and after each change, so a view can adjust its rows.
 */
#include "link/traffic.h"

#include <QDateTime>
#include <QStringList>
#include <limits>

namespace korvan {

// Worked example: the bytes A, backslash, CR come out as "A\\\x0d". The reserve covers the common
// all-printable case.
QString escaped_bytes(QByteArrayView bytes) {
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = uchar(ch);
        if (c == '\\') {
            out += QStringLiteral("\\\\");
        } else if (c >= 0x20 && c < 0x7f) {
            out += QChar(c);
        } else {
            out += QStringLiteral("\\x");
            out += QChar(digits[c >> 4]);
            out += QChar(digits[c & 15]);
        }
    }
    return out;
}

// With 200 bytes and no whole_size, size becomes 200 and kept becomes the first 48 bytes plus the
// last 48. A caller that has already trimmed passes the true count as whole_size. The size is
// capped at INT32_MAX.
void keep_logged(QByteArray bytes, QByteArray* kept, qint32* size, qint64 whole_size) {
    const qint64 whole = qMax<qint64>(whole_size, bytes.size());
    *size = qint32(qMin<qint64>(whole, std::numeric_limits<qint32>::max()));
    // A fresh copy of the parts kept: a cut array would keep its whole allocation.
    constexpr qsizetype half = kMaxLoggedBytes / 2;
    *kept = bytes.size() > kMaxLoggedBytes
                ? QByteArray(bytes.constData(), half) + QByteArray(bytes.constEnd() - half, half)
                : std::move(bytes);
}

namespace {
// A size no larger than what was kept means nothing was cut. If fewer than kMaxLoggedBytes were
// kept, only a start exists and the marker trails it. Otherwise the marker splits the two halves,
// for example 48 bytes, "… (200 bytes in all) …", 48 bytes.
QString logged_text(const QByteArray& kept, qint32 size) {
    if (size <= kept.size())
        return escaped_bytes(kept);
    // The start and the end of what came, the cut between them.
    constexpr qsizetype half = kMaxLoggedBytes / 2;
    const QByteArrayView k(kept);
    const QString cut = QStringLiteral("\u2026 (%1 bytes in all) \u2026").arg(size);
    return kept.size() < kMaxLoggedBytes
               ? escaped_bytes(k) + cut
               : escaped_bytes(k.first(half)) + cut + escaped_bytes(k.sliced(half));
}
} // namespace

QString exchange_sent_text(const Exchange& e) {
    return logged_text(e.sent, e.sent_size);
}
// whole_size stays at -1, so the size is the array's own. The text is trimmed exactly as logged
// exchanges are.
QString logged_bytes_text(const QByteArray& bytes) {
    QByteArray kept;
    qint32 size = 0;
    keep_logged(bytes, &kept, &size);
    return logged_text(kept, size);
}

QString exchange_received_text(const Exchange& e) {
    return logged_text(e.received, e.received_size);
}

QString exchange_time_text(const Exchange& e) {
    return QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString exchange_port_text(const Exchange& e) {
    return QStringLiteral("COM %1").arg(e.port);
}

// wait_us is in microseconds and is shown as milliseconds to one decimal: 12345 becomes "12.3".
QString exchange_wait_text(const Exchange& e) {
    return e.wait_us < 0 ? QString() : QString::number(double(e.wait_us) / 1000.0, 'f', 1);
}

QString exchange_outcome_text(const Exchange& e) {
    switch (e.outcome) {
    case Exchange::Outcome::Sent:
        return QStringLiteral("sent");
    case Exchange::Outcome::Reply:
        return QStringLiteral("reply");
    case Exchange::Outcome::Incomplete:
        return QStringLiteral("incomplete reply");
    case Exchange::Outcome::NoReply:
        return QStringLiteral("no reply");
    case Exchange::Outcome::Stray:
        return QStringLiteral("stray bytes between exchanges");
    case Exchange::Outcome::Leftover:
        return QStringLiteral("leftover after the reply");
    case Exchange::Outcome::PortError:
        break;
    }
    // The message is one line of plain text; keep it so in a tab-separated file.
    QString why = e.error;
    // Line breaks and tabs become spaces so the message stays one cell of one line.
    why.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
    return QStringLiteral("port error: ") + why;
}

QString exchange_header() {
    return QStringLiteral("time\tport\tdevice\tsent\treceived\twait (ms)\toutcome");
}

QString exchange_line(const Exchange& e) {
    QString device = e.device;
    device.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
    // The other cells cannot break the format: escaped_bytes writes every byte below 0x20 as \xHH,
    // and the time, port and wait cells have fixed forms.
    return QStringList{exchange_time_text(e),   exchange_port_text(e),     device,
                       exchange_sent_text(e),   exchange_received_text(e), exchange_wait_text(e),
                       exchange_outcome_text(e)}
        .join(u'\t');
}

// A capacity of at least 1 keeps the modulo in record from dividing by zero.
TrafficLog::TrafficLog(int capacity) : capacity_(qMax(1, capacity)) {}

void TrafficLog::record(Exchange&& exchange) {
    if (!enabled_)
        return;
    // The change is chosen before anything moves, so the listener's first call sees the rows as
    // they still are.
    const Change change = size() < capacity_ ? Change::Appended : Change::AppendedDroppingOldest;
    if (listener_)
        listener_->traffic_about_to_change(change);
    if (change == Change::Appended) {
        // Grow in steps up to the ring's size, never past it.
        if (ring_.size() == ring_.capacity())
            ring_.reserve(std::size_t(qMin(capacity_, qMax(64, size() * 2))));
        ring_.push_back(std::move(exchange));
    } else {
        // Once the ring is full, head_ is the oldest slot; overwriting it and advancing makes the
        // next slot the oldest, which at() reads as index 0. With capacity 3, four records leave
        // slots [4,2,3], head_ 1, and at(0) is exchange 2.
        ring_[std::size_t(head_)] = std::move(exchange);
        head_ = (head_ + 1) % capacity_;
    }
    if (listener_)
        listener_->traffic_changed(change);
}

void TrafficLog::clear() {
    if (listener_)
        listener_->traffic_about_to_change(Change::Cleared);
    ring_.clear();
    // Releases the ring's memory. Resetting head_ lets record append again from slot 0.
    ring_.shrink_to_fit();
    head_ = 0;
    if (listener_)
        listener_->traffic_changed(Change::Cleared);
}

} // namespace korvan
