/*
 * Turns the words of the command line into an Options record, and builds the --help text from the
 * same command and option tables. parse_into reads the words once: the first plain word is the
 * command, later ones are its args, and each option is kept with its value. Only once every word
 * is read does it check that a command's own option belongs to the command given and apply each
 * one through its spec, so such an option may stand before its command. parse_options wraps this
 * and names the command only when it is a known one. help_text lays out command forms, global
 * options and the kKinds rows with entry, which wraps them at 80 columns.
 */
#include "cli/options.h"

#include "cli/command_table.h"
#include "cli/error_kinds.h"

#include <QRegularExpression>

namespace korvan::cli {

namespace {

// Option names are unique across commands: one of another command is told as such.
const OptionSpec* find_long(const QString& name) {
    // Global options are searched first, then every command's own; the first matching long name is
    // returned whichever command owns it, and parse_into checks ownership later.
    for (const OptionSpec& o : global_options())
        if (name == QLatin1String(o.long_name))
            return &o;
    for (const CommandSpec& c : command_table())
        for (const OptionSpec& o : c.options)
            if (name == QLatin1String(o.long_name))
                return &o;
    return nullptr;
}

// Only global options are found by a single letter; a command's own option has no short form.
const OptionSpec* find_short(QChar c) {
    for (const OptionSpec& o : global_options())
        if (o.short_name && c == QLatin1Char(o.short_name))
            return &o;
    return nullptr;
}

// The command whose own option `spec` is; empty for a global one.
QString owner_of(const OptionSpec* spec) {
    // Matched by address, so `spec` must point into the command table itself, as find_long's
    // results do; a global spec matches no command and gives an empty name.
    for (const CommandSpec& c : command_table())
        for (const OptionSpec& o : c.options)
            if (&o == spec)
                return c.name;
    return {};
}

// "-250" is a step count, not an option.
bool looks_negative(const QString& word) {
    // A dash followed by a digit or a dot, so "-250" and "-.5" pass as words while "-p" stays an
    // option.
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    return number.match(word).hasMatch();
}

bool on_command_line(const QString& command) {
    return command_names(Face::CommandLine).contains(command);
}

} // namespace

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
        // After "--", a word without a leading dash, a lone "-" or a negative number is a word;
        // the first such word is the command.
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
        // "--name=value" splits at the first '=', and the dashes are put back on the name for
        // error texts.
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
        // A value-taking option without an attached value takes the next word whatever it is, even
        // one starting with a dash; at the end of the words that is an error.
        if ((spec->value != nullptr) && !has_value) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
        } else if (!(spec->value != nullptr) && has_value) {
            *error = QStringLiteral("%1 takes no value").arg(name);
            return false;
        }
        given.push_back({spec, name, value});
    }

    // Checked only now that the command is known, so `--for 2 jog` is accepted; options are
    // applied in the order given.
    for (const Given& g : given) {
        const QString owner = owner_of(g.spec);
        if (!owner.isEmpty() && o.command != owner) {
            *error = QStringLiteral("%1 belongs to the %2 command").arg(g.name, owner);
            return false;
        }
        if (!g.spec->apply(o, g.value, error))
            return false;
    }
    if (o.port && !o.device.isEmpty()) {
        *error = QStringLiteral("-p and --device name the port twice; give one");
        return false;
    }
    // --help and --version need no command, so a missing or unknown command is not reported with
    // them.
    if (o.help || o.version)
        return true;
    if (o.command.isEmpty()) {
        *error = QStringLiteral("no command given");
        return false;
    }
    if (!on_command_line(o.command)) {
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
    // `o` holds what was read before the mistake, so the command is named only when that word is a
    // known command-line command.
    if (command && on_command_line(o.command))
        *command = o.command;
    return std::nullopt;
}

namespace {

// `text` after `head`, wrapped at 80 columns with its lines starting at `column`.
QString entry(const QString& head, const QString& text, int column) {
    constexpr int kWidth = 80;
    QString out = head;
    // A head reaching the text column leaves no room for a space, so the text starts on a new
    // line; e.g. a 25-character head with column 31 gets 6 spaces, a 31-character one a line
    // break.
    if (head.size() + 1 > column)
        out += u'\n' + QString(column, u' ');
    else
        out += QString(column - head.size(), u' ');
    int used = column;
    bool first = true;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // A word that would pass column 80 starts a new line; the first word on a line is always
        // placed, so a longer word runs past the width rather than being split.
        if (!first && used + 1 + word.size() > kWidth) {
            out += u'\n' + QString(column, u' ');
            used = column;
            first = true;
        }
        if (!first) {
            out += u' ';
            ++used;
        }
        out += word;
        used += int(word.size());
        first = false;
    }
    return out + u'\n';
}

} // namespace

QString help_text() {
    QString text = QStringLiteral(
        "Usage: korvan-cli [-p N | --device PATH] [--settings 19200,n,8,1] [--timeout S]\n"
        "                  [--json] [-v] COMMAND [ARGS]\n"
        "\n"
        "Commands the Korvan stepper motor controller over its serial port, sharing the\n"
        "port, settings file and command texts of the korvan setup program.\n"
        "\n"
        "Commands:\n");
    // The forms of connect-only commands are left out of the list.
    for (const CommandSpec& c : command_table())
        if (c.face != Face::Connect)
            for (const FormSpec& f : c.forms)
                text += entry(QStringLiteral("  ") + f.usage, f.help, 31);
    text += QStringLiteral("\nOptions:\n");
    for (const OptionSpec& o : global_options()) {
        QString head = QStringLiteral("  ");
        if (o.short_name)
            head += QStringLiteral("-%1, ").arg(QLatin1Char(o.short_name));
        head += QStringLiteral("--") + QLatin1String(o.long_name);
        if (o.value)
            head += u' ' + QLatin1String(o.value);
        text += entry(head, QString::fromLatin1(o.help), 22);
    }
    text += QStringLiteral("\nExit status (and the error kind --json gives):\n");
    // Status 0 has no kind, so its row comes before the table's.
    text += entry(QStringLiteral("  0"), QStringLiteral("done"), 20);
    // The status is left-aligned in four columns, giving "  130  interrupted"; several kinds share
    // a status, so a number may appear on more than one row.
    for (const KindRow& k : kKinds)
        text += entry(QStringLiteral("  %1 %2").arg(k.exit, -4).arg(QLatin1String(k.word)),
                      QString::fromLatin1(k.meaning), 20);
    return text;
}

} // namespace korvan::cli
