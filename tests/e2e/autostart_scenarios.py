#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenario of "brightrelay --autostart": the real program, in a folder whose name
has a blank, sets itself to start at logon with --stay, the check reports it (and another copy
of the program reports it as another copy's), and "--autostart off" undoes it.

usage: autostart_scenarios.py native BUILD_DIR
       autostart_scenarios.py wine64 PROGRAM_DIR TOOLS_DIR PREFIX
       autostart_scenarios.py wine32 PROGRAM_DIR TOOLS_DIR PREFIX
Natively the logon start is the desktop entry in a throw-away XDG_CONFIG_HOME (its name with a
blank), whose Exec line is read back here by the Desktop Entry rules; the run has a PID namespace
and a /tmp of its own (as root), since the check looks for the game and for Discord there. Under
wine it is the value in the prefix's Run key, read back with wine's own `reg query`.
"""

import itertools
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import scenarios  # noqa: E402
from harness import fail  # noqa: E402

_outputs = itertools.count(1)
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
# Task Manager's switch for a Run value: a first byte 3 says "disabled".
SWITCH_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"
LOGON_OK = "[ok] Logon start: this program, waiting for the game (--stay)."
NOT_SET = "[--] Logon start: not set."


# ---- the Desktop Entry rules, read here independently of the program ----------------------------

def exec_arguments(entry):
    """The arguments of the Exec line of an entry's [Desktop Entry] group, read strictly: the
    value's escapes, then the quoting of arguments, then the field codes of each argument."""
    group, value = None, None
    for line in entry.split("\n"):
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and line.startswith("Exec="):
            value = line[len("Exec="):]
    if value is None:
        fail("no Exec line in the entry:\n%s" % entry)
    text, at = "", 0
    while at < len(value):
        if value[at] == "\\":
            escape = value[at + 1:at + 2]
            if escape not in ("s", "n", "t", "r", "\\"):
                fail("escape \\%s is not one of the string type's: %r" % (escape, value))
            text += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[escape]
            at += 2
        else:
            text += value[at]
            at += 1
    arguments, at = [], 0
    while at < len(text):
        if text[at] == " ":
            at += 1
            continue
        argument = ""
        if text[at] == '"':
            at += 1
            while at < len(text) and text[at] != '"':
                if text[at] == "\\":
                    if text[at + 1:at + 2] not in ('"', "`", "$", "\\"):
                        fail("a backslash before %r inside quotes: %r" % (text[at + 1:at + 2], value))
                    at += 1
                argument += text[at]
                at += 1
            if at >= len(text):
                fail("a quote left open: %r" % value)
            at += 1
        else:
            while at < len(text) and text[at] != " ":
                if text[at] in "\t\n\"'\\><~|&;$*?#()`":
                    fail("a reserved character outside quotes: %r" % value)
                argument += text[at]
                at += 1
        if re.search(r"%[^%]|%$", argument.replace("%%", "")):
            fail("a field code in the argument %r" % argument)
        arguments.append(argument.replace("%%", "%"))
    return arguments


# ---- running the program --------------------------------------------------------------------------

def run(s, program, *args, env=None):
    """Runs program (a path outside the scenario's app folder as well) with args; returns its
    exit status and what it wrote to its standard output."""
    out = s.path("autostart-%d.out" % next(_outputs))
    with open(out, "wb") as f:
        code = subprocess.run(s.lane.command(program, args), cwd=s.dir, env=env or s.env(), stdout=f,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              timeout=120 + s.lane.allowance_s).returncode
    with open(out, "rb") as f:
        return code, f.read().decode("utf-8")


def expect(code, said, expected_code, *lines):
    if code != expected_code:
        fail("exit status %s, not %s; it said:\n%s" % (code, expected_code, said))
    for line in lines:
        if line not in said.split("\n"):
            fail("no line %r in:\n%s" % (line, said))


def copy_program(s, folder, name):
    """The scenario's program copied into folder (made), as name; its path."""
    os.makedirs(folder, exist_ok=True)
    return shutil.copy2(s.program, os.path.join(folder, name))


def check_logon_line(s, program, env, line):
    code, report = run(s, program, "--check", "--no-publish", env=env)
    if code not in (0, 1) or line not in report.split("\n"):
        fail("the check (exit status %s) does not report %r:\n%s" % (code, line, report))


# ---- natively --------------------------------------------------------------------------------------

def native(s):
    games = os.path.join(s.dir, "My Games")
    program = copy_program(s, games, "brightrelay")
    config = os.path.join(s.dir, "config home")  # not there yet: made by the program
    env = dict(s.env(), XDG_CONFIG_HOME=config)
    entry = os.path.join(config, "autostart", "brightrelay.desktop")

    code, said = run(s, program, "--autostart", env=env)
    expect(code, said, 0, "[ok] Brightrelay starts at logon: '%s' --stay" % program, "     Kept in %s" % entry)
    with open(entry, encoding="utf-8") as f:
        text = f.read()
    if exec_arguments(text) != [program, "--stay"]:
        fail("the entry starts %s, not %s --stay:\n%s" % (exec_arguments(text), program, text))
    if "\nType=Application\n" not in text or "\nHidden=true" in text:
        fail("not an application entry that starts:\n%s" % text)

    check_logon_line(s, program, env, LOGON_OK)
    # Through a link the program is still the one that starts: judged by the file, not its name.
    link = os.path.join(s.dir, "linked brightrelay")
    os.symlink(program, link)
    check_logon_line(s, link, env, LOGON_OK)
    # Another copy sees another copy's logon start.
    check_logon_line(s, s.program, env, "[--] Logon start: another copy: %s." % program)

    code, said = run(s, program, "--autostart", "off", env=env)
    expect(code, said, 0, "[ok] Brightrelay no longer starts at logon.", "     Kept in %s" % entry)
    if os.path.exists(entry):
        fail("the entry is still there after --autostart off")
    code, said = run(s, program, "--autostart", "off", env=env)
    expect(code, said, 0, "[ok] Nothing was set to start at logon.")
    check_logon_line(s, program, env, NOT_SET)

    # What the system refuses is told with its reason, and the exit status says so.
    blocked = dict(env, XDG_CONFIG_HOME=os.path.join(s.app, "brightrelay", "config"))
    code, said = run(s, program, "--autostart", env=blocked)
    expect(code, said, 1, "[!!] Could not set the logon start: path not found.")
    # A folder whose name is not UTF-8 cannot stand in a desktop file.
    latin1 = os.path.join(os.fsencode(s.dir), b"caf\xe9")
    os.makedirs(latin1)
    shutil.copy2(s.program, os.path.join(latin1, b"brightrelay"))
    code, said = run(s, os.path.join(latin1, b"brightrelay").decode("utf-8", "surrogateescape"), "--autostart",
                     env=env)
    expect(code, said, 1, "[!!] Could not set the logon start: name not valid Unicode.")
    if os.path.exists(entry):
        fail("an entry was written for a path that is not UTF-8")


# ---- under wine ------------------------------------------------------------------------------------

def registry_value(s):
    """The Run key's value "Brightrelay" as wine's reg.exe reads it back, or None when it is not
    there."""
    result = subprocess.run([harness.find_wine_loader(64), "reg", "query", RUN_KEY, "/v", "Brightrelay"],
                            env=s.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=120)
    text = result.stdout.decode("utf-8", "replace")
    match = re.search(r"^\s*Brightrelay\s+REG_SZ\s+(.*?)\r?$", text, re.M)
    if result.returncode != 0 or not match:
        return None
    return match.group(1)


def reg(s, *args):
    """Runs wine's reg.exe with args; its exit status."""
    return subprocess.run([harness.find_wine_loader(64), "reg"] + list(args), env=s.env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                          timeout=120).returncode


def remove_registry_value(s):
    for key in (RUN_KEY, SWITCH_KEY):
        reg(s, "delete", key, "/v", "Brightrelay", "/f")


def wine(s):
    program = copy_program(s, os.path.join(s.dir, "My Games"), "brightrelay.exe")
    windows_path = s.lane.path_arg(program)
    remove_registry_value(s)  # the lane's prefix is shared: start from nothing
    try:
        code, said = run(s, program, "--autostart")
        expect(code, said, 0, "[ok] Brightrelay starts at logon: \"%s\" --stay" % windows_path,
               "     Kept in %s, value Brightrelay" % RUN_KEY)
        value = registry_value(s)
        if value != '"%s" --stay' % windows_path:
            fail("the Run key's value is %r, not \"%s\" --stay" % (value, windows_path))

        check_logon_line(s, program, None, LOGON_OK)
        check_logon_line(s, s.program, None, "[--] Logon start: another copy: %s." % windows_path)
        # The same file by another spelling (case does not count on Windows) is this program.
        if reg(s, "add", RUN_KEY, "/v", "Brightrelay", "/t", "REG_SZ", "/d", '"%s" --stay' % windows_path.upper(),
               "/f") != 0:
            fail("reg add of the Run value failed")
        check_logon_line(s, program, None, LOGON_OK)
        # Switched off in Task Manager: the value is there but does not run; --autostart switches
        # it on again.
        if reg(s, "add", SWITCH_KEY, "/v", "Brightrelay", "/t", "REG_BINARY", "/d", "030000000000000000000000",
               "/f") != 0:
            fail("reg add of the switch failed")
        check_logon_line(s, program, None, "[--] Logon start: this program, switched off in the startup settings.")
        # (Read back by the program: it says so only when what starts is this program, switched on.)
        code, said = run(s, program, "--autostart")
        expect(code, said, 0, "[ok] Brightrelay starts at logon: \"%s\" --stay" % windows_path)

        code, said = run(s, program, "--autostart", "off")
        expect(code, said, 0, "[ok] Brightrelay no longer starts at logon.")
        if registry_value(s) is not None:
            fail("the Run key still has the value after --autostart off")
    finally:
        remove_registry_value(s)


def main(argv):
    if len(argv) == 2 and argv[0] == "native":
        isolated = harness.isolate_native_check(argv[1])
        if isolated is not None:
            return isolated
        return harness.run(native, "native-autostart", harness.native_lane(argv[1]))
    if len(argv) != 4 or argv[0] not in ("wine64", "wine32"):
        print(__doc__)
        return 2
    try:
        lane = scenarios.wine_lane(*argv)
    except harness.Skip as skip:
        print("skipped: %s" % skip)
        return harness.SKIP
    return harness.run(wine, "%s-autostart" % argv[0], lane)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
