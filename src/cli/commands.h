#pragma once

#include "cli/options.h"
#include "cli/output.h"

#include <optional>

namespace korvan::cli {

// Runs the command the options name; its exit status.
int run_command(const Options& options, Output& out);

class Session;

// One request of `korvan-cli connect` on its session, whose port stays open: the
// tool's commands (but the blocking jog), and a jog's two halves, jog-start and
// jog-stop. `jogging` holds the direction of the jog running, if any. Its exit status.
int run_request(const Options& options, Output& out, Session& session,
                std::optional<int>* jogging);

// A jog's stop on `session`, sent once: kDone with the position reached, or the failure.
int stop_jog(Output& out, Session& session);

} // namespace korvan::cli
