#include "cli/commands.h"

#include "cli/command_table.h"
#include "cli/port_commands.h"
#include "cli/session.h"
#include "core/board_settings.h"
#include "core/com_ports.h"
#include "core/jog.h"
#include "core/jog_record.h"
#include "core/ramp_time.h"
#include "core/sequence_file.h"
#include "core/sequence_table.h"
#include "core/settings_file.h"
#include "core/status_reply.h"
#include "core/stop_path.h"
#include "core/stop_signals.h"
#include "core/stored_port.h"
#include "core/upload.h"
#include "link/commands.h"
#include "link/text_number.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <functional>

namespace korvan::cli {

namespace {

struct Usage {
    QString text;
};

// A value that goes into a command the board parses: never empty (the board would
// read its field as something nobody gave), and none of the characters that would end
// the command, split its fields or are no text for the board (link/commands.h).
QString checked_value(const QString& what, const QString& value) {
    if (value.isEmpty())
        throw Usage{QStringLiteral("%1 is empty: give a value").arg(what)};
    if (const QString fault = field_fault(value); !fault.isEmpty())
        throw Usage{QStringLiteral("%1 \"%2\" holds %3, which cannot go into a command to the "
                                   "Korvan")
                        .arg(what, value, fault)};
    return value;
}

// As many words as the command's table entry has, less those it may leave out.
void want_args(const Options& o) {
    const CommandSpec* c = find_command(o.command);
    qsizetype low = 0;
    for (const ArgSpec& a : c->args)
        if (!a.optional)
            ++low;
    const bool repeats = !c->args.empty() && c->args.back().repeats;
    if (o.args.size() < low || (!repeats && o.args.size() > qsizetype(c->args.size())))
        throw Usage{usage_text(o.command)};
}

// Argument `at` of the command, one of its choices in the command table (which may
// depend on the first argument), as the table spells it (given in any case).
const QString& chosen(const Options& o, qsizetype at) {
    const CommandSpec* c = find_command(o.command);
    const ArgSpec& arg = c->args.at(std::size_t(at));
    const QStringList* choices = &arg.choices;
    for (const auto& [first, list] : arg.by_first)
        if (o.args[0].compare(first, Qt::CaseInsensitive) == 0)
            choices = &list;
    for (const QString& choice : *choices)
        if (o.args[at].compare(choice, Qt::CaseInsensitive) == 0)
            return choice;
    throw Usage{QStringLiteral("%1 \"%2\": choose %3; %4")
                    .arg(QLatin1String(arg.name), o.args[at], choices->join(QStringLiteral(", ")),
                         usage_text(o.command))};
}

// The fixed command the chosen word of argument `at` sends, from the command table.
QString chosen_sends(const Options& o, qsizetype at) {
    const QString& word = chosen(o, at);
    for (const Choice& c : find_command(o.command)->args.at(std::size_t(at)).sends)
        if (c.word == word)
            return c.sends;
    throw Usage{QStringLiteral("%1 %2 sends nothing the command table names").arg(o.command, word)};
}

// full / wave / half, the digit, or the list's item text: the step-mode list text.
QString step_mode_item(const QString& word) {
    for (const StepMode& m : kStepModes)
        if (word.compare(QLatin1String(m.status_name), Qt::CaseInsensitive) == 0 ||
            word == QLatin1String(m.digit) || word == QLatin1String(m.item))
            return QString::fromLatin1(m.item);
    throw Usage{QStringLiteral("step mode \"%1\": choose full, wave or half").arg(word)};
}

const Instruction& instruction(const QString& word) {
    for (const Instruction& i : kInstructions)
        if (word.compare(QLatin1String(i.code), Qt::CaseInsensitive) == 0)
            return i;
    throw Usage{
        QStringLiteral("instruction \"%1\": choose one of %2").arg(word, instruction_codes_text())};
}

QString signal_name(int signo) {
    return StopSignals::name(signo);
}

// What the latest reply says of the wait: kDone when it ended in "]".
int reply_status(Session& s, Output& out, const QString& command) {
    if (s.reply_complete())
        return kDone;
    if (s.reply().isEmpty())
        return out.fail(Kind::NoReply, QStringLiteral("The Korvan did not answer %1 within %2 s.")
                                           .arg(command)
                                           .arg(s.timeout_seconds()));
    if (s.reply().size() >= Link::kMaxReply) {
        constexpr qsizetype kShown = 40;
        return out.fail(Kind::NoReply,
                        QStringLiteral("The Korvan's answer to %1 was too long: %2 bytes "
                                       "without an end, the most a reply may have. It began: %3")
                            .arg(command)
                            .arg(Link::kMaxReply)
                            .arg(shown(s.reply().left(kShown)) + QStringLiteral("\u2026")));
    }
    return out.fail(Kind::NoReply,
                    QStringLiteral("The Korvan's answer to %1 did not end within %2 s: %3")
                        .arg(command)
                        .arg(s.timeout_seconds())
                        .arg(shown(s.reply())));
}

// A reply that ended but is not what `command` answers with.
int reply_not_understood(Session& s, Output& out, const QString& command) {
    return out.fail(Kind::NoReply,
                    QStringLiteral("The Korvan's answer to %1 is not one it gives: %2")
                        .arg(command, shown(s.reply())));
}

// Runs the event loop until a stop signal comes, `ms` pass (ms < 0: no limit), the
// device of the held port goes away, or `fired` (a jog's stop path) is readable; true
// for a device gone. With `or_suspend`, Ctrl-Z ends it too.
bool wait_for_stop(int ms, Session& s, bool or_suspend = false, int fired = -1) {
    if (StopSignals::count() > 0)
        return false;
    if (s.device_gone())
        return true;
    QEventLoop loop;
    std::optional<QSocketNotifier> stopped;
    if (fired >= 0) {
        stopped.emplace(fired, QSocketNotifier::Read);
        QObject::connect(&*stopped, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    QObject::connect(StopSignals::instance(), &StopSignals::received, &loop, &QEventLoop::quit);
    if (or_suspend)
        QObject::connect(StopSignals::instance(), &StopSignals::suspending, &loop,
                         &QEventLoop::quit);
    if (ms >= 0)
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // A pulled adapter sends no signal of its own; its descriptor says so when asked.
    bool gone = false;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (s.device_gone()) {
            gone = true;
            loop.quit();
        }
    });
    watch.start();
    loop.exec();
    return gone && StopSignals::count() == 0;
}

// The five settings as a board settings file writes them, by key.
QJsonObject settings_object(const SettingValues& v) {
    QJsonObject o;
    for (const SettingInfo& i : kSettings)
        o[QLatin1String(i.key)] = setting_text(i.setting, v[std::size_t(i.setting)]);
    return o;
}

} // namespace

// --- Offline --------------------------------------------------------------------------

int cmd_ports(const Options& o, Output& out) {
    QStringList com_ports;
    std::vector<ComPort> ports;
    QString write_error;
    enum_com_ports(com_ports, &ports, discover_ports(), kSerialByIdDir, &write_error);
    const auto stored = stored_port_number(profile_string(kComPortSection, com_port_key::kPort));
    QJsonArray list;
    for (const ComPort& p : ports) {
        const bool is_stored = stored && *stored == p.number;
        const bool stable = p.path.startsWith(kSerialByIdDir + u'/');
        QString text = QStringLiteral("%1 %2  %3")
                           .arg(QChar(is_stored ? u'*' : u' '))
                           .arg(port_entry_text(QString::number(p.number)), -7)
                           .arg(p.path);
        if (p.device != p.path)
            text += QStringLiteral(" -> ") + p.device;
        if (!p.description.isEmpty())
            text += QStringLiteral("  ") + p.description;
        out.line(text);
        list.append(QJsonObject{
            {QStringLiteral("number"), p.number},
            {QStringLiteral("device"), p.device},
            {QStringLiteral("path"), p.path},
            {QStringLiteral("stable_name"), stable ? QJsonValue(p.path) : QJsonValue()},
            {QStringLiteral("description"), p.description},
            {QStringLiteral("manufacturer"), p.manufacturer},
            {QStringLiteral("serial_number"), p.serial_number},
            {QStringLiteral("stored"), is_stored},
        });
    }
    out.set(QStringLiteral("ports"), list);
    out.set(QStringLiteral("stored_port"), stored ? QJsonValue(int(*stored)) : QJsonValue());
    if (ports.empty())
        out.message(QStringLiteral("no serial port found; bind a device in the [Ports] section "
                                   "of the settings file%1")
                        .arg(saved_in(settings_path())));
    if (!write_error.isEmpty())
        return out.fail(Kind::File,
                        QStringLiteral("The new port numbers could not be stored%1 (%2).")
                            .arg(saved_in(settings_path()), write_error));
    return o.watch ? watch_ports(o, out) : kDone;
}

int cmd_ramp_time(const Options& o, Output& out) {
    want_args(o);
    const auto profile = ramp_profile(o.args[0], o.args[1], o.args[2]);
    const QString text = ramp_time_text(profile, QLocale());
    out.set(QStringLiteral("text"), text);
    // The Time label works out a figure for any text; a script asks for a ramp the board
    // can run, so a negative rate, or one too fast to have a period, gets no figure.
    const std::pair<const char*, const QString*> rates[] = {{"start rate", &o.args[0]},
                                                            {"max rate", &o.args[1]}};
    for (const auto& [what, rate] : rates) {
        const double value = leading_number(*rate);
        if (value != 0.0 && (value < 0 || !(double(kTicksPerSecond) / value > 0.5))) {
            out.set(QStringLiteral("seconds"), QJsonValue());
            return out.fail(Kind::Usage,
                            QStringLiteral("no ramp time: the %1 \"%2\" is %3")
                                .arg(QString::fromLatin1(what), *rate,
                                     value < 0 ? QStringLiteral("below 0")
                                               : QStringLiteral("%1 steps per second or more, too "
                                                                "fast to time")
                                                     .arg(2 * kTicksPerSecond)));
        }
    }
    if (leading_number(o.args[2]) < 0) {
        out.set(QStringLiteral("seconds"), QJsonValue());
        return out.fail(
            Kind::Usage,
            QStringLiteral("no ramp time: the ramp factor \"%1\" is below 0").arg(o.args[2]));
    }
    if (!profile) {
        out.set(QStringLiteral("seconds"), QJsonValue());
        return out.fail(Kind::Usage,
                        QStringLiteral("no ramp time for %1, %2, %3: a rate reads as 0, or a "
                                       "value is out of range")
                            .arg(o.args[0], o.args[1], o.args[2]));
    }
    out.set(QStringLiteral("start_period"), profile->start_period);
    out.set(QStringLiteral("final_period"), profile->final_period);
    out.set(QStringLiteral("ramp_factor"), profile->ramp_factor);
    out.set(QStringLiteral("units"), double(profile->sum));
    out.set(QStringLiteral("seconds"), double(profile->sum) / 14000.0);
    out.line(text);
    return kDone;
}

// --- On the line ----------------------------------------------------------------------

int cmd_mode(const Options& o, Output&, Session& s) {
    want_args(o);
    s.plain(chosen_sends(o, 0));
    return kDone;
}

int cmd_demo(const Options& o, Output&, Session& s) {
    want_args(o);
    s.plain(chosen_sends(o, 0));
    return kDone;
}

int cmd_run(const Options& o, Output&, Session& s) {
    if (o.all_settings) {
        if (o.args.size() != 2)
            throw Usage{usage_text(o.command)};
        if (o.start.isNull() || o.max.isNull() || o.ramp.isNull() || o.step_mode.isNull())
            throw Usage{usage_text(o.command)};
        const Instruction& i = instruction(o.args[0]);
        // A code that takes no step count may leave it empty, as a sequence line may.
        const QString steps = !i.shows_steps && o.args[1].isEmpty()
                                  ? QString()
                                  : checked_value(QStringLiteral("steps"), o.args[1]);
        s.transaction(all_settings_instruction(
            QString::fromLatin1(i.code), steps, checked_value(QStringLiteral("--start"), o.start),
            checked_value(QStringLiteral("--max"), o.max),
            checked_value(QStringLiteral("--ramp"), o.ramp), step_mode_item(o.step_mode)));
        return kDone;
    }
    want_args(o);
    const Instruction& i = instruction(o.args[0]);
    if (i.sends_steps && o.args.size() < 2)
        throw Usage{QStringLiteral("%1 takes a step count: korvan-cli run %1 STEPS")
                        .arg(QString::fromLatin1(i.code))};
    // A step count the command would drop must not look sent.
    if (!i.sends_steps && o.args.size() > 1)
        throw Usage{QStringLiteral("%1 takes no step count: korvan-cli run %1 (or the 'All' "
                                   "command, run %1 STEPS --start R --max R --ramp F "
                                   "--step-mode M)")
                        .arg(QString::fromLatin1(i.code))};
    const QString steps =
        i.sends_steps ? checked_value(QStringLiteral("steps"), o.args[1]) : QString();
    s.transaction(single_instruction(QString::fromLatin1(i.code), steps));
    return kDone;
}

int cmd_set(const Options& o, Output&, Session& s) {
    want_args(o);
    const QString& what = chosen(o, 0);
    const QString v = o.args[1];
    if (what == u"start")
        s.transaction(cmd::start_rate(checked_value(QStringLiteral("start rate"), v)));
    else if (what == u"max")
        s.transaction(cmd::max_rate(checked_value(QStringLiteral("max rate"), v)));
    else if (what == u"ramp")
        s.transaction(cmd::ramp_factor(checked_value(QStringLiteral("ramp factor"), v)));
    else if (what == u"step-mode")
        s.transaction(cmd::step_mode(step_mode_digit(step_mode_item(v))));
    else if (what == u"power")
        s.transaction(cmd::stop_power(chosen(o, 1) == u"on"));
    else
        throw Usage{QStringLiteral("set %1 is not a setting this korvan-cli can send").arg(what)};
    return kDone;
}

int cmd_pot(const Options& o, Output&, Session& s) {
    want_args(o);
    s.transaction(chosen_sends(o, 0));
    return kDone;
}

int cmd_play(const Options& o, Output&, Session& s) {
    want_args(o);
    s.plain(cmd::play_sequence());
    return kDone;
}

int cmd_status(const Options& o, Output& out, Session& s) {
    want_args(o);
    s.query(cmd::current_settings());
    out.set(QStringLiteral("raw"), s.reply());
    const auto reply = checked_status_reply(s.reply());
    if (!reply) {
        if (s.reply().isEmpty())
            return out.fail(Kind::NoReply, kNoValidData);
        if (const int r = reply_status(s, out, cmd::current_settings()); r != kDone)
            return r;
        return out.fail(Kind::NoReply, kNoValidData + QStringLiteral(": ") + shown(s.reply()));
    }
    const QString values[] = {reply->location,
                              reply->start_rate,
                              reply->final_rate,
                              reply->acceleration,
                              reply->step_mode.value_or(QStringLiteral("unknown")),
                              reply->rest_state,
                              shown(reply->raw)};
    for (int i = 0; i < 7; ++i)
        out.line(QStringLiteral("%1  %2")
                     .arg(QString::fromLatin1(kStatusCaptions[i]), -34)
                     .arg(values[i]));
    out.set(QStringLiteral("location"), reply->location);
    out.set(QStringLiteral("start_rate"), reply->start_rate);
    out.set(QStringLiteral("final_rate"), reply->final_rate);
    out.set(QStringLiteral("acceleration"), reply->acceleration);
    out.set(QStringLiteral("step_mode"),
            reply->step_mode ? QJsonValue(*reply->step_mode) : QJsonValue());
    out.set(QStringLiteral("rest_state"), reply->rest_state);
    // The same five as a board settings file writes them.
    if (const auto values = settings_of_reply(s.reply()))
        out.set(QStringLiteral("settings"), settings_object(*values));
    return kDone;
}

int cmd_pins(const Options& o, Output& out, Session& s) {
    want_args(o);
    s.query(cmd::pin_status());
    out.set(QStringLiteral("reply"), s.reply());
    if (const int r = reply_status(s, out, cmd::pin_status()); r != kDone)
        return r;
    const auto pins = checked_pin_reply(s.reply());
    // Four pins: a late answer to another command (six fields) is not theirs.
    const QStringList fields = pins ? pins->mid(1, pins->size() - 2).split(u',') : QStringList();
    if (fields.size() != 4)
        return reply_not_understood(s, out, cmd::pin_status());
    QJsonArray values;
    for (const QString& f : fields)
        values.append(f.toInt());
    out.set(QStringLiteral("pins"), values);
    out.line(*pins);
    return kDone;
}

int cmd_send(const Options& o, Output& out, Session& s) {
    want_args(o);
    const QString text = o.args[0];
    for (QChar c : text)
        if (c.unicode() > 0xff)
            throw Usage{QStringLiteral("\"%1\" holds characters the serial line cannot carry "
                                       "(Latin-1 only)")
                            .arg(text)};
    // A jog started here would have no stop on its way: nothing would track it.
    if (cmd::starts_jog(text))
        throw Usage{QStringLiteral("%1 starts a jog, which only a jog of korvan-cli stops for "
                                   "sure: use korvan-cli jog cw|ccw (jog-start in connect); "
                                   "nothing was sent")
                        .arg(shown(text))};
    if (!o.reply) {
        s.plain(text);
        return kDone;
    }
    s.query(text);
    out.set(QStringLiteral("reply"), s.reply());
    if (!s.reply().isEmpty())
        out.line(shown(s.reply()));
    return reply_status(s, out, text);
}

// The tool sends a jog's commands, and an upload's lines, with the full transaction, as
// the program's windows do.
Jog::Send transaction_of(Session& s) {
    return [&s](const QString& command) { s.transaction(command); };
}

// The direction a jog's chosen word names ("cw", "ccw").
JogDirection chosen_direction(const QString& word) {
    if (const std::optional<JogDirection> d = jog_direction(word))
        return *d;
    throw Usage{QStringLiteral("\"%1\" is not a direction a jog goes in").arg(word)};
}

// A jog's start. A start that did not leave started nothing: there is nothing to stop,
// and nothing to remember.
void jog_start_on(Jog& jog, JogDirection direction, Output& out) {
    out.set(QStringLiteral("direction"), jog_word(direction));
    QString why;
    jog.start(direction, &why);
    if (!why.isEmpty())
        out.message(note_failed_text(QStringLiteral("korvan-cli"), why));
}

// The exit status a jog's stop leaves: kDone, or the port's failure, told with what it
// may have left running.
int stop_status(Jog::Stop stopped, const Jog& jog, Output& out, Session& s) {
    if (stopped != Jog::Stop::Failed)
        return kDone;
    const int exit = s.port_failed(*jog.stop_error());
    out.message(motor_may_still_turn_text());
    return exit;
}

// The port a left-over record names, as korvan-cli's options name it.
QString port_option(const JogRecord& r) {
    if (r.port > 0)
        return QStringLiteral("-p %1").arg(r.port);
    return QStringLiteral("--device '%1'")
        .arg(QString(r.device).replace(u'\'', QStringLiteral("'\\''")));
}

// Whether a left-over record is about the port the session talks to.
bool same_port(const JogRecord& r, Session& s) {
    if (r.port > 0)
        return r.port == s.port_number();
    const QString node = QFileInfo(r.device).canonicalFilePath();
    return r.device == s.device() ||
           (!node.isEmpty() && node == QFileInfo(s.device()).canonicalFilePath());
}

// Prints the position a stop's reply holds, and says so when the wait was cut short.
int stop_reply(Output& out, Session& s, const QString& stop, bool hurried) {
    const auto position = checked_position(s.reply());
    out.set(QStringLiteral("reply"), s.reply());
    out.set(QStringLiteral("position"), position ? QJsonValue(*position) : QJsonValue());
    if (position)
        out.line(*position);
    if (hurried) {
        out.message(QStringLiteral("stopped (%1 sent); not waiting for the position").arg(stop));
        return kDone;
    }
    if (const int r = reply_status(s, out, stop); r != kDone)
        return r;
    if (!position)
        return reply_not_understood(s, out, stop);
    return kDone;
}

// `jog stop`: the stop alone, for a jog nothing else will stop.
int cmd_jog_stop(Output& out, Session& s) {
    const QString stop = jog_stop_command();
    try {
        s.stop_alone();
    } catch (const PortError& e) {
        // The port is held by another program of this user, which runs a jog there: it
        // sends its own stop when asked.
        if (e.failure() != PortFailure::Busy)
            throw;
        const HolderStop asked = ask_holder_to_stop(s.device());
        if (asked.outcome == HolderStop::Outcome::NoHolder)
            throw;
        const QString holder =
            e.detail().isEmpty() ? QStringLiteral("another program") : e.detail();
        if (asked.outcome == HolderStop::Outcome::Sent) {
            out.set(QStringLiteral("sent_by"), holder);
            out.message(QStringLiteral("the port is held by %1, which sent its stop (%2) when "
                                       "asked")
                            .arg(holder, stop));
            return kDone;
        }
        out.message(asked.outcome == HolderStop::Outcome::Failed
                        ? QStringLiteral("the port is held by %1, whose stop could not be sent: %2")
                              .arg(holder, asked.detail)
                        : QStringLiteral("the port is held by %1, which did not answer a request "
                                         "to stop within 100 ms")
                              .arg(holder));
        out.message(motor_may_still_turn_text());
        return s.port_failed(e);
    }
    for (const JogRecord& r : left_over_jogs())
        if (same_port(r, s))
            forget_left_over_jog(r);
    return stop_reply(out, s, stop, false);
}

int cmd_jog(const Options& o, Output& out, Session& s) {
    want_args(o);
    const QString& dir = chosen(o, 0);
    if (dir == u"stop") {
        if (o.for_seconds)
            throw Usage{usage_text(o.command)};
        return cmd_jog_stop(out, s);
    }
    s.hold_port();
    Jog jog(s.board(), QStringLiteral("korvan-cli"), transaction_of(s));
    jog_start_on(jog, chosen_direction(dir), out);

    // The stop goes out once, however the jog ends: its time, a signal that ends
    // korvan-cli, or Ctrl-Z (which stops the motor before the process stops).
    std::optional<int> stopped; // kDone, or the exit status of a stop that did not arrive
    int suspended_by = 0;
    QObject context;
    QObject::connect(StopSignals::instance(), &StopSignals::suspending, &context, [&](int signo) {
        if (!jog.running())
            return;
        suspended_by = signo;
        // An ending signal while korvan-cli waits for the answer cuts the wait short.
        s.link().give_up = [] { return StopSignals::count() >= 1; };
        stopped = stop_status(jog.suspend(signo), jog, out, s);
        // Suspended, it lets others on the port: a rescue from another terminal works.
        s.release_port();
        if (*stopped == kDone)
            out.message(jog_suspended_text(signo));
    });
    QObject::connect(StopSignals::instance(), &StopSignals::resumed, &context, [&](int signo) {
        if (jog.resumed(signo))
            out.message(jog_ended_by_suspend_text(QStringLiteral("korvan-cli"), signo) +
                        QStringLiteral("; start it again to go on"));
    });
    if (!o.for_seconds && !out.json())
        out.message(QStringLiteral("jogging %1; Ctrl-C stops").arg(o.args[0].toLower()));
    const bool gone = wait_for_stop(o.for_seconds ? int(*o.for_seconds * 1000 + 0.5) : -1, s, true,
                                    jog.fired_fd());
    if (jog.running() && (gone || (jog.stopped_early() &&
                                   StopPath::instance().cause() == StopPath::Cause::LineGone))) {
        out.set(QStringLiteral("ended_by"), QStringLiteral("disconnect"));
        if (jog.line_gone() == Jog::Stop::Failed) {
            const int exit = s.port_failed(*jog.stop_error());
            out.message(motor_may_still_turn_text());
            return exit;
        }
        // The device is there still, under another name by now: stopped, position unknown.
        out.message(QStringLiteral("stopped (%1 sent); the port's name leads elsewhere now, so "
                                   "the position was not read")
                        .arg(jog_stop_command()));
        return kDone;
    }
    // Stopped from another program (korvan-cli jog stop while this one holds the port).
    if (jog.stopped_early() && StopPath::instance().cause() == StopPath::Cause::Shell) {
        out.set(QStringLiteral("ended_by"), QStringLiteral("jog stop"));
        if (const int r = stop_status(jog.stop(), jog, out, s); r != kDone)
            return r;
        return stop_reply(out, s, jog_stop_command(), jog.answer_missed());
    }

    // A second signal while the stop waits for its answer only cuts that wait short.
    if (jog.running())
        s.link().give_up = [] { return StopSignals::count() >= 2; };
    const int signo = suspended_by ? suspended_by : StopSignals::first();
    out.set(QStringLiteral("ended_by"), signo ? signal_name(signo) : QStringLiteral("time"));
    const bool was_stopped = stopped.has_value();
    if (!stopped)
        stopped = stop_status(jog.stop(), jog, out, s);
    if (*stopped != kDone)
        return *stopped;
    const bool hurried = jog.answer_missed() ||
                         (was_stopped ? StopSignals::count() >= 1 : StopSignals::count() >= 2);
    if (const int r = stop_reply(out, s, jog_stop_command(), hurried); r != kDone)
        return r;
    return signo ? 128 + signo : kDone;
}

// Sends a sequence's lines as `korvan-cli upload` does, progress on stderr; its exit status.
int upload_lines(const std::vector<SequenceLine>& lines, const QString& path, Output& out,
                 Session& s) {
    const int total = int(lines.size());
    out.set(QStringLiteral("lines"), total);
    out.set(QStringLiteral("lines_sent"), 0);
    out.set(QStringLiteral("ended_by"), QJsonValue());
    if (total == 0) {
        out.message(QStringLiteral("%1 holds no lines: nothing sent").arg(path));
        return kDone;
    }
    s.hold_port();
    Upload upload(s.board(), transaction_of(s));
    // Ctrl-C, or whatever cuts the session's work short, ends it after the line in
    // progress, never in the middle of one.
    QObject::connect(StopSignals::instance(), &StopSignals::received, &upload,
                     &Upload::request_stop);
    s.on_cut([&upload] { upload.request_stop(); });
    struct Unhook {
        Session& s;
        ~Unhook() { s.on_cut({}); }
    } unhook{s};
    if (StopSignals::count() > 0 || !s.cut_reason().isEmpty())
        upload.request_stop();
    Progress progress(total, Progress::stderr_is_terminal());
    QTimer ticker;
    ticker.setInterval(100);
    QObject::connect(&ticker, &QTimer::timeout, [&] { progress.tick(); });
    ticker.start();
    const Upload::Result r = upload.run(lines, [&](int number, const QString& command) {
        progress.line_sent(number, command);
        return true;
    });
    ticker.stop();
    progress.finish();
    out.set(QStringLiteral("lines_sent"), r.sent);
    if (r.error) {
        const int exit = s.port_failed(*r.error);
        out.message(upload_stopped_text(r.sent, total));
        return exit;
    }
    if (r.stopped) {
        const int signo = StopSignals::first();
        QString why = s.cut_reason();
        if (why.isEmpty())
            why = signal_name(signo);
        out.set(QStringLiteral("ended_by"), why);
        const QString text = QStringLiteral("%1 (%2): the Korvan holds an incomplete sequence")
                                 .arg(upload_stopped_text(r.sent, total), why);
        return signo ? out.fail_by_signal(signo, text) : out.fail(Kind::Interrupted, text);
    }
    return kDone;
}

int cmd_upload(const Options& o, Output& out, Session& s) {
    want_args(o);
    const QString path = o.args[0];
    out.set(QStringLiteral("file"), path);
    std::vector<SequenceLine> lines;
    QString error;
    if (!read_sequence_file(path, &lines, &error))
        return out.fail(Kind::File, error);
    out.set(QStringLiteral("lines"), int(lines.size()));
    out.set(QStringLiteral("lines_sent"), 0);
    out.set(QStringLiteral("ended_by"), QJsonValue());
    if (const QString refused = upload_refusal(lines, path, UploadRule::Strict);
        !lines.empty() && !refused.isEmpty())
        return out.fail(Kind::File, refused);
    return upload_lines(lines, path, out, s);
}

// --- Board settings files -----------------------------------------------------------------

// The board's five settings, read with {CU}; nothing when the board did not give them
// (already reported, with `exit` set).
std::optional<SettingValues> board_settings(Output& out, Session& s, int* exit) {
    s.query(cmd::current_settings());
    if (const auto v = settings_of_reply(s.reply()))
        return v;
    *exit = reply_status(s, out, cmd::current_settings());
    if (*exit == kDone)
        *exit = reply_not_understood(s, out, cmd::current_settings());
    return std::nullopt;
}

QString key_of(Setting setting) {
    return QString::fromLatin1(setting_info(setting).key);
}

int settings_save(const Options& o, const QString& path, Output& out, Session& s) {
    // The board cannot give its sequence back: a file replaced keeps the one it names.
    BoardSettingsFile file;
    if (!o.force && QFileInfo::exists(path))
        return out.fail(Kind::File, QStringLiteral("%1: the file exists; nothing was read or "
                                                   "written (--force replaces it)")
                                        .arg(path));
    QString kept, why_not;
    if (o.force && !sequence_to_keep(path, &kept, &why_not))
        return out.fail(Kind::File, QStringLiteral("%1; nothing was read or written").arg(why_not));
    const bool had_sequence = !kept.isEmpty();
    int exit = kDone;
    const auto values = board_settings(out, s, &exit);
    if (!values)
        return exit;
    if (const QString why = unsaveable_settings(*values); !why.isEmpty())
        return out.fail(Kind::File, QStringLiteral("%1: nothing was written: %2").arg(path, why));
    file.values = *values;
    file.sequence = kept;
    out.set(QStringLiteral("settings"), settings_object(file.values));
    out.set(QStringLiteral("sequence"),
            file.sequence.isEmpty() ? QJsonValue() : QJsonValue(file.sequence));
    QString error;
    if (!write_board_settings_file(path, file, o.force, &error))
        return out.fail(Kind::File, error);
    for (const SettingInfo& i : kSettings)
        out.line(QStringLiteral("%1 = %2").arg(
            QString::fromLatin1(i.key),
            setting_text(i.setting, file.values[std::size_t(i.setting)])));
    if (had_sequence)
        out.line(QStringLiteral("sequence = %1 (kept)").arg(file.sequence));
    return kDone;
}

int settings_diff(const BoardSettingsFile& file, const QString& path, Output& out, Session& s) {
    int exit = kDone;
    const auto board = board_settings(out, s, &exit);
    if (!board)
        return exit;
    QJsonArray list;
    QStringList differing;
    for (const SettingCompared& c : compare_settings(file.values, *board)) {
        const QString f = setting_text(c.setting, c.file);
        const QString b = setting_text(c.setting, c.board);
        list.append(QJsonObject{{QStringLiteral("key"), key_of(c.setting)},
                                {QStringLiteral("file"), f},
                                {QStringLiteral("board"), b},
                                {QStringLiteral("differs"), c.differs()}});
        if (!c.differs())
            continue;
        differing << key_of(c.setting);
        out.line(QStringLiteral("%1  file %2  board %3").arg(key_of(c.setting), -12).arg(f, b));
    }
    out.set(QStringLiteral("settings"), list);
    if (differing.isEmpty())
        return kDone;
    return out.fail(Kind::Differs, QStringLiteral("the board differs from %1 in %2")
                                       .arg(path, differing.join(QStringLiteral(", "))));
}

int settings_apply(const Options& o, const BoardSettingsFile& file, const QString& path,
                   Output& out, Session& s) {
    // The sequence is checked whole before anything is sent: a file that cannot be
    // uploaded changes nothing on the board.
    std::vector<SequenceLine> lines;
    const QString sequence = sequence_path_of(path, file);
    out.set(QStringLiteral("sequence"), sequence.isEmpty() ? QJsonValue() : QJsonValue(sequence));
    if (!sequence.isEmpty()) {
        QString error;
        if (!read_sequence_file(sequence, &lines, &error))
            return out.fail(Kind::File, QStringLiteral("%1 names a sequence that cannot be read; "
                                                       "nothing was sent. %2")
                                            .arg(path, error));
        if (const QString refused = upload_refusal(lines, sequence, UploadRule::Strict);
            !lines.empty() && !refused.isEmpty())
            return out.fail(Kind::File, refused);
    }
    s.hold_port();
    int exit = kDone;
    const auto before = board_settings(out, s, &exit);
    if (!before)
        return exit;
    const std::vector<PlannedCommand> plan = apply_plan(file.values, *before);
    if (o.dry_run) {
        QJsonArray commands;
        for (const PlannedCommand& p : plan) {
            commands.append(p.command);
            out.line(p.command);
        }
        if (!lines.empty())
            out.line(QStringLiteral("then the %1 line(s) of %2, one {CE..} each")
                         .arg(lines.size())
                         .arg(sequence));
        out.set(QStringLiteral("would_send"), commands);
        out.set(QStringLiteral("lines"), int(lines.size()));
        return kDone;
    }

    // A report of each setting, however the apply ends.
    std::size_t sent = 0;
    std::optional<SettingValues> after;
    auto report = [&] {
        QJsonArray list;
        QStringList shown_lines;
        for (const SettingOutcome& r : apply_outcomes(file.values, *before, plan, sent, after)) {
            const QString f = setting_text(r.setting, r.file);
            QJsonObject entry{
                {QStringLiteral("key"), key_of(r.setting)},
                {QStringLiteral("file"), f},
                {QStringLiteral("before"), setting_text(r.setting, r.before)},
                {QStringLiteral("after"),
                 r.after ? QJsonValue(setting_text(r.setting, *r.after)) : QJsonValue()},
                {QStringLiteral("outcome"), outcome_word(r.outcome)}};
            list.append(entry);
            QString text = QStringLiteral("%1  %2  %3")
                               .arg(key_of(r.setting), -12)
                               .arg(outcome_text(r.outcome), -13)
                               .arg(f);
            if (r.outcome == Outcome::NotTaken)
                text = QStringLiteral("%1  not taken: sent %2, the board reads back %3")
                           .arg(key_of(r.setting), -12)
                           .arg(f, setting_text(r.setting, *r.after));
            out.line(text);
        }
        out.set(QStringLiteral("settings"), list);
    };
    auto outcomes_of = [&](Outcome wanted) {
        QStringList keys;
        for (const SettingOutcome& r : apply_outcomes(file.values, *before, plan, sent, after))
            if (r.outcome == wanted)
                keys << key_of(r.setting);
        return keys.join(QStringLiteral(", "));
    };
    auto midway = [&] {
        QString text = QStringLiteral("%1 of %2 setting(s) sent").arg(sent).arg(plan.size());
        if (const QString a = outcomes_of(Outcome::NotReadBack); !a.isEmpty())
            text += QStringLiteral(" (%1)").arg(a);
        if (const QString n = outcomes_of(Outcome::NotSent); !n.isEmpty())
            text += QStringLiteral("; not sent: %1").arg(n);
        return text;
    };
    try {
        for (const PlannedCommand& p : plan) {
            if (StopSignals::count() > 0)
                break;
            s.transaction(p.command);
            ++sent;
        }
        if (sent < plan.size()) {
            report();
            const int signo = StopSignals::first();
            return out.fail_by_signal(
                signo, QStringLiteral("ended by %1: %2").arg(signal_name(signo), midway()));
        }
        int read_exit = kDone;
        after = board_settings(out, s, &read_exit);
        if (!after) {
            report();
            out.message(QStringLiteral("the settings were sent, but the board's could not be "
                                       "read back: %1")
                            .arg(midway()));
            return read_exit;
        }
    } catch (const PortError& e) {
        report();
        const int failed = s.port_failed(e);
        out.message(midway());
        return failed;
    } catch (const Session::Interrupted& i) {
        // Cut short (a jog's stop, a signal): each setting is told, sent or not.
        report();
        out.set(QStringLiteral("ended_by"), i.why);
        const QString text = QStringLiteral("interrupted (%1): %2").arg(i.why, midway());
        return i.signo ? out.fail_by_signal(i.signo, text) : out.fail(Kind::Interrupted, text);
    }
    report();
    if (const QString refused = outcomes_of(Outcome::NotTaken); !refused.isEmpty()) {
        if (!lines.empty())
            out.message(QStringLiteral("the sequence %1 was not uploaded").arg(sequence));
        return out.fail(Kind::NotTaken,
                        QStringLiteral("the board did not take %1 from %2").arg(refused, path));
    }
    if (lines.empty())
        return kDone;
    return upload_lines(lines, sequence, out, s);
}

int cmd_settings(const Options& o, Output& out, Session& s) {
    want_args(o);
    const QString path = o.args[1];
    out.set(QStringLiteral("file"), path);
    const QString& action = chosen(o, 0);
    if (o.force && action != u"save")
        throw Usage{QStringLiteral("--force is for settings save")};
    if (o.dry_run && action != u"apply")
        throw Usage{QStringLiteral("--dry-run is for settings apply")};
    // Ctrl-C does not cut an apply in the middle of a setting; after a save or a diff it
    // still ends the command as it would any other.
    auto ended = [&](int exit) {
        const int signo = StopSignals::first();
        return exit == kDone && signo
                   ? out.fail_by_signal(signo,
                                        QStringLiteral("ended by %1").arg(signal_name(signo)))
                   : exit;
    };
    if (action == u"save")
        return ended(settings_save(o, path, out, s));
    // The file is read whole before the board is asked anything.
    BoardSettingsFile file;
    QString error;
    if (!read_board_settings_file(path, &file, &error))
        return out.fail(Kind::File, error);
    if (action == u"diff")
        return ended(settings_diff(file, path, out, s));
    if (action == u"apply")
        return settings_apply(o, file, path, out, s);
    throw Usage{QStringLiteral("settings %1 is not an action this korvan-cli knows").arg(action)};
}

int run_request(const Options& o, Output& out, Session& s, ConnectionJog* jog) {
    try {
        if (o.command == u"jog-start") {
            want_args(o);
            const QString& dir = chosen(o, 0);
            if (jog->running())
                throw Usage{QStringLiteral("a jog is running: jog-stop first")};
            if (!jog->jog)
                jog->jog = std::make_unique<Jog>(s.board(), QStringLiteral("korvan-cli"),
                                                 transaction_of(s));
            jog_start_on(*jog->jog, chosen_direction(dir), out);
            return kDone;
        }
        if (o.command == u"jog-stop") {
            want_args(o);
            if (!jog->running())
                throw Usage{QStringLiteral("no jog is running")};
            return stop_jog(out, s, jog);
        }
        const CommandSpec* c = find_command(o.command);
        if (c && c->face == Face::Both) {
            if (c->offline)
                return c->offline(o, out);
            return c->online(o, out, s);
        }
        return out.fail(Kind::Usage, QStringLiteral("unknown command \"%1\"").arg(o.command));
    } catch (const PortError& e) {
        return s.port_failed(e);
    } catch (const Session::SetupFailed& f) {
        return f.exit;
    } catch (const Usage& u) {
        return out.fail(Kind::Usage, u.text);
    } catch (Session::Interrupted i) {
        // Told as the connection tells it ("parent_died", not the signal's name).
        if (const QString why = s.cut_reason(); !why.isEmpty())
            i.why = why;
        return interrupted_answer(out, i);
    }
}

int interrupted_answer(Output& out, const Session::Interrupted& i) {
    const QString text = i.command.isEmpty()
                             ? QStringLiteral("interrupted: %1").arg(i.why)
                             : QStringLiteral("interrupted (%1) while waiting for the answer to %2")
                                   .arg(i.why, shown(i.command));
    return i.signo ? out.fail_by_signal(i.signo, text) : out.fail(Kind::Interrupted, text);
}

void warn_of_left_over_jogs(Output& out) {
    for (const JogRecord& r : left_over_jogs())
        out.message(QStringLiteral("a jog on %1 was still running when korvan last ended (%2); "
                                   "to stop it: korvan-cli %3 jog stop")
                        .arg(r.port_and_device_text(), left_over_jog_time(r), port_option(r)));
}

int stop_jog(Output& out, Session& s, ConnectionJog* jog) {
    if (!jog->running())
        return kDone;
    out.set(QStringLiteral("direction"), jog_word(*jog->jog->direction()));
    // A second stop signal only cuts short the wait for its answer.
    Session::Stopping stopping(s);
    if (const int exit = stop_status(jog->jog->stop(), *jog->jog, out, s); exit != kDone)
        return exit;
    return stop_reply(out, s, jog_stop_command(),
                      jog->jog->answer_missed() || StopSignals::count() >= 2);
}

int run_command(const Options& o, Output& out) {
    const CommandSpec* entry = find_command(o.command);
    if (!entry || (!entry->offline && !entry->online))
        return out.fail(Kind::Usage, QStringLiteral("unknown command \"%1\"").arg(o.command));
    // A jog that an earlier korvan-cli or korvan could not stop (killed, crashed, the
    // power went) may still be turning the motor.
    const bool stopping_one = entry->online == cmd_jog && o.args.size() == 1 &&
                              o.args[0].compare(QStringLiteral("stop"), Qt::CaseInsensitive) == 0;
    if (!stopping_one)
        warn_of_left_over_jogs(out);
    // Installed before anything is sent, so that no signal can end the command between
    // a start and its stop.
    if (entry->stop_signals && !StopSignals::install())
        return out.fail(Kind::Port,
                        QStringLiteral("cannot take over Ctrl-C, so %1 could not be stopped; "
                                       "nothing sent")
                            .arg(o.command));
    // A signal during a reply wait ends the wait at once (a Ctrl-C must not wait out a
    // long --timeout), and with --json still leaves the one object a script reads: the
    // command says it was interrupted. A second signal ends the process outright.
    const bool report_signals =
        entry->online && !entry->stop_signals && StopSignals::install(2) != nullptr;
    auto interrupted = [&](int signo, const QString& command) {
        return out.fail_by_signal(
            signo, command.isEmpty()
                       ? QStringLiteral("ended by %1").arg(signal_name(signo))
                       : QStringLiteral("ended by %1 while waiting for the answer to %2")
                             .arg(signal_name(signo), shown(command)));
    };
    try {
        if (entry->offline)
            return entry->offline(o, out);
        Session session(o, out);
        if (report_signals)
            session.stop_on_signal();
        try {
            const int exit = entry->online(o, out, session);
            if (report_signals && StopSignals::first())
                return interrupted(StopSignals::first(), QString());
            return exit;
        } catch (const PortError& e) {
            return session.port_failed(e);
        } catch (const Session::SetupFailed& f) {
            return f.exit;
        } catch (const Session::Interrupted& i) {
            return interrupted(i.signo, i.command);
        }
    } catch (const Usage& u) {
        return out.fail(Kind::Usage, u.text);
    }
}

} // namespace korvan::cli
