// korvan-cli's command table and its table of error kinds against everything that
// restates them for a reader: --help, the completion, the man page, the command table
// of the user documentation and the Python module. A command, a choice, an option or
// a kind added, renamed or dropped in one place and not in another fails here.
#include "cli/command_table.h"
#include "cli/error_kinds.h"
#include "link/commands.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <map>
#include <set>

using namespace korvan::cli;

namespace {

// Root of the source tree, fixed when the test is built; the man page and the Markdown pages are
// read under it rather than from the installed copies.
const QString kSource = QStringLiteral(KORVAN_SOURCE_DIR);

// Gives an empty string when the file cannot be opened, so callers test isEmpty() to fail with a
// message naming the file instead of matching against nothing.
QString file_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the built korvan-cli (its path comes from KORVAN_CLI) with the given arguments and returns
// only its standard output; standard error is dropped, and a run still going after 30 s yields an
// empty string.
QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KORVAN_CLI), args);
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Collapses every run of whitespace, newlines included, into one space, without trimming the ends;
// help wrapped over lines or aligned in columns then matches the table's one-line strings. For
// example, "run  N\n    steps" becomes "run N steps".
QString simplified(const QString& text) {
    return QString(text).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// Takes the list by value and sorts the copy, so two lists can be compared without regard to
// order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// A man page's text as a reader sees it, roughly: escapes and font changes gone.
QString plain_roff(QString line) {
    // Roff writes a literal hyphen as "\-", so "\-\-fast" here reads "--fast", as the command
    // table spells it.
    line.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Drops the font switches \fB, \fI, \fR and \fP but keeps the words they wrap.
    line.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    // "\&" is a zero-width mark with nothing for a reader to see.
    line.remove(QStringLiteral("\\&"));
    return line;
}

// The lines of a man page section, `.SH NAME` up to the next `.SH`.
QStringList man_section(const QString& page, const QString& name) {
    QStringList lines;
    bool in = false;
    for (const QString& line : page.split(u'\n')) {
        // Each `.SH` line switches collection on or off by comparing the whole heading verbatim,
        // and the heading itself is never collected; a section named twice has both runs of lines
        // appended.
        if (line.startsWith(QStringLiteral(".SH "))) {
            in = line == QStringLiteral(".SH ") + name;
            continue;
        }
        if (in)
            lines << line;
    }
    return lines;
}

// The headers of a section's `.TP` paragraphs, each as the words it shows.
QStringList tp_headers(const QStringList& section) {
    QStringList headers;
    // Stops one line short of the end because the header is the line after `.TP`; a `.TP` on the
    // section's last line has no header and is skipped.
    for (qsizetype i = 0; i + 1 < section.size(); ++i)
        if (section[i] == u".TP") {
            QString head = section[i + 1];
            // Strips a leading font macro such as `.B `, `.BR `, `.BI ` or `.IR `, so `.BR run "
            // [" \-\-fast ]` ends up as "run [ --fast ]".
            head.remove(QRegularExpression(QStringLiteral("^\\.[BI]R?I? ")));
            // Roff quotes keep spaced text as one macro argument; they are not part of what a
            // reader sees.
            head.remove(u'"');
            headers << simplified(plain_roff(head)).trimmed();
        }
    return headers;
}

// What a reader's list lacks of the table's, and has that the table does not.
QString differing(const QString& where, const QStringList& listed, const QStringList& table) {
    // Only builds the failure message shown after a sorted comparison has already failed; it names
    // what is on one side and not the other, and ignores duplicates.
    QStringList missing, extra;
    for (const QString& name : table)
        if (!listed.contains(name))
            missing << name;
    for (const QString& name : listed)
        if (!table.contains(name))
            extra << name;
    return QStringLiteral("%1 lacks [%2] and has [%3] beyond the command table")
        .arg(where, missing.join(QStringLiteral(", ")), extra.join(QStringLiteral(", ")));
}

QStringList spellings(const OptionSpec& o) {
    // The long spelling is always offered and the short one only when short_name is nonzero; a
    // long name "x" with short 'x' gives "--x" and "-x".
    QStringList s{QStringLiteral("--") + QLatin1String(o.long_name)};
    if (o.short_name)
        s << QStringLiteral("-") + QLatin1Char(o.short_name);
    return s;
}

// Every (exit status, kind) pair; 0 with no kind.
std::set<std::pair<int, QString>> table_exits() {
    // Success has no row in kKinds, so it is seeded as (0, empty kind); each reader-facing list
    // maps its own way of writing success onto that pair. Being a set, a pair repeated in a source
    // counts once.
    std::set<std::pair<int, QString>> exits{{0, QString()}};
    for (const KindRow& k : kKinds)
        exits.insert({k.exit, QString::fromLatin1(k.word)});
    return exits;
}

} // namespace

class TestCommandTable : public QObject {
    Q_OBJECT

  private slots:
    void help_lists_the_table() {
        const QString help = run({QStringLiteral("--help")});
        QVERIFY(!help.isEmpty());
        // The flattened text is used for the containment checks, while the raw help is kept below,
        // where sections are found by their newlines.
        const QString flat = simplified(help);
        // Each form with its line of help, each option with its own, each status with its kind.
        int forms = 0;
        for (const CommandSpec& c : command_table()) {
            // A command answered only over the connection must not show up in the help as a word
            // set off by spaces.
            if (c.face == Face::Connect) {
                QVERIFY2(!flat.contains(QStringLiteral(" ") + c.name + QStringLiteral(" ")),
                         qPrintable(c.name));
                continue;
            }
            for (const FormSpec& f : c.forms) {
                // Forms are counted so that the number of entries under Commands can be checked
                // against them at the end.
                ++forms;
                QVERIFY2(flat.contains(simplified(f.usage + u' ' + f.help)), qPrintable(f.usage));
            }
        }
        // Each global option is expected as "--name VALUE help", with the value word present only
        // when the option takes one.
        for (const OptionSpec& o : global_options())
            QVERIFY2(flat.contains(QStringLiteral("--%1%2 %3")
                                       .arg(QLatin1String(o.long_name),
                                            o.value ? u' ' + QLatin1String(o.value) : QString(),
                                            simplified(QLatin1String(o.help)))),
                     o.long_name);
        // Each kind is expected as " status word meaning", for instance " 3 word meaning" when a
        // kind gives exit status 3.
        for (const KindRow& k : kKinds)
            QVERIFY2(flat.contains(QStringLiteral(" %1 %2 %3")
                                       .arg(k.exit)
                                       .arg(QLatin1String(k.word), simplified(k.meaning))),
                     k.word);
        // And nothing else: every entry under Commands is a form of the table.
        const QString commands =
            help.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        int entries = 0;
        for (const QString& line : commands.split(u'\n'))
            if (line.startsWith(QStringLiteral("  ")) && line[2] != u' ') {
                ++entries;
                // The first word of the entry must name a command-line command; an unknown word
                // gives null and fails.
                const CommandSpec* c = find_command(line.mid(2).section(u' ', 0, 0));
                QVERIFY2(c && c->face != Face::Connect, qPrintable(line));
            }
        // Each form has its own entry, so a command with two forms must be listed twice, and an
        // entry with no form behind it makes the counts differ.
        QCOMPARE(entries, forms);
        const QString exits = help.section(QStringLiteral("Exit status"), 1);
        std::set<std::pair<int, QString>> listed;
        for (const QString& line : exits.split(u'\n')) {
            // A line under "Exit status" reads two spaces, a number and an optional lowercase
            // word; the word "done" is mapped to the empty kind so success pairs with (0, empty
            // kind).
            static const QRegularExpression entry(QStringLiteral("^  (\\d+) +([a-z_]*)"));
            if (const auto m = entry.match(line); m.hasMatch())
                listed.insert(
                    {m.captured(1).toInt(), m.captured(2) == u"done" ? QString() : m.captured(2)});
        }
        // Set equality fails on a status or kind that is missing from the help or present there
        // and not in kKinds.
        QVERIFY(listed == table_exits());
    }

    void completion_offers_the_table() {
        // Asks the CLI to complete the last of the words that follow "--complete --"; an empty
        // last word asks for everything at that position. The answer lines are sorted, and empty
        // ones are skipped.
        auto complete = [](QStringList words) {
            QStringList args{QStringLiteral("--complete"), QStringLiteral("--")};
            return sorted(run(args + words).split(u'\n', Qt::SkipEmptyParts));
        };
        // At the first position every command-line command is offered, and nothing answered only
        // over the connection.
        QCOMPARE(complete({QString()}), sorted(command_names(Face::CommandLine)));
        QStringList globals;
        for (const OptionSpec& o : global_options())
            globals << spellings(o);
        // A lone "-" before any command completes to the spellings of the global options only.
        QCOMPARE(complete({QStringLiteral("-")}), sorted(globals));
        for (const CommandSpec& c : command_table()) {
            if (c.face == Face::Connect)
                continue;
            // After a command, "-" offers the global options together with the command's own.
            QStringList options = globals;
            for (const OptionSpec& o : c.options) {
                options << spellings(o);
                // For an option with a set of choices, the word after "--option" completes to
                // exactly those choices.
                if (o.values == Values::Choice)
                    QCOMPARE(complete({c.name, QStringLiteral("--") + QLatin1String(o.long_name),
                                       QString()}),
                             sorted(o.choices));
            }
            QCOMPARE(complete({c.name, QStringLiteral("-")}), sorted(options));
            QStringList before{c.name};
            // `before` grows by a placeholder "x" for each argument, so the n-th argument is
            // completed at position n whatever was typed earlier.
            for (const ArgSpec& a : c.args) {
                const QStringList expected =
                    a.values == Values::File ? QStringList{":file"} : sorted(a.choices);
                if (a.values == Values::Choice || a.values == Values::File)
                    QCOMPARE(complete(before + QStringList{QString()}), expected);
                // by_first gives this argument's choices by the value of the first argument: after
                // "name first", the next word completes to the choices listed for that first word.
                for (const auto& [first, choices] : a.by_first)
                    QCOMPARE(complete({c.name, first, QString()}), sorted(choices));
                before << QStringLiteral("x");
            }
        }
    }

    void man_page_tells_the_table() {
        const QString page = file_text(kSource + QStringLiteral("/src/cli/korvan-cli.1"));
        QVERIFY(!page.isEmpty());

        // COMMANDS: a paragraph for each command of the command line, its choices and
        // options in its headers.
        std::map<QString, QString> headers; // command -> its headers, joined
        for (const QString& h : tp_headers(man_section(page, QStringLiteral("COMMANDS"))))
            headers[h.section(u' ', 0, 0)] += h + u' ';
        QStringList described;
        for (const auto& [name, text] : headers)
            described << name;
        QVERIFY2(sorted(described) == sorted(command_names(Face::CommandLine)),
                 qPrintable(differing(QStringLiteral("the man page's COMMANDS"), described,
                                      command_names(Face::CommandLine))));
        for (const CommandSpec& c : command_table()) {
            if (c.face == Face::Connect)
                continue;
            const QString& text = headers[c.name];
            // Splitting on spaces, pipes and brackets turns "[--fast|--slow]" into separate words.
            const QStringList words = text.split(QRegularExpression(QStringLiteral("[ |\\[\\]]+")));
            // Lists of eight or more choices are not required in the headers; shorter ones must
            // name every choice.
            for (const ArgSpec& a : c.args)
                if (a.values == Values::Choice && a.choices.size() < 8)
                    for (const QString& choice : a.choices)
                        QVERIFY2(words.contains(choice), qPrintable(c.name + u' ' + choice));
            for (const OptionSpec& o : c.options)
                QVERIFY2(words.contains(QStringLiteral("--") + QLatin1String(o.long_name)),
                         qPrintable(c.name + u' ' + QLatin1String(o.long_name)));
        }
        // The instruction codes text must appear in the raw page exactly as the program builds it.
        QVERIFY2(page.contains(korvan::instruction_codes_text()), "run's codes");
        // Which codes need a step count, as the instruction table says.
        QStringList stepped;
        for (const korvan::Instruction& i : korvan::kInstructions)
            if (i.sends_steps)
                stepped << QLatin1String(i.code);
        // Builds a sentence such as "a, b and c need" from the codes marked sends_steps, in table
        // order, and looks for it in the page's plain, space-collapsed text.
        const QString need = stepped.mid(0, stepped.size() - 1).join(QStringLiteral(", ")) +
                             QStringLiteral(" and ") + stepped.last() + QStringLiteral(" need");
        QVERIFY2(simplified(plain_roff(page)).contains(need), qPrintable(need));
        // Each form as the page's headers show it (spacing aside), and nothing in the page
        // that a reader would not see: a control character in place of an escape ("\f").
        QString shown_headers;
        for (const auto& [name, text] : headers)
            shown_headers += text;
        // Spaces are removed from both the headers and each usage, so differences in spacing or
        // line breaks do not matter.
        shown_headers.remove(u' ');
        for (const CommandSpec& c : command_table())
            if (c.face != Face::Connect)
                for (const FormSpec& f : c.forms)
                    QVERIFY2(shown_headers.contains(QString(f.usage).remove(u' ')),
                             qPrintable(f.usage));
        // Any character below 0x20 other than a newline fails, a tab included, and the failure
        // message gives its code.
        for (const QChar ch : page)
            QVERIFY2(ch == u'\n' || ch.unicode() >= 0x20,
                     qPrintable(QString::number(ch.unicode())));

        // CONNECT: the requests the connection answers itself, and every request key.
        const QStringList connect = man_section(page, QStringLiteral("CONNECT"));
        QStringList own;
        for (const QString& h : tp_headers(connect))
            if (const CommandSpec* c = find_command(h.section(u' ', 0, 0));
                c && c->face == Face::Connect)
                own << c->name;
        QStringList connect_only;
        for (const CommandSpec& c : command_table())
            if (c.face == Face::Connect)
                connect_only << c.name;
        QCOMPARE(sorted(own), sorted(connect_only));
        const QString connect_text = plain_roff(connect.join(u'\n'));
        // Each option with a request key must have that key as a whole word on some `.B` or `.BR`
        // line of CONNECT; MultilineOption lets ^ match at the start of every line.
        for (const CommandSpec& c : command_table())
            for (const OptionSpec& o : c.options)
                if (o.request_key)
                    QVERIFY2(
                        QRegularExpression(
                            QStringLiteral("^\\.BR? .*\\b%1\\b").arg(QLatin1String(o.request_key)),
                            QRegularExpression::MultilineOption)
                            .match(connect_text)
                            .hasMatch(),
                        o.request_key);
        // The section must state the protocol number from kConnectProtocol after the word "now".
        QVERIFY(connect_text.contains(QStringLiteral("now %1").arg(kConnectProtocol)));

        // EXIT STATUS: each status with the kinds that give it.
        std::set<std::pair<int, QString>> listed;
        // The status starts at -1, so a kind line met before any status line is stored under -1
        // and fails the comparison.
        int status = -1;
        for (const QString& line : man_section(page, QStringLiteral("EXIT STATUS"))) {
            // A line ".B N" sets the current status and ".BR word :" adds a kind under it; status
            // 0 adds (0, empty kind) itself, since success has no kind line.
            static const QRegularExpression number(QStringLiteral("^\\.B (\\d+)$"));
            static const QRegularExpression kind(QStringLiteral("^\\.BR ([a-z_]+) :$"));
            if (const auto m = number.match(line); m.hasMatch()) {
                status = m.captured(1).toInt();
                if (status == 0)
                    listed.insert({0, QString()});
            } else if (const auto k = kind.match(line); k.hasMatch()) {
                listed.insert({status, k.captured(1)});
            }
        }
        QVERIFY(listed == table_exits());
    }

    // The user documentation's table of commands: after its header "| command |", one
    // row "| `name` | arguments | what it does |" a command.
    void documented_command_table() {
        const QString doc = file_text(kSource + QStringLiteral("/docs/cli.md"));
        QVERIFY2(!doc.isEmpty(), "docs/cli.md cannot be read");
        QStringList names;
        bool in_table = false;
        for (const QString& line : doc.split(u'\n')) {
            // The header row starts the table; any line not starting with '|' ends it. The
            // separator row "|---|" does not match the row pattern and adds nothing.
            if (line.startsWith(QStringLiteral("| command |"))) {
                in_table = true;
                continue;
            }
            if (!line.startsWith(u'|'))
                in_table = false;
            // The first cell must be a backticked name of lowercase letters and hyphens; other
            // rows of the table are passed over.
            static const QRegularExpression row(QStringLiteral("^\\| `([a-z-]+)` \\|"));
            if (const auto m = row.match(line); in_table && m.hasMatch())
                names << m.captured(1);
        }
        QVERIFY2(sorted(names) == sorted(command_names(Face::CommandLine)),
                 qPrintable(differing(QStringLiteral("docs/cli.md's table of commands"), names,
                                      command_names(Face::CommandLine))));

        // Each row's arguments are the table's: every choice, option and word named there,
        // and nothing it does not know (a choice added or dropped in the page alone).
        in_table = false;
        for (const QString& line : doc.split(u'\n')) {
            if (line.startsWith(QStringLiteral("| command |")))
                in_table = true;
            else if (!line.startsWith(u'|'))
                in_table = false;
            static const QRegularExpression row(
                QStringLiteral("^\\| `([a-z-]+)` \\| ((?:[^|\\\\]|\\\\.)*)\\|"));
            const auto m = row.match(line);
            if (!in_table)
                continue;
            const CommandSpec* c = m.hasMatch() ? find_command(m.captured(1)) : nullptr;
            if (!c || c->face == Face::Connect)
                continue;
            QString args = m.captured(2);
            // Backticks are dropped and escaped pipes are restored so that the split below treats
            // them as separators.
            args.remove(u'`').replace(QStringLiteral("\\|"), QStringLiteral("|"));
            const QStringList words =
                args.split(QRegularExpression(QStringLiteral("[ |\\[\\],]+")), Qt::SkipEmptyParts);
            // "or" is allowed as the one prose word between alternatives.
            QSet<QString> known{QStringLiteral("or")};
            for (const ArgSpec& a : c->args) {
                // A repeating argument is known by its name with "...", so an argument named FILE
                // that repeats is written "FILE...".
                known << QLatin1String(a.name) + (a.repeats ? QStringLiteral("...") : QString());
                for (const QString& choice : a.choices) {
                    known << choice;
                    // Every choice is a known word, but only lists under eight choices must appear
                    // in full in the row.
                    if (a.choices.size() < 8)
                        QVERIFY2(words.contains(choice), qPrintable(c->name + u' ' + choice));
                }
                for (const auto& [first, choices] : a.by_first)
                    for (const QString& choice : choices)
                        known << choice;
            }
            for (const OptionSpec& o : c->options) {
                const QString option = QStringLiteral("--") + QLatin1String(o.long_name);
                QVERIFY2(words.contains(option), qPrintable(c->name + u' ' + option));
                known << option;
            }
            // Words written all in capitals in a form's usage are its placeholders and may appear
            // in the row.
            for (const FormSpec& f : c->forms) // the forms' own placeholders (R, F, M, ...)
                for (const QString& w :
                     f.usage.split(QRegularExpression(QStringLiteral("[ |\\[\\]]+"))))
                    if (!w.isEmpty() && w == w.toUpper())
                        known << w;
            // Any single capital letter is accepted too; every other word must be known to the
            // table.
            for (const QString& w : words)
                QVERIFY2(known.contains(w) || (w.size() == 1 && w == w.toUpper()),
                         qPrintable(c->name + QStringLiteral(": \"") + w +
                                    QStringLiteral("\" is no word of the command table")));
        }
    }

    // The user documentation's table of exit statuses: a row per kind, as the kinds'
    // table says it, and nothing else.
    void documented_exit_statuses() {
        // No emptiness check is made here; an unreadable page leaves nothing listed, which differs
        // from table_exits(), since that always holds (0, empty kind).
        const QString doc = file_text(kSource + QStringLiteral("/docs/cli.md"));
        std::set<std::pair<int, QString>> listed;
        bool in_table = false;
        for (const QString& line : doc.split(u'\n')) {
            if (line.startsWith(QStringLiteral("| exit | kind |"))) {
                in_table = true;
                continue;
            }
            // A line not starting with '|' ends the table and is skipped.
            if (!line.startsWith(u'|')) {
                in_table = false;
                continue;
            }
            static const QRegularExpression row(
                QStringLiteral("^\\| (\\d+) \\|\\s*`?([a-z_]*)`?\\s*\\| (.*) \\|$"));
            const auto m = row.match(line);
            if (!in_table || !m.hasMatch())
                continue;
            const int exit = m.captured(1).toInt();
            const QString kind = m.captured(2);
            listed.insert({exit, kind});
            // A row with no kind is success, and its meaning must read "done".
            if (kind.isEmpty()) {
                QCOMPARE(m.captured(3), QStringLiteral("done"));
                continue;
            }
            bool found = false;
            // The search goes on past a match, so a word found twice in kKinds is checked against
            // each of its rows.
            for (const KindRow& k : kKinds)
                if (kind == QLatin1String(k.word)) {
                    found = true;
                    QCOMPARE(exit, k.exit);
                    QCOMPARE(m.captured(3), QString::fromLatin1(k.meaning));
                }
            QVERIFY2(found, qPrintable(kind));
        }
        QVERIFY(listed == table_exits());
    }

    // A board command the documents name ({CS21}, {CD1}, ...) is one the program sends.
    void documents_name_only_commands_the_board_has() {
        // Every command string the program builds, with both variants of each boolean command and
        // one state command for each named state.
        QSet<QString> sent{korvan::cmd::current_settings(), korvan::cmd::pin_status(),
                           korvan::cmd::play_sequence(),    korvan::cmd::demo(true),
                           korvan::cmd::demo(false),        korvan::cmd::stop_power(true),
                           korvan::cmd::stop_power(false)};
        for (const char* state :
             {korvan::cmd::kPcControl, korvan::cmd::kPulse, korvan::cmd::kPot270,
              korvan::cmd::kPot720, korvan::cmd::kVoltage, korvan::cmd::kTeach,
              korvan::cmd::kJogStop, korvan::cmd::kJogCw, korvan::cmd::kJogCcw})
            sent << korvan::cmd::state(QString::fromLatin1(state));
        for (const char* path : {"/src/cli/korvan-cli.1", "/docs/cli.md", "/docs/python.md"}) {
            const QString text = file_text(kSource + QLatin1String(path));
            QVERIFY2(!text.isEmpty(), path);
            // Matches a brace, "C", one capital letter and optional digits, closed by a brace.
            static const QRegularExpression code(QStringLiteral("\\{C[A-Z][0-9]*\\}"));
            for (auto m = code.globalMatch(text); m.hasNext();) {
                const QString found = m.next().captured(0);
                QVERIFY2(sent.contains(found), qPrintable(QLatin1String(path) + u' ' + found));
            }
        }
        // And each choice that sends a fixed command says which, in its help line.
        for (const CommandSpec& c : command_table())
            for (const ArgSpec& a : c.args)
                for (const Choice& choice : a.sends) {
                    QString help;
                    for (const FormSpec& f : c.forms)
                        help += f.help;
                    QVERIFY2(help.contains(choice.sends), qPrintable(c.name + u' ' + choice.word));
                }
    }

    void python_module_follows_the_table() {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            QSKIP("no /usr/bin/python3 here (scripts/setup test installs it)");
        // The script prints one JSON object: the sorted keys of _KINDS and _COMMANDS, the non-None
        // dotted names in _COMMANDS that do not resolve to a callable, and the docstrings of
        // Board.run and of the module.
        const QString script =
            QStringLiteral("import json, korvan\n"
                           "def found(name):\n"
                           "    thing = korvan\n"
                           "    for part in name.split('.'):\n"
                           "        thing = getattr(thing, part, None)\n"
                           "    return callable(thing)\n"
                           "print(json.dumps({'kinds': sorted(korvan._KINDS),\n"
                           "                  'commands': sorted(korvan._COMMANDS),\n"
                           "                  'missing': [n for n in korvan._COMMANDS.values()\n"
                           "                              if n is not None and not found(n)],\n"
                           "                  'run': korvan.Board.run.__doc__,\n"
                           "                  'doc': korvan.__doc__}))\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PYTHONPATH points at the source tree's module so that it, not an installed copy, is
        // imported; PYTHONDONTWRITEBYTECODE keeps __pycache__ out of the tree.
        env.insert(QStringLiteral("PYTHONPATH"), kSource + QStringLiteral("/python"));
        env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(python, {QStringLiteral("-c"), script});
        QVERIFY(p.waitForFinished(30000));
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        // An empty object means the script failed or printed something other than JSON; its
        // standard error becomes the failure message.
        QVERIFY2(!o.isEmpty(), p.readAllStandardError().constData());

        // Expected kinds are the module's own "connection" plus every kind marked answered, sorted
        // as the script sorts them.
        QStringList kinds{QStringLiteral("connection")}; // the module's own
        for (const KindRow& k : kKinds)
            if (k.answered)
                kinds << QLatin1String(k.word);
        QCOMPARE(o[QStringLiteral("kinds")].toVariant().toStringList(), sorted(kinds));
        // The module's own help names every kind a script can meet.
        for (const QString& kind : kinds)
            QVERIFY2(o[QStringLiteral("doc")].toString().contains(
                         QStringLiteral("``\"%1\"``").arg(kind)),
                     qPrintable(kind));
        const QStringList in_module = o[QStringLiteral("commands")].toVariant().toStringList();
        // The module's command keys must be exactly the connection-only commands.
        QVERIFY2(in_module == sorted(command_names(Face::Connect)),
                 qPrintable(differing(QStringLiteral("python/korvan's _COMMANDS"), in_module,
                                      command_names(Face::Connect))));
        // Every callable named in _COMMANDS must resolve on the module; any name left in "missing"
        // fails.
        QCOMPARE(o[QStringLiteral("missing")].toArray(), QJsonArray());
        // Run's docstring, with its whitespace collapsed, must contain the instruction codes text.
        QVERIFY(simplified(o[QStringLiteral("run")].toString())
                    .contains(korvan::instruction_codes_text()));
    }
};

// The test needs no GUI, only a core application and an event loop for QProcess.
QTEST_GUILESS_MAIN(TestCommandTable)
#include "test_command_table.moc"
