/*
 * Implements the `find` and port-watch commands of the command-line tool. cmd_find gets the stored
 * line settings through probe_setup and lists the present ports, keeping only any numbers given.
 * It merges numbers bound to one device into one row through look_at_ports, then asks each
 * permitted, unheld port with check_line, printing a table and filling the JSON keys "settings",
 * "ports", "answered" and "board". Every port that could not be asked is counted in `unasked` and
 * described in `trouble`, so the closing failure names them all. watch_ports reports each
 * LivePorts event as a line and a JSON event until a stop signal arrives, then sets the final port
 * list.
 */
#include "cli/port_commands.h"

#include "cli/command_table.h"
#include "cli/session.h"
#include "core/com_settings.h"
#include "core/live_ports.h"
#include "core/port_check.h"
#include "core/settings_file.h"
#include "core/stop_path.h"
#include "core/stop_signals.h"
#include "core/stored_port.h"
#include "link/commands.h"
#include "link/serial_port.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace korvan::cli {

namespace {

// Empty text becomes JSON null, so scripts see null rather than "" for an unknown adapter name or
// serial number.
QJsonValue text_or_null(const QString& text) {
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonObject port_object(const ComPort& p) {
    // Only a path under kSerialByIdDir followed by '/' counts as a stable name; any other path
    // leaves "stable_name" null while "path" still carries it.
    const bool stable = p.path.startsWith(kSerialByIdDir + u'/');
    return {
        {QStringLiteral("number"), p.number},
        {QStringLiteral("device"), p.device},
        {QStringLiteral("path"), p.path},
        {QStringLiteral("stable_name"), stable ? QJsonValue(p.path) : QJsonValue()},
        {QStringLiteral("adapter"), text_or_null(adapter_name(p))},
        {QStringLiteral("serial_number"), text_or_null(p.serial_number)},
    };
}

// step_mode is optional and becomes JSON null when the reply has none; the other fields are copied
// as the reply holds them.
QJsonObject status_object(const StatusReply& r) {
    return {
        {QStringLiteral("location"), r.location},
        {QStringLiteral("start_rate"), r.start_rate},
        {QStringLiteral("final_rate"), r.final_rate},
        {QStringLiteral("acceleration"), r.acceleration},
        {QStringLiteral("step_mode"), r.step_mode ? QJsonValue(*r.step_mode) : QJsonValue()},
        {QStringLiteral("rest_state"), r.rest_state},
    };
}

// The stored line settings and flow control, as the program uses them.
std::optional<LineSetup> probe_setup(const Options& o, Output& out, int* exit) {
    // The settings file is read first so that a file which is there but refused or unreadable
    // fails as a File error instead of passing for one without settings.
    const QString ini = settings_path();
    const FileRead read = read_config_file(ini);
    if (read.refused() || read.status == FileRead::Unreadable) {
        *exit = out.fail(Kind::File, read.message(ini));
        return std::nullopt;
    }
    const PortLine line = port_line(o.settings);
    // line_refused reports an unusable stored or given line and returns a status other than kDone;
    // it is written to *exit, because the return value only says whether there is a setup.
    if ((*exit = line_refused(line, o.settings, out)) != kDone)
        return std::nullopt;
    // Only the line settings and flow control are filled here; the caller sets number, path,
    // timeout and wake descriptor for each port.
    LineSetup setup;
    setup.settings = line.settings;
    setup.handshaking = line.handshaking;
    setup.rts_enable = line.rts_enable;
    return setup;
}

// Pads to the width and shows "-" for empty text; leftJustified does not cut longer text, so such
// a row simply grows.
QString column(const QString& text, int width) {
    return text.isEmpty() ? QStringLiteral("-").leftJustified(width) : text.leftJustified(width);
}

} // namespace

int cmd_find(const Options& o, Output& out) {
    // find walks all ports itself, so naming one port or device is a usage error.
    if (o.port || !o.device.isEmpty())
        return out.fail(Kind::Usage,
                        QStringLiteral("find looks at every port: -p and --device are not for "
                                       "it"));
    std::set<int> only; // port numbers given: those ports alone
    for (const QString& a : o.args) {
        bool ok = false;
        const int n = a.toInt(&ok);
        // Each argument must be an integer from 1 to 32767; "0" or "COM3" fails the whole command
        // with its usage text before any file or port is touched.
        if (!ok || n < 1 || n > 32767)
            return out.fail(Kind::Usage, usage_text(o.command));
        only.insert(n);
    }
    int exit = kDone;
    // probe_setup has already reported a failure; exit holds the status it chose.
    const auto base = probe_setup(o, out, &exit);
    if (!base)
        return exit;

    QStringList com_ports;
    std::vector<ComPort> ports;
    QString write_error;
    enum_com_ports(com_ports, &ports, discover_ports(), kSerialByIdDir, &write_error);
    // The full listing is kept before narrowing: it names the present ports in the "not present"
    // message and decides whether "no serial port found" is told.
    const std::vector<ComPort> present = ports;
    // Why ports could not be asked, each in a few words: the closing message names them
    // all, so that it stands on its own (as the one line of a script's JSON).
    QStringList trouble;
    int unasked = 0;
    if (!only.empty()) {
        // Example: numbers 3 and 7 are given and ports 1 and 3 are present. ports becomes {3},
        // missing becomes {7}, and the message reads "COM 7 is not present (the ports present: COM
        // 1, 3)".
        std::erase_if(ports, [&](const ComPort& p) { return !only.count(p.number); });
        QStringList missing, numbers;
        for (int n : only)
            if (std::none_of(ports.begin(), ports.end(),
                             [n](const ComPort& p) { return p.number == n; }))
                missing << QString::number(n);
        for (const ComPort& p : present)
            numbers << QString::number(p.number);
        unasked += int(missing.size());
        // This is pushed before any per-port trouble, so when a number is missing it is
        // trouble.front(), which tell_missing relies on.
        if (!missing.isEmpty())
            trouble << QStringLiteral("COM %1 %2 not present%3")
                           .arg(missing.join(QStringLiteral(", ")),
                                missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                present.empty() ? QString()
                                                : QStringLiteral(" (the ports present: COM %1)")
                                                      .arg(numbers.join(QStringLiteral(", "))));
    }
    // The stored number marks its row with "*" and sets "stored"; a row covers several numbers
    // when they share one device.
    const int stored = stored_port_number(read_ini_file(settings_path()));
    // Inside connect, a running jog's stop ends the search: no port is asked after it.
    const StopPath& stop = StopPath::instance();
    // cut_short is called before each port and again after each check, so once the stop path cuts
    // work no further port is asked and the search ends with Interrupted.
    const auto cut_short = [&stop] {
        if (stop.cuts_work())
            throw Session::Interrupted{StopSignals::first(), QString(),
                                       StopPath::cause_text(stop.cause(), stop.signo())};
    };

    // Numbers bound to one device are one board: one row, one question.
    const std::vector<PortLook> looks = look_at_ports(ports, stored);
    // The port column is at least 8 wide, otherwise one wider than the longest numbers text; for
    // example "COM 3, 12" (9 characters) gives 10.
    int port_width = 8;
    for (const PortLook& look : looks)
        port_width = std::max(port_width, int(numbers_text(look).size()) + 1);

    out.set(QStringLiteral("settings"), base->settings);
    // Under no_probe the "Asking" heading is left out, but the table heading still prints.
    if (!o.no_probe)
        out.line(QStringLiteral("Asking each port for %1 at %2:")
                     .arg(cmd::current_settings(), base->settings));
    out.line(QStringLiteral("  %1%2%3%4%5%6")
                 .arg(column(QStringLiteral("PORT"), port_width),
                      column(QStringLiteral("DEVICE"), 14), column(QStringLiteral("ADAPTER"), 24),
                      column(QStringLiteral("SERIAL"), 12), column(QStringLiteral("OPEN"), 6),
                      QStringLiteral("ANSWER")));
    QJsonArray list;
    QList<int> answered;
    for (const PortLook& look : looks) {
        const ComPort& p = look.port;
        // A row is stored when any one of its numbers equals the stored number.
        const bool is_stored =
            std::find(look.numbers.begin(), look.numbers.end(), stored) != look.numbers.end();
        QJsonObject entry = port_object(p);
        QJsonArray numbers;
        for (int n : look.numbers)
            numbers.append(n);
        entry[QStringLiteral("numbers")] = numbers;
        entry[QStringLiteral("stored")] = is_stored;
        entry[QStringLiteral("permitted")] = look.permitted;
        // Advice is given only for a port that cannot be opened; it is null otherwise.
        entry[QStringLiteral("advice")] =
            look.permitted ? QJsonValue() : QJsonValue(permission_advice(look.group));
        QJsonArray holders;
        for (const PortHolder& h : look.holders)
            holders.append(
                QJsonObject{{QStringLiteral("pid"), h.pid}, {QStringLiteral("name"), h.name}});
        // "holder", the first of them, stays for scripts written before "holders".
        entry[QStringLiteral("holder")] = holders.isEmpty() ? QJsonValue() : holders.first();
        entry[QStringLiteral("holders")] = holders;

        QString answer;
        QStringList notes;
        // A port not permitted is reported as such even if it is also held. Both cases count as
        // unasked, add to trouble and set answer, so the "not asked" default below does not
        // replace it.
        if (!look.permitted) {
            ++unasked;
            trouble << QStringLiteral("%1 is not permitted").arg(numbers_text(look));
            answer = QStringLiteral("not permitted");
            notes << QStringLiteral("you may not open it. ") + permission_advice(look.group);
        } else if (!look.holders.empty()) {
            ++unasked;
            trouble << QStringLiteral("%1 is held by %2")
                           .arg(numbers_text(look), holders_text(look.holders));
            answer = QStringLiteral("busy");
            notes << QStringLiteral("held by ") + holders_text(look.holders) +
                         QStringLiteral("; not asked");
        }
        QJsonValue probe;
        cut_short();
        // Only permitted, unheld ports are asked, and none under no_probe.
        if (!o.no_probe && look.permitted && look.holders.empty()) {
            LineSetup setup = *base;
            setup.number = p.number;
            setup.path = p.path;
            // The command line's timeout wins over kLineCheckTimeoutS; wake_fd lets a stop signal
            // end the check's wait early.
            setup.timeout_s = o.timeout.value_or(kLineCheckTimeoutS);
            setup.wake_fd = stop.fired_fd();
            out.trace(numbers_text(look) + QStringLiteral(" -> ") + shown(cmd::current_settings()));
            const LineCheck c = check_line(setup);
            // Checked again after the check, so a stop during it ends the search before this
            // port's row is listed.
            cut_short();
            if (c.failure.isEmpty())
                out.trace(numbers_text(look) + QStringLiteral(" <- ") +
                          (c.reply.isEmpty()
                               ? QStringLiteral("(nothing within %1 s)").arg(setup.timeout_s)
                               : escaped_bytes(c.reply)));
            // The verdict word starts the answer column; for Answers and Garbled the escaped reply
            // is appended below.
            answer = verdict_word(c.verdict);
            // A negative wait_ms becomes null in JSON.
            QJsonObject po{{QStringLiteral("verdict"), answer},
                           {QStringLiteral("reply"), QString::fromLatin1(c.reply)},
                           {QStringLiteral("wait_ms"),
                            c.wait_ms < 0 ? QJsonValue() : QJsonValue(double(c.wait_ms))},
                           {QStringLiteral("fields"),
                            c.status ? QJsonValue(status_object(*c.status)) : QJsonValue()},
                           {QStringLiteral("message"), verdict_text(c)}};
            probe = po;
            // Only Answers adds to `answered`. Garbled and Silent are listed but are neither
            // answers nor trouble, and any other verdict counts the port as unasked.
            switch (c.verdict) {
            case LineVerdict::Answers:
                answered << p.number;
                answer += QStringLiteral(" ") + escaped_bytes(c.reply);
                break;
            case LineVerdict::Garbled:
                answer += QStringLiteral(" ") + escaped_bytes(c.reply);
                notes << verdict_text(c);
                break;
            case LineVerdict::Silent:
                break;
            default:
                ++unasked;
                trouble << QStringLiteral("%1: %2").arg(numbers_text(look), answer);
                notes << verdict_text(c);
                break;
            }
        } else if (answer.isEmpty()) {
            answer = QStringLiteral("not asked");
        }
        entry[QStringLiteral("probe")] = probe;
        list.append(entry);

        // The row opens with '*' for the stored port; the answer column comes last and is not
        // padded.
        out.line(QStringLiteral("%1 %2%3%4%5%6%7")
                     .arg(QChar(is_stored ? u'*' : u' '))
                     .arg(column(numbers_text(look), port_width), column(p.device, 14),
                          column(adapter_name(p), 24), column(p.serial_number, 12),
                          column(look.permitted ? QStringLiteral("yes") : QStringLiteral("no"), 6),
                          answer));
        // The path used is shown on an indented line of its own only when it differs from the
        // device name.
        if (p.path != p.device)
            out.line(QStringLiteral("           ") + p.path);
        for (const QString& n : notes)
            out.line(QStringLiteral("           ") + n);
    }
    out.set(QStringLiteral("ports"), list);
    QJsonArray answered_json;
    for (int n : answered)
        answered_json.append(n);
    out.set(QStringLiteral("answered"), answered_json);
    // "board" names the port only when exactly one answered; with none or several it is null.
    out.set(QStringLiteral("board"), answered.size() == 1 ? QJsonValue(answered[0]) : QJsonValue());

    // A number given that is not there, when the closing message does not tell it.
    const auto tell_missing = [&] {
        // Only a "not present" entry, which can only be first, is repeated, because the success
        // and Several messages do not include trouble.
        if (!trouble.isEmpty() && trouble.front().contains(QStringLiteral(" not present")))
            out.message(trouble.front());
    };
    // Told in every mode, before the outcome is chosen.
    if (present.empty())
        out.message(QStringLiteral("no serial port found; plug in the adapter, or bind a device "
                                   "in the [Ports] section of the settings file%1")
                        .arg(saved_in(settings_path())));
    // Nothing is asked: no board can answer, and the listing is what was wanted. Only a
    // port that could not be asked is a failure.
    if (o.no_probe) {
        // Under no_probe the command fails only for missing numbers or ports that are not
        // permitted or are busy.
        if (trouble.isEmpty())
            return kDone;
        return out.fail(Kind::Port, QStringLiteral("%1 of the ports could not be asked: %2")
                                        .arg(unasked)
                                        .arg(trouble.join(QStringLiteral("; "))));
    }
    // Exactly one answer is success, even if other ports had trouble.
    if (answered.size() == 1) {
        tell_missing();
        out.line(QStringLiteral("The board answers on COM %1.").arg(answered[0]));
        return kDone;
    }
    if (answered.size() > 1) {
        tell_missing();
        QStringList names;
        for (int n : answered)
            names << QStringLiteral("COM %1").arg(n);
        return out.fail(Kind::Several,
                        QStringLiteral("%1 boards answered (%2): choose one with -p N")
                            .arg(answered.size())
                            .arg(names.join(QStringLiteral(", "))));
    }
    // No answer and at least one port not asked: the failure lists every reason so it stands
    // alone.
    if (!trouble.isEmpty())
        return out.fail(Kind::Port,
                        QStringLiteral("no board answered, and %1 of the ports could not be "
                                       "asked: %2")
                            .arg(unasked)
                            .arg(trouble.join(QStringLiteral("; "))));
    // Every asked port was silent or garbled, or there was no port to ask.
    return out.fail(Kind::NoReply,
                    QStringLiteral("no board answered at %1: is it on, and are the line "
                                   "settings right?")
                        .arg(base->settings));
}

// Options are not used.
int watch_ports(const Options&, Output& out) {
    // The loop below ends only on StopSignals::received, so the signals must be taken over first.
    if (!StopSignals::install())
        return out.fail(Kind::Port, QStringLiteral("cannot take over Ctrl-C to end the watch"));
    LivePorts live;
    // Without device notices LivePorts never reports a change, so there would be nothing to watch.
    if (!live.watching())
        return out.fail(Kind::Port,
                        QStringLiteral("the system gives no notice of devices coming and going "
                                       "(inotify)"));
    // The start notice is skipped in JSON mode.
    if (!out.json())
        out.message(QStringLiteral("watching for adapters; Ctrl-C ends"));
    QObject::connect(&live, &LivePorts::port_event, [&out](const PortEvent& e) {
        const QString text = notice_text(e);
        // Indexed by the integer value of e.kind, so the kinds map in this order to plugged, back
        // and unplugged.
        const char* kinds[] = {"plugged", "back", "unplugged"};
        out.line(QStringLiteral("%1  %2").arg(
            QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), text));
        QJsonObject o = port_object(e.port);
        o[QStringLiteral("event")] = QString::fromLatin1(kinds[int(e.kind)]);
        o[QStringLiteral("stored")] = e.stored;
        o[QStringLiteral("text")] = text;
        out.event(o);
    });
    // If a stop signal already arrived, the wait is skipped; otherwise the loop runs until the
    // first received signal quits it.
    if (StopSignals::count() == 0) {
        QEventLoop loop;
        QObject::connect(StopSignals::instance(), &StopSignals::received, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // After the watch, the ports present at that moment are reported as "ports".
    QJsonArray list;
    for (const ComPort& p : live.ports())
        list.append(port_object(p));
    out.set(QStringLiteral("ports"), list);
    return kDone;
}

} // namespace korvan::cli
