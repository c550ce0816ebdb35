#!/usr/bin/env bash
# `make test`'s way into the rig: runs its scenarios when QEMU, a kernel and busybox are
# installed and KORVAN_VMTEST=1, and otherwise names each one as skipped,
# with the command that runs them.
set -uo pipefail
here=$(dirname "$0")
build=$1
why=""
if ! command -v python3 >/dev/null; then
  why="python3 is not installed"
elif ! gone=$(python3 "$here/rig.py" --check 2>&1); then
  gone=$(echo $gone | sed 's/) /), /g')
  why="not installed here: ${gone:-QEMU, a kernel, busybox or udev}"
elif [[ ${KORVAN_VMTEST:-} != 1 ]]; then
  # Minutes under emulation: `make vmtest` (and .ci/run) runs it; make test when asked.
  why="takes minutes under emulation (KORVAN_VMTEST=1 runs it in make test)"
fi
if [[ -n $why ]]; then
  {
    sed -n 's/^ *begin "\([^":$]*\).*/\1/p' "$here/guest.sh" | sed 's/[^A-Za-z0-9]\+/_/g; s/_$//'
    # The program's windows (vm_program.cpp): one scenario per test function.
    sed -n '/^  private slots:/,$ s/^    void \([a-z0-9_]*\)() {$/program_\1/p' "$here/vm_program.cpp" |
      grep -v -e '_data$' -e '^program_init' -e '^program_cleanup'
  } | while read -r s; do
    echo "SKIP   : vmtest::$s() $why; 'make vmtest' installs them and runs it"
  done
  exit 0
fi
exec python3 "$here/rig.py" "$build"
