#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace korvan::cli {

// How the command ends, as its exit status.
enum Exit : int {
    kDone = 0,
    kNoReply = 1,       // the board did not answer where a reply was awaited
    kUsage = 2,         // the command line is wrong
    kPortFailed = 3,    // unbound number, missing device, busy, permission, disconnected
    kFileFailed = 4,    // sequence file or settings file
    kOutputFailed = 5,  // the result could not be written (a full disk, a closed pipe)
    kNotTaken = 6,      // settings apply: the board read back another value than the file's
    kInterrupted = 130, // Ctrl-C, after a clean stop (SIGTERM 143, SIGHUP 129)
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

// The command names, in the order the help lists them.
QStringList command_names();

// Reads argv (without the program name). On a mistake returns nothing and says why,
// and names in `command` the command it was read for, once a known one was given.
std::optional<Options> parse_options(const QStringList& args, QString* error,
                                     QString* command = nullptr);

// The --help text: usage, commands, options and exit statuses.
QString help_text();

} // namespace korvan::cli
