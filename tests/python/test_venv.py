"""The module as a virtual environment gets it: `pip install --no-build-isolation
./python` into a new venv, offline, then the example of docs/python.md run by the venv's
python (from a folder outside the tree) against the simulated board, through the tool
named by KORVAN_CLI. Usage: test_venv.py KORVAN_CLI KORVAN_SIM SOURCE_DIR VERSION"""

import os
import re
import subprocess
import sys
import tempfile

CLI, SIM, SOURCE, VERSION = sys.argv[1:5]
PATIENCE = 60  # seconds: a deadline only for what does not happen at all


def skip(why):
    print(f"SKIP   : test_python_venv(venv) {why}")
    sys.exit(77)


def fail(why):
    print(f"FAIL!  : test_python_venv {why}")
    sys.exit(1)


def docs_example():
    """The first Python block of docs/python.md, as a reader copies it."""
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        found = re.search(r"^```python\n(.*?)^```", f.read(), re.M | re.S)
    if not found:
        fail("docs/python.md has no ```python block")
    return found.group(1)


def main():
    try:
        import ensurepip  # noqa: F401  (Debian: python3-venv)
    except ImportError:
        skip("ensurepip is missing, so no venv can have pip (package python3-venv)")

    work = tempfile.mkdtemp(prefix="korvan-venv.")
    venv = os.path.join(work, "venv")
    made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True, text=True)
    if made.returncode != 0:
        skip(f"python3 -m venv failed: {made.stdout}{made.stderr}".strip().replace("\n", " "))
    python = os.path.join(venv, "bin", "python")

    # Offline and on no one's settings: no index, no configuration file, no PIP_ variable.
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    pip = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         os.path.join(SOURCE, "python")],
        capture_output=True, text=True, env=env, cwd=work, timeout=PATIENCE * 5)
    if pip.returncode != 0:
        fail(f"pip install: {pip.stdout}{pip.stderr}")
    # pip built from a copy: the tree is left as it was.
    leftovers = [n for n in os.listdir(os.path.join(SOURCE, "python"))
                 if n == "build" or n.endswith(".egg-info") or n == "dist"]
    if leftovers:
        fail(f"pip left {leftovers} in python/")

    where = subprocess.run(
        [python, "-c", "import importlib.metadata as m, korvan; "
         "print(m.version('korvan')); print(korvan.__file__)"],
        capture_output=True, text=True, env=env, cwd=work)
    if where.returncode != 0:
        fail(f"import korvan in the venv: {where.stderr}")
    version, path = where.stdout.split("\n")[:2]
    if version != VERSION:
        fail(f"the venv has korvan {version}, the project is {VERSION}")
    if not path.startswith(venv + os.sep):
        fail(f"the venv imported korvan from {path}")

    # The board on COM 1 of a config of the test's own; the example's Board(port=1).
    config = os.path.join(work, "config")
    board_env = dict(env, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(work, "state"))
    log = open(os.path.join(work, "sim.log"), "w+")
    sim = subprocess.Popen([SIM, "--bind", "1", "--log"], stdin=subprocess.DEVNULL,
                           stdout=log, stderr=subprocess.STDOUT, env=board_env)
    try:
        ready = subprocess.run(
            ["sh", "-c", "for i in $(seq 600); do grep -q '^korvan-sim: COM 1 on' \"$1\" && exit 0;"
             " kill -0 $2 2>/dev/null || exit 1; sleep 0.1; done; exit 1", "sh", log.name,
             str(sim.pid)])
        if ready.returncode != 0:
            log.seek(0)
            fail(f"korvan-sim did not bind COM 1: {log.read()}")
        example = os.path.join(work, "example.py")
        with open(example, "w", encoding="utf-8") as f:
            f.write(docs_example())
        run = subprocess.run([python, example], capture_output=True, text=True,
                             env=dict(board_env, KORVAN_CLI=CLI), cwd=work, timeout=PATIENCE)
    finally:
        sim.terminate()
        sim.wait()
    log.seek(0)
    received = re.findall(r"^[0-9:.]* <- (\S+)$", log.read(), re.M)
    if run.returncode != 0:
        fail(f"the example in the venv: {run.stdout}{run.stderr}")
    if not re.fullmatch(r"-?[0-9]+\n", run.stdout):
        fail(f"the example printed [{run.stdout}], not the board's location")
    # The requests in the order the example makes them.
    want = ["{CS0}", "{IE1000}", "{CU}", "{CS32}", "{CS31}"]
    at = 0
    for command in received:
        if at < len(want) and command == want[at]:
            at += 1
    if at < len(want):
        fail(f"the board received {received}, not {want} in this order")
    print("PASS   : test_python_venv")


main()
