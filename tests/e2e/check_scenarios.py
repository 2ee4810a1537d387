#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end table of the check, "brightrelay --check": each staged setup with the findings its
report must show and the exit status, the real program against the stand-ins.

usage: check_scenarios.py native BUILD_DIR [CASE...]
       check_scenarios.py wine64 PROGRAM_DIR TOOLS_DIR PREFIX
       check_scenarios.py wine32 PROGRAM_DIR TOOLS_DIR PREFIX
       check_scenarios.py package ZIP_DIR WIN32_DIR WIN64_DIR PREFIX
Natively the table runs in a PID namespace and with a /tmp of its own (as root): the check finds
the game by name, and looks for Discord in the real /tmp too. The wine lanes run the everything-
fine case and a missing ID, reading the report from the standard output and from check.txt, and
--version; the package lane runs the everything-fine case with the release zip's own program, beside the
command file that runs the check.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import scenarios  # noqa: E402
from harness import SAMPLE_STATUS, compose_activity, fail, status_record  # noqa: E402

NOBODY = 65534
# A report line: its mark and its text (details are indented by five blanks).
OK, PROBLEM, NOTE = r"^\[ok\] ", r"^\[!!\] ", r"^\[--\] "
DETAIL = r"^     "


def now():
    return int(time.time())


def report_of(s):
    """The report as the check wrote it to its standard output (natively also its stderr)."""
    with open(s.path("brightrelay.out"), "rb") as f:
        return f.read().decode("utf-8")


def run_check(s, *args, limit_s=60):
    """Runs the check; returns its exit status and its report. The report's last line must say
    what the exit status says."""
    code = s.run_program("--check", *args, limit_s=limit_s)
    report = report_of(s)
    summary = report.rstrip("\n").split("\n")[-1]
    if (code == 0) != (summary == "[ok] No problems found: the presence would show in full."):
        fail("exit status %s with the summary %r" % (code, summary))
    if code != 0 and not re.match(r"^\[!!\] \d+ problems? found\.$", summary):
        fail("exit status %s with the summary %r" % (code, summary))
    return code, report


def expect(report, code, expected_code, *patterns):
    """The exit status, and each pattern (a regular expression) matching a line of the report."""
    if code != expected_code:
        fail("exit status %s, not %s; report:\n%s" % (code, expected_code, report))
    for pattern in patterns:
        if not re.search(pattern, report, re.M):
            fail("no line of the report matches %r; report:\n%s" % (pattern, report))


def commands(s, log):
    """The stand-in's SET_ACTIVITY commands, parsed."""
    return [json.loads(payload) for op, payload in s.frames(log) if op == 1]


def check_live_test(s, discord, activity):
    """The stand-in got the activity as the check's own process's, then its clear."""
    sent = commands(s, discord.log)
    if len(sent) != 2:
        fail("the stand-in got %d commands, not the live test and its clear: %s" % (len(sent), sent))
    shown, cleared = sent
    if shown["args"]["activity"] != activity or cleared["args"]["activity"] is not None:
        fail("live test sent %s then %s, not %s then null" % (shown["args"]["activity"],
                                                              cleared["args"]["activity"], activity))
    pid = shown["args"]["pid"]
    if cleared["args"]["pid"] != pid:
        fail("the clear's pid %s is not the live test's %s" % (cleared["args"]["pid"], pid))
    # Natively the program is started directly: its pid is the check's process id.
    if not s.lane.wine and pid != s.program_proc.popen.pid:
        fail("the live test's pid %s is not the check's %s" % (pid, s.program_proc.popen.pid))
    times = [e["t"] for e in s.raw_events(discord.log) if e["event"] == "frame" and e.get("op") == 1]
    if times[1] - times[0] < 15000:
        fail("the live test's card was cleared after %d ms, not 15 s" % (times[1] - times[0]))
    dropped = [e for e in s.raw_events(discord.log) if e["event"] == "dropped"]
    if dropped:
        fail("the rate-limited stand-in dropped: %s" % dropped)


# ---- the table -----------------------------------------------------------------------------------

def fine(s):
    """Everything fine: exit 0, the card as friends read it, the live test with the check's pid
    for 15 s, then its clear."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    code, report = run_check(s, limit_s=60)
    expect(report, code, 0,
           OK + r"Application ID: %s$" % harness.APPLICATION_ID,
           OK + r"Discord answered READY at (discord-ipc-0 in %s|\\\\\.\\pipe\\discord-ipc-0): signed in as "
                r"Tamsin \(tamsin\)\. The presence goes there\.$" % re.escape(s.run_dir),
           NOTE + r"Game: not running",
           OK + r"Status file: .*discord_kel_status\.json \(usable\)$",
           # Any age under 30 s: written just now, renewed every RENEW_S, and read once the check
           # has started (seconds under wine).
           DETAIL + r"ts: \d+, [12]?\d s old by this computer's clock",
           DETAIL + r"  Tamsin <Lantern Keepers> \u00b7 Lvl 27 Warden \u00b7 Human \u00b7 Coastal$",
           DETAIL + r"  Harbor Market$",
           OK + r"Live test: Discord accepted the card\. Look at your Discord profile now \(15 s\)\.$",
           DETAIL + r"Cleared\.$")
    start = commands(s, discord.log)[0]["args"]["activity"]["timestamps"]["start"]
    check_live_test(s, discord, json.loads(compose_activity(SAMPLE_STATUS, start)))
    return report


FRESH = "fresh"  # the sample status, renewed as the game side renews it
NO_FILE = None


def start_game_and_relay(s):
    """The game as players run it, with a relay watching it; returns the game's and the relay's
    process ids once the relay has connected."""
    _game, pid = s.start_game()
    relay = s.start_program("--pid", str(pid))
    s.wait_log("Connected to Discord IPC.", limit_s=30)
    s.program_proc = None  # the check is the program the case runs next
    return pid, relay.popen.pid


def staged(expected_code, *patterns, discord=(), id_text=harness.APPLICATION_ID, status=FRESH, game=False):
    """A case of the table: the stand-in Discord started with these options (None: no Discord),
    the ID file's text (None: no file), the status (FRESH, NO_FILE, a number of seconds to move
    its ts by, or a text with %d for ts, or bytes with %d), the game running with a relay beside
    it (game); then the check, without its live test, must end with expected_code and show a line
    for each pattern."""
    def case(s):
        if discord is not None:
            s.start_discord(*discord)
        id_path = os.path.join(s.data, "discord_application_id")
        if id_text is None:
            os.remove(id_path)
        else:
            s.write_data_file("discord_application_id", id_text)
        if status == FRESH:
            s.write_status(status_record(now(), **SAMPLE_STATUS))
        elif isinstance(status, int):
            s.write_status(status_record(now() + status, **SAMPLE_STATUS))
        elif isinstance(status, bytes):
            s.write_status_bytes(status.replace(b"%d", str(now()).encode()))
        elif status is not NO_FILE:
            s.write_status_bytes((status % now() if "%d" in status else status).encode())
        if game:
            start_game_and_relay(s)
        code, report = run_check(s, "--no-publish")
        expect(report, code, expected_code, *patterns)
        return report
    return case


def no_discord(s):
    """No Discord anywhere: one line that lists where the check looked, in the relay's order."""
    return staged(1, PROBLEM + r"Discord: not found \(looked for discord-ipc-0 to -9 in %s, /tmp, "
                     r"%s/app/com\.discordapp\.Discord, " % (re.escape(s.run_dir), re.escape(s.run_dir)),
                  DETAIL + r"Start the Discord desktop app as this user, and sign in\.$", discord=None)(s)


def invalid_client_id(s):
    """Discord refuses the ID: its refusal as it came, and what it means."""
    return staged(1, OK + r"Discord: found, in the order the relay tries:$",
                  DETAIL + r"discord-ipc-0 in %s: accepted$" % re.escape(s.run_dir),
                  PROBLEM + r'Discord refused the handshake: "Invalid Client ID" \(code 4000\)\.$',
                  DETAIL + r"Use your application's ID from the Discord Developer Portal, not a user ID\.$",
                  discord=("--client-id", "100000000000000001"))(s)


def other_users_socket_in_tmp(s):
    """A socket in /tmp served by another user (nobody): passed over, and said."""
    shared = os.path.join("/tmp", "nobody-%d" % os.getpid())
    os.makedirs(shared, exist_ok=True)
    os.chmod(shared, 0o1777)
    log, ready = os.path.join(shared, "discord.jsonl"), os.path.join(shared, "ready")
    command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
               s.discord_exe, "--dir", "/tmp", "--index", "0", "--log", log, "--ready-file", ready,
               "--exit-after", "60"]
    proc = s._start("nobody-discord", command)
    harness.wait_for(lambda: os.path.exists(ready) or proc.popen.poll() is not None, 20,
                     "the other user's stand-in to be ready")
    if proc.popen.poll() is not None:
        raise harness.Skip("the stand-in cannot run as another user here")
    try:
        return staged(1, PROBLEM + r"Discord: not found running \(looked for discord-ipc-0 to -9 in .*\); only:$",
                      DETAIL + r"discord-ipc-0 in /tmp: another user's: passed over$", discord=None)(s)
    finally:
        proc.popen.terminate()


TOKEN = "tok-5ecret-d0-not-share"


def game_running(s):
    """The game runs, started with a launcher's token on its command line, and a relay watches it:
    the relay's process id is named, and no live test runs, so that the relay's card stays
    (--publish runs it all the same). Neither the report nor check.txt holds the command line."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    _game, pid = s.start_game(extra=("--auth-token", TOKEN))
    relay = s.start_program("--pid", str(pid))
    s.wait_log("Connected to Discord IPC.", limit_s=30)
    relay_pid = relay.popen.pid
    code, report = run_check(s)
    expect(report, code, 0,
           OK + r"Game: Kel_Nordvale\.exe runs, process id %d\.$" % pid,
           OK + r"Brightrelay: runs \(process %d\), showing the game\.$" % relay_pid,
           NOTE + r"Live test: not run while Brightrelay shows the game, not to disturb its card "
                  r"\(--publish runs it\)\.$")
    with open(os.path.join(s.data, "check.txt"), "rb") as f:
        kept = f.read().decode("utf-8")
    for shared in (report, kept):
        if TOKEN in shared or "--auth-token" in shared or "--pid-file" in shared:
            fail("the game's command line reached what players share:\n%s" % shared)
    check_pid = s.program_proc.popen.pid
    by_check = [c for c in commands(s, discord.log) if c["args"]["pid"] == check_pid]
    if by_check:
        fail("the check sent commands while a relay shows the game: %s" % by_check)
    code, report = run_check(s, "--publish")
    expect(report, code, 0, OK + r"Live test: Discord accepted the card\.")
    return report


def game_without_relay(s):
    """The game runs and no relay does (it was started before the game, and gave up): a problem,
    with the log's last run ending quoted with its time; with no card to disturb, the live test
    runs."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    s.run_program(limit_s=60)  # the relay before the game: it looks for 5 s and ends
    with open(os.path.join(s.data, "Brightrelay.log"), encoding="utf-8") as f:
        ending = [line for line in f.read().splitlines() if line.endswith("; Brightrelay exiting.")][-1]
    if not ending.endswith(" No running Kel_Nordvale.exe found; Brightrelay exiting."):
        fail("the relay started before the game ended with %r" % ending)
    _game, pid = s.start_game()
    code, report = run_check(s)
    expect(report, code, 1,
           OK + r"Game: Kel_Nordvale\.exe runs, process id %d\.$" % pid,
           PROBLEM + r"Brightrelay: not running, so nothing shows the game in Discord\.$",
           DETAIL + r"The log's last run ended: %s$" % re.escape(ending),
           DETAIL + r"Start Brightrelay after the game, or let it start the game: brightrelay(\.exe)? -- ",
           OK + r"Live test: Discord accepted the card\.",
           r"^\[!!\] 1 problem found\.$")
    start = commands(s, discord.log)[0]["args"]["activity"]["timestamps"]["start"]
    check_live_test(s, discord, json.loads(compose_activity(SAMPLE_STATUS, start)))
    return report


def start_stay(s):
    """A relay with --stay, once it says it waits; the check is the program the case runs next.
    Its process id as the check names it (natively; under wine a Windows process id)."""
    relay = s.start_program("--stay")
    s.wait_log("Brightrelay waits for Kel_Nordvale.exe (--stay).", limit_s=30)
    s.program_proc = None
    return r"\d+" if s.lane.wine else "%d" % relay.popen.pid


def relay_stays_waiting(s):
    """A --stay relay waiting with the game closed: it runs, and says it waits; nothing is shown,
    so the live test runs. Then the game starts: the relay shows it, and the check says so and
    leaves the card alone."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    relay_pid = start_stay(s)
    code, report = run_check(s)
    expect(report, code, 0,
           NOTE + r"Game: not running",
           OK + r"Brightrelay: runs \(process %s\), waiting for the game \(--stay\)\.$" % relay_pid,
           OK + r"Live test: Discord accepted the card\.")
    _game, pid = s.start_game()
    s.wait_log("Connected to Discord IPC.", limit_s=30)
    code, report = run_check(s)
    expect(report, code, 0,
           OK + r"Brightrelay: runs \(process %s\), showing the game\.$" % relay_pid,
           NOTE + r"Live test: not run while Brightrelay shows the game")
    by_check = [c for c in commands(s, discord.log) if c["args"]["pid"] != pid]
    if len(by_check) != 2:
        fail("the check's live test ran other than once, before the game: %s" % by_check)
    return report


def second_check_beside(s):
    """The game runs without a relay while another check runs (its live test takes 15 s): that
    check is no relay, so this one finds the relay missing."""
    s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    s.start_game()
    first = s._start("first-check", s.lane.command(s.program, ["--check", "--publish"]), group=True)
    harness.wait_for(lambda: "Live test:" in harness._read(s.path("first-check.out")) or first.popen.poll() is not None,
                     30, "the first check's live test")
    code, report = run_check(s, "--no-publish")
    expect(report, code, 1, PROBLEM + r"Brightrelay: not running, so nothing shows the game in Discord\.$")
    if first.popen.poll() is not None:
        fail("the first check ended before the second one looked")
    return report


def relay_under_other_names(s):
    """A relay started through a symbolic link of another name, and one started as a renamed copy
    beside the program: each runs for this data folder, and the check says so."""
    s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    _game, pid = s.start_game()
    elsewhere = os.path.join(s.dir, "bin")
    os.makedirs(elsewhere)
    link = os.path.join(elsewhere, "kel-presence")
    os.symlink(s.program, link)
    copy = os.path.join(s.app, "relay-copy")
    shutil.copy2(s.program, copy)
    report = None
    for program in (link, copy):
        relay = s.start_program_command([program, "--pid", str(pid)])
        s.wait_log("Kel_Nordvale.exe detected.", limit_s=30)
        s.program_proc = None
        code, report = run_check(s, "--no-publish")
        expect(report, code, 0, OK + r"Brightrelay: runs \(process %d\), showing the game\.$" % relay.popen.pid)
        relay.popen.kill()
        relay.popen.wait(10)
        os.remove(os.path.join(s.data, "Brightrelay.log"))
    return report


def read_only_data_folder(s):
    """A data folder that can be read, not written (a read-only mount here, as the tests run as
    root): the relay still shows the presence, so a note, exit 0, and the live test runs."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    with s.status_lock:
        s.status = None  # written once: the folder takes no renewal while it is read-only
    for command in (["mount", "--bind", s.data, s.data], ["mount", "-o", "remount,ro,bind", s.data]):
        if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise harness.Skip("no read-only mount here")
    try:
        code, report = run_check(s)
    finally:
        subprocess.run(["umount", s.data])
    expect(report, code, 0,
           NOTE + r"Data folder: .*Brightrelay can be read but not written \(.*\)\.$",
           DETAIL + r"The presence still shows, but the log and check\.txt are not kept\. Move brightrelay ",
           OK + r"Live test: Discord accepted the card\.")
    if len(commands(s, discord.log)) != 2:
        fail("no live test from a read-only data folder: %s" % commands(s, discord.log))
    return report


def stale_socket_only(s):
    """A socket left by a Discord that ended, nothing serving it: Discord is not running."""
    path = os.path.join(s.run_dir, "discord-ipc-0")
    left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    left.bind(path)
    left.close()  # the file stays, with nothing behind it
    return staged(1, PROBLEM + r"Discord: not found running \(looked for discord-ipc-0 to -9 in %s, " % re.escape(s.run_dir),
                  DETAIL + r"discord-ipc-0 in %s: not served \(left by a Discord that ended\)$" % re.escape(s.run_dir),
                  DETAIL + r"Start the Discord desktop app as this user, and sign in\.$", discord=None)(s)


def c1_control_in_a_value(s):
    """A C1 control (U+009B, a terminal's CSI) in a status value reaches neither the report nor
    check.txt nor the card Discord gets: it is a blank there."""
    discord = s.start_discord("--rate-limit", "15")
    s.write_status_bytes(('{"ok":true,"in_world":true,"ts":%d,"name":"Tam\u009b2Jsin","zone":"Harbor\u0085Market",'
                          '"level":27}' % now()).encode())
    code, report = run_check(s)
    expect(report, code, 0, DETAIL + r"  Tam 2Jsin \u00b7 Lvl 27$", DETAIL + r"  Harbor Market$")
    with open(os.path.join(s.data, "check.txt"), "rb") as f:
        kept = f.read()
    sent = json.dumps(commands(s, discord.log)[0]["args"]["activity"])
    for where, text in (("report", report.encode()), ("check.txt", kept), ("card", sent.encode())):
        if b"\xc2\x9b" in text or b"\xc2\x85" in text or b"\\u009b" in text or b"\\u0085" in text:
            fail("a C1 control reached the %s: %r" % (where, text))
    if commands(s, discord.log)[0]["args"]["activity"]["details"] != "Tam 2Jsin \u00b7 Lvl 27":
        fail("the card's details: %r" % commands(s, discord.log)[0]["args"]["activity"])
    return report


def example_id_text():
    """The placeholder of the example ID file as the release ships it."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "packaging", "discord_application_id.example")) as f:
        return f.read()


def project_version():
    """The version in the status writer's header, the one place it is set."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "writer", "brightrelay_status.h")) as f:
        header = f.read()
    return ".".join(re.search(r"#define BRIGHTRELAY_STATUS_VERSION_%s +([0-9]+)" % part, header).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def version(s):
    """--version: the name and the project's version where the check writes, exit status 0."""
    code = s.run_program("--version", limit_s=30)
    printed = report_of(s)
    if code != 0 or printed != "Brightrelay %s\n" % project_version():
        fail("--version: exit status %s, printed %r (version %s)" % (code, printed, project_version()))


def shown_path(s, path):
    """A path as the report must name it: the Windows one under wine; natively the Linux one, a
    byte that is not UTF-8 being some one character (the display rule's)."""
    if s.lane.wine:
        return re.escape(s.lane.path_arg(path))
    return "".join("." if "\udc80" <= c <= "\udcff" else re.escape(c) for c in path)


def in_folder(key):
    def case(s):
        """The program in a folder of this name (scenarios.FOLDER_NAMES): without its data folder,
        the check makes it and names it, and the missing ID file in it; then with the ID and the
        status, all is well, the data folder and the status file named right."""
        name = scenarios.FOLDER_NAMES[key]
        if key == "not_utf8" and s.lane.wine:
            raise harness.Skip("a Windows name is Unicode: no folder name is not")
        sibling = scenarios.stage_best_fit_sibling(s) if key == "beside_best_fit" else None
        s.place_program_in(name)
        shutil.rmtree(s.data)
        s.start_discord()
        code, report = run_check(s, "--no-publish")
        expect(report, code, 1,
               OK + r"Data folder: %s \(created now, writable\)$" % shown_path(s, s.data),
               PROBLEM + r"Application ID: %s is missing\.$" % shown_path(s, os.path.join(s.data, "discord_application_id")))
        check_txt_matches(s, report)
        s.write_data_file("discord_application_id", harness.APPLICATION_ID + "\r\n")
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        code, report = run_check(s, "--no-publish")
        expect(report, code, 0,
               OK + r"Data folder: %s \(exists, writable\)$" % shown_path(s, s.data),
               OK + r"Application ID: %s$" % harness.APPLICATION_ID,
               OK + r"Status file: %s \(usable\)$" % shown_path(s, os.path.join(s.data, "discord_kel_status.json")))
        check_txt_matches(s, report)
        if sibling:
            scenarios.check_sibling_untouched(sibling)
        return report
    return case


NOT_USABLE = PROBLEM + r"Status file: .* \(not usable\)$"


def not_in_world_not_renewed(s):
    """Not in the world with the game running, and ts 45 s old: a game side that stopped writing."""
    status = json.dumps(status_record(now() - 45, in_world=False, name="Tamsin"), separators=(",", ":"))
    return staged(1, NOT_USABLE, DETAIL + r"in_world: false$",
                  DETAIL + r'Not shown: "in_world" is false \(not in the world\)\.$', status=status, game=True)(s)

TABLE = [
    ("fine", fine),
    ("no_id_file", staged(1, PROBLEM + r"Application ID: .*Brightrelay.discord_application_id is missing\.$",
                          DETAIL + r"Put your application's ID in it, from the Discord Developer Portal",
                          NOTE + r"Discord's answer: not asked \(no valid application ID\)\.$",
                          NOTE + r"Live test: not run \(no handshake with Discord\)\.$",
                          r"^\[!!\] 1 problem found\.$", id_text=None)),
    ("example_placeholder_id",
     staged(1, PROBLEM + r"Application ID: 123456789012345678 is the example file's placeholder, not an application's ID\.$",
            DETAIL + r"Put your application's ID in it", NOTE + r"Discord's answer: not asked \(no valid application ID\)\.$",
            id_text=example_id_text())),
    ("id_with_byte_order_mark",
     staged(1, PROBLEM + r"Application ID: .*discord_application_id starts with a byte-order mark \(EF BB BF\)\.$",
            DETAIL + r"Save it as ANSI, or as UTF-8 without BOM\.$", id_text="\ufeff" + harness.APPLICATION_ID)),
    ("id_of_12_digits", staged(1, PROBLEM + r"Application ID: .*discord_application_id holds 12 digits, not 15 to 24\.$",
                               id_text="123456789012\r\n")),
    ("no_discord", no_discord),
    ("invalid_client_id", invalid_client_id),
    ("other_users_socket_in_tmp", other_users_socket_in_tmp),
    ("stale_socket_only", stale_socket_only),
    ("no_status_file", staged(0, NOTE + r"Status file: .*Brightrelay.discord_kel_status\.json is missing "
                                        r"\(file not found\)\.$",
                              DETAIL + r"The game side writes it there while the player is in the world; with the game "
                                       r"closed, that is as expected\.$",
                              r"^\[--\] The card would show only the elapsed play time: the status file is missing\.$",
                              status=NO_FILE)),
    ("no_status_file_game_running",
     staged(1, PROBLEM + r"Status file: .*Brightrelay.discord_kel_status\.json is missing \(file not found\)\.$",
            r"^\[!!\] The card would show only the elapsed play time: the status file is missing\.$",
            r"^\[!!\] 1 problem found\.$", status=NO_FILE, game=True)),
    ("ts_45_s_old", staged(1, NOT_USABLE, DETAIL + r'Not shown: "ts" is (4[5-9]|5[01]) s old \(shown: at most 30 s old\)\.',
                           status=-45, game=True)),
    ("ts_45_s_old_game_closed",
     staged(0, NOTE + r"Status file: .* \(not usable now, as the game is closed\)$",
            DETAIL + r'Not shown: "ts" is (4[5-9]|5[01]) s old \(shown: at most 30 s old\)\.', status=-45)),
    ("ts_20_s_ahead", staged(1, NOT_USABLE,
                             DETAIL + r'Not shown: "ts" is (1[4-9]|20) s ahead \(shown: at most 5 s ahead\)\.',
                             status=20)),
    ("hostile_ts", staged(1, NOT_USABLE, DETAIL + r"ts: -9223372036854775808, far in the past by this computer's clock",
                          status='{"ok":true,"in_world":true,"ts":-9223372036854775808,"name":"Tamsin"}')),
    ("letter_before_an_escape", staged(0, DETAIL + r"  Caf\u00e9$",
                                       status=b'{"ok":true,"in_world":true,"ts":%d,"zone":"Caf\xe9\\u00e9 Row"}')),
    ("c1_control_in_a_value", c1_control_in_a_value),
    ("read_only_data_folder", read_only_data_folder),
    ("blank_before_colon", staged(1, NOT_USABLE, DETAIL + r"ok: not read: a blank before its colon$",
                                  DETAIL + r"in_world: true$",
                                  DETAIL + r'Not shown: "ok" not read \(a blank before its colon\)\. '
                                           r'Write it so: "ok":true\.$',
                                  status='{"ok" : true,"in_world":true,"ts":%d,"name":"Tamsin"}')),
    ("quoted_ts", staged(1, NOT_USABLE, DETAIL + r"ts: not read: its number in quotes$",
                         DETAIL + r'Not shown: "ts" not read \(its number in quotes\)\. Write it so: "ts":1700000000\.$',
                         status='{"ok":true,"in_world":true,"ts":"%d","name":"Tamsin"}')),
    # The character select: the game runs and renews its status, not in the world. The card keeps
    # the play time alone, as meant: a note, exit status 0. Not renewed, it is a game side that
    # stopped writing: a problem.
    ("character_select",
     staged(0, NOTE + r"Status file: .* \(not in the world: the card shows the play time until the character "
                      r"enters the world\)$",
            DETAIL + r"in_world: false$",
            NOTE + r'The card would show only the elapsed play time: "in_world" is false \(not in the world\)\.$',
            r"^\[ok\] No problems found", status='{"ok":true,"in_world":false,"ts":%d,"name":"Tamsin"}', game=True)),
    ("not_in_world_not_renewed", not_in_world_not_renewed),
    ("guild_only", staged(1, NOT_USABLE,
                          DETAIL + r"Not shown: no name, zone or level above 0\. Write a name, a zone or a level\.$",
                          status='{"ok":true,"in_world":true,"ts":%d,"guild":"Lantern Keepers"}')),
    ("game_running", game_running),
    ("game_without_relay", game_without_relay),
    ("relay_stays_waiting", relay_stays_waiting),
    ("second_check_beside", second_check_beside),
    ("relay_under_other_names", relay_under_other_names),
    ("version", version),
] + [("folder_" + key, in_folder(key)) for key in scenarios.FOLDER_NAMES]
WINE_TABLE = ["fine", "no_id_file", "version", "relay_stays_waiting"] + [
    "folder_" + key for key in scenarios.FOLDER_NAMES if key != "not_utf8"]


# ---- running the table ---------------------------------------------------------------------------

def check_txt_matches(s, report):
    """The report in check.txt is the one on the standard output, lines in CR LF."""
    with open(os.path.join(s.data, "check.txt"), "rb") as f:
        kept = f.read().decode("utf-8")
    if kept.replace("\r\n", "\n") != report or "\n" in kept.replace("\r\n", ""):
        fail("check.txt differs from the standard output:\n%s\n---\n%s" % (kept, report))


def with_check_txt(case):
    """Under wine: the report in check.txt is the one on the standard output."""
    def wrapped(s):
        report = case(s)
        if report is not None:  # else not a check: nothing kept
            check_txt_matches(s, report)
    return wrapped


def package_fine(s):
    """The zip's program, with the zip's command file beside it, in the everything-fine case."""
    with open(os.path.join(s.app, "brightrelay-check.cmd"), "rb") as f:
        if b'"%~dp0brightrelay.exe" --check\r\n' not in f.read():
            fail("the zip's brightrelay-check.cmd does not run the check beside it")
    with_check_txt(fine)(s)


def main(argv):
    try:
        if len(argv) >= 2 and argv[0] == "native":
            isolated = harness.isolate_native_check(argv[1])
            if isolated is not None:
                return isolated
            lane, chosen = harness.native_lane(argv[1]), argv[2:]
            table = [(name, case) for name, case in TABLE if not chosen or name in chosen]
        elif len(argv) == 5 and argv[0] == "package":
            return scenarios.package_scenario(*argv[1:], body=package_fine, name="package-check")
        elif len(argv) == 4 and argv[0] in ("wine64", "wine32"):
            lane = scenarios.wine_lane(*argv)
            table = [(name, with_check_txt(case)) for name, case in TABLE if name in WINE_TABLE]
        else:
            print(__doc__)
            return 2
    except harness.Skip as skip:
        print("skipped: %s" % skip)
        return harness.SKIP
    failed = []
    for name, case in table:
        code = harness.run(case, "%s-check-%s" % (argv[0], name), lane)
        if code not in (0, harness.SKIP):
            failed.append(name)
    if failed:
        print("FAILED cases: %s" % " ".join(failed))
        return 1
    print("all %d cases passed" % len(table))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
