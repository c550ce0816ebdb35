#!/usr/bin/env bash
# `make test`'s way into the rig: runs its scenarios when QEMU, a kernel and busybox are
# installed and KORVAN_VMTEST=1, and otherwise names each one as skipped, with the
# reason and the command that runs them, and ends with 77, which CTest counts as a skip.
set -uo pipefail
here=$(dirname "$0")
build=$1
why=""
if ! command -v python3 >/dev/null; then
  echo "SKIP   : vmtest::all() python3 is not installed; 'make vmtest' installs it and runs it"
  exit 77
elif ! gone=$(python3 "$here/rig.py" --check 2>&1); then
  gone=$(echo $gone | sed 's/) /), /g')
  why="not installed here: ${gone:-QEMU, a kernel, busybox or udev}"
elif [[ ${KORVAN_VMTEST:-} != 1 ]]; then
  # Minutes under emulation: `make vmtest` (and .ci/run) runs it; make test when asked.
  why="takes minutes under emulation (KORVAN_VMTEST=1 runs it in make test)"
fi
if [[ -n $why ]]; then
  names=$(python3 "$here/rig.py" --list "$build") || exit 1
  sed 's/[^A-Za-z0-9]\+/_/g; s/_$//' <<<"$names" | while read -r s; do
    echo "SKIP   : vmtest::$s() $why; 'make vmtest' installs them and runs it"
  done
  exit 77
fi
exec python3 "$here/rig.py" "$build"
