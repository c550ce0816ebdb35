#pragma once

#include "cli/options.h"
#include "cli/output.h"

namespace korvan::cli {

// Runs the command the options name; its exit status.
int run_command(const Options& options, Output& out);

} // namespace korvan::cli
