#!/bin/bash
# The guest's side of the rig (tests/vm/rig.py): the first process on the host's root,
# shared read-only. It sets up what a desktop has (udev's /dev/serial/by-id links, a
# writable /tmp and /run), then runs the scenarios with korvan-cli from the build tree
# against the two ports whose far sides are simulated boards on the host. Requests to
# the host go over a virtio-serial port: "unplug", "plug", "received usb|uart" (what
# that board got since the last ask), "termios uart", and the results.
build=$1
only=$2 # "cli" or "program": only those scenarios (rig.py --only)
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home XDG_CONFIG_HOME=/tmp/config LANG=C.UTF-8
cli=$build/src/cli/korvan-cli
byid=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_KORVAN1-if00-port0
uart=/dev/ttyS1

power_off() {
  sync
  exec busybox poweroff -f
}
stage() {
  local up
  read -r up _ </proc/uptime
  echo "rig: $* at $up s" >/dev/console
}
# What the guest sets up before its scenarios; `--list` runs none of it.
guest_setup() {
  stage "on the host's root"
  trap power_off EXIT

  mkdir -p /dev/pts /dev/shm
  mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
  mount -t tmpfs tmpfs /run
  # A build tree in the host's /tmp (a clone made there) stays where it was once the guest
  # has a /tmp of its own.
  mkdir -p /run/host-tmp
  mount --bind /tmp /run/host-tmp
  mount -t tmpfs tmpfs /tmp
  case $build in
  /tmp/?*)
    top=${build#/tmp/}
    top=${top%%/*}
    mkdir -p "/tmp/$top"
    mount --bind "/run/host-tmp/$top" "/tmp/$top" || echo "rig: $build cannot be reached"
    ;;
  esac
  mkdir -p /run/lock /run/udev "$HOME" "$XDG_CONFIG_HOME"
  modprobe -a xhci_pci usbserial ftdi_sio virtio_console || echo "rig: a module did not load"
  stage "modules loaded"
  # Only the serial devices: what else the machine has needs no rules run.
  /lib/systemd/systemd-udevd --daemon 2>/dev/null
  udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb
  udevadm settle --timeout=60
  stage "udev settled"

  for d in /sys/class/virtio-ports/*; do
    [[ $(cat "$d/name" 2>/dev/null) == korvan.rig ]] && ctl=/dev/${d##*/}
  done
  [[ -n $ctl ]] || { echo "rig: no control port"; exit 1; }
  exec 3<>"$ctl"
  exec 9< <(exec sleep 1000000) # a pipe that never delivers: `read -t` on it is a nap
}

# ask WORDS...: one request; its answer (after "ok") in $answer; false on an error.
ask() {
  local line="$*"
  echo "${line//$'\n'/ / }" >&3 # one request per line, whatever a note holds
  IFS= read -r reply <&3
  answer=${reply#ok}
  answer=${answer# }
  [[ $reply == ok* ]]
}

# Clocks and naps without a new process: on an emulated CPU each fork costs, and would
# slow the programs under test.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
nap() { read -r -t "$1" -u 9; }

# Starts korvan-cli ARGS... in the background, in a process group of its own (so that a
# signal reaches it as from a terminal); its stderr goes to /tmp/bg.err, and its exit
# status and the moment it ended (seconds since boot) to /tmp/bg.end.
start_cli() {
  rm -f /tmp/bg.end
  set -m
  (
    "$cli" "$@" 2>/tmp/bg.err
    rc=$?
    read -r up _ </proc/uptime
    echo "$rc $up" >/tmp/bg.end
  ) &
  bg=$!
  set +m
}
# Waits up to $1 seconds for it to end (else kills it); its status in $rc, stderr in $err.
# False when it had to be killed.
end_cli() {
  local ended=0
  wait_until "[[ -s /tmp/bg.end ]]" "$1" || { ended=1; kill -9 -- -"$bg"; nap 1; }
  wait "$bg" 2>/dev/null
  read -r rc ended_at </tmp/bg.end 2>/dev/null || { rc=killed ended_at=; }
  err=$(</tmp/bg.err)
  return $ended
}
# When the kernel saw the adapter go (seconds since boot), and how long from then to the
# tool's end in ms.
pulled_at() { dmesg | sed -n 's/^\[ *\([0-9.]*\)\] usb [^ ]*: USB disconnect.*/\1/p' | tail -n 1; }
# Empty when either moment is unknown (the tool was killed, the kernel saw no pull).
ms_since_pull() {
  local a
  a=$(pulled_at)
  [[ -n $a && -n $ended_at ]] || return 0
  awk -v a="$a" -v b="$ended_at" 'BEGIN { printf "%d", (b - a) * 1000 }'
}
# MS LIMIT: a time measured from the pull, not before it, within the limit.
ms_within() { [[ $1 =~ ^[0-9]+$ ]] && (($1 <= $2)) || { note "took [$1] ms"; false; }; }

# Waits up to $2 seconds (default 30) for the test `$1` to hold.
wait_until() {
  local end=$(($(now_ms) + ${2:-30} * 1000))
  until eval "$1"; do
    (($(now_ms) > end)) && return 1
    nap 0.05
  done
  return 0
}

# One scenario: problems are collected by `expect` and told at its end.
begin() { stage "$1"; name=$1; problems=(); notes=(); ask received usb; ask received uart; }
expect() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || problems+=("$what")
}
note() { notes+=("$*"); }
end() {
  if ((${#problems[@]})); then
    ask fail "$name | not so: $(IFS=';'; echo "${problems[*]}") | ${notes[*]}"
  else
    ask pass "$name${notes:+ | ${notes[*]}}"
  fi
}
same() { [[ $1 == "$2" ]] || { note "got [$1], wanted [$2]"; false; }; }
has() { [[ $1 == *"$2"* ]] || { note "[$1] lacks [$2]"; false; }; }
received_is() { ask received "$1"; same "$answer" "$2"; }

# korvan-cli ARGS...: its exit status in $rc, its output in $out and $err.
run() {
  out=$("$cli" "$@" 2>/tmp/err)
  rc=$?
  err=$(</tmp/err)
}

# The host answers once QEMU has let the adapter go or taken it in, which is before the
# guest's kernel and udev know: these wait for what a command needs. A stale link that
# udev has not removed yet would otherwise pass for the adapter being back.
pull() {
  local node
  node=$(readlink -f "$byid")
  ask unplug && wait_until "[[ ! -e $byid && ! -e $node ]]" 120 && udevadm settle --timeout=60
}
adapter_ready() {
  local node
  node=$(readlink -f "$byid") && [[ -e $node && -e /sys/class/tty/${node##*/} ]]
}
plug_back() {
  ask plug && wait_until adapter_ready 120 && udevadm settle --timeout=60
}

# The scenarios with korvan-cli, in the order they run: "function [words]|name". The
# rig's scenario list (rig.py --list) is read from here.
cli_table=(
  "listed_by_id|ports: the adapter listed by its by-id name"
  "send_paths|send paths over the adapter"
  "unplug_mid_jog|unplug mid-jog: exit 3 with the message, then the same port number again"
  "ctrl_c_after_pull|Ctrl-C just after a pull: answered within 2 s, with the same message"
  "replug_renamed|replug under another kernel name (ttyUSB1): the port number stays"
  "unplug_mid_upload|unplug during an upload: stopped, told which line, nothing resent"
  "unplug_mid_reply_wait|unplug during a reply wait: told at once, not at the time-out"
  "unplug_idle|unplug while idle: the next command says the adapter is not there"
  "uart_settings 19200,n,8,2 19200 2|16550 line settings at 19200,n,8,2 reach the far end"
  "uart_settings 4800,n,8,1 4800 1|16550 line settings at 4800,n,8,1 reach the far end"
  "uart_settings 115200,n,8,1 115200 1|16550 line settings at 115200,n,8,1 reach the far end"
)

cli_scenarios() {
  local entry
  for entry in "${cli_table[@]}"; do
    begin "${entry#*|}"
    ${entry%%|*}
    end
  done
}

# --- The adapter under its stable name --------------------------------------------------

listed_by_id() {
  expect "the by-id link exists" wait_until "[[ -e $byid ]]" 60
  run ports
  port=$(sed -n "s|^[ *] *COM \([0-9]*\) .*$byid -> /dev/ttyUSB0.*|\1|p" <<<"$out")
  expect "listed as COM N under its by-id name, leading to ttyUSB0" test -n "$port"
  note "COM $port"
  port=${port:-1}
}

send_paths() {
  local args
  for args in "mode pc" "set start 200" "status" "send {CV} --reply" "jog cw --for 0.5"; do
    run -p "$port" $args
    expect "$args: exit 0" same "$rc" 0
  done
  expect "every command reached the board as sent" received_is usb \
    "{CS0} {CI200} {CU} {CV} {CS32} {CS31}"
}

# --- Pulled while in use -----------------------------------------------------------------

unplug_mid_jog() {
  start_cli -p "$port" jog cw
  expect "the jog started" wait_until "grep -q 'jogging cw' /tmp/bg.err" 60
  expect "the adapter was pulled" ask unplug
  expect "the tool ended by itself" end_cli 30
  took=$(ms_since_pull)
  note "exit $rc $took ms after the kernel saw the adapter go:" "$(tail -n 2 <<<"$err" | tr '\n' ' ')"
  expect "exit 3" same "$rc" 3
  expect "ended within 2 s of the pull" ms_within "$took" 2000
  expect "the adapter is named" has "$err" "COM $port ($byid): the device was disconnected."
  expect "the motor may still turn" has "$err" "the motor may still be turning"
  expect "the board got the start only" received_is usb "{CS32}"
  expect "the adapter came back" plug_back
  run -p "$port" status
  expect "status after the replug: exit 0" same "$rc" 0
  expect "the next command names the jog that may still run" has "$err" \
    "a jog on COM $port ($byid) was still running when korvan last ended"
  expect "nothing was resent after the replug" received_is usb "{CU}"
  run -p "$port" jog stop
  expect "jog stop: exit 0" same "$rc" 0
  expect "the stop the user asked for went alone" received_is usb "{CS31}"
  run -p "$port" status
  expect "and the jog is no longer named" same "$err" ""
}

ctrl_c_after_pull() {
  start_cli -p "$port" jog ccw
  expect "the jog started" wait_until "grep -q 'jogging ccw' /tmp/bg.err" 60
  expect "the adapter was pulled" ask unplug
  kill -INT -- -"$bg"
  expect "the tool ended by itself" end_cli 30
  took=$(ms_since_pull)
  note "exit $rc $took ms after the kernel saw the adapter go:" "$(tail -n 2 <<<"$err" | tr '\n' ' ')"
  expect "exit 3" same "$rc" 3
  expect "ended within 2 s of the pull" ms_within "$took" 2000
  expect "the adapter is named" has "$err" "COM $port ($byid): the device was disconnected."
  expect "the motor may still turn" has "$err" "the motor may still be turning"
  expect "the board got the start only" received_is usb "{CS33}"
  expect "the adapter came back" plug_back
  run -p "$port" jog stop
  expect "the user's stop after the replug reached the board" received_is usb "{CS31}"
}

replug_renamed() {
  local node
  node=$(readlink -f "$byid")
  exec 7<>"$node" # an old descriptor keeps the name taken
  expect "an old descriptor holds $node" test -e /proc/$$/fd/7
  expect "pulled" pull
  expect "plugged back" plug_back
  exec 7<&-
  expect "now ttyUSB1" same "$(readlink -f "$byid")" /dev/ttyUSB1
  run ports
  expect "the same number leads to the new node" has "$out" "$byid -> /dev/ttyUSB1"
  run -p "$port" status
  expect "status: exit 0" same "$rc" 0
  expect "the board got the status request" received_is usb "{CU}"
}

unplug_mid_upload() {
  local got="" lines i
  {
    echo "KORVAN SEQUENCE 1"
    for i in 1 2 3 4 5 6 7 8; do echo "IE|1000|200|600|5|0|20"; done
  } >/tmp/eight.kseq
  start_cli -p "$port" upload /tmp/eight.kseq
  expect "the second line reached the board" \
    wait_until 'ask received usb; got+=" $answer"; [[ $got == *"{CE2,"* ]]' 60
  expect "the adapter was pulled" ask unplug
  expect "the tool ended by itself" end_cli 30
  expect "the board's last lines were read" ask received usb
  got="${got# } $answer"
  lines=$(wc -w <<<"$got")
  note "exit $rc after $lines lines:" "$(tail -n 2 <<<"$err" | tr '\n' ' ')"
  expect "exit 3" same "$rc" 3
  expect "disconnected" has "$err" "COM $port ($byid): the device was disconnected."
  expect "told the lines that went" has "$err" "upload stopped after line $lines of 8"
  expect "the adapter came back" plug_back
  run -p "$port" status
  expect "nothing more after the replug" received_is usb "{CU}"
}

unplug_mid_reply_wait() {
  start_cli -p "$port" --timeout 20 send "{XX}" --reply
  expect "the request reached the board" \
    wait_until 'ask received usb; [[ $answer == *"{XX}"* ]]' 60
  expect "the adapter was pulled" ask unplug
  expect "the tool ended by itself" end_cli 30
  took=$(ms_since_pull)
  note "exit $rc $took ms after the kernel saw the adapter go:" "$err"
  expect "exit 3" same "$rc" 3
  expect "long before the 20 s time-out" ms_within "$took" 10000
  expect "disconnected" has "$err" "the device was disconnected"
  expect "the adapter came back" plug_back
}

unplug_idle() {
  expect "pulled" pull
  run -p "$port" status
  note "exit $rc: $err"
  expect "exit 3" same "$rc" 3
  expect "not present" has "$err" "COM $port ($byid): the device is not present."
  expect "the adapter came back" plug_back
  run -p "$port" status
  expect "works after the replug" same "$rc" 0
  expect "only the status went" received_is usb "{CU}"
}

# --- The 16550 -------------------------------------------------------------------------

uart_settings() { # SETTINGS BAUD STOP
  local settings=$1 baud=$2 stop=$3 s
  mkdir -p "$XDG_CONFIG_HOME/korvan"
  printf '[Ports]\n1=%s\n9=%s\n' "$byid" "$uart" >"$XDG_CONFIG_HOME/korvan/korvan.ini"
  "$cli" -p 9 --settings "$settings" --timeout 5 send "{XX}" --reply 2>/dev/null &
  s=$!
  expect "the far end sees $baud baud" wait_until 'ask termios uart; [[ $answer == "$baud "* ]]' 30
  note "far end: $answer"
  expect "and $stop stop bits" same "$answer" "$baud $stop"
  wait "$s"
  run -p 9 --settings "$settings" status
  expect "status over the UART: exit 0" same "$rc" 0
  expect "the board got the commands" received_is uart "{XX} {CU}"
}

# --- The program's windows ------------------------------------------------------------

# Its own test program (vm_program.cpp) drives the windows headless and asks the host
# over this same control line, handed down as fd 3; this script reads nothing from it
# meanwhile. Each of its test functions is told as a scenario, with what it noted.
program_scenarios() {
  local line kind fn rest notes=() failed=0
  stage "the program's windows"
  QT_QPA_PLATFORM=offscreen KORVAN_RIG_FD=3 timeout -s KILL 480 \
    "$build/tests/vm/vm_program" -o /tmp/program.txt,txt >/dev/null 2>/tmp/program.err
  local rc=$?
  cat /tmp/program.txt /tmp/program.err >/dev/console 2>/dev/null
  while IFS= read -r line; do
    [[ $line =~ ^(PASS|FAIL!|SKIP|QINFO|XPASS)\ *:\ VmProgram::([A-Za-z0-9_]+)\(([^\)]*)\)\ ?(.*)$ ]] ||
      continue
    kind=${BASH_REMATCH[1]} fn=${BASH_REMATCH[2]}${BASH_REMATCH[3]:+ (${BASH_REMATCH[3]})}
    rest=${BASH_REMATCH[4]}
    case $kind in
      QINFO) notes+=("$rest") ;;
      PASS) [[ $fn == *TestCase ]] || ask pass "program: ${fn//_/ }${notes:+ | ${notes[*]}}"
        notes=() ;;
      *) ask fail "program: ${fn//_/ } | $rest${notes:+ | ${notes[*]}}"
        notes=() failed=1 ;;
    esac
  done </tmp/program.txt
  if ((rc != 0 && !failed)) || ! grep -q '^Totals:' /tmp/program.txt; then
    ask fail "program: the test program ended with status $rc before its scenarios did |" \
      "$(tail -n 3 /tmp/program.txt /tmp/program.err | tr '\n' ' ')"
  fi
}

# --- A figure -----------------------------------------------------------------------------
figure_name="reply turnaround: the serial layer beside plain write and read"
figure() {

# The layer's exchange as the link makes it when a reply follows (write, wait, read: the
# drain comes only when no whole reply did) beside plain write(2), poll(2) and read(2) on
# the same device. Seven rounds of 50 exchanges each, the two programs taking turns to go
# first so that both meet the same load; the median of the rounds' medians, in
# microseconds, with the rounds' spread.
begin "$figure_name"
for dev in "$byid" "$uart"; do
  raw=() layer=()
  for round in 1 2 3 4 5 6 7; do
    if ((round % 2)); then
      raw+=("$("$build/tests/vm/vm_raw_turnaround" "$dev" 50)")
      layer+=("$("$build/tests/vm/vm_turnaround" "$dev" 50)")
    else
      layer+=("$("$build/tests/vm/vm_turnaround" "$dev" 50)")
      raw+=("$("$build/tests/vm/vm_raw_turnaround" "$dev" 50)")
    fi
  done
  r=$(printf '%s\n' "${raw[@]}" | sort -n | sed -n 4p)
  l=$(printf '%s\n' "${layer[@]}" | sort -n | sed -n 4p)
  spread() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd-; }
  expect "both programs got their replies on $dev" test -n "$r" -a -n "$l"
  [[ -n $r && -n $l ]] && ask figure "turnaround ${dev##*/}: layer $l us ($(spread "${layer[@]}")), raw $r us ($(spread "${raw[@]}")), ratio $(awk "BEGIN { printf \"%.2f\", $l / $r }")"
done
end
}

# --list: the names of this script's scenarios, one a line, and nothing run.
if [[ $build == --list ]]; then
  for entry in "${cli_table[@]}"; do echo "${entry#*|}"; done
  echo "$figure_name"
  exit 0
fi

guest_setup
ask booted
[[ $only == program ]] || cli_scenarios
[[ $only == cli ]] || program_scenarios
[[ $only == program ]] || figure

ask done
