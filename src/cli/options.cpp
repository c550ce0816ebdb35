#include "cli/options.h"

#include <QRegularExpression>
#include <cmath>

namespace korvan::cli {

namespace {

struct OptionSpec {
    const char* long_name;
    char short_name;
    bool takes_value;
    const char* command; // the command it belongs to; nullptr: any
};

constexpr OptionSpec kOptionSpecs[] = {
    {"port", 'p', true, nullptr},  {"device", 0, true, nullptr},   {"settings", 0, true, nullptr},
    {"timeout", 0, true, nullptr}, {"json", 0, false, nullptr},    {"verbose", 'v', false, nullptr},
    {"help", 'h', false, nullptr}, {"version", 0, false, nullptr}, {"for", 0, true, "jog"},
    {"start", 0, true, "run"},     {"max", 0, true, "run"},        {"ramp", 0, true, "run"},
    {"step-mode", 0, true, "run"}, {"reply", 0, false, "send"},
    {"watch", 0, false, "ports"},  {"no-probe", 0, false, "find"},
};

const OptionSpec* find_long(const QString& name) {
    for (const OptionSpec& o : kOptionSpecs)
        if (name == QLatin1String(o.long_name))
            return &o;
    return nullptr;
}

const OptionSpec* find_short(QChar c) {
    for (const OptionSpec& o : kOptionSpecs)
        if (o.short_name && c == QLatin1Char(o.short_name))
            return &o;
    return nullptr;
}

// "-250" is a step count, not an option.
bool looks_negative(const QString& word) {
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    return number.match(word).hasMatch();
}

std::optional<qint16> whole_number(const QString& text, int low, int high) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return qint16(n);
}

} // namespace

QStringList command_names() {
    return {"ports", "find", "mode", "demo",   "run",  "set",  "pot",      "status",
            "pins",  "jog",  "upload", "play", "send", "ramp-time"};
}

namespace {

// Reads `args` into `o`; on a mistake says why and returns false, `o` as far as it got.
bool parse_into(const QStringList& args, QString* error, Options& o) {
    struct Given {
        const OptionSpec* spec;
        QString name;
        QString value;
    };
    std::vector<Given> given;
    bool words_only = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (words_only || !a.startsWith(u'-') || a == u"-" || looks_negative(a)) {
            if (o.command.isEmpty())
                o.command = a;
            else
                o.args << a;
            continue;
        }
        if (a == u"--") {
            words_only = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        QString name, value;
        bool has_value = false;
        if (a.startsWith(QStringLiteral("--"))) {
            name = a.mid(2);
            const qsizetype eq = name.indexOf(u'=');
            if (eq >= 0) {
                value = name.mid(eq + 1);
                name.truncate(eq);
                has_value = true;
            }
            spec = find_long(name);
            name = QStringLiteral("--") + name;
        } else {
            spec = find_short(a[1]);
            name = a.left(2);
            if (a.size() > 2) {
                value = a.mid(2);
                has_value = true;
            }
        }
        if (!spec) {
            *error = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        if (spec->takes_value && !has_value) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
        } else if (!spec->takes_value && has_value) {
            *error = QStringLiteral("%1 takes no value").arg(name);
            return false;
        }
        given.push_back({spec, name, value});
    }

    for (const Given& g : given) {
        const QString n = QString::fromLatin1(g.spec->long_name);
        if (g.spec->command && o.command != QLatin1String(g.spec->command)) {
            *error = QStringLiteral("%1 belongs to the %2 command")
                         .arg(g.name, QString::fromLatin1(g.spec->command));
            return false;
        }
        if (n == u"port") {
            o.port = whole_number(g.value, 1, 32767);
            if (!o.port) {
                *error = QStringLiteral("-p wants a port number from 1 to 32767, not \"%1\"")
                             .arg(g.value);
                return false;
            }
        } else if (n == u"device") {
            o.device = g.value;
            if (o.device.isEmpty()) {
                *error = QStringLiteral("--device wants the path of a serial device");
                return false;
            }
        } else if (n == u"settings") {
            o.settings = g.value;
        } else if (n == u"timeout") {
            o.timeout = whole_number(g.value, 1, 32767);
            if (!o.timeout) {
                *error = QStringLiteral("--timeout wants whole seconds from 1 to 32767, not \"%1\"")
                             .arg(g.value);
                return false;
            }
        } else if (n == u"json") {
            o.json = true;
        } else if (n == u"verbose") {
            o.verbose = true;
        } else if (n == u"help") {
            o.help = true;
        } else if (n == u"version") {
            o.version = true;
        } else if (n == u"for") {
            bool ok = false;
            const double s = g.value.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(s) || s <= 0 || s > 86400) {
                *error = QStringLiteral("--for wants seconds above 0 (at most 86400), not \"%1\"")
                             .arg(g.value);
                return false;
            }
            o.for_seconds = s;
        } else if (n == u"reply") {
            o.reply = true;
        } else if (n == u"watch") {
            o.watch = true;
        } else if (n == u"no-probe") {
            o.no_probe = true;
        } else {
            o.all_settings = true;
            (n == u"start"  ? o.start
             : n == u"max"  ? o.max
             : n == u"ramp" ? o.ramp
                            : o.step_mode) = g.value;
        }
    }
    if (o.port && !o.device.isEmpty()) {
        *error = QStringLiteral("-p and --device name the port twice; give one");
        return false;
    }
    if (o.help || o.version)
        return true;
    if (o.command.isEmpty()) {
        *error = QStringLiteral("no command given");
        return false;
    }
    if (!command_names().contains(o.command)) {
        *error = QStringLiteral("unknown command \"%1\"").arg(o.command);
        return false;
    }
    return true;
}

} // namespace

std::optional<Options> parse_options(const QStringList& args, QString* error, QString* command) {
    Options o;
    if (parse_into(args, error, o))
        return o;
    if (command && command_names().contains(o.command))
        *command = o.command;
    return std::nullopt;
}

QString help_text() {
    return QStringLiteral(
        "Usage: korvan-cli [-p N | --device PATH] [--settings 19200,n,8,1] [--timeout S]\n"
        "                  [--json] [-v] COMMAND [ARGS]\n"
        "\n"
        "Commands the Korvan stepper motor controller over its serial port, sharing the\n"
        "port, settings file and command texts of the korvan setup program.\n"
        "\n"
        "Commands:\n"
        "  ports                        numbered ports as the Comms Port window lists them;\n"
        "                               the stored one marked *\n"
        "  ports --watch                the same, then each adapter plugged in or unplugged,\n"
        "                               as it happens, until Ctrl-C\n"
        "  find [--no-probe] [N...]     which port the board is on: every port with its\n"
        "                               adapter, access and holder, and what it answers to\n"
        "                               {CU} (exit 0: exactly one board answered, 1: none)\n"
        "  mode pc|pulse|pot|teach      switch the board's mode: {CS0} {CS1} {CS21} {CS30}\n"
        "  demo on|off                  demo mode: {CD1} {CD0}\n"
        "  run CODE [STEPS]             one instruction, as \"Execute Instruction only\" builds "
        "it\n"
        "                               (CODE: IE ID PF PG PH PJ PK IM IN CQ CR)\n"
        "  run CODE STEPS --start R --max R --ramp F --step-mode full|half|wave\n"
        "                               the 'All' command, as \"Execute/Update 'All' Command\"\n"
        "  set start|max|ramp|step-mode|power VALUE\n"
        "                               one setting: {CI..} {CA..} {CB..} {CC..} {CP..}\n"
        "                               (step-mode full|wave|half, power on|off)\n"
        "  pot 270|720|voltage          potentiometer range: {CS21} {CS22} {CS23}\n"
        "  status                       \"Current Settings\": the six fields of the {CU} reply\n"
        "  pins                         \"Get Pin Status\": the {CV} reply\n"
        "  jog cw|ccw [--for SECONDS]   {CS32} or {CS33}, then {CS31} after SECONDS or on\n"
        "                               Ctrl-C, SIGTERM or SIGHUP; prints the position reached\n"
        "  upload FILE                  a sequence file, one {CE..} per line with a pause of\n"
        "                               half a second after each; progress on stderr\n"
        "  play                         replay the stored sequence: {CG2}\n"
        "  send TEXT [--reply]          any text, raw; --reply waits for a reply up to \"]\"\n"
        "  ramp-time START MAX RAMP     the accelerate/decelerate time, offline\n"
        "\n"
        "Options:\n"
        "  -p, --port N        use COM N as bound in korvan.ini (default: the stored port)\n"
        "  --device PATH       use this serial device\n"
        "  --settings TEXT     line settings baud,parity,data,stop (default: the stored ones)\n"
        "  --timeout S         seconds to wait for a reply (default 1)\n"
        "  --json              print one JSON object on stdout (see korvan-cli(1))\n"
        "  -v, --verbose       show every command and reply on stderr\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "Exit status:\n"
        "  0    done\n"
        "  1    the board did not answer where a reply was awaited, or its answer is not\n"
        "       one it gives\n"
        "  2    usage error\n"
        "  3    port error (unbound number, missing device, busy, permission, disconnected)\n"
        "  4    file error (sequence file or settings file)\n"
        "  5    the result could not be written to stdout\n"
        "  130  ended by Ctrl-C after a clean stop (143 SIGTERM, 129 SIGHUP)\n");
}

} // namespace korvan::cli
