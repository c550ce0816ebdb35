#pragma once

#include "cli/options.h"

namespace korvan::cli {

// `korvan-cli connect`: one port, opened and locked once, for many requests read as
// JSON lines on stdin, each answered with one JSON line on stdout. Returns the exit
// status: 0 at the end of input or on "release", 128 + the signal that ended it.
int run_connect(const Options& options);

// Called first in main(): notes whether stdin started closed, and puts /dev/null in the
// place of any standard stream that did.
void note_closed_standard_streams();

} // namespace korvan::cli
