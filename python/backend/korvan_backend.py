"""Builds the module's wheel and source archive for pip (PEP 517), and the editable
install of the source tree (PEP 660), with the standard library alone.

The package is the folder ``korvan`` beside this one's parent, its files as they are;
the name, version, summary and Python versions come from ``pyproject.toml``.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "korvan"


def _project():
    # The few plain `key = "value"` lines of [project] used here; tomllib is 3.11 on.
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
    fields = dict(re.findall(r'^([a-z-]+)\s*=\s*"([^"]*)"\s*$', table, re.M))
    for key in ("name", "version"):
        if key not in fields:
            raise RuntimeError(f"pyproject.toml: [project] has no {key}")
    return fields


def _metadata(p):
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {p['version']}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    return "\n".join(lines) + "\n"


def _sources():
    folder = os.path.join(_HERE, _PACKAGE)
    return sorted(
        f"{_PACKAGE}/{name}" for name in os.listdir(folder) if name.endswith(".py")
    )


def _write_wheel(wheel_directory, p, files):
    """files: archive name -> bytes. Adds the dist-info and returns the wheel's name."""
    dist = f"{p['name']}-{p['version']}"
    files = dict(files)
    files[f"{dist}.dist-info/METADATA"] = _metadata(p).encode()
    files[f"{dist}.dist-info/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: korvan_backend\nRoot-Is-Purelib: true\n"
        "Tag: py3-none-any\n"
    ).encode()
    record = []
    for name, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        record.append(f"{name},sha256={digest.decode()},{len(data)}")
    record.append(f"{dist}.dist-info/RECORD,,")
    files[f"{dist}.dist-info/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel = f"{dist}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
    return wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for name in _sources():
        with open(os.path.join(_HERE, name), "rb") as f:
            files[name] = f.read()
    return _write_wheel(wheel_directory, _project(), files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file: the source tree itself is imported, changes seen at once.
    return _write_wheel(wheel_directory, _project(), {f"_{_PACKAGE}.pth": (_HERE + "\n").encode()})


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    dist = f"{p['name']}-{p['version']}"
    names = ["pyproject.toml", "backend/korvan_backend.py"] + _sources()
    archive = f"{dist}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz", format=tarfile.PAX_FORMAT) as t:
        for name in names:
            t.add(os.path.join(_HERE, name), f"{dist}/{name}")
        info = tarfile.TarInfo(f"{dist}/PKG-INFO")
        data = _metadata(p).encode()
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return archive
