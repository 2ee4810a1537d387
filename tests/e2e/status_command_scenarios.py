#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of brightrelay-status, the game side's status command, beside the real
program and the stand-ins.

  status_command_scenarios.py native BUILD_DIR SCENARIO
  status_command_scenarios.py wine64|wine32 PROGRAM_DIR TOOLS_DIR PREFIX SCENARIO
    (the Windows command of PROGRAM_DIR; the stand-ins, always 64-bit, of TOOLS_DIR)

Scenarios:
  options     the options: what each writes (--opt value and --opt=value), bad input (exit 2
              with the reason and the usage, nothing written: an empty --folder, a period with
              which the card would lapse), --help and --version (exit 0, nothing written), a
              failed write (exit 1), no control character of an option in a message; natively
              also --every stopped by SIGINT, SIGTERM and SIGHUP, each ending with in_world false
  keeps_going --every with its folder gone for half a second: the failure said once, the writes
              go on when the folder is back (and say so), and a stop still writes in_world false
              (exit 1, as a write failed); no temporary file left
  stops       (native) a stop signal that the command was started to ignore (nohup) stays
              ignored; a SIGTERM raised between a write and its rename (strace's injection, at
              the write) neither ends the once mode before the rename nor leaves a temporary
              file, and ends the loop with in_world false
  names       the folder in UTF-8 on every system: natively a folder named in UTF-8 and one whose
              name is not UTF-8 (a failure about it said legibly); under wine, on a prefix whose
              ANSI code page is 1252, folders named ケル, Jiří and with an emoji, the names
              also on the card, and "Kāl" beside an existing "Kal" refused as not found, nothing
              written into Kal. Each status is read by the program, through a link to the folder
              from its own data folder, and shown by the stand-in Discord
  card        the command's status beside a running program shows that card
  game_side   the stand-in game writing its own status (--status-folder) through the writer:
              its card shows, and as it ends its file says in_world false
  held        (wine) a reader that holds the file without delete sharing: 50 ms holds again
              and again only delay the command's replace (rewriting every 5 ms for 10 s, it
              never fails); a hold of 4 s makes it fail with the system's error after its
              retry, the old file whole and no temporary file left
  under_load  the command rewrites the file every 5 ms for 60 s while the program runs: the
              program never sees a torn or missing file (every card sent is the full one, and
              its own check, run again and again meanwhile, finds the status usable), and the
              command never fails
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_scenarios  # noqa: E402  (the project's version, as the check's --version case reads it)
import harness  # noqa: E402
import scenarios  # noqa: E402  (the wine lanes as this machine runs them)
from harness import bare_activity, compose_activity, fail, status_record, wait_for  # noqa: E402

STATUS_FILE = "discord_kel_status.json"
CARD_ARGS = ["--name", "Tamsin", "--zone", "Harbor Market", "--level", "27", "--class", "Warden"]
CARD_STATUS = {"name": "Tamsin", "zone": "Harbor Market", "level": 27, "class": "Warden"}
LOAD_SECONDS = 60.0
EVERY = "0.005"


class CommandLane:
    """Where brightrelay-status comes from, beside the lane's program."""

    def __init__(self, lane, command, holder=None):
        self.lane = lane
        self.command = command
        self.holder = holder  # file_holder.exe, on Windows


def command_line(lane, args):
    """The command's line: under wine through the loader of the lane's own bitness (the
    stand-ins' 64-bit loader would hand a 32-bit command on to another process)."""
    if lane.lane.wine:
        return [lane.lane.loader, lane.command] + list(args)
    return [lane.command] + list(args)


def run_command_output(s, lane, *args, limit_s=30):
    """Runs the command to its end; returns (exit status, its standard output, its standard
    error), the outputs as text (strictly UTF-8: the command writes nothing else)."""
    command = command_line(lane, args)
    done = subprocess.run(command, cwd=s.dir, env=s.env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=limit_s + harness._allowance_s)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def run_command(s, lane, *args, limit_s=30):
    """Runs the command to its end; returns (exit status, its standard error as text)."""
    code, _out, err = run_command_output(s, lane, *args, limit_s=limit_s)
    return code, err


def start_command(s, lane, *args, preexec_fn=None, prefix=(), env=None):
    """Starts the command (after the words of prefix: a tracer; env: more of the environment);
    its standard error goes to status-command.err."""
    err = open(s.path("status-command.err"), "wb")
    return subprocess.Popen(list(prefix) + command_line(lane, args), cwd=s.dir, env=dict(s.env(), **(env or {})),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                            preexec_fn=preexec_fn)


def traced_environment():
    """What the command's environment needs under a tracer: a sanitizer build's leak check
    cannot run there."""
    return {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))}


def status_file(s):
    return os.path.join(s.data, STATUS_FILE)


def read_status(s):
    with open(status_file(s), "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def expected_file(ts, in_world=True, **texts):
    record = {"ok": True, "in_world": in_world, "ts": ts}
    for key in ("name", "zone", "guild", "faction", "class", "race"):
        record[key] = texts.get(key, "")
    record["level"] = texts.get("level", 0)
    return record


def clock_before():
    """The earliest second that a command started from now can stamp. Its time() reads the
    coarse clock (natively the C library's, under wine the system time where that clock is fine
    enough), which lags time.time() by up to a tick (10 ms at the slowest kernel rate): near the
    turn of a second it still names the second before."""
    return int(time.time() - 0.05)


def check_written(s, expected, before, after):
    """The file holds expected with a ts of the clock between before and after, and nothing but
    the file and the ID file stands in the data folder (no temporary file is left)."""
    written = read_status(s)
    ts = written.get("ts")
    if not isinstance(ts, int) or not before <= ts <= after:
        fail("ts %r is not the clock's (%d to %d)" % (ts, before, after))
    if list(written.items()) != list(dict(expected, ts=ts).items()):
        fail("the command wrote %s, not %s" % (written, dict(expected, ts=ts)))
    names = sorted(os.listdir(s.data))
    if names != ["discord_application_id", STATUS_FILE]:
        fail("files in the data folder: %s" % names)


# ---- options -----------------------------------------------------------------------------------

GOOD = [
    # (options, what the file holds)
    (CARD_ARGS, dict(CARD_STATUS)),
    (["--name", "Tamsin", "--zone", "Harbor Market", "--guild", "Lantern Keepers", "--faction", "coastal",
      "--class", "Warden", "--race", "Human", "--level", "27"],
     {"name": "Tamsin", "zone": "Harbor Market", "guild": "Lantern Keepers", "faction": "coastal",
      "class": "Warden", "race": "Human", "level": 27}),
    (["--name", "Q\"uo\\te\ttab", "--level", "-2147483648", "--not-in-world"],
     {"name": "Q\"uo\\te tab", "level": -2147483648, "in_world": False}),
    (["--zone", "Caf\u00e9 " + "\u20ac" * 30, "--level", "2147483647"],
     {"zone": "Caf\u00e9 " + "\u20ac" * 24, "level": 2147483647}),
    (["--name=Tamsin", "--zone=Harbor Market", "--level=27", "--class", "Warden", "--race="],
     dict(CARD_STATUS)),
    (["--name", "a=b", "--zone=c=d"], {"name": "a=b", "zone": "c=d"}),
    ([], {}),
]

# Refused command lines and the reason each gives first (an unknown option before a missing
# value, a missing value before a repeated option, a repeated option before its bad value).
LEVEL_RANGE = "--level takes a whole number from -2147483648 to 2147483647, not: "
EVERY_RANGE = "--every takes seconds from 0.001 to 29 ("
BAD = [
    (["--name", "Tamsin"], "--folder DIR is required"),                       # no --folder
    (["--folder"], "a value is missing after: --folder"),                     # its value missing
    (["--level", "27.5"], LEVEL_RANGE + "27.5"), (["--level", "2147483648"], LEVEL_RANGE + "2147483648"),
    (["--level", "-2147483649"], LEVEL_RANGE + "-2147483649"), (["--level", ""], LEVEL_RANGE),
    (["--level", "x"], LEVEL_RANGE + "x"), (["--every", "0"], EVERY_RANGE), (["--every", "-1"], EVERY_RANGE),
    (["--every", "abc"], EVERY_RANGE), (["--every", "0.0001"], EVERY_RANGE), (["--every", "86401"], EVERY_RANGE),
    (["--every", "1e3"], EVERY_RANGE), (["--name", "a", "--name", "b"], "given twice: --name"),
    (["--colour", "red"], "unknown option: --colour"),
    (["--not-in-world", "--zone"], "a value is missing after: --zone"),
    (["--name=a", "--name", "b"], "given twice: --name"), (["--level="], LEVEL_RANGE),
    (["--not-in-world=yes"], "takes no value: --not-in-world=yes"), (["--every", "30"], EVERY_RANGE),
    (["--every", "29.001"], EVERY_RANGE), (["--every=60"], EVERY_RANGE), (["--help=x"], "takes no value: --help=x"),
    (["--every1"], "unknown option: --every1"), (["--ever", "1"], "unknown option: --ever"),
    (["--every", "1", "--every"], "a value is missing after: --every"),
    (["--every", "1", "--every", "2"], "given twice: --every"),
    (["--level", "1", "--level", "x"], "given twice: --level"),
    (["--version=1"], "takes no value: --version=1"), (["-h=1"], "unknown option: -h=1"),
]
# An empty folder is refused as such, in both forms, not as a missing option.
EMPTY_FOLDER = [["--folder", "", "--name", "T"], ["--folder=", "--name", "T"]]


def options(s, lane):
    folder = lane.lane.path_arg(s.data)
    for args, texts in GOOD:
        before = clock_before()
        code, err = run_command(s, lane, "--folder", folder, *args)
        after = int(time.time())
        if code != 0 or err:
            fail("%s: exit %s, %r" % (args, code, err))
        texts = dict(texts)
        in_world = texts.pop("in_world", True)
        check_written(s, expected_file(0, in_world=in_world, **texts), before, after)
    os.unlink(status_file(s))
    for args, reason in BAD:
        full = args if "--folder" in args else ["--folder", folder] + args
        if args == ["--name", "Tamsin"]:
            full = args
        code, err = run_command(s, lane, *full)
        if code != 2 or "usage: brightrelay-status" not in err:
            fail("%s: exit %s, not 2 with the usage; %r" % (full, code, err))
        if not err.startswith("brightrelay-status: " + reason):
            fail("%s: not refused first with %r; %r" % (full, reason, err))
        if os.path.exists(status_file(s)):
            fail("%s wrote a file" % full)
    for args in EMPTY_FOLDER:
        code, err = run_command(s, lane, *args)
        if code != 2 or "--folder is empty" not in err or "usage: brightrelay-status" not in err:
            fail("%s: exit %s, not 2 with the reason and the usage; %r" % (args, code, err))
    code, err = run_command(s, lane, "--folder", folder, "--every", "60")
    if code != 2 or "card lapse" not in err:
        fail("--every 60: exit %s, not 2 with the reason; %r" % (code, err))
    if os.path.exists(status_file(s)):
        fail("a refused command wrote a file")
    code, err = run_command(s, lane, "--folder", folder, "--name", "T", "--help")
    if code != 0 or err or os.path.exists(status_file(s)):
        fail("--help: exit %s, %r, or a file written" % (code, err))
    code, out, err = run_command_output(s, lane, "--version")
    if code != 0 or err or out.replace("\r\n", "\n") != "brightrelay-status %s\n" % check_scenarios.project_version():
        fail("--version: exit %s, %r, %r (version %s)" % (code, out, err, check_scenarios.project_version()))
    # A message quotes an option without its control characters: no CSI (C1 or ESC [) reaches
    # a terminal.
    code, err = run_command(s, lane, "--colour\u009b2J\x1b[2J", "red")
    if code != 2 or "\u009b" in err or "\x1b" in err or "unknown option: --colour 2J [2J" not in err:
        fail("an option with control characters: exit %s, %r" % (code, err))
    code, err = run_command(s, lane, "--folder", lane.lane.path_arg(s.path("no-such-folder")), "--name", "T")
    if code != 1 or "cannot write" not in err or "no-such-folder" not in err or err.count("\n") != 1:
        fail("a folder that is not there: exit %s, %r" % (code, err))
    # Under wine SIGINT reaches the Windows command as Ctrl+C.
    stop_by_signals(s, lane, folder, (signal.SIGINT,) if s.lane.wine else
                    (signal.SIGINT, signal.SIGTERM, signal.SIGHUP))


def stop_by_signals(s, lane, folder, stops):
    """--every renews the file until a stop signal; then the file says in_world false."""
    for stop in stops:
        if os.path.exists(status_file(s)):
            os.unlink(status_file(s))
        before = clock_before()
        proc = start_command(s, lane, "--folder", folder, "--every", "0.05", *CARD_ARGS)
        wait_for(lambda: os.path.exists(status_file(s)), 10, "the first write")
        first = os.stat(status_file(s)).st_ino
        wait_for(lambda: os.stat(status_file(s)).st_ino != first, 10, "the file to be replaced")
        if read_status(s)["in_world"] is not True:
            fail("in_world is not true while the command runs")
        proc.send_signal(stop)
        code = proc.wait(10)
        after = int(time.time())
        if code != 0:
            fail("stopped by %s: exit %s" % (stop.name, code))
        check_written(s, expected_file(0, in_world=False, **CARD_STATUS), before, after)


# ---- a loop that keeps going -------------------------------------------------------------------

def keeps_going(s, lane):
    """Natively the folder goes away for half a second. Under wine a reader holds the file for
    1.5 s instead: a folder renamed under a Windows writer between its temporary file and its
    replace would keep that file (Windows itself refuses to rename a folder with a file open)."""
    folder = lane.lane.path_arg(s.data)
    away = s.data + ".away"
    before = clock_before()
    proc = start_command(s, lane, "--folder", folder, "--every", "0.05", *CARD_ARGS)
    wait_for(lambda: os.path.exists(status_file(s)), 30, "the first write")
    if s.lane.wine:
        start_holder(s, lane, 1500, 0, 1).wait(30 + harness._allowance_s)
    else:
        os.rename(s.data, away)
        time.sleep(0.5)
    if proc.poll() is not None:
        fail("the command ended (exit %s) when its writes failed: %s"
             % (proc.returncode, _read(s.path("status-command.err"))))
    if not s.lane.wine:
        os.rename(away, s.data)
    first = os.stat(status_file(s)).st_ino
    wait_for(lambda: os.stat(status_file(s)).st_ino != first, 30, "a write once the folder was back")
    proc.send_signal(signal.SIGINT)  # under wine: Ctrl+C
    code = proc.wait(10 + harness._allowance_s)
    after = int(time.time())
    err = _read(s.path("status-command.err"))
    lines = err.splitlines()
    if (code != 1 or len(lines) != 2 or "cannot write" not in lines[0] or "trying again" not in lines[0]
            or not lines[1].endswith(" again") or "wrote" not in lines[1]):
        fail("a folder gone for a moment: exit %s (1: a write failed), said %r" % (code, err))
    check_written(s, expected_file(0, in_world=False, **CARD_STATUS), before, after)


# ---- stops (native) --------------------------------------------------------------------------------

def stops(s, lane):
    if s.lane.wine:
        raise harness.Skip("signals and their injection are Linux's")
    folder = s.data
    # Started with SIGHUP and SIGINT ignored (nohup, a shell's background job): both stay ignored.
    def ignore_hangup_and_interrupt():
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    proc = start_command(s, lane, "--folder", folder, "--every", "0.05", *CARD_ARGS,
                         preexec_fn=ignore_hangup_and_interrupt)
    wait_for(lambda: os.path.exists(status_file(s)), 10, "the first write")
    for ignored in (signal.SIGHUP, signal.SIGINT):
        proc.send_signal(ignored)
        time.sleep(0.3)
        if proc.poll() is not None:
            fail("%s, started ignored, ended the command (exit %s)" % (ignored.name, proc.returncode))
    before = clock_before()
    proc.send_signal(signal.SIGTERM)
    if proc.wait(10) != 0:
        fail("SIGTERM after the ignored ones: exit %s" % proc.returncode)
    check_written(s, expected_file(0, in_world=False, **CARD_STATUS), before, int(time.time()))

    # A SIGTERM raised at the file's write, between the temporary file's creation and its rename.
    strace = shutil.which("strace")
    if not strace:
        raise harness.Skip("strace is not installed (it raises the signal at the write)")
    inject = [strace, "-qq", "-f", "-o", "/dev/null", "-e", "trace=write"]
    for args, when, in_world in ((CARD_ARGS, 1, True), (["--every", "0.05"] + CARD_ARGS, 3, False)):
        os.unlink(status_file(s))
        before = clock_before()
        traced = start_command(s, lane, "--folder", folder, *args,
                               prefix=inject + ["-e", "inject=write:signal=SIGTERM:when=%d" % when],
                               env=traced_environment())
        code = traced.wait(30)
        if code != 0:
            fail("%s with SIGTERM at write %d: exit %s, %r" % (args, when, code, _read(s.path("status-command.err"))))
        check_written(s, expected_file(0, in_world=in_world, **CARD_STATUS), before, int(time.time()))


# ---- folders of any name ----------------------------------------------------------------------------

# (folder name, --name on the card): under wine names that the ANSI code page 1252 cannot hold
# (Japanese, a Czech letter, an emoji); natively UTF-8 and bytes that are not UTF-8.
WINE_NAMES = [("\u30b1\u30eb", "\u30b1\u30eb"), ("Ji\u0159\u00ed", "Ji\u0159\u00ed"),
              ("Kel \U0001f3ae", "Kel \U0001f3ae")]
NATIVE_NAMES = [("\u30b1\u30eb".encode(), "\u30b1\u30eb"), (b"Zo\xeb", "Tamsin")]


def ansi_code_page(s, lane):
    """The ANSI code page of the prefix's programs, as GetACP tells it."""
    done = subprocess.run(s.lane.command(lane.holder, ["--acp"]), cwd=s.dir, env=s.env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60 + harness._allowance_s)
    return done.stdout.decode(errors="replace").strip()


def show_through_the_program(s, discord, folder, card_status):
    """The program reads folder (its data folder a link to it) and the stand-in shows the card."""
    id_file = "discord_application_id"
    shutil.copy2(os.path.join(s.data, id_file),
                 os.path.join(folder, os.fsencode(id_file)) if isinstance(folder, bytes) else os.path.join(folder, id_file))
    if os.path.islink(s.data):
        os.unlink(s.data)
    else:
        shutil.rmtree(s.data)
    os.symlink(folder, os.fsencode(s.data) if isinstance(folder, bytes) else s.data)
    shown_before = len(s.applied(discord.log))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    wait_for(lambda: len(s.applied(discord.log)) > shown_before, 20, "the card")
    shown = s.applied(discord.log)[-1]
    expected = json.loads(compose_activity(card_status, shown["timestamps"]["start"]))
    if shown != expected:
        fail("shown %s, not %s" % (shown, expected))
    s.stop(game)
    s.check_exit(s.wait_program(15))


def names(s, lane):
    discord = s.start_discord()
    if s.lane.wine:
        code_page = ansi_code_page(s, lane)
        if code_page != "1252":
            fail("the prefix's ANSI code page is %s, not 1252: the names below would not test the conversion" % code_page)
        names_here = WINE_NAMES
    else:
        names_here = NATIVE_NAMES
    for folder_name, card_name in names_here:
        folder = (os.fsencode(s.dir) + b"/" + folder_name if isinstance(folder_name, bytes)
                  else os.path.join(s.dir, folder_name))
        os.mkdir(folder)
        card_status = dict(CARD_STATUS, name=card_name)
        args = ["--name", card_name] + CARD_ARGS[2:]
        folder_arg = folder if isinstance(folder, bytes) else lane.lane.path_arg(folder)
        code, err = run_command(s, lane, "--folder", folder_arg, *args)
        if code != 0 or err:
            fail("writing into %r: exit %s, %r" % (folder_name, code, err))
        written = os.listdir(folder)
        if written != [os.fsencode(STATUS_FILE) if isinstance(folder, bytes) else STATUS_FILE]:
            fail("in %r: %s" % (folder_name, written))
        show_through_the_program(s, discord, folder, card_status)
    if s.lane.wine:
        # The old conversion made "Kāl" the code page's "Kal" and wrote there.
        os.mkdir(os.path.join(s.dir, "Kal"))
        code, err = run_command(s, lane, "--folder", lane.lane.path_arg(os.path.join(s.dir, "K\u0101l")), *CARD_ARGS)
        if code != 1 or "error 3:" not in err or "K\u0101l" not in err:
            fail("--folder ...\\K\u0101l beside Kal: exit %s, %r (not 1 with path not found, error 3)" % (code, err))
        if os.listdir(os.path.join(s.dir, "Kal")):
            fail("written into Kal: %s" % os.listdir(os.path.join(s.dir, "Kal")))
        # A folder too long for a path with the temporary file's name in it: the system's error.
        long_folder = lane.lane.path_arg(os.path.join(s.dir, "d" * (259 - len(lane.lane.path_arg(s.dir)) - 30)))
        code, err = run_command(s, lane, "--folder", long_folder, *CARD_ARGS)
        if code != 1 or "error 206:" not in err:
            fail("a folder of %d characters: exit %s, %r (not 1 with error 206)" % (len(long_folder), code, err))
        # At the bound: the longest folder that leaves room in a path (259 units) for the
        # separator and the temporary file's name works; one unit more is refused, with the same
        # error, before anything is written.
        temporary_name_length = len(STATUS_FILE) + 1 + 16 + len(".tmp")
        room = 259 - 1 - temporary_name_length - len(lane.lane.path_arg(s.dir)) - 1
        for name, want_code in (("b" * room, 0), ("c" * (room + 1), 1)):
            os.mkdir(os.path.join(s.dir, name))
            code, err = run_command(s, lane, "--folder", lane.lane.path_arg(os.path.join(s.dir, name)), *CARD_ARGS)
            written = os.listdir(os.path.join(s.dir, name))
            if code != want_code or (want_code == 0) != (written == [STATUS_FILE]) or \
                    (want_code == 1 and "error 206:" not in err):
                fail("a folder of %d characters: exit %s, %r, %s (not %d)" %
                     (len(lane.lane.path_arg(os.path.join(s.dir, name))), code, err, written, want_code))
    else:
        # Failures as said: about a folder whose name is not UTF-8, its byte as the card would show
        # it; an error the system has no words for (strace fails the folder's open with it), its
        # number once, not again as its reason.
        words_folder = os.path.join(s.dir, "no-words")
        os.mkdir(words_folder)
        strace = shutil.which("strace")
        failures = [(os.fsencode(s.dir) + b"/missing-\xeb", None,
                     "missing-\u00eb (error 2: No such file or directory)\n")]
        if strace:
            failures.append((words_folder, ["-P", words_folder, "-e", "trace=openat", "-e",
                                               "inject=openat:error=4000"], "no-words (error 4000)\n"))
        for folder_arg, traced, said in failures:
            prefix = [strace, "-qq", "-f", "-o", "/dev/null"] + traced if traced else []
            command = start_command(s, lane, "--folder", folder_arg, *CARD_ARGS, prefix=prefix,
                                    env=traced_environment())
            code = command.wait(30)
            err = _read(s.path("status-command.err"))
            if code != 1 or not err.endswith(said) or err.count("\n") != 1:
                fail("a failure in %r: exit %s, %r (not 1 with %r)" % (folder_arg, code, err, said))
        if not strace:
            raise harness.Skip("strace is not installed (it fails the folder's open with an error of no words)")


# ---- the card beside the program -----------------------------------------------------------------

def card(s, lane):
    discord = s.start_discord()
    code, err = run_command(s, lane, "--folder", lane.lane.path_arg(s.data), *CARD_ARGS)
    if code != 0 or err:
        fail("the command: exit %s, %r" % (code, err))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    wait_for(lambda: s.applied(discord.log), 10, "the card")
    shown = s.applied(discord.log)[0]
    start = shown["timestamps"]["start"]
    if shown != json.loads(compose_activity(CARD_STATUS, start)):
        fail("shown %s, not %s" % (shown, compose_activity(CARD_STATUS, start)))
    s.stop(game)
    s.check_exit(s.wait_program(15))


# ---- the stand-in game as the game side -----------------------------------------------------------

def game_side(s, lane):
    discord = s.start_discord()
    stem = s.path("side-game")
    args = ["--pid-file", s.lane.path_arg(stem + ".pid"), "--stop-file", s.lane.path_arg(stem + ".stop"),
            "--max-seconds", harness.stand_in_limit(), "--status-folder", s.lane.path_arg(s.data)]
    out = open(stem + ".out", "wb")
    game = subprocess.Popen(s.lane.command(s.game_exe, args), cwd=s.dir, env=s.env(), stdout=out,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    s.processes.append(harness.Process(game, "side-game", stem + ".stop"))
    pid = int(wait_for(lambda: _read(stem + ".pid").strip(), 30, "the stand-in game's pid file"))
    s.start_program("--pid", str(pid))
    wait_for(lambda: s.applied(discord.log), 20, "the card")
    shown = s.applied(discord.log)[0]
    expected = json.loads(compose_activity(harness.SAMPLE_STATUS, shown["timestamps"]["start"]))
    if shown != expected:
        fail("shown %s, not %s" % (shown, expected))
    with open(stem + ".stop", "w"):
        pass
    if game.wait(30 + harness._allowance_s) != 0:
        fail("the stand-in game ended with %s: %s" % (game.returncode, _read(stem + ".out")))
    s.check_exit(s.wait_program(15))
    written = read_status(s)
    if written["in_world"] is not False or written["name"] != "Tamsin":
        fail("the stand-in game's last status: %s" % written)


# ---- a reader that holds the file (Windows) ---------------------------------------------------------

def start_holder(s, lane, hold_ms, pause_ms, seconds):
    ready = s._fresh("holder") + ".ready"
    holder = subprocess.Popen(s.lane.command(lane.holder, [s.lane.path_arg(status_file(s)), str(hold_ms),
                                                           str(pause_ms), str(seconds), s.lane.path_arg(ready)]),
                              cwd=s.dir, env=s.env(), stdin=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(ready) or holder.poll() is not None, 30, "the holder to hold the file")
    if holder.poll() is not None and not os.path.exists(ready):
        fail("the holder ended with %s" % holder.returncode)
    return holder


def held(s, lane):
    if not s.lane.wine:
        raise harness.Skip("a reader's sharing refuses a replace only on Windows")
    folder = s.lane.path_arg(s.data)
    code, err = run_command(s, lane, "--folder", folder, "--name", "First")
    if code != 0:
        fail("the first write: exit %s, %r" % (code, err))

    holder = start_holder(s, lane, 50, 5, 10)
    writer = start_command(s, lane, "--folder", folder, "--every", EVERY, "--name", "Second")
    holder.wait(30 + harness._allowance_s)
    if writer.poll() is not None:
        fail("the command ended (exit %s) while the file was held briefly: %s"
             % (writer.returncode, _read(s.path("status-command.err"))))
    writer.send_signal(signal.SIGINT)
    if writer.wait(10 + harness._allowance_s) != 0 or _read(s.path("status-command.err")):
        fail("the command: exit %s, %r" % (writer.returncode, _read(s.path("status-command.err"))))
    before = read_status(s)
    if before["name"] != "Second":
        fail("the command's status is not there: %s" % before)

    holder = start_holder(s, lane, 4000, 0, 1)
    code, err = run_command(s, lane, "--folder", folder, "--name", "Third")
    holder.wait(30 + harness._allowance_s)
    if code != 1 or "cannot write" not in err or not ("error 5:" in err or "error 32:" in err):
        fail("a replace refused for 4 s: exit %s, %r" % (code, err))
    if read_status(s) != before:
        fail("the old file changed: %s, not %s" % (read_status(s), before))
    names = sorted(os.listdir(s.data))
    if names != ["discord_application_id", STATUS_FILE]:
        fail("files in the data folder: %s" % names)


# ---- replaced under load -------------------------------------------------------------------------

def under_load(s, lane):
    discord = s.start_discord()
    writer = start_command(s, lane, "--folder", lane.lane.path_arg(s.data), "--every", EVERY, *CARD_ARGS)
    wait_for(lambda: os.path.exists(status_file(s)), 30, "the command's first write")
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    wait_for(lambda: s.applied(discord.log), 20, "the card")
    start = s.applied(discord.log)[0]["timestamps"]["start"]
    full = json.loads(compose_activity(CARD_STATUS, start))

    # The program's own reader, in its check, judges the file again and again meanwhile.
    checks = 0
    ended = time.monotonic() + LOAD_SECONDS
    while time.monotonic() < ended:
        report_file = s.path("check.out")
        with open(report_file, "wb") as out:
            code = subprocess.run(s.lane.command(s.program, ["--check", "--no-publish"]), cwd=s.dir,
                                  env=s.env(), stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=60 + harness._allowance_s).returncode
        report = open(report_file, "rb").read().decode("utf-8", "replace")
        if "(usable)" not in report:
            fail("the check did not find the status usable while it was rewritten:\n%s" % report)
        checks += 1
        if writer.poll() is not None:
            fail("the command ended (exit %s) under load: %s" % (writer.returncode, _read(s.path("status-command.err"))))
        if s.program_proc.popen.poll() is not None:
            fail("the program ended under load (exit %s)" % s.program_proc.popen.returncode)
        del code
    writes = s.applied(discord.log)
    if any(shown != full for shown in writes):
        fail("a card other than the full one was shown while the file was rewritten: %s" % writes)
    sent = [payload for op, payload in s.frames(discord.log) if op == 1]
    if any(bare_activity(start) in payload for payload in sent):
        fail("the program fell back to the elapsed time: %s" % sent)
    err = _read(s.path("status-command.err"))
    if err:
        fail("the command reported: %s" % err)
    s.stop(game)
    s.check_exit(s.wait_program(15))
    writer.send_signal(signal.SIGINT)  # under wine: Ctrl+C
    if writer.wait(10 + harness._allowance_s) != 0:
        fail("the command ended with %s after SIGINT" % writer.returncode)
    if read_status(s)["in_world"] is not False:
        fail("the command's last write is not in_world false")
    print("%d checks found the status usable in %.0f s of rewrites every %s s" % (checks, LOAD_SECONDS, EVERY))


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


SCENARIOS = {"options": options, "card": card, "game_side": game_side, "held": held, "under_load": under_load,
             "keeps_going": keeps_going, "stops": stops, "names": names}


def main(argv):
    try:
        holder = None
        if len(argv) == 3 and argv[0] == "native":
            lane = harness.native_lane(argv[1])
            command = os.path.join(argv[1], "writer", "brightrelay-status")
            name = argv[2]
        elif len(argv) == 5 and argv[0] in ("wine64", "wine32"):
            lane = scenarios.wine_lane(argv[0], argv[1], argv[2], argv[3])
            command = os.path.join(argv[1], "writer", "brightrelay-status.exe")
            holder = os.path.join(argv[2], "tools", "file_holder", "file_holder.exe")
            name = argv[4]
        else:
            print(__doc__)
            return 2
    except harness.Skip as skip:
        print("skipped: %s" % skip)
        return harness.SKIP
    if not os.path.exists(command):
        print("missing: %s (build its preset first)" % command)
        return 1
    if name not in SCENARIOS:
        print("unknown scenario %s; known: %s" % (name, " ".join(SCENARIOS)))
        return 2
    command_lane = CommandLane(lane, command, holder)
    return harness.run(lambda s: SCENARIOS[name](s, command_lane), "status-%s-%s" % (argv[0], name), lane)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
