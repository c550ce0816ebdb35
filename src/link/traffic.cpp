#include "link/traffic.h"

#include <QDateTime>
#include <QStringList>

namespace korvan {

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

QString exchange_time_text(const Exchange& e) {
    return QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString exchange_port_text(const Exchange& e) { return QStringLiteral("COM %1").arg(e.port); }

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
    case Exchange::Outcome::PortError:
        break;
    }
    // The message is one line of plain text; keep it so in a tab-separated file.
    QString why = e.error;
    why.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
    return QStringLiteral("port error: ") + why;
}

QString exchange_header() {
    return QStringLiteral("time\tport\tdevice\tsent\treceived\twait (ms)\toutcome");
}

QString exchange_line(const Exchange& e) {
    QString device = e.device;
    device.replace(u'\t', u' ').replace(u'\n', u' ');
    return QStringList{exchange_time_text(e),        exchange_port_text(e), device,
                       escaped_bytes(e.sent),        escaped_bytes(e.received),
                       exchange_wait_text(e),        exchange_outcome_text(e)}
        .join(u'\t');
}

TrafficLog::TrafficLog(int capacity) : capacity_(qMax(1, capacity)) {}

void TrafficLog::record(Exchange&& exchange) {
    if (!enabled_)
        return;
    if (size() < capacity_) {
        ring_.push_back(std::move(exchange));
        if (on_change)
            on_change(Change::Appended);
        return;
    }
    ring_[std::size_t(head_)] = std::move(exchange);
    head_ = (head_ + 1) % capacity_;
    if (on_change)
        on_change(Change::AppendedDroppingOldest);
}

void TrafficLog::clear() {
    ring_.clear();
    ring_.shrink_to_fit();
    head_ = 0;
    if (on_change)
        on_change(Change::Cleared);
}

} // namespace korvan
