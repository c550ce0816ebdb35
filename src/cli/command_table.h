#pragma once

#include "cli/options.h"
#include "cli/output.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Adding a command:
//  1. What it sends: a new board command goes in link/commands.h (its text, and whether
//     the board answers it), with the simulated board's answer in sim/board_model.cpp.
//  2. Its entry in command_table() below: name, forms with their help line, its words
//     (a choice that sends one fixed command through coded()), options, face, handler.
//  3. The handler (cli/commands.cpp): want_args(o), chosen(o, N) and chosen_sends(o, N)
//     read the entry; no word, count or board code of its own.
//  4. Its row in docs/cli.md, its paragraph in korvan-cli.1 (COMMANDS, and CONNECT for a
//     request key), and in python/korvan when a script should have it.
// test_command_table names whatever of 4 is missing or says something else; the bytes
// it sends belong in test_korvan_cli's bytes_on_the_line.

namespace korvan::cli {

class Session;

// What a word may be, for the completion: free text, one of the choices, a file, ...
enum class Values { Free, Choice, File, Device, PortNumber, LineSettings };

// An option: on the command line (--long, -s) and, where it has a key, in a request
// of `connect`.
struct OptionSpec {
    const char* long_name;
    char short_name;         // 0: none
    const char* value;       // what its value is called ("N", "PATH"); nullptr: a flag
    const char* request_key; // its key in a connect request; nullptr: not there
    Values values;
    QStringList choices; // for Values::Choice
    const char* help;    // one line, for the options --help lists
    // Puts the value (empty for a flag) into the options; false with the reason.
    bool (*apply)(Options& o, const QString& value, QString* error);
};

// One choice of a word that sends one fixed command: "pot 270" sends {CS21}.
struct Choice {
    QString word;
    QString sends;
};

// One word after the command's name.
struct ArgSpec {
    const char* name; // CODE, FILE, ...; the usage error names it
    Values values;
    QStringList choices; // for Values::Choice, matched without regard to case
    // For a word whose choices depend on the first word: that word and its choices.
    std::vector<std::pair<QString, QStringList>> by_first = {};
    bool repeats = false;  // the last word may be given again and again
    bool optional = false; // it, and every word after it, may be left out
    // For a word whose every choice sends one fixed command: each choice with it (the
    // choices above are these words; see coded()).
    std::vector<Choice> sends = {};
};

// A word of choices that each send one fixed command: a choice cannot be added without
// what it sends.
ArgSpec coded(const char* name, std::vector<Choice> choices);

// One way to give a command, as --help lists it.
struct FormSpec {
    QString usage; // what follows "korvan-cli ": "jog cw|ccw [--for SECONDS]"
    QString help;  // one line
};

enum class Face {
    Both,        // on the command line and in a connect request
    CommandLine, // only on the command line (jog blocks, connect is the connection)
    Connect,     // only in a connect request
};

using Offline = int (*)(const Options&, Output&);
using Online = int (*)(const Options&, Output&, Session&);

struct CommandSpec {
    QString name;
    std::vector<FormSpec> forms;
    std::vector<ArgSpec> args;
    std::vector<OptionSpec> options; // the command's own, beside the global ones
    Face face;
    // The handler: one of the two, or neither for what the connection itself answers
    // (connect, jog-start, jog-stop, release).
    Offline offline;
    Online online;
    bool stop_signals = false; // the command stops the board however it is ended
};

// Every command, in the order the help lists them.
const std::vector<CommandSpec>& command_table();
// The options any command takes.
const std::vector<OptionSpec>& global_options();
// The command of that name, or null.
const CommandSpec* find_command(const QString& name);
// The names of the commands a face offers, in the table's order.
QStringList command_names(Face face);

// connect's protocol: its greeting says which version it speaks.
inline constexpr int kConnectProtocol = 1;

// "usage: korvan-cli mode pc|pulse|pot|teach": the command's forms, for a usage error.
QString usage_text(const QString& command);

// Candidates for the last of `words` (the words after the program's name, the last
// one being typed), one per entry. A slot for a file name is ":file", one for a
// device ":device", for the shell to complete.
QStringList completions(const QStringList& words);

} // namespace korvan::cli
