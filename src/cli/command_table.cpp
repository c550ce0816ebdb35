/*
 * Holds the table of every command and option the CLI knows, and answers questions from it: which
 * command a name means, which names a face offers, the usage line for an error, and what a shell
 * may complete next. Each option carries an apply function that checks its value, writes it into
 * Options and returns false with a reason. coded() ties each choice word to the fixed board
 * command it sends, so handlers read both from the table. global_options() and command_table()
 * build their vectors once, on first call, so pointers returned by lookups stay valid.
 * completions() walks the typed words through the same tables to find the command, skip option
 * values and pick the slot being typed.
 */
#include "cli/command_table.h"

#include "cli/commands.h"
#include "cli/port_commands.h"
#include "core/ini.h"
#include "core/settings_file.h"
#include "link/commands.h"
#include "link/serial_port.h"

#include <QRegularExpression>
#include <cmath>

namespace korvan::cli {

namespace {

// Trims the text, then parses it as a decimal int; text that does not parse, or lies outside
// low..high inclusive, gives nullopt. Callers pass bounds within qint16, so the cast keeps the
// value: " 7 " with 1..32767 gives 7, and "0" gives nullopt.
std::optional<qint16> whole_number(const QString& text, int low, int high) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return qint16(n);
}

bool set_port(Options& o, const QString& v, QString* error) {
    // The field is overwritten even on failure, so a bad -p leaves o.port empty rather than
    // keeping an earlier value; the return tells the caller which happened.
    o.port = whole_number(v, 1, 32767);
    if (!o.port)
        *error = QStringLiteral("-p wants a port number from 1 to 32767, not \"%1\"").arg(v);
    return o.port.has_value();
}

bool set_device(Options& o, const QString& v, QString* error) {
    // Stored before the check, so an empty value still replaces an earlier --device; only the
    // false return reports it.
    o.device = v;
    if (v.isEmpty())
        *error = QStringLiteral("--device wants the path of a serial device");
    return !v.isEmpty();
}

bool set_timeout(Options& o, const QString& v, QString* error) {
    o.timeout = whole_number(v, 1, 32767);
    if (!o.timeout)
        *error = QStringLiteral("--timeout wants whole seconds from 1 to 32767, not \"%1\"").arg(v);
    return o.timeout.has_value();
}

bool set_for(Options& o, const QString& v, QString* error) {
    bool ok = false;
    const double s = v.trimmed().toDouble(&ok);
    // The result must be finite as well as in range: "0.5" passes, while "0" and "86401" fail, and
    // the message quotes the text as it was given.
    if (!ok || !std::isfinite(s) || s <= 0 || s > 86400) {
        *error = QStringLiteral("--for wants seconds above 0 (at most 86400), not \"%1\"").arg(v);
        return false;
    }
    o.for_seconds = s;
    return true;
}

// One of the four values of the 'All' command.
template <QString Options::*field> bool set_all(Options& o, const QString& v, QString*) {
    o.*field = v;
    // Any one of --start, --max, --ramp or --step-mode turns this on; cmd_run then wants all four
    // and exactly two words, so giving only some of them ends in a usage error rather than a
    // single instruction.
    o.all_settings = true;
    return true;
}

template <QString Options::*field> bool set_text(Options& o, const QString& v, QString*) {
    o.*field = v;
    return true;
}

// A flag ignores its value and only ever sets the field to true, so repeating it changes nothing.
template <bool Options::*field> bool set_flag(Options& o, const QString&, QString*) {
    o.*field = true;
    return true;
}

// Lowercased status names of kStepModes, in table order; they serve as the completion choices for
// --step-mode and as the alternatives shown in run's and set's help text.
QStringList step_mode_words() {
    QStringList words;
    for (const StepMode& m : kStepModes)
        words << QString::fromLatin1(m.status_name).toLower();
    return words;
}

// Codes keep their table spelling; completion compares the typed prefix against these spellings
// case-sensitively.
QStringList instruction_codes() {
    QStringList codes;
    for (const Instruction& i : kInstructions)
        codes << QString::fromLatin1(i.code);
    return codes;
}

const QStringList kOnOff{"on", "off"};

} // namespace

const std::vector<OptionSpec>& global_options() {
    // Built once, on the first call, and never changed afterwards, because option_named hands out
    // pointers into it. An entry whose value name is null is a flag, and the order here is the
    // order in which spellings() offers the options.
    static const std::vector<OptionSpec> options{
        {"port",
         'p',
         "N",
         nullptr,
         Values::PortNumber,
         {},
         "use COM N as bound in korvan.ini (default: the stored port)",
         set_port},
        {"device", 0, "PATH", nullptr, Values::Device, {}, "use this serial device", set_device},
        {"settings",
         0,
         "TEXT",
         nullptr,
         Values::LineSettings,
         {},
         "line settings baud,parity,data,stop (default: the stored ones)",
         set_text<&Options::settings>},
        {"timeout",
         0,
         "S",
         nullptr,
         Values::Free,
         {},
         "seconds to wait for a reply (default 1)",
         set_timeout},
        {"json",
         0,
         nullptr,
         nullptr,
         Values::Free,
         {},
         "print one JSON object on stdout (see korvan-cli(1))",
         set_flag<&Options::json>},
        {"verbose",
         'v',
         nullptr,
         nullptr,
         Values::Free,
         {},
         "show every command and reply on stderr",
         set_flag<&Options::verbose>},
        {"help",
         'h',
         nullptr,
         nullptr,
         Values::Free,
         {},
         "show this help",
         set_flag<&Options::help>},
        {"version",
         0,
         nullptr,
         nullptr,
         Values::Free,
         {},
         "show the version",
         set_flag<&Options::version>},
    };
    return options;
}

// Choices and sends come from one list, so a word cannot exist without its command: coded("RANGE",
// {{"270", X}}) gives choices ["270"] and sends [{"270", X}], which chosen_sends() later looks up
// by the matched word.
ArgSpec coded(const char* name, std::vector<Choice> choices) {
    ArgSpec arg{name, Values::Choice, {}};
    for (const Choice& c : choices)
        arg.choices << c.word;
    arg.sends = std::move(choices);
    return arg;
}

const std::vector<CommandSpec>& command_table() {
    // Initialized before the table because two entries splice the joined step modes into their
    // help text; being static, it is built once.
    static const QString steps_modes = step_mode_words().join(u'|');
    // Entry order is help order. An entry with neither handler (connect, jog-start, jog-stop,
    // release) is answered by the connection, and run_command refuses any of them as unknown.
    static const std::vector<CommandSpec> table{
        {"ports",
         {{"ports", "numbered ports as the Comms Port window lists them; the stored one marked *"},
          {"ports --watch", "the same, then each adapter plugged in or unplugged, as it happens, "
                            "until Ctrl-C"}},
         {},
         {{"watch",
           0,
           nullptr,
           nullptr,
           Values::Free,
           {},
           "report adapters as they come and go",
           set_flag<&Options::watch>}},
         Face::Both,
         cmd_ports,
         nullptr},
        {"find",
         {{"find [--no-probe] [N...]",
           "which port the board is on: every port with its adapter, access and holder, and "
           "what it answers to {CU} (exit 0: exactly one board answered, 1: none)"}},
         {{"N", Values::PortNumber, {}, {}, true, true}},
         {{"no-probe",
           0,
           nullptr,
           nullptr,
           Values::Free,
           {},
           "send nothing (exit 0 when every port could be asked)",
           set_flag<&Options::no_probe>}},
         Face::Both,
         cmd_find,
         nullptr},
        {"mode",
         {{"mode pc|pulse|pot|teach", "switch the board's mode: {CS0} {CS1} {CS21} {CS30}"}},
         {coded("MODE", {{"pc", cmd::state(QString::fromLatin1(cmd::kPcControl))},
                         {"pulse", cmd::state(QString::fromLatin1(cmd::kPulse))},
                         {"pot", cmd::state(QString::fromLatin1(cmd::kPot270))},
                         {"teach", cmd::state(QString::fromLatin1(cmd::kTeach))}})},
         {},
         Face::Both,
         nullptr,
         cmd_mode},
        {"demo",
         {{"demo on|off", "demo mode: {CD1} {CD0}"}},
         {coded("STATE", {{"on", cmd::demo(true)}, {"off", cmd::demo(false)}})},
         {},
         Face::Both,
         nullptr,
         cmd_demo},
        {"run",
         {{"run CODE [STEPS]", "one instruction, as \"Execute Instruction only\" builds it "
                               "(CODE: " +
                                   instruction_codes_text() + ")"},
          {"run CODE STEPS --start R --max R --ramp F --step-mode " + steps_modes,
           "the 'All' command, as \"Execute/Update 'All' Command\""}},
         {{"CODE", Values::Choice, instruction_codes()},
          {"STEPS", Values::Free, {}, {}, false, true}},
         {{"start", 0, "R", "start", Values::Free, {}, "start rate", set_all<&Options::start>},
          {"max", 0, "R", "max", Values::Free, {}, "maximum rate", set_all<&Options::max>},
          {"ramp", 0, "F", "ramp", Values::Free, {}, "ramp factor", set_all<&Options::ramp>},
          {"step-mode", 0, "M", "step_mode", Values::Choice, step_mode_words(), "step mode",
           set_all<&Options::step_mode>}},
         Face::Both,
         nullptr,
         cmd_run},
        {"set",
         {{"set start|max|ramp|step-mode|power VALUE",
           "one setting: {CI..} {CA..} {CB..} {CC..} {CP..} (step-mode " + steps_modes +
               ", power on|off)"}},
         {{"SETTING", Values::Choice, {"start", "max", "ramp", "step-mode", "power"}},
          {"VALUE", Values::Free, {}, {{"step-mode", step_mode_words()}, {"power", kOnOff}}}},
         {},
         Face::Both,
         nullptr,
         cmd_set},
        {"pot",
         {{"pot 270|720|voltage", "potentiometer range: {CS21} {CS22} {CS23}"}},
         {coded("RANGE", {{"270", cmd::state(QString::fromLatin1(cmd::kPot270))},
                          {"720", cmd::state(QString::fromLatin1(cmd::kPot720))},
                          {"voltage", cmd::state(QString::fromLatin1(cmd::kVoltage))}})},
         {},
         Face::Both,
         nullptr,
         cmd_pot},
        {"status",
         {{"status", "\"Current Settings\": the six fields of the {CU} reply"}},
         {},
         {},
         Face::Both,
         nullptr,
         cmd_status},
        {"pins",
         {{"pins", "\"Get Pin Status\": the {CV} reply"}},
         {},
         {},
         Face::Both,
         nullptr,
         cmd_pins},
        {"jog",
         {{"jog cw|ccw [--for SECONDS]",
           "{CS32} or {CS33}, then {CS31} after SECONDS or on Ctrl-C, Ctrl-Z or any signal "
           "that would end it; prints the position reached"},
          {"jog stop", "the stop alone: {CS31}"}},
         {{"DIRECTION", Values::Choice, {"cw", "ccw", "stop"}}},
         {{"for", 0, "SECONDS", nullptr, Values::Free, {}, "jog this long", set_for}},
         Face::CommandLine,
         nullptr,
         cmd_jog,
         true},
        {"upload",
         {{"upload FILE", "a sequence file, one {CE..} per line with a pause of half a second "
                          "after each; progress on stderr"}},
         {{"FILE", Values::File, {}}},
         {},
         Face::Both,
         nullptr,
         cmd_upload,
         true},
        {"settings",
         {{"settings save FILE [--force]",
           "read {CU} and write the board's five settings to a board settings file (.kboard); "
           "a file already there is replaced only with --force"},
          {"settings diff FILE",
           "read {CU} and print each setting that differs, the file's value and the board's "
           "(exit 0: the same, 1: they differ)"},
          {"settings apply FILE [--dry-run]",
           "read {CU}, send only the settings that differ ({CI..} {CA..} {CB..} {CC..} {CP..}, "
           "in that order), read {CU} again and report each setting; then upload the file's "
           "sequence, if it names one (exit 0 only when the board holds the file's values)"}},
         {{"ACTION", Values::Choice, {"save", "diff", "apply"}}, {"FILE", Values::File, {}}},
         {{"force",
           0,
           nullptr,
           "force",
           Values::Free,
           {},
           "settings save: replace a file already there",
           set_flag<&Options::force>},
          {"dry-run",
           0,
           nullptr,
           "dry_run",
           Values::Free,
           {},
           "settings apply: print the commands it would send, send nothing",
           set_flag<&Options::dry_run>}},
         Face::Both,
         nullptr,
         cmd_settings,
         true},
        {"play",
         {{"play", "replay the stored sequence: {CG2}"}},
         {},
         {},
         Face::Both,
         nullptr,
         cmd_play},
        {"send",
         {{"send TEXT [--reply]", "any text, raw; --reply waits for a reply up to \"]\""}},
         {{"TEXT", Values::Free, {}}},
         {{"reply",
           0,
           nullptr,
           "reply",
           Values::Free,
           {},
           "wait for a reply",
           set_flag<&Options::reply>}},
         Face::Both,
         nullptr,
         cmd_send},
        {"ramp-time",
         {{"ramp-time START MAX RAMP", "the accelerate/decelerate time, offline"}},
         {{"START", Values::Free, {}}, {"MAX", Values::Free, {}}, {"RAMP", Values::Free, {}}},
         {},
         Face::Both,
         cmd_ramp_time,
         nullptr},
        {"connect",
         {{"connect", "hold the port open for many requests: one JSON object per line on "
                      "stdin, one answer per line on stdout (see korvan-cli(1))"}},
         {},
         {},
         Face::CommandLine,
         nullptr,
         nullptr},
        {"jog-start",
         {{"jog-start cw|ccw", "starts a jog and answers at once"}},
         {{"DIRECTION", Values::Choice, {"cw", "ccw"}}},
         {},
         Face::Connect,
         nullptr,
         nullptr},
        {"jog-stop",
         {{"jog-stop", "stops the running jog: {CS31}"}},
         {},
         {},
         Face::Connect,
         nullptr,
         nullptr},
        {"release",
         {{"release", "stops a running jog and ends the connection"}},
         {},
         {},
         Face::Connect,
         nullptr,
         nullptr},
    };
    return table;
}

// The search is linear and case-sensitive, so "Mode" finds nothing. The pointer points into the
// static table; null means no such command, and usage_text and completions both allow for it.
const CommandSpec* find_command(const QString& name) {
    for (const CommandSpec& c : command_table())
        if (c.name == name)
            return &c;
    return nullptr;
}

QStringList command_names(Face face) {
    QStringList names;
    for (const CommandSpec& c : command_table())
        if (c.face == face || c.face == Face::Both)
            names << c.name;
    return names;
}

// For an unknown command no forms are found, and the text ends right after the program name.
QString usage_text(const QString& command) {
    QStringList forms;
    if (const CommandSpec* c = find_command(command))
        for (const FormSpec& f : c->forms)
            forms << f.usage;
    // Several forms become one line: jog gives "usage: korvan-cli jog cw|ccw [--for SECONDS] | jog
    // stop".
    return QStringLiteral("usage: korvan-cli ") + forms.join(QStringLiteral(" | "));
}

namespace {

// Globals are searched first, so a global wins over a command option with the same spelling. While
// there is no command yet, every command's options are tried, so an option typed before the
// command word is still recognized. A short name of 0 never matches.
const OptionSpec* option_named(const QString& word, const CommandSpec* command) {
    auto matches = [&](const OptionSpec& o) {
        return word == QStringLiteral("--") + QLatin1String(o.long_name) ||
               (o.short_name && word == QStringLiteral("-") + QLatin1Char(o.short_name));
    };
    for (const OptionSpec& o : global_options())
        if (matches(o))
            return &o;
    for (const CommandSpec& c : command_table())
        if (!command || &c == command)
            for (const OptionSpec& o : c.options)
                if (matches(o))
                    return &o;
    return nullptr;
}

// An option's short spelling, when it has one, comes just before its long one: -p, --port,
// --device, and so on.
QStringList spellings(const std::vector<OptionSpec>& options) {
    QStringList words;
    for (const OptionSpec& o : options) {
        if (o.short_name)
            words << QStringLiteral("-") + QLatin1Char(o.short_name);
        words << QStringLiteral("--") + QLatin1String(o.long_name);
    }
    return words;
}

// The port numbers bound in [Ports], read without writing anything.
QStringList bound_numbers() {
    QStringList numbers;
    const QString path = settings_path();
    if (path.isEmpty())
        return numbers;
    for (const auto& [key, value] : read_ini_file(path).entries(kPortsSection)) {
        bool ok = false;
        const int n = key.trimmed().toInt(&ok);
        // Keys that are not positive integers, or that have no device bound, are skipped;
        // QString::number normalizes each key, so " 07" is offered as "7".
        if (ok && n > 0 && !value.isEmpty())
            numbers << QString::number(n);
    }
    return numbers;
}

QStringList candidates(Values values, const QStringList& choices) {
    // Choice words are offered as the table gives them. File and Device return a marker that the
    // shell replaces with its own completion, and Free offers nothing.
    switch (values) {
    case Values::Choice:
        return choices;
    case Values::File:
        return {QStringLiteral(":file")};
    case Values::Device:
        return {QStringLiteral(":device")};
    case Values::PortNumber:
        return bound_numbers();
    case Values::LineSettings:
        // The default settings' text comes first; it may repeat one of the three common settings
        // listed after it.
        return {korvan::LineSettings{}.text(), "9600,n,8,1", "38400,n,8,1", "115200,n,8,1"};
    case Values::Free:
        break;
    }
    return {};
}

bool is_option_word(const QString& word) {
    // A word like "-5" or "-.5" is a negative number, and a lone "-" is not an option either, so
    // each stays a positional word.
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    return word.startsWith(u'-') && word != u"-" && !negative.match(word).hasMatch();
}

} // namespace

QStringList completions(const QStringList& words) {
    if (words.isEmpty())
        return {};
    const QString current = words.last();
    QStringList found;
    // Collects matches into found and returns it. Markers beginning with ':' pass whatever has
    // been typed, because the shell completes them.
    auto offer = [&](const QStringList& list) {
        for (const QString& w : list)
            if (w.startsWith(u':') || w.startsWith(current))
                found << w;
        return found;
    };

    // The command is the first word that is neither an option nor an option's value.
    const CommandSpec* command = nullptr;
    QStringList positional; // the command's words before the current one
    // Only the words before the current one are walked; the last word is the one being completed.
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        const QString& w = words[i];
        if (is_option_word(w)) {
            // Looked up against the command found so far, or against every command's options while
            // there is none.
            const OptionSpec* o = option_named(w, command);
            // An unknown option is treated like a flag and takes no value, so the next word is
            // read on its own.
            if (o && o->value) {
                // For the words ["run", "--step-mode", "h"], i is 1 and 1 + 2 == 3, so the step
                // modes starting with "h" are offered.
                if (i + 2 == words.size()) // the current word is this option's value
                    return offer(candidates(o->values, o->choices));
                // Skips the value so that it is not taken for the command or a positional word.
                ++i;
            }
            continue;
        }
        if (!command) {
            command = find_command(w);
            // After an unknown or Connect-only command there is nothing to complete.
            if (!command || command->face == Face::Connect)
                return {};
        } else {
            positional << w;
        }
    }
    // No command word yet, so the current word is either a global option or a command name.
    if (!command) {
        if (current.startsWith(u'-'))
            return offer(spellings(global_options()));
        return offer(command_names(Face::CommandLine));
    }
    // A lone "-" offers every option; "-5" is not an option word and falls through to the argument
    // slot.
    if (current.startsWith(u'-') && (current == u"-" || is_option_word(current)))
        return offer(spellings(command->options) + spellings(global_options()));
    if (command->args.empty())
        return {};
    // The number of positional words picks the slot. Past the last slot, a repeating last argument
    // (find's N...) is reused; otherwise an unnamed Free slot offers nothing.
    const qsizetype at = positional.size();
    const ArgSpec& arg = at < qsizetype(command->args.size()) ? command->args[std::size_t(at)]
                         : command->args.back().repeats       ? command->args.back()
                                                              : ArgSpec{nullptr, Values::Free, {}};
    // by_first compares the first positional word exactly: "set power o" has positional ["power"]
    // and at 1, so VALUE offers "on" and "off", both starting with "o".
    for (const auto& [first, choices] : arg.by_first)
        if (!positional.isEmpty() && positional.first() == first)
            return offer(choices);
    return offer(candidates(arg.values, arg.choices));
}

} // namespace korvan::cli
