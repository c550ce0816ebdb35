/*
 * Reads the board's bracketed replies. parse_status_reply is the lenient reading: it drops the
 * first and last character, takes five comma-ended fields and reads the rest state from the final
 * character alone. The checked_ readers share framed_fields, which cuts out the text from the last
 * "[" to the closing "]", and whole_number, which matches a field against digit patterns; any
 * mismatch gives nothing. reply_body only strips the framing.
 */
#include "core/status_reply.h"

#include "link/commands.h"

#include <QRegularExpression>
#include <QStringList>

namespace korvan {

std::optional<StatusReply> parse_status_reply(const QString& rx_data) {
    if (rx_data.size() < 10)
        return std::nullopt;
    // For "[10,20,30,40,1,0]" (17 characters) inner is "10,20,30,40,1,0".
    const QString inner = rx_data.mid(1, rx_data.size() - 2);
    QString fields[5];
    qsizetype from = 0;
    // Each of the five fields must end in a comma. The sixth is whatever follows the fifth comma,
    // and only its last character is read below.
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
    // step_mode stays unset when no entry of kStepModes has this digit.
    for (const StepMode& m : kStepModes)
        if (fields[4] == QLatin1String(m.digit))
            r.step_mode = QString::fromLatin1(m.status_name);
    // Only the last character counts: "1", "01" and "x1" all keep the power on.
    r.rest_state = inner.endsWith(u'0') ? QStringLiteral("Power Off") : QStringLiteral("Power On");
    r.raw = rx_data;
    return r;
}

namespace {

// The fields between a reply's last "[" and its final "]".
std::optional<QStringList> framed_fields(const QString& rx_data) {
    if (!rx_data.endsWith(u']'))
        return std::nullopt;
    const qsizetype open = rx_data.lastIndexOf(u'[');
    if (open < 0)
        return std::nullopt;
    // For "xx[1,2]" (size 7, open 2) this is mid(3, 3), "1,2". "[]" gives one empty field, which
    // whole_number then rejects.
    return rx_data.mid(open + 1, rx_data.size() - open - 2).split(u',');
}

bool whole_number(const QString& field, bool may_be_negative) {
    // The anchors make the whole field match, and "+" needs at least one digit, so an empty field
    // fails. Both patterns are built once.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression signed_digits(QStringLiteral("^-?[0-9]+$"));
    return (may_be_negative ? signed_digits : digits).match(field).hasMatch();
}

} // namespace

std::optional<StatusReply> checked_status_reply(const QString& rx_data) {
    const auto f = framed_fields(rx_data);
    // Only the location may carry a minus sign; the four fields after it may not.
    if (!f || f->size() != 6 || !whole_number((*f)[0], true))
        return std::nullopt;
    for (int i = 1; i < 5; ++i)
        if (!whole_number((*f)[i], false))
            return std::nullopt;
    // Unlike parse_status_reply, the rest state must be exactly "0" or "1".
    if ((*f)[5] != u"0" && (*f)[5] != u"1")
        return std::nullopt;
    StatusReply r;
    r.location = (*f)[0];
    r.start_rate = (*f)[1];
    r.final_rate = (*f)[2];
    r.acceleration = (*f)[3];
    for (const StepMode& m : kStepModes)
        if ((*f)[4] == QLatin1String(m.digit))
            r.step_mode = QString::fromLatin1(m.status_name);
    r.rest_state = (*f)[5] == u"0" ? QStringLiteral("Power Off") : QStringLiteral("Power On");
    r.raw = rx_data;
    return r;
}

std::optional<QString> checked_position(const QString& rx_data) {
    const auto f = framed_fields(rx_data);
    if (!f || f->size() != 1 || !whole_number(f->front(), true))
        return std::nullopt;
    return f->front();
}

std::optional<QString> checked_pin_reply(const QString& rx_data) {
    const auto f = framed_fields(rx_data);
    if (!f)
        return std::nullopt;
    for (const QString& field : *f)
        if (!whole_number(field, false))
            return std::nullopt;
    // The brackets are kept, and anything before the last "[" is dropped.
    return rx_data.mid(rx_data.lastIndexOf(u'['));
}

std::optional<QString> reply_body(const QString& reply) {
    // "[]" gives an empty body, not nothing.
    if (reply.size() < 2)
        return std::nullopt;
    return reply.mid(1, reply.size() - 2);
}

} // namespace korvan
