#pragma once

#include "cli/options.h"
#include "cli/output.h"

namespace korvan::cli {

// Every port, what it is, whether it can be opened, who holds it, and what it answers
// to "{CU}".
int cmd_find(const Options& options, Output& out);

// After the port list: each port that comes or goes, until a stop signal.
int watch_ports(const Options& options, Output& out);

} // namespace korvan::cli
