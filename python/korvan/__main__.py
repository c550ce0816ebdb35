"""``python3 -m korvan ports``: the numbered serial ports, the stored one marked *."""

import sys

from . import KorvanError, ports


def main(argv):
    if argv != ["ports"]:
        print("usage: python3 -m korvan ports", file=sys.stderr)
        return 2
    try:
        found = ports()
    except KorvanError as e:
        print("korvan: %s" % e.message, file=sys.stderr)
        return e.exit or 1
    for p in found:
        line = "%s COM %-3d %s" % ("*" if p.get("stored") else " ", p["number"], p["path"])
        if p.get("description"):
            line += "  " + p["description"]
        print(line)
    if not found:
        print("korvan: no serial port found", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
