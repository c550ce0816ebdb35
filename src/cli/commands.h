#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "cli/session.h"
#include "core/jog.h"

#include <memory>

namespace korvan::cli {

// The commands, as the command table names them; each its exit status.
int cmd_ports(const Options& o, Output& out);
int cmd_ramp_time(const Options& o, Output& out);
int cmd_mode(const Options& o, Output& out, Session& s);
int cmd_demo(const Options& o, Output& out, Session& s);
int cmd_run(const Options& o, Output& out, Session& s);
int cmd_set(const Options& o, Output& out, Session& s);
int cmd_pot(const Options& o, Output& out, Session& s);
int cmd_play(const Options& o, Output& out, Session& s);
int cmd_status(const Options& o, Output& out, Session& s);
int cmd_pins(const Options& o, Output& out, Session& s);
int cmd_send(const Options& o, Output& out, Session& s);
int cmd_jog(const Options& o, Output& out, Session& s);
int cmd_upload(const Options& o, Output& out, Session& s);
int cmd_settings(const Options& o, Output& out, Session& s);

// Runs the command the options name; its exit status.
int run_command(const Options& options, Output& out);

// The jog a connection runs between its jog-start and its jog-stop.
struct ConnectionJog {
    std::unique_ptr<Jog> jog; // made at the first jog-start, on the connection's port
    bool running() const { return jog && jog->running(); }
};

// One request of `korvan-cli connect` on its session, whose port stays open: the
// tool's commands (but the blocking jog), and a jog's two halves, jog-start and
// jog-stop. Its exit status.
int run_request(const Options& options, Output& out, Session& session, ConnectionJog* jog);

// The answer to a request whose reply wait was cut short: kind "interrupted", with
// what cut it.
int interrupted_answer(Output& out, const Session::Interrupted& i);

// A jog an earlier korvan-cli or korvan could not stop (killed, crashed, the power
// went) may still be turning the motor: told on stderr, with the command that stops it.
void warn_of_left_over_jogs(Output& out);

// The running jog's stop on `session`, sent once: kDone with the position reached, or
// the failure (the jog's record then stays).
int stop_jog(Output& out, Session& session, ConnectionJog* jog);

} // namespace korvan::cli
