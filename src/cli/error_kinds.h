#pragma once

#include "cli/options.h"

#include <array>

namespace korvan::cli {

// How a command failed: the word a JSON answer gives as error.kind, and its exit status.
enum class Kind {
    NoReply,
    Several,
    Differs,
    Usage,
    Request,
    Busy,
    Port,
    File,
    Output,
    NotTaken,
    Interrupted
};

struct KindRow {
    Kind kind;
    const char* word;
    int exit; // for Interrupted, Ctrl-C's: 128 + the signal
    const char* meaning;
    // False for a failure no answer can carry: the answer itself was not written.
    bool answered = true;
};

// The one list: --help's exit statuses, the man page, and the Python module's
// exceptions follow it (and a test holds them to it).
inline constexpr std::array<KindRow, 11> kKinds{{
    {Kind::NoReply, "no_reply", kNoReply,
     "the board did not answer where a reply was awaited, or its answer is not one it gives"},
    {Kind::Several, "several", kNoReply, "find: more than one board answered"},
    {Kind::Differs, "differs", kNoReply, "settings diff: the file and the board differ"},
    {Kind::Usage, "usage", kUsage, "usage error"},
    {Kind::Request, "request", kUsage, "connect: a line that is not a request"},
    {Kind::Busy, "busy", kUsage,
     "connect: a request beyond the 64 already waiting, refused without being run"},
    {Kind::Port, "port", kPortFailed,
     "port error (unbound number, missing device, busy, permission, disconnected)"},
    {Kind::File, "file", kFileFailed,
     "file error (sequence file, board settings file or settings file)"},
    {Kind::Output, "output", kOutputFailed, "the result could not be written to stdout", false},
    {Kind::NotTaken, "not_taken", kNotTaken,
     "settings apply: the board read back another value than the file's"},
    {Kind::Interrupted, "interrupted", kInterrupted,
     "ended by a signal after a clean stop: 128 + the signal (130 Ctrl-C, 143 SIGTERM, "
     "129 SIGHUP, 131 SIGQUIT, 148 Ctrl-Z)"},
}};

constexpr bool every_kind_has_its_row() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (int(kKinds[i].kind) != int(i))
            return false;
    return true;
}
static_assert(every_kind_has_its_row(), "kKinds lists the kinds in their order");

constexpr const KindRow& kind_row(Kind kind) {
    return kKinds[std::size_t(kind)];
}

} // namespace korvan::cli
