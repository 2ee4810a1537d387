#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The /tmp of a scenario's own (harness.give_tmp_of_its_own) keeps in sight what the scenario
runs, wherever the checkout lies: a folder under the real /tmp, with a blank in its path, is bound
back in at that path with what it holds; what lies beside it, and the rest of the real /tmp, is
not seen; and the real /tmp is left as it was. Needs root (a mount namespace); skipped elsewhere.

usage: tmp_of_its_own.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def inside(kept, beside):
    """In a mount namespace of its own: the new /tmp, then what it shows."""
    nested = os.path.join(kept, "build", "host")
    harness.give_tmp_of_its_own([nested, kept, "/usr/bin"])
    problems = []
    try:
        with open(os.path.join(nested, "brightrelay")) as f:
            if f.read() != "the program":
                problems.append("the kept folder's file reads otherwise")
    except OSError as error:
        problems.append("the kept folder's file is gone: %s" % error)
    if os.path.exists(beside):
        problems.append("%s, beside the kept folder, is seen" % beside)
    top = kept[len("/tmp/"):].split("/")[0]
    if os.listdir("/tmp") != [top]:
        problems.append("the new /tmp holds %s, not only %s" % (os.listdir("/tmp"), top))
    probe = os.path.join("/tmp", "written-in-the-new-tmp")
    open(probe, "w").close()
    for problem in problems:
        print("FAILED: %s" % problem)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 3 and argv[0] == "--inside":
        return inside(argv[1], argv[2])
    unshare = shutil.which("unshare")
    if os.geteuid() != 0 or not unshare:
        print("skipped: a mount namespace needs root and unshare (util-linux)")
        return harness.SKIP
    top = tempfile.mkdtemp(prefix="brightrelay-tmp-of-its-own-", dir="/tmp")
    try:
        kept = os.path.join(top, "my games", "brightrelay")
        os.makedirs(os.path.join(kept, "build", "host"))
        with open(os.path.join(kept, "build", "host", "brightrelay"), "w") as f:
            f.write("the program")
        beside = os.path.join(top, "my games", "other")
        open(beside, "w").close()
        result = subprocess.run([unshare, "--mount", "--propagation", "private", sys.executable,
                                 os.path.abspath(__file__), "--inside", kept, beside])
        if result.returncode != 0:
            return 1
        if os.path.exists(os.path.join("/tmp", "written-in-the-new-tmp")):
            print("FAILED: the new /tmp reached the real one")
            return 1
        if not os.path.exists(beside):
            print("FAILED: the real /tmp lost what lay beside the kept folder")
            return 1
        print("the kept folder stayed in sight, and nothing else of the real /tmp")
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
