"""The Python module against the simulated board: what the board received, byte for
byte, through one korvan-cli connect. Usage: test_korvan.py KORVAN_CLI KORVAN_SIM
MODULE_DIR (the folder holding the korvan package)."""

import errno
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

CLI, SIM, MODULE_DIR = sys.argv[1:4]
del sys.argv[1:4]
sys.path.insert(0, MODULE_DIR)
import korvan  # noqa: E402

PATIENCE = 30  # seconds: a deadline only for what does not happen at all


class SimBoard:
    """korvan-sim on a pseudo-terminal of its own, with its log of what it received."""

    def __init__(self, config, *flags):
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        self.process = subprocess.Popen(
            [SIM, "--log"] + list(flags),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
            bufsize=0,
        )
        self.pending = b""
        self.lines = []
        end = time.monotonic() + PATIENCE
        while not self.lines and time.monotonic() < end:
            self._read(0.1)
        match = re.search(r"(/dev/\S+)", self.lines[0] if self.lines else "")
        if not match:
            self.process.kill()
            raise AssertionError("korvan-sim said: %r" % self.lines)
        self.device = match.group(1)

    def _read(self, seconds):
        """Takes in what the board logged within `seconds`."""
        if select.select([self.process.stdout], [], [], seconds)[0]:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            self.pending += chunk
            *whole, self.pending = self.pending.split(b"\n")
            self.lines += [l.decode("utf-8", "replace") for l in whole]
            return bool(chunk)
        return False

    def received(self):
        """Every command the board received so far, in order."""
        while self._read(0):
            pass
        return [l.split("<- ", 1)[1] for l in self.lines if "<- " in l]

    def wait_until(self, commands):
        """Waits until the board received `commands` first; returns all it received."""
        end = time.monotonic() + PATIENCE
        def first():  # without the board's notes ("(not understood, ignored)")
            return [c.split("   (")[0] for c in self.received()[: len(commands)]]

        while first() != commands and time.monotonic() < end:
            self._read(0.2)
        return self.received()

    def wait_for(self, commands):
        """Waits until the board received `commands` first, then sends a marker ({CU})
        down the line and waits for the board to log it: whatever the program sent after
        `commands` is in by then. Returns all the board received before the marker."""
        got = self.wait_until(commands)
        if got[: len(commands)] != commands:
            return got
        # A tool still closing the port holds it exclusively (which root may ignore): the
        # marker goes once it has let go.
        end = time.monotonic() + PATIENCE
        while True:
            try:
                line = os.open(self.device, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno != errno.EBUSY or time.monotonic() > end:
                    raise
                time.sleep(0.05)
        try:
            os.write(line, b"{CU}")
        finally:
            os.close(line)
        end = time.monotonic() + PATIENCE
        while "{CU}" not in got[len(commands):] and time.monotonic() < end:
            self._read(0.2)
            got = self.received()
        if "{CU}" not in got[len(commands):]:
            return got + ["(the marker never came)"]
        at = len(commands) + got[len(commands):].index("{CU}")
        # The marker is the test's, not the program's: out of the log for later waits.
        received = [i for i, l in enumerate(self.lines) if "<- " in l]
        del self.lines[received[at]]
        return got[:at]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class TestKorvanModule(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.tmp.name, "config")
        os.environ["XDG_CONFIG_HOME"] = self.config
        os.environ["XDG_STATE_HOME"] = os.path.join(self.tmp.name, "state")
        os.environ["KORVAN_CLI"] = CLI
        self.sim = SimBoard(self.config)

    def tearDown(self):
        self.sim.stop()
        self.tmp.cleanup()

    def board(self, **kw):
        return korvan.Board(device=self.sim.device, **kw)

    def test_a_session_sends_what_each_call_names(self):
        with self.board() as b:
            b.mode("pc")
            b.set(start_rate=200, max_rate=600, ramp=5)
            status = b.status()
            self.assertEqual(status, korvan.Status("0", "200", "600", "5", "Full", "Power On",
                                                   "[0,200,600,5,0,1]"))
            self.assertEqual(b.pins(), (0, 0, 0, 0))
            self.assertEqual(b.send("{CU}", reply=True), "[0,200,600,5,0,1]")
            self.assertAlmostEqual(b.ramp_time(200, 600, 5), 0.797, places=3)
            b.run("IE", 1000)
            b.run("IM", 2000, start_rate=200, max_rate=600, ramp=5, step_mode="half")
        sent = ["{CS0}", "{CI200}", "{CA600}", "{CB5}", "{CU}", "{CV}", "{CU}", "{IE1000}",
                "{IM2000,200,600,5,2}"]
        self.assertEqual(self.sim.wait_for(sent), sent)

    def test_errors_carry_the_tools_kinds_and_the_session_goes_on(self):
        with self.board() as b:
            with self.assertRaises(korvan.UsageError) as e:
                b.mode("warp")
            self.assertEqual(e.exception.kind, "usage")
            with self.assertRaises(korvan.UsageError) as e:
                b.request("fly")
            self.assertEqual(e.exception.kind, "usage")
            with self.assertRaises(korvan.FileError) as e:
                b.upload(os.path.join(self.tmp.name, "none.kseq"))
            self.assertEqual(e.exception.kind, "file")
            b.mode("pc")
        self.assertEqual(self.sim.wait_for(["{CS0}"]), ["{CS0}"])

    def settings_file(self, text):
        path = os.path.join(self.tmp.name, "line3.kboard")
        with open(path, "w", encoding="utf-8") as f:
            f.write("KORVAN BOARD SETTINGS 1\nstart_rate = 350\nfinal_rate = 600\n"
                    "acceleration = 5\nstep_mode = Half Step\nrest_state = on\n" + text)
        return path

    def test_settings_read_and_applied(self):
        path = self.settings_file("")
        with self.board() as b:
            self.assertEqual(b.settings(), {"start_rate": 200, "final_rate": 600,
                                            "acceleration": 5, "step_mode": "Full 2-Phase",
                                            "rest_state": "on"})
            report = b.apply_settings(path)
            self.assertEqual(list(report), ["start_rate", "final_rate", "acceleration",
                                            "step_mode", "rest_state"])
            self.assertEqual(report["start_rate"], {"file": "350", "before": "200",
                                                    "after": "350", "outcome": "applied"})
            self.assertEqual(report["final_rate"]["outcome"], "equal")
            self.assertEqual(report["step_mode"]["outcome"], "applied")
            self.assertEqual(b.settings()["step_mode"], "Half Step")
            b.pins()  # the marker: nothing else came before it
        sent = ["{CU}", "{CU}", "{CI350}", "{CC2}", "{CU}", "{CU}", "{CV}"]
        self.assertEqual(self.sim.wait_for(sent)[: len(sent)], sent)

    def test_a_setting_not_taken_raises_with_the_report(self):
        self.sim.stop()
        self.sim = SimBoard(self.config, "--reject", "step_mode")
        with self.board() as b:
            with self.assertRaises(korvan.NotTaken) as e:
                b.apply_settings(self.settings_file(""))
            self.assertEqual(e.exception.kind, "not_taken")
            self.assertIn("step_mode", e.exception.message)
            self.assertEqual(e.exception.report["step_mode"]["after"], "Full 2-Phase")
            self.assertEqual(e.exception.report["step_mode"]["outcome"], "not_taken")
            self.assertEqual(e.exception.report["start_rate"]["outcome"], "applied")
            with self.assertRaises(korvan.FileError):
                b.apply_settings(self.settings_file("speed = 3\n"))

    def test_no_reply_is_an_error_of_its_kind(self):
        self.sim.stop()
        self.sim = SimBoard(self.config, "--no-reply")
        with self.board() as b:
            with self.assertRaises(korvan.NoReply) as e:
                b.status()
            self.assertEqual(e.exception.kind, "no_reply")

    def test_a_missing_port_is_a_port_error(self):
        with self.assertRaises(korvan.PortError) as e:
            korvan.Board(device=os.path.join(self.tmp.name, "no-such-device"))
        self.assertEqual(e.exception.kind, "port")

    def test_a_timed_jog_stops_once(self):
        with self.board() as b:
            with b.jog("cw") as j:
                time.sleep(0.3)
            self.assertRegex(j.position, r"^-?\d+$")
        self.assertEqual(self.sim.wait_for(["{CS32}", "{CS31}"]), ["{CS32}", "{CS31}"])

    def test_a_jog_stops_once_when_the_script_raises(self):
        with self.board() as b:
            with self.assertRaises(ZeroDivisionError):
                with b.jog("ccw"):
                    1 / 0
            b.mode("pc")  # the session goes on
        self.assertEqual(self.sim.wait_for(["{CS33}", "{CS31}", "{CS0}"]),
                         ["{CS33}", "{CS31}", "{CS0}"])

    def script(self, body, job=False):
        """A script of its own that jogs and prints "jogging" once the jog runs; with
        `job`, a process group of its own, as a shell starts a job (Ctrl-Z stops it).
        Its standard input is a pipe the test writes to when the script may go on."""
        code = textwrap.dedent("""
            import sys, time
            sys.path.insert(0, %r)
            import korvan
            board = korvan.Board(device=%r)
        """ % (MODULE_DIR, self.sim.device)) + textwrap.dedent(body)
        return subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ),
                                preexec_fn=os.setpgrp if job else None)

    def wait_jogging(self, p):
        line = p.stdout.readline()
        self.assertEqual(line, b"jogging\n", p.stderr.read() if not line else line)

    def test_the_jog_stops_once_when_the_script_is_killed(self):
        for how in ("SIGTERM", "SIGKILL", "exit"):
            with self.subTest(how=how):
                self.sim.stop()
                self.sim = SimBoard(self.config)
                body = {
                    "exit": "board.jog_start('cw')\nprint('jogging', flush=True)\nsys.exit(0)\n",
                }.get(how, "board.jog_start('cw')\nprint('jogging', flush=True)\n"
                           "time.sleep(%d)\n" % PATIENCE)
                p = self.script(body)
                self.wait_jogging(p)
                if how != "exit":
                    p.send_signal(getattr(signal, how))
                p.wait(PATIENCE)
                p.stdin.close()
                p.stdout.close()
                p.stderr.close()
                self.assertEqual(self.sim.wait_for(["{CS32}", "{CS31}"]), ["{CS32}", "{CS31}"])


    def test_ctrl_z_stops_the_jog_before_the_script_stops(self):
        for signo in (signal.SIGTSTP, signal.SIGTTOU):
            with self.subTest(signal=signo.name):
                self.sim.stop()
                self.sim = SimBoard(self.config)
                # The script stays inside the jog until the test writes "go": the
                # signal lands there however slow the machine is.
                p = self.script("""
                    with board.jog("cw") as j:
                        print("jogging", flush=True)
                        if sys.stdin.readline() != "go\\n":
                            sys.exit("no go")
                    print(j.ended_by, j.position is not None, flush=True)
                    board.mode("pc")
                """, job=True)
                self.wait_jogging(p)
                os.kill(p.pid, signo)
                end = time.monotonic() + PATIENCE
                while not _stopped(p.pid) and time.monotonic() < end:
                    time.sleep(0.01)
                self.assertTrue(_stopped(p.pid))
                self.assertEqual(self.sim.wait_for(["{CS32}", "{CS31}"]), ["{CS32}", "{CS31}"])
                os.kill(p.pid, signal.SIGCONT)
                out, err = p.communicate(b"go\n", timeout=PATIENCE)
                self.assertEqual(out, b"%s True\n" % signo.name.encode(), err)
                self.assertEqual(self.sim.wait_for(["{CS32}", "{CS31}", "{CS0}"]),
                                 ["{CS32}", "{CS31}", "{CS0}"])

    def test_values_go_as_given_or_are_refused(self):
        with self.board() as b:
            cases = [
                (lambda: b.run("IE", 9007199254740993), "{IE9007199254740993}"),
                (lambda: b.run("IE", 10 ** 30), "{IE%d}" % 10 ** 30),
                (lambda: b.set(power="off"), "{CP0}"),
                (lambda: b.set(power=False), "{CP0}"),
                (lambda: b.demo("off"), "{CD0}"),
                (lambda: b.send(b"{CU}"), "{CU}"),
                (lambda: b.run("IE", 1000.0), "{IE1000}"),
                (lambda: b.run("IM", 2000, start_rate=9007199254740993, max_rate=600, ramp=5,
                               step_mode="half"), "{IM2000,9007199254740993,600,5,2}"),
            ]
            for call, _ in cases:
                call()
            for wrong in (lambda: b.run("IE", float("nan")), lambda: b.run("IE", float("inf")),
                          lambda: b.set(power="no"), lambda: b.demo(None),
                          lambda: b.send("{CU}", reply="yes"), lambda: b.run("IE", [1]),
                          lambda: b.run("IE", 1000.5), lambda: b.run("IE", 1e-7),
                          lambda: b.run("IE", 1e30),
                          lambda: b.run("IM", 2000, start_rate=200, max_rate=600, ramp=5.5,
                                        step_mode="half"),
                          lambda: b.run("IM", 2000, start_rate=True, max_rate=600, ramp=5,
                                        step_mode="half")):
                with self.assertRaises(korvan.UsageError):
                    wrong()
            b.mode("pc")  # the connection goes on
        sent = [want for _, want in cases] + ["{CS0}"]
        got = [c.split("   (")[0] for c in self.sim.wait_for(sent)]  # without the sim's notes
        self.assertEqual(got, sent)
        for options in ({"timeout": 0.5}, {"timeout": 2.9}, {"port": 5.7}, {"port": True},
                        {"timeout": 0}, {"timeout": 99999}, {"port": 0}, {"port": 40000}):
            with self.subTest(**options), self.assertRaises(korvan.UsageError) as e:
                korvan.Board(**options)
            self.assertIn("timeout" if "timeout" in options else "port", e.exception.message)
        with self.assertRaises(korvan.ConnectionLost):
            korvan.Board(device=self.sim.device, cli="/bin/echo")
        # A tool that cannot be run at all is the module's error, saying so.
        missing = os.path.join(self.tmp.name, "no-such-cli")
        for call in (lambda: korvan.Board(device=self.sim.device, cli=missing),
                     lambda: korvan.ports(cli=missing)):
            with self.assertRaises(korvan.ConnectionLost) as e:
                call()
            self.assertIn("no-such-cli cannot be run", e.exception.message)

    def test_an_uploads_progress_is_logged_not_warned(self):
        seq = os.path.join(self.tmp.name, "two.kseq")
        with open(seq, "w") as f:
            f.write("KORVAN SEQUENCE 1\n" + "IE|0|111|200|600|5|20\n" * 2)
        with self.board() as b:
            with warnings_caught() as caught, self.assertLogs("korvan", "INFO") as logged:
                self.assertEqual(b.upload(seq), 2)
        self.assertEqual(caught, [])
        self.assertEqual([r.getMessage()[:len("upload: line 1/2 sent")] for r in logged.records],
                         ["upload: line 1/2 sent", "upload: line 2/2 sent"])

    def test_an_answer_not_the_requests_ends_the_connection(self):
        # A tool that answers with another id (or none): the module must not wait for
        # ever, nor take that answer for its own.
        fake = os.path.join(self.tmp.name, "fake-cli")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    "echo '{\"command\":\"connect\",\"exit\":0,\"protocol\":1}'\n"
                    "read line; echo '{\"id\":99,\"command\":\"pins\",\"exit\":0,"
                    "\"pins\":[1,2,3,4]}'\n"
                    "read line\n")
        os.chmod(fake, 0o755)
        b = korvan.Board(port=1, cli=fake)
        with self.assertRaises(korvan.ConnectionLost) as e:
            b.pins()
        self.assertIn("99", e.exception.message)
        with self.assertRaises(korvan.ConnectionLost):
            b.status()
        b.close()

    def test_the_tools_warnings_reach_the_script(self):
        with self.board() as b:
            with warnings_caught() as caught:
                with self.assertRaises(korvan.UsageError):
                    b.mode("warp")
            self.assertEqual(caught, [])  # the error's own message is the exception's
        # A jog left running by a killed tool: the next connection warns of it.
        p = subprocess.Popen([CLI, "--device", self.sim.device, "jog", "cw"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.sim.wait_until(["{CS32}"])
        p.kill()
        p.communicate()
        with warnings_caught() as caught:
            with self.board() as b:
                pass
        self.assertTrue(any("was still running" in str(w.message) and
                            issubclass(w.category, korvan.KorvanWarning) for w in caught),
                        [str(w.message) for w in caught])

    def test_a_forked_child_does_not_hold_the_connection(self):
        p = self.script("""
            import os, signal
            board.jog_start("cw")
            child = os.fork()
            if child == 0:
                time.sleep(%d * 3)  # outlives the test's patience: killed by the test
                os._exit(0)
            print("jogging", flush=True)
            print(child, flush=True)
            # The tool's input ends, as when the script dies; both processes live on, so
            # that only the end of input can stop the jog.
            board._process.stdin.close()
            time.sleep(%d)
        """ % (PATIENCE, PATIENCE))
        self.wait_jogging(p)
        child = int(p.stdout.readline())
        try:
            self.assertEqual(self.sim.wait_for(["{CS32}", "{CS31}"]), ["{CS32}", "{CS31}"])
            p.kill()
            p.wait(PATIENCE)
        finally:
            os.kill(child, signal.SIGKILL)
            p.stdout.close()
            p.stderr.close()

    def test_ctrl_c_cuts_an_upload_and_a_reply_wait_short(self):
        seq = os.path.join(self.tmp.name, "long.kseq")
        with open(seq, "w") as f:
            f.write("KORVAN SEQUENCE 1\n" + "IE|0|111|200|600|5|20\n" * 20)
        for work in ("upload", "status"):
            with self.subTest(work=work):
                self.sim.stop()
                self.sim = SimBoard(self.config, *(["--no-reply"] if work == "status" else []))
                # Each within a jog, whose stop korvan-cli sends on its way out.
                call = ("with board.jog('cw') as j:\n board.upload(%r)" % seq if work == "upload"
                        else "with board.jog('cw') as j:\n board.status()")
                p = self.script("""
                    board.request("mode", "pc")
                    print("jogging", flush=True)
                    j = None
                    try:
                        %s
                    except KeyboardInterrupt:
                        print("interrupted", flush=True)
                    if j is not None:
                        print("position", j.position is not None, j.ended_by, flush=True)
                """ % call.replace("\n", "\n" + " " * 24), job=True)
                self.wait_jogging(p)
                first = "{CE1,20," if work == "upload" else "{CU}"
                end = time.monotonic() + PATIENCE
                while not any(c.startswith(first) for c in self.sim.received()) \
                        and time.monotonic() < end:
                    self.sim._read(0.1)
                os.kill(p.pid, signal.SIGINT)
                out, err = p.communicate(timeout=PATIENCE)
                # The stop's answer read the position on the way out, where the board
                # answers: the jog keeps it.
                self.assertEqual(out, b"interrupted\nposition %s SIGINT\n"
                                 % (b"True" if work == "upload" else b"False"), err)
                got = self.sim.received()
                if work == "upload":
                    self.assertLess(sum(c.startswith("{CE") for c in got), 20, got)
                self.assertEqual(got.count("{CS31}"), 1, got)
                self.assertEqual(got[-1], "{CS31}", got)


class warnings_caught:
    """Every warning raised within, as a list."""

    def __enter__(self):
        import warnings
        self._catcher = warnings.catch_warnings(record=True)
        caught = self._catcher.__enter__()
        warnings.simplefilter("always")
        return caught

    def __exit__(self, *exc):
        return self._catcher.__exit__(*exc)


def _stopped(pid):
    """Whether process `pid` is stopped, as /proc says."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        stat = f.read()
    return stat[stat.rfind(b")") + 2:][:1] == b"T"


class TestCommandLine(unittest.TestCase):
    def test_ports_lists_a_bound_port(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "korvan"))
            with open(os.path.join(tmp, "korvan", "korvan.ini"), "w") as f:
                f.write("[Ports]\n7=/dev/null\n")
            env = dict(os.environ, XDG_CONFIG_HOME=tmp, KORVAN_CLI=CLI,
                       PYTHONPATH=MODULE_DIR)
            done = subprocess.run([sys.executable, "-m", "korvan", "ports"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=PATIENCE, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"COM 7   /dev/null", done.stdout)


def page_block(page, opening, first_line=None):
    """The first code block of docs/PAGE opened by `opening` (and starting with
    `first_line`, if given), as a reader copies it."""
    docs = os.path.join(os.path.dirname(os.path.abspath(MODULE_DIR)), "docs")
    with open(os.path.join(docs, page), encoding="utf-8") as f:
        for found in re.finditer(r"^%s\n(.*?)^```" % re.escape(opening), f.read(), re.M | re.S):
            if first_line is None or found.group(1).startswith(first_line + "\n"):
                return found.group(1)
    raise AssertionError("docs/%s has no %s block" % (page, opening))


class TestFirstSteps(unittest.TestCase):
    def test_the_pages_script_on_com_5(self):
        """The Python of docs/first-steps.md, with its first.kseq, on the board it names."""
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "config")
            sim = SimBoard(config, "--bind", "5")
            try:
                with open(os.path.join(tmp, "first.kseq"), "w", encoding="utf-8") as f:
                    f.write(page_block("first-steps.md", "```", "KORVAN SEQUENCE 1"))
                with open(os.path.join(tmp, "example.py"), "w", encoding="utf-8") as f:
                    f.write(page_block("first-steps.md", "```python"))
                env = dict(os.environ, XDG_CONFIG_HOME=config, KORVAN_CLI=CLI,
                           XDG_STATE_HOME=os.path.join(tmp, "state"), PYTHONPATH=MODULE_DIR)
                done = subprocess.run([sys.executable, "example.py"], env=env, cwd=tmp,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=PATIENCE, check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                location, settings = done.stdout.decode().splitlines()
                self.assertRegex(location, r"^[0-9]+$")
                self.assertIn("'step_mode': 'Full 2-Phase'", settings)
                sent = ["{CS0}", "{ID400}", "{CU}", "{CS30}", "{CE1,2,2,1000,200,600,5,20,0}",
                        "{CE2,2,1,1000,200,600,5,20,0}", "{CU}"]
                self.assertEqual(sim.wait_for(sent), sent)
            finally:
                sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
