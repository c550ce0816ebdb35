#include "core/status_reply.h"

#include "link/commands.h"

namespace korvan {

std::optional<StatusReply> parse_status_reply(const QString& rx_data) {
    if (rx_data.size() < 10)
        return std::nullopt;
    const QString inner = rx_data.mid(1, rx_data.size() - 2);
    QString fields[5];
    qsizetype from = 0;
    for (QString& field : fields) {
        const qsizetype comma = inner.indexOf(u',', from);
        if (comma < 0)
            return std::nullopt;
        field = inner.mid(from, comma - from);
        from = comma + 1;
    }
    StatusReply r;
    r.location = fields[0];
    r.start_rate = fields[1];
    r.final_rate = fields[2];
    r.acceleration = fields[3];
    for (const StepMode& m : kStepModes)
        if (fields[4] == QLatin1String(m.digit))
            r.step_mode = QString::fromLatin1(m.status_name);
    // Only the last character counts: "1", "01" and "x1" all keep the power on.
    r.rest_state = inner.endsWith(u'0') ? QStringLiteral("Power Off") : QStringLiteral("Power On");
    r.raw = rx_data;
    return r;
}

std::optional<QString> reply_body(const QString& reply) {
    if (reply.size() < 2)
        return std::nullopt;
    return reply.mid(1, reply.size() - 2);
}

} // namespace korvan
