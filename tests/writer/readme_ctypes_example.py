#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the README's ctypes example of the status writer's shared library, taken from the README
itself (the first python block of its section "The status writer"), so that the example and the
library cannot drift apart.

usage: readme_ctypes_example.py README LIBRARY

In a folder of its own, with LIBRARY beside it as the example names it: with the data folder
Brightrelay there, the example must succeed and the file must hold its status; without it, the
example must raise OSError with the writer's number and sentence for a missing folder.
"""
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def example_code(readme):
    """The first python block after the heading of the status writer's section."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("### The status writer\n"):]
    found = re.search(r"^```python\n(.*?)^```$", section, re.S | re.M)
    if not found:
        raise SystemExit("no python example in the README's section The status writer")
    return found.group(1)


def run(folder, code):
    return subprocess.run([sys.executable, "-c", code], cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    code = example_code(argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="br-ctypes-") as folder:
        shutil.copy2(argv[2], os.path.join(folder, "libbrightrelay_status.so"))
        os.mkdir(os.path.join(folder, "Brightrelay"))
        before = int(time.time())
        done = run(folder, code)
        output = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            failures.append("the example failed (exit %d):\n%s" % (done.returncode, output))
        else:
            with open(os.path.join(folder, "Brightrelay", "discord_kel_status.json"), encoding="utf-8") as f:
                written = json.load(f)
            expected = {"ok": True, "in_world": True, "ts": written.get("ts"), "name": "Tamsin",
                        "zone": "Harbor Market", "guild": "", "faction": "", "class": "Warden", "race": "",
                        "level": 27}
            if written != expected or not before <= written["ts"] <= int(time.time()):
                failures.append("the example wrote %s, not %s" % (written, expected))
            if not re.match(r"status writer \d+\.\d+\.\d+$", output.strip()):
                failures.append("the example printed %r, not the writer's version" % output)
        shutil.rmtree(os.path.join(folder, "Brightrelay"))
        done = run(folder, code)
        output = done.stdout.decode("utf-8", "replace")
        said = "[Errno %d] %s" % (errno.ENOENT, os.strerror(errno.ENOENT))  # FileNotFoundError
        if done.returncode == 0 or said not in output:
            failures.append("without its folder the example did not raise %r (exit %d):\n%s"
                            % (said, done.returncode, output))
    for failure in failures:
        print(failure)
    if not failures:
        print("the README's ctypes example wrote the status and raised the writer's error in words")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
