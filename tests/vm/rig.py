#!/usr/bin/env python3
"""The programs against the kernel's own serial drivers, in a QEMU guest.

    tests/vm/rig.py BUILD_DIR [--check] [--list] [--only=cli|program]

The guest runs Debian's kernel with the host's root shared read-only, so it runs the
build tree as it stands. It has two serial ports whose far sides are simulated boards
on this host: a USB adapter (QEMU's usb-serial, an FTDI chip that the guest's ftdi_sio
drives) and a 16550 UART. The guest's script (guest.sh) runs the scenarios and asks
this side, over a virtio-serial port, to pull or plug the adapter, to tell what a
board received, or to read the line settings at the UART's far end.

--check only says whether everything the rig needs is installed (exit 0), or what is
missing (exit 1); --list names the scenarios, one a line, as the report names them,
and runs none; --only runs only korvan-cli's scenarios or only the program's. The
report is written to BUILD_DIR/vmtest/report.txt.
"""
import glob
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The 9p chain, in the order the modules need each other.
INITRAMFS_MODULES = ["virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev",
                     "virtio_pci", "netfs", "fscache", "9pnet", "9pnet_virtio", "9p"]
# The USB adapters by their QEMU id: the chardev (and board) of their far side, their
# serial number, and whether they are plugged in when the guest starts.
ADAPTERS = {"adapter": ("usb", "KORVAN1", True), "adapter2": ("usb2", "KORVAN2", False)}
RIG_TIMEOUT_S = 600


def kernel():
    """The newest Debian kernel image with its modules, or None."""
    for image in sorted(glob.glob("/boot/vmlinuz-*"), reverse=True):
        version = os.path.basename(image)[len("vmlinuz-"):]
        if os.path.isfile(f"/lib/modules/{version}/modules.dep"):
            return image, version
    return None


def static_busybox():
    path = shutil.which("busybox")
    if not path:
        return None
    with open(path, "rb") as f:
        head = f.read(4096)
    return None if b"ld-linux" in head else path  # a dynamic one names its loader


def missing():
    gone = []
    if not shutil.which("qemu-system-x86_64"):
        gone.append("qemu-system-x86_64 (qemu-system-x86)")
    if not kernel():
        gone.append("a kernel with its modules (linux-image-amd64)")
    if not static_busybox():
        gone.append("a static busybox (busybox-static)")
    if not os.path.exists("/lib/systemd/systemd-udevd"):
        gone.append("systemd-udevd (udev)")
    return gone


def cpio_newc(entries):
    """An uncompressed initramfs: entries of (name, mode, data or link target)."""
    out = bytearray()
    ino = 1
    for name, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        data = data.encode() if isinstance(data, str) else data
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
        ino += 1
    return bytes(out)


def initramfs(version, path):
    deps = {}
    with open(f"/lib/modules/{version}/modules.dep") as f:
        for line in f:
            target = line.split(":")[0]
            deps[os.path.basename(target).split(".ko")[0].replace("-", "_")] = target
    entries = [("bin", stat.S_IFDIR | 0o755, b""), ("dev", stat.S_IFDIR | 0o755, b""),
               ("proc", stat.S_IFDIR | 0o755, b""), ("sys", stat.S_IFDIR | 0o755, b""),
               ("newroot", stat.S_IFDIR | 0o755, b""), ("lib", stat.S_IFDIR | 0o755, b"")]
    with open(static_busybox(), "rb") as f:
        entries.append(("bin/busybox", stat.S_IFREG | 0o755, f.read()))
    entries.append(("bin/sh", stat.S_IFLNK | 0o777, "busybox"))
    with open(os.path.join(HERE, "init"), "rb") as f:
        entries.append(("init", stat.S_IFREG | 0o755, f.read()))
    for m in INITRAMFS_MODULES:
        rel = deps.get(m)
        if rel is None:
            continue  # built into this kernel
        with open(f"/lib/modules/{version}/{rel}", "rb") as f:
            entries.append((f"lib/{m}.ko", stat.S_IFREG | 0o644, f.read()))
    entries.append(("modules", stat.S_IFREG | 0o644,
                    "".join(m + "\n" for m in INITRAMFS_MODULES if m in deps)))
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))


class Board:
    """A simulated board on a pseudo-terminal, with every command it receives."""

    def __init__(self, sim, name, env):
        self.name = name
        self.proc = subprocess.Popen([sim, "--log"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, start_new_session=True)
        first = self.proc.stdout.readline()
        marker = "board on "
        if marker not in first:
            raise RuntimeError(f"korvan-sim did not start: {first.strip()}")
        self.path = first.split(marker, 1)[1].split()[0]
        self.lock = threading.Lock()
        self.received = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) == 3 and parts[1] == "<-":
                with self.lock:
                    self.received.append(parts[2].split(" ", 1)[0])  # without the sim's notes

    def take(self):
        with self.lock:
            got, self.received = self.received, []
        return got

    def line_settings(self):
        """Baud rate and stop bits as the guest left them on the far end's termios."""
        fd = os.open(self.path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attrs = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        speeds = {getattr(termios, n): int(n[1:]) for n in dir(termios)
                  if n.startswith("B") and n[1:].isdigit()}
        return speeds.get(attrs[5], attrs[5]), 2 if attrs[2] & termios.CSTOPB else 1

    def hold(self, held):
        """A board that stops answering (and reading) for a while, as a busy one would."""
        self.proc.send_signal(signal.SIGSTOP if held else signal.SIGCONT)

    def stop(self):
        self.proc.send_signal(signal.SIGCONT)
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Lines:
    """Lines over a unix socket that QEMU listens on; readline() gives None on a time-out."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""

    def readline(self, timeout=None):
        while b"\n" not in self.buffer:
            self.sock.settimeout(timeout)
            try:
                got = self.sock.recv(4096)
            except (socket.timeout, TimeoutError):
                return None
            if not got:
                raise EOFError("the guest's side closed")
            self.buffer += got
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def write(self, text):
        self.sock.sendall(text.encode())


class Qmp:
    def __init__(self, path, deadline):
        self.lines = Lines(path, deadline)
        self.events = []
        json.loads(self.lines.readline())  # greeting
        self.call("qmp_capabilities")

    def call(self, command, **args):
        self.lines.write(json.dumps({"execute": command, "arguments": args}) + "\n")
        while True:
            msg = json.loads(self.lines.readline())
            if "event" in msg:
                self.events.append(msg)
            elif "error" in msg:
                raise RuntimeError(f"{command}: {msg['error']['desc']}")
            elif "return" in msg:
                return msg["return"]

    def wait_event(self, name, device, timeout=30):
        end = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return
            if time.monotonic() > end:
                raise RuntimeError(f"no {name} for {device}")
            line = self.lines.readline(max(0.1, end - time.monotonic()))
            if line:
                self.events.append(json.loads(line))


def scenarios(build):
    """The names of the scenarios: the guest script's, then one per test function of the
    program's window test."""
    names = subprocess.run(["bash", os.path.join(HERE, "guest.sh"), "--list"], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    figure = names.pop()  # the guest runs it last
    program = os.path.join(build, "tests", "vm", "vm_program")
    functions = subprocess.run([program, "-functions"], check=True, capture_output=True,
                               text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    for line in functions.stdout.splitlines():
        if line.endswith("()"):
            names.append("program: " + line[:-2].replace("_", " "))
    return names + [figure]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--check" in sys.argv:
        gone = missing()
        print("\n".join(gone))
        return 1 if gone else 0
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    if "--list" in sys.argv:
        try:
            print("\n".join(scenarios(build)))
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"vmtest: cannot list the scenarios: {e}", file=sys.stderr)
            return 1
        return 0
    gone = missing()
    if gone:
        print("vmtest: missing: " + ", ".join(gone) + " (scripts/setup vm installs them)",
              file=sys.stderr)
        return 2
    image, version = kernel()
    out_dir = os.path.join(build, "vmtest")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="korvan-vm.")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    boards, qemu, report = {}, None, []
    failures = 0
    started = time.monotonic()
    try:
        initrd = os.path.join(work, "initrd")
        initramfs(version, initrd)
        # The guest reads its script as it goes: a copy, so that an edit meanwhile
        # cannot change a run.
        script = os.path.join(work, "guest.sh")
        shutil.copyfile(os.path.join(HERE, "guest.sh"), script)
        sim = os.path.join(build, "sim", "korvan-sim")
        boards = {name: Board(sim, name, env) for name in ("usb", "usb2", "uart")}
        qmp_path, ctl_path = os.path.join(work, "qmp"), os.path.join(work, "ctl")
        console = os.path.join(out_dir, "console.log")
        adapters = {qid: ["usb-serial", f"id={qid}", "bus=xhci.0", f"chardev={chardev}",
                          f"serial={serial}"]
                    for qid, (chardev, serial, _) in ADAPTERS.items()}
        only = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--only=")]
        cmd = [
            "qemu-system-x86_64", "-accel", "tcg", "-m", "768", "-smp", "1",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", image, "-initrd", initrd,
            "-append", "console=ttyS0 quiet panic=-1 rig.script=" + script
            + " rig.build=" + build + (" rig.only=" + only[0] if only else ""),
            "-chardev", f"file,id=con,path={console}", "-serial", "chardev:con",
            "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,"
                       "multidevs=remap",
            "-qmp", f"unix:{qmp_path},server=on,wait=off",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=ctl,path={ctl_path},server=on,wait=off",
            "-device", "virtserialport,chardev=ctl,name=korvan.rig",
            "-device", "qemu-xhci,id=xhci",
        ]
        for qid, (chardev, _, plugged) in ADAPTERS.items():
            cmd += ["-chardev", f"serial,id={chardev},path={boards[chardev].path}"]
            if plugged:
                cmd += ["-device", ",".join(adapters[qid])]
        cmd += [
            "-chardev", f"serial,id=uart,path={boards['uart'].path}",
            "-device", "isa-serial,chardev=uart,index=1",
        ]
        qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
        deadline = time.monotonic() + RIG_TIMEOUT_S
        qmp = Qmp(qmp_path, time.monotonic() + 30)
        ctl = Lines(ctl_path, time.monotonic() + 30)
        finished = False
        while not finished:
            if time.monotonic() > deadline:
                report.append(f"FAIL the guest did not finish within {RIG_TIMEOUT_S} s")
                failures += 1
                break
            if qemu.poll() is not None:
                report.append("FAIL the guest ended before its scenarios did")
                failures += 1
                break
            try:
                line = ctl.readline(1)
            except EOFError:
                report.append("FAIL the guest went away before its scenarios ended")
                failures += 1
                break
            if line is None:
                continue
            words = line.strip().split(" ", 2)
            verb, what = words[0], words[1] if len(words) > 1 else ""
            rest = words[2] if len(words) > 2 else ""
            answer = "ok"
            try:
                if verb == "unplug":
                    qmp.call("device_del", id=what or "adapter")
                    qmp.wait_event("DEVICE_DELETED", what or "adapter")
                elif verb == "plug":
                    qmp.call("device_add", **dict(p.split("=", 1) if "=" in p else ("driver", p)
                                                  for p in adapters[what or "adapter"]))
                elif verb in ("hold", "release"):
                    boards[what].hold(verb == "hold")
                elif verb == "received":
                    answer = "ok " + " ".join(boards[what].take())
                elif verb == "termios":
                    answer = "ok %d %d" % boards[what].line_settings()
                elif verb == "figure":
                    report.append(f"FIGURE {what} {rest}")
                    print(f"vmtest: FIGURE {what} {rest}", flush=True)
                elif verb in ("pass", "fail", "note"):
                    text = f"{verb.upper():4} {what} {rest}".rstrip()
                    report.append(text)
                    print("vmtest: " + text, flush=True)
                    failures += verb == "fail"
                elif verb == "booted":
                    report.append(f"NOTE boot to the guest's scenarios took "
                                  f"{time.monotonic() - started:.1f} s")
                elif verb == "done":
                    finished = True
                else:
                    answer = "error unknown request"
            except Exception as e:  # told to the guest, whose scenario fails on it
                answer = f"error {e}"
            ctl.write(answer + "\n")
        if not any(r.startswith(("PASS", "FAIL")) for r in report):
            report.append("FAIL no scenario ran")
            failures += 1
    finally:
        if qemu:
            try:
                qemu.wait(20)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()
        for b in boards.values():
            b.stop()
        shutil.rmtree(work, ignore_errors=True)
    report.append(f"NOTE the rig took {time.monotonic() - started:.1f} s")
    with open(os.path.join(out_dir, "report.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    print("\n".join(r for r in report if r.startswith(("NOTE", "FIGURE"))))
    if failures:
        print(f"vmtest: {failures} failed; the guest's console is in {console}", file=sys.stderr)
        return 1
    print(f"vmtest: every scenario passed ({out_dir}/report.txt)")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
