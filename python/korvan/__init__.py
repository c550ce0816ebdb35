"""Command the Korvan stepper motor controller from Python.

The module drives ``korvan-cli connect``, which opens the board's serial port once,
keeps it open and locked while the script runs, and takes one request at a time.
It uses the same port numbers, settings file and command texts as the ``korvan``
setup program and the ``korvan-cli`` tool, so the board gets exactly the bytes it
gets from them::

    import time
    import korvan

    with korvan.Board(port=1) as board:
        board.mode("pc")
        board.set(start_rate=200, max_rate=600, ramp=5)
        board.run("IE", 1000)
        print(board.status().location)
        with board.jog("cw"):
            time.sleep(1)

A jog stops however the script ends: when the ``with`` block is left (by an
exception too), when the interpreter exits, and, should the script be killed, when
``korvan-cli`` sees its input end. Ctrl-Z (SIGTSTP, and SIGTTIN/SIGTTOU) stops it
before the script stops; the jog has then ended, and its ``ended_by`` says so.

Failures raise :class:`KorvanError` (or one of its subclasses), whose ``kind`` is the
error kind ``korvan-cli`` gives: ``"no_reply"``, ``"several"``, ``"differs"``, ``"port"``,
``"usage"``, ``"file"``, ``"interrupted"``, ``"not_taken"``, ``"request"``, ``"busy"`` or
``"connection"``. What the tool
says besides (a jog left running by a killed program, a motor that may still be turning)
comes as a :class:`KorvanWarning` through Python's ``warnings``; an upload's progress,
a line as each sequence line goes, is logged at INFO by the ``logging`` logger
``"korvan"``.

Ctrl-C during a request stops it at once (an upload after the line in progress, a
wait for a reply at once), stops a running jog and closes the connection; then the
``KeyboardInterrupt`` goes on. A process forked from the script (``multiprocessing``)
does not share the connection: its copies of the pipes are closed in the child.
"""

import atexit
import json
import logging
import math
import numbers
import os
import re
import select
import shutil
import signal
import subprocess
import threading
import warnings
import weakref
from collections import namedtuple

__all__ = [
    "Board",
    "Jog",
    "Status",
    "KorvanError",
    "NoReply",
    "PortError",
    "UsageError",
    "FileError",
    "Interrupted",
    "NotTaken",
    "ConnectionLost",
    "KorvanWarning",
    "ports",
    "find_cli",
]


class KorvanError(Exception):
    """A request that failed.

    ``kind`` is the error kind ``korvan-cli`` reported, ``message`` its text,
    ``exit`` the exit status the command would have had on the command line, and
    ``answer`` the whole answer (a dict).
    """

    def __init__(self, kind, message, exit=None, answer=None):
        super().__init__(message)
        self.kind = kind
        self.message = message
        self.exit = exit
        self.answer = answer or {}


class NoReply(KorvanError):
    """The board did not answer, or not in full, where a reply was awaited."""


class PortError(KorvanError):
    """The port could not be used: unbound, missing, busy, no permission, gone."""


class UsageError(KorvanError):
    """The request was wrong (an unknown command, a bad value, a malformed request)."""


class FileError(KorvanError):
    """A sequence file or the settings file could not be read."""


class Interrupted(KorvanError):
    """The request was ended by a signal to ``korvan-cli``."""


class NotTaken(KorvanError):
    """:meth:`Board.apply_settings`: the board read back another value than the file's for
    at least one setting. ``report`` is the per-setting report, as the method returns it."""

    def __init__(self, kind, message, exit=None, answer=None):
        super().__init__(kind, message, exit, answer)
        self.report = _settings_report(self.answer)


class ConnectionLost(KorvanError):
    """``korvan-cli connect`` ended, or never started."""


class KorvanWarning(UserWarning):
    """What ``korvan-cli`` said on its standard error beside an answer: a jog left
    running by a program that was killed, a motor that may still be turning, a jog
    that cannot be noted on disk."""


# korvan-cli's error kinds (korvan-cli --help lists them), and "connection", this
# module's own.
_KINDS = {
    "no_reply": NoReply,
    "several": KorvanError,
    "differs": KorvanError,
    "port": PortError,
    "usage": UsageError,
    "request": UsageError,
    "busy": KorvanError,
    "file": FileError,
    "interrupted": Interrupted,
    "not_taken": NotTaken,
    "connection": ConnectionLost,
}


# The commands of korvan-cli connect, each with what offers it here: a function of the
# module or a method of Board, or None for one left to korvan-cli (find asks every
# port, which a connection that holds one cannot). A test holds this to the tool's
# command table.
_COMMANDS = {
    "ports": "ports",
    "find": None,
    "mode": "Board.mode",
    "demo": "Board.demo",
    "run": "Board.run",
    "set": "Board.set",
    "pot": "Board.pot",
    "status": "Board.status",
    "pins": "Board.pins",
    "upload": "Board.upload",
    "settings": "Board.apply_settings",
    "play": "Board.play",
    "send": "Board.send",
    "ramp-time": "Board.ramp_time",
    "jog-start": "Board.jog_start",
    "jog-stop": "Board.jog_stop",
    "release": "Board.release",
}


def _error(answer):
    error = answer.get("error") or {}
    kind = error.get("kind", "connection")
    return _KINDS.get(kind, KorvanError)(
        kind, error.get("message", "the request failed"), answer.get("exit"), answer
    )


Status = namedtuple(
    "Status",
    "location start_rate final_rate acceleration step_mode rest_state raw",
)
Status.__doc__ = """The board's current settings, as the {CU} reply gives them (texts as the
board sent them): location, start rate, final (maximum) rate, acceleration (ramp
factor), step mode ("Full", "Wave", "Half", or None for a digit the program does not
know), rest state ("Power Off" or "Power On"), and the raw reply."""


def _settings_report(answer):
    """An apply's answer as a dict: each setting's key to a dict of ``file``, ``before``,
    ``after`` (None when the board could not be read back) and ``outcome`` ("applied",
    "equal", "not_taken", "not_sent" or "not_read_back"), in the order applied."""
    return {
        s.get("key"): {k: s.get(k) for k in ("file", "before", "after", "outcome")}
        for s in answer.get("settings") or ()
    }


def find_cli():
    """The ``korvan-cli`` to run: ``$KORVAN_CLI``, else the one installed beside this
    module (``<prefix>/bin``), else the one on ``PATH``."""
    given = os.environ.get("KORVAN_CLI")
    if given:
        return given
    here = os.path.dirname(os.path.abspath(__file__))
    # <prefix>/lib/python3/dist-packages/korvan -> <prefix>/bin
    beside = os.path.join(here, "..", "..", "..", "..", "bin", "korvan-cli")
    if os.access(beside, os.X_OK):
        return os.path.normpath(beside)
    found = shutil.which("korvan-cli")
    if found:
        return found
    raise ConnectionLost("connection", "korvan-cli was not found (set KORVAN_CLI)")


def _start(command, **how):
    # A tool that cannot be run is told as this module tells its failures.
    try:
        return subprocess.Popen(command, **how)
    except OSError as e:
        raise ConnectionLost(
            "connection", "%s cannot be run: %s (set KORVAN_CLI)" % (command[0], e.strerror)
        ) from None


def _whole(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise UsageError("usage", "%s is a whole number, not %r" % (what, value))
    return int(value)


def _port_options(port, device, settings, timeout):
    if port is not None and device is not None:
        raise UsageError("usage", "give port or device, not both")
    options = []
    if port is not None:
        number = _whole(port, "port")
        if not 1 <= number <= 32767:
            raise UsageError("usage", "port is a number from 1 to 32767, not %d" % number)
        options += ["-p", str(number)]
    if device is not None:
        if not isinstance(device, (str, bytes, os.PathLike)):
            raise UsageError("usage", "device is a path, not %r" % (device,))
        options += ["--device", os.fsdecode(device)]
    if settings is not None:
        if not isinstance(settings, str):
            raise UsageError("usage", "settings are a text such as \"19200,n,8,1\"")
        options += ["--settings", settings]
    if timeout is not None:
        # The tool waits whole seconds: a fraction would be cut, so it is refused.
        if isinstance(timeout, float) and timeout.is_integer():
            timeout = int(timeout)
        seconds = _whole(timeout, "timeout (seconds)")
        if not 1 <= seconds <= 32767:
            raise UsageError("usage", "timeout is from 1 to 32767 seconds, not %d" % seconds)
        options += ["--timeout", str(seconds)]
    return options


def ports(cli=None):
    """The numbered serial ports, as ``korvan-cli ports`` lists them: a list of dicts
    with ``number``, ``device``, ``path``, ``stored`` and the device's description."""
    with _start([cli or find_cli(), "--json", "ports"], stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE) as done:
        out, err = done.communicate()
    try:
        answer = json.loads(out.decode("utf-8"))
    except ValueError:
        raise ConnectionLost(
            "connection", err.decode("utf-8", "replace").strip() or "no answer"
        ) from None
    if answer.get("exit"):
        raise _error(answer)
    return answer.get("ports", [])


_live_boards = weakref.WeakSet()


def _after_fork_in_child():
    # A forked child must not hold the connection open: korvan-cli stops a jog when its
    # input ends, which a child's copy of the pipe would delay. The descriptors stay
    # (pointing at /dev/null), so that nothing closes a number reused meanwhile.
    null = os.open(os.devnull, os.O_RDWR)
    try:
        for board in list(_live_boards):
            board._forked = True
            for f in (board._process.stdin, board._process.stdout, board._process.stderr):
                if f is not None and not f.closed:
                    try:
                        os.dup2(null, f.fileno())
                    except OSError:
                        pass
        _live_boards.clear()
    finally:
        os.close(null)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


_log = logging.getLogger("korvan")
_PROGRESS = re.compile(r"^(korvan-cli: )?upload: line \d+/\d+ sent ")


class _Messages:
    """korvan-cli's standard error, read all the time (a full pipe must never hold
    the tool up), in lines that the requests take after each answer."""

    def __init__(self, f):
        self._fd = f.fileno()
        os.set_blocking(self._fd, False)
        self._lock = threading.Lock()
        self._pending = b""
        self._lines = []
        self._ended = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self._ended:
            try:
                select.select([self._fd], [], [])
            except (OSError, ValueError):
                return
            self._take()

    def _take(self):
        with self._lock:
            while not self._ended:
                try:
                    chunk = os.read(self._fd, 65536)
                except BlockingIOError:
                    break
                except OSError:
                    chunk = b""
                if not chunk:
                    self._ended = True
                    break
                self._pending += chunk
                *whole, self._pending = self._pending.split(b"\n")
                for raw in whole:
                    line = raw.decode("utf-8", "replace")
                    # An upload's progress is no warning: it is logged as it comes.
                    if _PROGRESS.match(line):
                        _log.info("%s", line[len("korvan-cli: "):] if line.startswith(
                            "korvan-cli: ") else line)
                    else:
                        self._lines.append(line)

    def close(self, f):
        with self._lock:
            self._ended = True
            f.close()

    def take(self):
        """The lines said so far (all written before the answer just read)."""
        self._take()
        with self._lock:
            lines, self._lines = self._lines, []
        return [l[len("korvan-cli: "):] if l.startswith("korvan-cli: ") else l for l in lines]

# korvan-cli runs in a session of its own, out of the terminal's reach (a Ctrl-C is
# this script's to handle), so a suspending signal is this script's too: a running jog
# is stopped before the script stops.
_SUSPENDING = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)
_suspend_handlers = {}


def _on_suspend(signo, _frame):
    for board in list(_live_boards):
        jog = board._jog
        if jog is None or board._process.poll() is not None:
            continue
        if board._lock.acquire(blocking=False):
            board._lock.release()
            try:
                jog.stop()
            except KorvanError:
                pass  # told by korvan-cli; the connection ends with its dead-man rule
            jog.ended_by = signal.Signals(signo).name
        else:
            # Interrupted in the middle of a request: korvan-cli's handler sends the
            # stop before it returns, whether or not this script is stopped by then,
            # and its answer is read when that request goes on.
            try:
                os.kill(board._process.pid, signo)
            except OSError:
                pass
    signal.signal(signo, signal.SIG_DFL)
    os.kill(os.getpid(), signo)  # stopped here until continued
    signal.signal(signo, _on_suspend)


def _watch_suspends():
    # Only where nobody else handles them, and only from the main thread (the only one
    # Python lets set handlers).
    if _suspend_handlers or threading.current_thread() is not threading.main_thread():
        return
    for signo in _SUSPENDING:
        if signal.getsignal(signo) == signal.SIG_DFL:
            _suspend_handlers[signo] = signal.signal(signo, _on_suspend)


def _unwatch_suspends():
    if _live_boards or threading.current_thread() is not threading.main_thread():
        return
    for signo, previous in list(_suspend_handlers.items()):
        if signal.getsignal(signo) is _on_suspend:
            signal.signal(signo, previous)
        del _suspend_handlers[signo]


@atexit.register
def _stop_at_exit():
    for board in list(_live_boards):
        try:
            board.close()
        except Exception:  # the interpreter is going; korvan-cli stops what it must
            pass


class Board:
    """One Korvan board on one serial port, held open until :meth:`close`.

    ``port`` is the port number ("COM n") bound in the settings file, ``device`` a
    device path instead; with neither, the stored port. ``settings`` are the line
    settings ("19200,n,8,1"), ``timeout`` the seconds to wait for a reply. ``cli``
    is the ``korvan-cli`` to run (see :func:`find_cli`).

    Raises :class:`PortError` when the port cannot be opened.
    """

    def __init__(self, port=None, device=None, settings=None, timeout=None, cli=None):
        self._lock = threading.Lock()
        self._next_id = 1
        self._jog = None
        self._forked = False
        self._jog_ended = None
        command = [cli or find_cli()] + _port_options(port, device, settings, timeout)
        # A session of its own: a Ctrl-C reaches this script, which stops a jog
        # itself; should the script die instead, korvan-cli sees its input end.
        self._process = _start(
            command + ["connect"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        self._messages = _Messages(self._process.stderr)
        try:
            greeting = self._read()
        except ConnectionLost as lost:
            greeting, why = None, lost.message
        else:
            why = None
        if greeting is None or greeting.get("exit") != 0:
            self._finish()
            said = "; ".join(self._messages.take())
            if greeting is None:
                raise ConnectionLost(
                    "connection", why or said or "korvan-cli connect ended at once")
            raise _error(greeting)
        self.greeting = greeting
        self._warn(greeting)
        _live_boards.add(self)
        _watch_suspends()

    # --- the connection -----------------------------------------------------------------

    def _read(self):
        line = self._process.stdout.readline()
        if not line:
            return None
        try:
            answer = json.loads(line.decode("utf-8"))
        except ValueError:
            raise ConnectionLost(
                "connection", "not an answer of korvan-cli connect: %r" % line[:80]) from None
        if not isinstance(answer, dict):
            raise ConnectionLost("connection", "not an answer of korvan-cli connect: %r" % line[:80])
        return answer

    def _warn(self, answer):
        # The tool's stderr: its error's own message is the exception's, the rest warns.
        told = (answer.get("error") or {}).get("message")
        for text in self._messages.take():
            if text and text != told:
                warnings.warn(text, KorvanWarning, stacklevel=4)

    def _finish(self):
        process = self._process
        if process.stdin and not process.stdin.closed:
            try:
                process.stdin.close()
            except OSError:
                pass
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process.stdout:
            process.stdout.close()
        if process.stderr and not process.stderr.closed:
            self._messages._take()  # what it said last is kept before the pipe goes
            self._messages.close(process.stderr)

    def _lost(self, why):
        # The connection cannot be trusted further: it ends (korvan-cli stops a jog).
        self._finish()
        _live_boards.discard(self)
        return ConnectionLost("connection", why)

    def _interrupted(self):
        # Ctrl-C in the middle of a request: korvan-cli cuts it short at once (an upload
        # after its line in progress), stops a running jog and ends; its last answers
        # are read for what they tell.
        try:
            os.kill(self._process.pid, signal.SIGINT)
        except OSError:
            pass
        try:
            if self._process.stdin and not self._process.stdin.closed:
                self._process.stdin.close()
        except OSError:
            pass
        while True:
            answer = self._read()
            if answer is None:
                break
            if answer.get("id") is None and answer.get("command") == "jog-stop":
                self._jog_ended = answer
        self._finish()
        _live_boards.discard(self)
        if self._jog is not None:
            self._jog._running = False
            if self._jog_ended is not None:
                # The stop korvan-cli sent on the way out read the position: keep it.
                self._jog.position = self._jog_ended.get("position")
                self._jog.ended_by = self._jog_ended.get("ended_by")
            self._jog = None

    def request(self, command, *args, **fields):
        """Sends one request and returns the answer (a dict, as ``--json`` prints it).

        Raises the :class:`KorvanError` that fits the answer's error kind.
        """
        with self._lock:
            if self._forked:
                raise ConnectionLost("connection", "the connection belongs to the parent process")
            if self._process.poll() is not None or self._process.stdin.closed:
                raise ConnectionLost("connection", "the connection to korvan-cli is closed")
            ident = self._next_id
            self._next_id += 1
            body = {"id": ident, "command": command, "args": [_word(a) for a in args]}
            body.update({k: v for k, v in fields.items() if v is not None})
            try:
                text = json.dumps(body, allow_nan=False)
            except ValueError:
                raise UsageError("usage", "NaN and infinity are no values for the board") from None
            try:
                self._process.stdin.write((text + "\n").encode("utf-8"))
                self._process.stdin.flush()
            except (BrokenPipeError, OSError):
                raise ConnectionLost("connection", "korvan-cli connect has ended") from None
            try:
                while True:
                    answer = self._read()
                    if answer is None:
                        raise self._lost("korvan-cli connect has ended")
                    if answer.get("id") == ident:
                        break
                    if answer.get("id") is None and answer.get("command") == "jog-stop":
                        self._jog_ended = answer  # stopped by korvan-cli itself (Ctrl-Z)
                        continue
                    # Every request here waits for its own answer: any other is a fault.
                    raise self._lost(
                        "an answer that is not this request's (id %r): %s"
                        % (answer.get("id"), (answer.get("error") or {}).get("message", "")))
            except KeyboardInterrupt:
                self._interrupted()
                raise
            self._warn(answer)
        if answer.get("exit"):
            raise _error(answer)
        return answer

    def close(self):
        """Stops a running jog, then lets the port go. Called by ``with`` and at exit."""
        if self._forked:
            return
        if self._process.returncode is not None and self._process.stdout.closed:
            return
        try:
            if self._jog is not None:
                self._jog.stop()
            if self._process.poll() is None:
                self.request("release")
        except KorvanError:
            pass
        finally:
            self._finish()
            _live_boards.discard(self)
            _unwatch_suspends()

    release = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # --- the commands -------------------------------------------------------------------

    def mode(self, name):
        """Switches the board's mode: "pc", "pulse", "pot" or "teach"."""
        self.request("mode", name)

    def demo(self, on):
        """Demo mode on or off (True or False, or "on" or "off")."""
        self.request("demo", _switch(on, "demo"))

    def set(self, start_rate=None, max_rate=None, ramp=None, step_mode=None, power=None):
        """Sends each setting given: start rate, maximum rate, ramp factor, step mode
        ("full", "wave" or "half") and the stop-state power (True or False)."""
        for name, value in (
            ("start", start_rate),
            ("max", max_rate),
            ("ramp", ramp),
            ("step-mode", step_mode),
        ):
            if value is not None:
                self.request("set", name, value)
        if power is not None:
            self.request("set", "power", _switch(power, "power"))

    def run(self, code, steps=None, start_rate=None, max_rate=None, ramp=None, step_mode=None):
        """One instruction (IE ID PF PG PH PJ PK IM IN CQ CR) with its step count;
        with all four of start_rate, max_rate, ramp and step_mode, the 'All' command."""
        args = [code] if steps is None else [code, steps]
        options = {"start": start_rate, "max": max_rate, "ramp": ramp, "step_mode": step_mode}
        self.request("run", *args, **{k: _word(v) for k, v in options.items() if v is not None})

    def pot(self, range_):
        """The potentiometer range: "270", "720" or "voltage"."""
        self.request("pot", range_)

    def status(self):
        """The board's current settings ({CU}), as a :class:`Status`."""
        a = self.request("status")
        return Status(
            a.get("location"),
            a.get("start_rate"),
            a.get("final_rate"),
            a.get("acceleration"),
            a.get("step_mode"),
            a.get("rest_state"),
            a.get("raw"),
        )

    def settings(self):
        """The board's five settings ({CU}) as a board settings file writes them: a dict
        of ``start_rate``, ``final_rate``, ``acceleration`` (ints), ``step_mode`` ("Full
        2-Phase", "Full 1-Phase", "Half Step", or "unknown (N)") and ``rest_state`` ("on"
        or "off")."""
        found = dict(self.request("status").get("settings") or {})
        for key in ("start_rate", "final_rate", "acceleration"):
            if key in found:
                found[key] = int(found[key])
        return found

    def apply_settings(self, path):
        """Applies a board settings file (.kboard): sends the settings that differ, reads
        them back, then uploads the file's sequence if it names one. Returns the report
        of each setting (see :class:`NotTaken`); raises :class:`NotTaken`, which carries
        the same report, when the board read back another value."""
        return _settings_report(self.request("settings", "apply", os.fsdecode(path)))

    def pins(self):
        """The four input pins IP1..IP4 ({CV}), as a tuple of ints."""
        return tuple(self.request("pins").get("pins", ()))

    def send(self, text, reply=False):
        """Sends any text (str, or bytes as Latin-1) as it is; with reply=True waits for
        the board's reply up to "]" and returns it."""
        if isinstance(text, (bytes, bytearray)):
            text = bytes(text).decode("latin-1")
        if not isinstance(text, str):
            raise UsageError("usage", "send takes text, not %r" % (text,))
        if not isinstance(reply, bool):
            raise UsageError("usage", "reply is True or False, not %r" % (reply,))
        return self.request("send", text, reply=reply).get("reply")

    def upload(self, path):
        """Uploads a sequence file (.kseq); returns the number of lines sent."""
        return self.request("upload", os.fsdecode(path)).get("lines_sent")

    def play(self):
        """Replays the stored sequence ({CG2})."""
        self.request("play")

    def ramp_time(self, start_rate, max_rate, ramp):
        """The accelerate/decelerate time in seconds (computed, nothing is sent)."""
        return self.request("ramp-time", start_rate, max_rate, ramp).get("seconds")

    def jog(self, direction):
        """A jog, "cw" or "ccw", as a context manager: it starts on entering the
        ``with`` block and stops, once, on leaving it however it is left::

            with board.jog("cw") as j:
                time.sleep(1)
            print(j.position)
        """
        return Jog(self, direction)

    def jog_start(self, direction):
        """Starts a jog ("cw" or "ccw"); :meth:`jog_stop` stops it."""
        jog = Jog(self, direction)
        jog.start()
        return jog

    def jog_stop(self):
        """Stops the running jog; returns the position reached (text), or None."""
        if self._jog is None:
            raise UsageError("usage", "no jog is running")
        return self._jog.stop()


class Jog:
    """A running jog of a :class:`Board`; see :meth:`Board.jog`. After the stop,
    ``position`` is the position reached, as the board sent it; ``ended_by`` names
    the signal that stopped it before the script was suspended ("SIGTSTP" for
    Ctrl-Z), else it is None."""

    def __init__(self, board, direction):
        self.board = board
        self.direction = direction
        self.position = None
        self.ended_by = None
        self._running = False

    def start(self):
        self.board._jog_ended = None
        self.board.request("jog-start", self.direction)
        self._running = True
        self.board._jog = self
        return self

    def stop(self):
        if not self._running:
            return self.position
        self._running = False
        self.board._jog = None
        try:
            self.position = self.board.request("jog-stop").get("position")
        except UsageError:
            ended = self.board._jog_ended
            if ended is None:
                raise
            self.position = ended.get("position")
            self.ended_by = ended.get("ended_by")
        return self.position

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, traceback):
        try:
            self.stop()
        except KorvanError:
            if kind is None:
                raise
        return False


def _switch(value, what):
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, str) and value.lower() in ("on", "off"):
        return value.lower()
    raise UsageError("usage", "%s is True or False (or \"on\" or \"off\"), not %r" % (what, value))


def _word(value):
    # Numbers go as the digits Python gives them, as text, so that no JSON reader on the
    # way can make a double of them.
    if isinstance(value, bool):
        raise UsageError("usage", "a word is text or a number, not %r" % (value,))
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, float):
        if not math.isfinite(value):
            raise UsageError("usage", "%r is no value for the board" % (value,))
        # The board takes whole numbers; a float is one only where it holds every digit.
        if not value.is_integer() or abs(value) > 2 ** 53:
            raise UsageError(
                "usage", "%r is not a whole number the board takes (give an int)" % (value,))
        return str(int(value))
    raise UsageError("usage", "a word is text or a number, not %r" % (value,))
