#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace korvan::cli {

// How the command ends, as its exit status. Which failures give which status, and what
// each means, is told once, in kKinds (cli/error_kinds.h).
enum Exit : int {
    kDone = 0,
    kNoReply = 1,
    kUsage = 2,
    kPortFailed = 3,
    kFileFailed = 4,
    kOutputFailed = 5,
    kNotTaken = 6,
    kInterrupted = 130, // 128 + SIGINT; other signals give 128 + theirs
};

// What the command line asks for. Words are kept as typed; each command checks its own.
struct Options {
    std::optional<qint16> port;    // -p N
    QString device;                // --device PATH
    QString settings;              // --settings 19200,n,8,1
    std::optional<qint16> timeout; // --timeout S, seconds
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;

    QString command;
    QStringList args; // the command's words after it

    // The command's own options.
    std::optional<double> for_seconds;   // jog --for
    QString start, max, ramp, step_mode; // run ... --start --max --ramp --step-mode
    bool all_settings = false;           // any of the four given
    bool reply = false;                  // send --reply
    bool watch = false;                  // ports --watch
    bool no_probe = false;               // find --no-probe
    bool force = false;                  // settings save --force
    bool dry_run = false;                // settings apply --dry-run
};

// Reads argv (without the program name). On a mistake returns nothing and says why,
// and names in `command` the command it was read for, once a known one was given.
std::optional<Options> parse_options(const QStringList& args, QString* error,
                                     QString* command = nullptr);

// The --help text: usage, commands, options and exit statuses.
QString help_text();

} // namespace korvan::cli
