#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the whole program: one scenario per run, on one lane.

usage: scenarios.py native BUILD_DIR SCENARIO
       scenarios.py wine64 PROGRAM_DIR TOOLS_DIR PREFIX SCENARIO
       scenarios.py wine32 PROGRAM_DIR TOOLS_DIR PREFIX SCENARIO
       scenarios.py package ZIP_DIR WIN32_DIR WIN64_DIR PREFIX
The wine lanes need their prefix made by wine_setup.py (which also finds out whether 32-bit
programs run). The 32-bit lane uses the 64-bit stand-ins from TOOLS_DIR.
"""

import glob
import json
import os
import random
import shlex
import shutil
import signal
import sys
import termios
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (DOT, MSG_CLOSED, MSG_CONNECTED, MSG_DETECTED, MSG_ID_MISSING,  # noqa: E402
                     MSG_NO_GAME, MSG_NO_OPEN, MSG_PRESENCE_OFF, MSG_REFUSED, MSG_STOPPED,
                     MSG_WAITING, SAMPLE_STATUS, bare_activity, clear_activity, compose_activity,
                     fail, handshake, set_activity, settled, status_record, wait_for)

PASS_S = 2.0
# The program sends at most one SET_ACTIVITY per this many seconds on a connection; the real
# client drops updates that come faster, and so does the stand-in with --rate-limit.
PUBLISH_INTERVAL_S = 15.0
# A change held by the pacing goes out at the first pass after the interval: within this.
PACED_LIMIT_S = PUBLISH_INTERVAL_S + PASS_S + 4
# The program waits this long for each reply before it drops the connection.
REPLY_LIMIT_S = 5.0
# Safety limit for "the program ends after the game": a pass and its sleep, plus start-up slack.
END_LIMIT_S = 2 * PASS_S + 8
CONNECT, CLOSE = ("connect", None, None), ("close", None, None)


def frame(op, payload):
    return ("frame", op, payload)


def one_session(pid, start, nonce):
    """The stand-in's events of one connection that carried the sample activity of the game pid
    and its clear at the game's end."""
    return [
        CONNECT,
        frame(0, handshake(harness.APPLICATION_ID)),
        frame(1, set_activity(pid, compose_activity(SAMPLE_STATUS, start), nonce)),
        frame(1, clear_activity(pid, nonce + 1)),
        CLOSE,
    ]


def check_one_activity_then_clear(s, discord, pid, start, nonce):
    """After the game's end: exit 0, one connection that carried the sample activity and the
    clear, and the log of a run that connected."""
    s.check_exit(s.wait_program(END_LIMIT_S))
    s.check_events(discord.log, one_session(pid, start, nonce))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


def now():
    return int(time.time())


def game_args(pid, by_scan):
    """Only the scan scenarios find the game by name (natively each in a process list of its
    own); the others name it with --pid."""
    return [] if by_scan else ["--pid", str(pid)]


# ---- Discord up at start ------------------------------------------------------------------------

def op1_frames(s, log):
    """The stand-in's received commands as (t in ms, payload)."""
    return [(e["t"], e["payload"]) for e in s.raw_events(log) if e["event"] == "frame" and e.get("op") == 1]


def check_nothing_dropped(s, log):
    """No activity the program sent came too soon for the rate-limited stand-in (the final clear
    may: the connection's close clears the presence all the same)."""
    dropped = [e["activity"] for e in s.raw_events(log) if e["event"] == "dropped" and e["activity"] is not None]
    if dropped:
        fail("the stand-in dropped updates that came within its rate limit: %s" % dropped)


def discord_up_at_start(s, by_scan=True):
    """Connects in the first pass and publishes at once; two changes within the publishing
    interval end with only the newer one shown, after the interval; the bare text follows when the
    status goes stale; the presence is cleared at the game's end. The stand-in drops updates as
    the real client does, and none of the program's is dropped."""
    discord = s.start_discord("--rate-limit", "%g" % PUBLISH_INTERVAL_S)
    first = dict(SAMPLE_STATUS)
    s.write_status(status_record(now(), **first))
    game, pid = s.start_game(scannable=by_scan)
    s.start_program(*game_args(pid, by_scan))
    frames = s.wait_frames(discord.log, 2)
    start, nonce = s.first_start_and_nonce(frames[1][1])

    second = dict(first, zone="Saltmarsh Gate", level=28)
    s.write_status(status_record(now(), **second))
    time.sleep(PASS_S + 0.5)  # a pass sees the second status and holds it
    third = dict(second, zone="Old Lighthouse", guild="Tide Wardens")
    s.write_status(status_record(now(), **third))
    s.wait_frames(discord.log, 3, limit_s=PACED_LIMIT_S)
    s.write_status(status_record(now() - 40, **third))  # stale: the bare text
    s.wait_frames(discord.log, 4, limit_s=PACED_LIMIT_S)
    # A pass with nothing new sends nothing: let one go by before the end.
    time.sleep(PASS_S + 0.5)
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))

    s.check_events(discord.log, [
        CONNECT,
        frame(0, handshake(harness.APPLICATION_ID)),
        frame(1, set_activity(pid, compose_activity(first, start), nonce)),
        frame(1, set_activity(pid, compose_activity(third, start), nonce + 1)),
        frame(1, set_activity(pid, bare_activity(start), nonce + 2)),
        frame(1, clear_activity(pid, nonce + 3)),
        CLOSE,
    ])
    times = [t for t, _payload in op1_frames(s, discord.log)][:3]
    if any(later - earlier < PUBLISH_INTERVAL_S * 1000 for earlier, later in zip(times, times[1:])):
        fail("SET_ACTIVITY less than %.0f s apart: %s ms" % (PUBLISH_INTERVAL_S, times))
    check_nothing_dropped(s, discord.log)
    s.check_applied(discord.log, [json.loads(compose_activity(first, start)),
                                  json.loads(compose_activity(third, start)),
                                  json.loads(bare_activity(start)), None])
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])
    # The composed details of the sample status, as Discord would show them once decoded.
    if compose_activity(first, 0).find("Tamsin <Lantern Keepers> %s Lvl 27 Warden %s Human %s Coastal"
                                       % (DOT, DOT, DOT)) < 0:
        fail("the oracle does not compose the sample status as expected")


def storm_paced(s):
    """A status that changes every second for 20 s, against a stand-in that drops updates less
    than 15 s apart as the real client does: SET_ACTIVITY goes at least 15 s apart (at most two
    in any 20 s), none is dropped, and the presence shown is the last status within 17 s of its
    change."""
    discord = s.start_discord("--rate-limit", "%g" % PUBLISH_INTERVAL_S)
    status = dict(SAMPLE_STATUS, zone="Storm 0")
    s.write_status(status_record(now(), **status))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    frames = s.wait_frames(discord.log, 2)
    start, _nonce = s.first_start_and_nonce(frames[1][1])
    for change in range(1, 21):
        time.sleep(1.0)
        status = dict(SAMPLE_STATUS, zone="Storm %d" % change)
        s.write_status(status_record(now(), **status))
    last_change = time.monotonic()
    wanted = json.loads(compose_activity(status, start))

    def shown_last():
        s.write_status(status_record(now(), **status))  # the game side keeps the status fresh
        applied = s.applied(discord.log)
        return applied and applied[-1] == wanted

    wait_for(shown_last, 17 + 3, "the last status to be shown (shown: %s)" % s.applied(discord.log), poll_s=0.02)
    took = time.monotonic() - last_change
    if took > 17:
        fail("the last status was shown %.1f s after its change, not within 17 s" % took)
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))

    times = [t for t, payload in op1_frames(s, discord.log) if '"activity":null' not in payload]
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    if any(gap < PUBLISH_INTERVAL_S * 1000 for gap in gaps):
        fail("SET_ACTIVITY less than %.0f s apart: gaps %s ms" % (PUBLISH_INTERVAL_S, gaps))
    most = max(sum(1 for t in times if first <= t < first + 20000) for first in times)
    if most > 2:
        fail("%d SET_ACTIVITY within 20 s" % most)
    check_nothing_dropped(s, discord.log)
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])
    print("%d activities sent, gaps %s ms; the last status shown %.1f s after its change"
          % (len(times), gaps, took))


def values_the_client_accepts(s):
    """One-character values, padded so that the client (which refuses them) shows them; then
    Windows-1252 text, in short fields and in one cut at its capacity, shown as its characters."""
    discord = s.start_discord("--rate-limit", "%g" % PUBLISH_INTERVAL_S)
    one = {"name": "T", "zone": "\u6e2f"}  # a CJK zone of one character
    s.write_status_bytes(json.dumps(status_record(now(), **one), ensure_ascii=False,
                                    separators=(",", ":")).encode("utf-8"))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    s.wait_frames(discord.log, 2)
    wait_for(lambda: s.applied(discord.log), 5, "the first activity to be shown")
    shown = s.applied(discord.log)[0]
    if (shown.get("details"), shown.get("state")) != ("T\u200b", "\u6e2f\u200b"):
        fail("one-character values shown as %r" % shown)

    # O'Brien and Rene in Windows-1252. The guild fills its 63 bytes exactly: read whole, its
    # last byte is a letter. The race is one byte longer than its 31: the scanner cuts it there,
    # where E9 would begin a character it did not keep, so that byte is dropped.
    guild = b"x" * 59 + b"Ren\xe9"
    race = b"y" * 27 + b"Ren\xe9" + b"z"
    record = (b'{"ok":true,"in_world":true,"ts":%d,"name":"O\x92Brien","guild":"%s",'
              b'"class":"Ren\xe9","race":"%s","level":5,"zone":"Caf\xe9"}' % (now(), guild, race))
    s.write_status_bytes(record)
    wait_for(lambda: len(s.applied(discord.log)) >= 2, PACED_LIMIT_S, "the Windows-1252 status to be shown")
    shown = s.applied(discord.log)[1]
    expected = {"details": "O\u2019Brien <%sRen\u00e9> \u00b7 Lvl 5 Ren\u00e9 \u00b7 %sRen" % ("x" * 59, "y" * 27),
                "state": "Caf\u00e9"}
    if (shown.get("details"), shown.get("state")) != (expected["details"], expected["state"]):
        fail("Windows-1252 values shown as %r, not %r" % (shown, expected))
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    if any('"ERROR"' in reply for reply in s.replies(discord.log)):
        fail("the stand-in refused a value: %s" % s.replies(discord.log))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


# ---- Discord comes and goes -------------------------------------------------------------------

def discord_after_game(s):
    """Passes without Discord send nothing; the pass after Discord appears connects and publishes."""
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    s.wait_log(MSG_DETECTED)
    time.sleep(2 * PASS_S + 0.5)  # two passes that find no Discord
    discord = s.start_discord()
    frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 4)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    # Keep the status fresh and the same: nothing more is sent.
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    time.sleep(PASS_S + 0.5)
    s.stop(game)
    check_one_activity_then_clear(s, discord, pid, start, nonce)


def discord_restarted(s):
    """Discord dies mid-run and comes back: the same text goes out again on the new connection,
    the nonces go on rising and the start time stays the same."""
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    first = s.start_discord()
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    frames = s.wait_frames(first.log, 2)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    s.kill_discord(first)
    time.sleep(PASS_S + 0.5)  # at least one pass sees Discord gone
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    second = s.start_discord()
    # Within two passes of its return.
    s.wait_frames(second.log, 2, limit_s=2 * PASS_S + 2)
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    text = compose_activity(SAMPLE_STATUS, start)
    before = s.events(first.log)
    if s.lane.wine:
        expected_before = [CONNECT, frame(0, handshake(harness.APPLICATION_ID)),
                           frame(1, set_activity(pid, text, nonce)), CLOSE]
    else:  # killed: the stand-in logged nothing more
        expected_before = [CONNECT, frame(0, handshake(harness.APPLICATION_ID)),
                           frame(1, set_activity(pid, text, nonce))]
    if before != expected_before:
        s.check_events(first.log, expected_before)
    s.check_events(second.log, [
        CONNECT,
        frame(0, handshake(harness.APPLICATION_ID)),
        frame(1, set_activity(pid, text, nonce + 1)),
        frame(1, clear_activity(pid, nonce + 2)),
        CLOSE,
    ])
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_CONNECTED, MSG_STOPPED])


def discord_error(s):
    """Discord answers every SET_ACTIVITY with ERROR: the same text goes out again once per
    publishing interval, with a new nonce, and the refusal is logged once, as received."""
    discord = s.start_discord("--fault", "error")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    frames = s.wait_frames(discord.log, 3, limit_s=PACED_LIMIT_S)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    text = compose_activity(SAMPLE_STATUS, start)
    sent = len(s.frames(discord.log)) - 2  # less the handshake and the clear
    s.check_events(discord.log, [CONNECT, frame(0, handshake(harness.APPLICATION_ID))] +
                   [frame(1, set_activity(pid, text, nonce + k)) for k in range(sent)] +
                   [frame(1, clear_activity(pid, nonce + sent)), CLOSE])
    times = [t for t, _payload in op1_frames(s, discord.log)][:sent]
    if any(later - earlier < PUBLISH_INTERVAL_S * 1000 for earlier, later in zip(times, times[1:])):
        fail("a refused text went again sooner than %.0f s: %s ms" % (PUBLISH_INTERVAL_S, times))
    errors = s.replies(discord.log)[1:1 + sent]
    if len(errors) != sent or not all('"ERROR"' in e for e in errors):
        fail("expected %d ERROR replies, the stand-in sent %s" % (sent, errors))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, errors[0], MSG_STOPPED])


def pings_and_stray_replies(s):
    """A client that sends PINGs (one before the answer to the first command, one between passes)
    and puts a stray ERROR reply ahead of every answer: each PING gets its PONG, the stray reply
    is passed over (nothing logged, the activity kept as accepted), the presence is shown."""
    discord = s.start_discord("--ping", "--fault", "stray-reply")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    frames = s.wait_frames(discord.log, 4, limit_s=PASS_S + 6)  # the second PONG comes a pass later
    start, nonce = s.first_start_and_nonce(frames[1][1])
    time.sleep(PASS_S + 0.5)  # one more pass: the accepted text is not sent again
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    pings = [e["payload"] for e in s.raw_events(discord.log) if e["event"] == "ping"]
    s.check_events(discord.log, [
        CONNECT,
        frame(0, handshake(harness.APPLICATION_ID)),
        frame(1, set_activity(pid, compose_activity(SAMPLE_STATUS, start), nonce)),
        frame(4, pings[0]),
        frame(4, pings[1]),
        frame(1, clear_activity(pid, nonce + 1)),
        CLOSE,
    ])
    pongs = [e for e in s.raw_events(discord.log) if e["event"] in ("pong", "pong_missing")]
    if len(pongs) != 2 or not all(e["event"] == "pong" and e["matches"] for e in pongs):
        fail("PONGs: %s" % pongs)
    if s.applied(discord.log)[:1] != [json.loads(compose_activity(SAMPLE_STATUS, start))]:
        fail("shown: %s" % s.applied(discord.log))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


def discord_closes_connection(s):
    """The client sends a CLOSE frame unasked after each connection's first answer: every pass
    that finds it connects again, and the close is logged once."""
    discord = s.start_discord("--fault", "close-frame-after:2")
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    wait_for(lambda: s.events(discord.log).count(CONNECT) >= 3, 3 * PASS_S + 6,
             "three connections (events: %s)" % s.events(discord.log))
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    connections = s.events(discord.log).count(CONNECT)
    close = [p for e, op, p in s.all_events(discord.log) if e == "reply" and op == 2][0]
    messages = s.log_messages()
    expected = [MSG_DETECTED, MSG_CONNECTED, MSG_CLOSED + close] + [MSG_CONNECTED] * (connections - 1)
    if messages[:len(expected)] != expected or messages[-1] != MSG_STOPPED or messages.count(MSG_CLOSED + close) != 1:
        fail("log: %s" % messages)
    for event in s.events(discord.log):
        if event[0] == "frame" and event[1] not in (0, 1):
            fail("a frame of op %s: %s" % (event[1], event))


GAME_END_IN_WAIT_S = (0.6, 1.4)  # when the game ends after its round's activity shows
# Under the shortest rest of the wait that the game's end leaves (600 ms): a clear that waited
# for the wait's end cannot come sooner.
WAIT_CUT_MS = 500
assert WAIT_CUT_MS < (PASS_S - GAME_END_IN_WAIT_S[1]) * 1000


def last_connection_events(s, log):
    """The stand-in's events on its latest connection, as dicts (see raw_events)."""
    events = s.raw_events(log)
    conn = max(e["conn"] for e in events if "conn" in e)
    return [e for e in events if e.get("conn") == conn]


def game_ends_mid_wait(s):
    """The game ends in the middle of the 2000 ms wait after a pass: the clear frame and the
    program's close of the pipe follow the game's own end before the wait's rest could have
    passed, timed on one clock (the stand-ins' steady clock), three times."""
    discord = s.start_discord()
    margins = []
    for round_ in range(3):
        s.write_status(status_record(now(), **dict(SAMPLE_STATUS, zone="Round %d" % round_)))
        game, pid = s.start_game(scannable=False)
        s.start_program("--pid", str(pid))
        wait_for(lambda: s.applied(discord.log).count(None) == round_ and len(s.applied(discord.log)) > 2 * round_,
                 10, "round %d's activity to be shown" % round_, poll_s=0.01)
        time.sleep(random.uniform(*GAME_END_IN_WAIT_S))  # well inside the wait that follows the pass
        s.stop(game)
        ended = s.game_exit_clock(game)
        s.check_exit(s.wait_program(END_LIMIT_S))
        events = settled(lambda: last_connection_events(s, discord.log),
                         lambda events: any(e["event"] == "close" for e in events), poll_s=0.02)
        clear = [e["clock"] for e in events if e["event"] == "frame" and '"activity":null' in e["payload"]]
        closed = [e["clock"] for e in events if e["event"] == "close"]
        if not clear or not closed:
            fail("round %d: no clear or no close (events: %s)" % (round_, events))
        margins.append((clear[0] - ended, closed[0] - ended))
    print("game end to clear / to the pipe's close, ms: %s" % margins)
    # How fast the end is seen is the benchmark's figure; here only whether it cut the wait short.
    for clear_ms, close_ms in margins:
        if not (0 <= clear_ms < WAIT_CUT_MS and 0 <= close_ms < WAIT_CUT_MS):
            fail("the clear or the close came %d / %d ms after the game's end: the wait was not cut short"
                 % (clear_ms, close_ms))


def silent_after(fault, frames_before_stop):
    def scenario(s):
        """A Discord that never answers: the program gives up on the reply, and the end of the
        game is still noticed and the program ends in time."""
        discord = s.start_discord("--fault", fault)
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        game, pid = s.start_game(scannable=False)
        s.start_program("--pid", str(pid))
        frames = s.wait_frames(discord.log, frames_before_stop)
        s.stop(game)
        # The read in progress gives up after its limit; then one sleep and the test of the game.
        s.check_exit(s.wait_program(REPLY_LIMIT_S + PASS_S + 4))
        expected = [CONNECT, frame(0, handshake(harness.APPLICATION_ID))]
        if frames_before_stop == 2:
            start, nonce = s.first_start_and_nonce(frames[1][1])
            expected.append(frame(1, set_activity(pid, compose_activity(SAMPLE_STATUS, start), nonce)))
        s.check_events(discord.log, expected + [CLOSE])
        s.check_log([MSG_DETECTED] + ([MSG_CONNECTED] if frames_before_stop == 2 else []) +
                    [MSG_STOPPED])
    return scenario


# ---- wrong settings ------------------------------------------------------------------------------

def no_application_id(s):
    """No ID file: the two messages, the game still watched, nothing sent, a normal end."""
    os.remove(os.path.join(s.data, "discord_application_id"))
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid = s.start_game(scannable=False)
    s.start_program("--pid", str(pid))
    s.wait_log(MSG_DETECTED)
    time.sleep(2 * PASS_S + 0.5)
    if s.program_proc.popen.poll() is not None:
        fail("the program ended while the game still ran")
    s.stop(game)
    s.check_exit(s.wait_program(END_LIMIT_S))
    s.check_events(discord.log, [])
    s.check_log([MSG_ID_MISSING, MSG_PRESENCE_OFF, MSG_DETECTED, MSG_STOPPED])


def refused(*discord_options):
    def scenario(s):
        """Discord refuses the handshake: the refusal is logged once, however many passes try."""
        discord = s.start_discord(*discord_options)
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        game, pid = s.start_game(scannable=False)
        s.start_program("--pid", str(pid))
        wait_for(lambda: s.events(discord.log).count(CLOSE) >= 2, 2 * PASS_S + 6,
                 "two refused connection attempts (events: %s)" % s.events(discord.log))
        s.stop(game)
        s.check_exit(s.wait_program(END_LIMIT_S))
        attempts = s.events(discord.log).count(CONNECT)
        s.check_events(discord.log, [CONNECT, frame(0, handshake(harness.APPLICATION_ID)), CLOSE]
                       * attempts)
        reply = s.replies(discord.log)[0]
        s.check_log([MSG_DETECTED, MSG_REFUSED + reply, MSG_STOPPED])
    return scenario


# ---- the target process -----------------------------------------------------------------------

def no_game(s):
    """No game and no --pid: about 5 s of scans, then the final message; Discord untouched."""
    discord = s.start_discord()
    began = time.monotonic()
    s.check_exit(s.run_program(limit_s=20))
    if time.monotonic() - began < 4.5:
        fail("gave up after %.1f s, before its 25 scans" % (time.monotonic() - began))
    s.check_events(discord.log, [])
    s.check_log([MSG_NO_GAME])


def pid_not_the_game(s):
    """--pid of a process with another name: watched all the same, its end ends the run."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    other, pid = s.start_game(exe_name="Other_Tool.exe", scannable=False)
    s.start_program("--pid", str(pid))
    frames = s.wait_frames(discord.log, 2)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    s.stop(other)
    check_one_activity_then_clear(s, discord, pid, start, nonce)


def pid_of_no_process(s):
    """--pid naming no process: the run ends at once, without a name scan."""
    discord = s.start_discord()
    if s.lane.wine:
        # Wine hands out small ids that are multiples of 4; this one is never reached here.
        missing = 0x3FFFFC
    else:
        with open("/proc/sys/kernel/pid_max") as f:
            missing = int(f.read()) + 1  # above every id the kernel gives out
    began = time.monotonic()
    s.check_exit(s.run_program("--pid", str(missing), limit_s=20))
    if time.monotonic() - began > 4.0 and not s.lane.wine:
        fail("took %.1f s: a name scan ran" % (time.monotonic() - began))
    s.check_events(discord.log, [])
    s.check_log([MSG_NO_OPEN])


# ---- launch mode: the program starts the game's command -----------------------------------------

def check_launched_game_run(s, discord, pid, start, nonce, code, expected_code):
    """After the launched game's end: the command's exit status, one connection that carried the
    sample activity and the clear, and the log of a run that connected."""
    s.check_exit(code, expected_code)
    s.check_events(discord.log, one_session(pid, start, nonce))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


def game_10_s_later(shell_line, expected_code):
    def scenario(s):
        """The game appears 10 s after the command was started (later than the 5 s the program
        looks for a game without one), started by the command's shell line: the game is found,
        published and cleared, and the program's exit status is the command's."""
        discord = s.start_discord()
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        game, pid_file, stop_file = s.game_command(exit_code=5)
        s.start_program("--", "sh", "-c", shell_line, *game)
        time.sleep(7)
        if s.program_proc.popen.poll() is not None:
            fail("the program ended before the game started: %s" % s.log_messages())
        pid = s.wait_pid_file(pid_file, 15)
        frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 4)
        start, nonce = s.first_start_and_nonce(frames[1][1])
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        open(stop_file, "w").close()
        check_launched_game_run(s, discord, pid, start, nonce, s.wait_program(END_LIMIT_S), expected_code)
    return scenario


# A launcher that starts the game itself after 10 s: its exit status is its game's.
launch_game_later = game_10_s_later('sleep 10; "$0" "$@"', 5)
# A command that asks a running launcher to start the game and ends at once with status 0
# ("steam steam://rungameid/N"); the game appears 10 s later in the background.
launch_hands_on = game_10_s_later('(sleep 10; exec "$0" "$@") </dev/null >/dev/null 2>&1 & exit 0', 0)


def launch_exits_3(s):
    """A command that ends with 3 without starting the game: the run ends with the usual message
    and the command's status; Discord untouched."""
    discord = s.start_discord()
    s.check_exit(s.run_program("--", "sh", "-c", "sleep 1; exit 3", limit_s=20), 3)
    s.check_events(discord.log, [])
    s.check_log([MSG_NO_GAME])


LAUNCHER_TOKEN = "SECRET-SESSION-123"


def launch_not_found(s):
    """A command that cannot be started: the program (not its arguments, which carry a
    launcher's token) and the reason in the final message, the status a shell gives for a
    command not found; the check, which quotes that line, shares no token either. Natively also
    a command line too long to pass on whole, which is refused rather than cut."""
    discord = s.start_discord()
    missing = os.path.join(s.tools, "No Such Game", "Kel_Nordvale.exe")
    s.check_exit(s.run_program("--", s.lane.path_arg(missing), "--auth-token", LAUNCHER_TOKEN, limit_s=20), 127)
    line = "Could not start the command %s: file not found; Brightrelay exiting." % s.lane.path_arg(missing)
    s.check_events(discord.log, [])
    s.run_program("--check", "--no-publish", limit_s=60)
    with open(os.path.join(s.data, "check.txt"), "rb") as f:
        kept = f.read().decode("utf-8")
    if line not in kept:
        fail("check.txt does not quote the run's final line %r:\n%s" % (line, kept))
    if LAUNCHER_TOKEN in kept or LAUNCHER_TOKEN in s._output(s.program_proc):
        fail("the launcher's token reached the check's report:\n%s" % kept)
    expected = [line]
    if not s.lane.wine:
        s.check_exit(s.run_program("--", "true", "x" * 40000, limit_s=20), 1)
        expected.append("Could not start the command: its command line is longer than 32767 "
                        "characters; Brightrelay exiting.")
    s.check_log(expected)


def launch_sigterm(s):
    """SIGTERM to the program while the game it started runs: the signal reaches the game, the
    presence is cleared, and the program ends with the game's status (128 + 15)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, _stop_file = s.game_command()
    s.start_program("--", *game)
    pid = s.wait_pid_file(pid_file, 15)
    frames = s.wait_frames(discord.log, 2)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    s.program_proc.popen.send_signal(signal.SIGTERM)
    check_launched_game_run(s, discord, pid, start, nonce, s.wait_program(END_LIMIT_S),
                            128 + signal.SIGTERM)
    if os.path.exists("/proc/%d" % pid):
        fail("the game %d still runs after the program ended" % pid)


README_PROGRAM = "/path/to/brightrelay"


def steam_line():
    """The Steam launch options line of the README, as written there."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme) as f:
        for line in f:
            if line.strip().startswith(README_PROGRAM) and "%command%" in line:
                return line.strip()
    fail("README.md shows no Steam line (%s ... %%command%%)" % README_PROGRAM)


def launch_steam_line(s):
    """The README's Steam line, run by a shell as a launcher runs it, with the stand-in game as
    %command%: found, published, cleared, the game's exit status passed through."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, stop_file = s.game_command(exit_code=6)
    line = steam_line().replace(README_PROGRAM, shlex.quote(s.program))
    line = line.replace("%command%", " ".join(shlex.quote(word) for word in game))
    s.start_program_command(["sh", "-c", line])
    pid = s.wait_pid_file(pid_file, 15)
    frames = s.wait_frames(discord.log, 2)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    open(stop_file, "w").close()
    check_launched_game_run(s, discord, pid, start, nonce, s.wait_program(END_LIMIT_S), 6)


def launch_game(s):
    """The game itself as the command: found by name, published, cleared, and its exit status
    passed through (under wine: CreateProcessA of the Windows program)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, stop_file = s.game_command(exit_code=7)
    s.start_program("--", *game)
    pid = s.wait_pid_file(pid_file, 30)
    frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 6)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    open(stop_file, "w").close()
    check_launched_game_run(s, discord, pid, start, nonce, s.wait_program(END_LIMIT_S), 7)


def command_sequence(s, commands):
    """One command that runs commands (lists of words) one after the other and ends with the
    last one's exit status: natively a shell line, under wine a batch file run by cmd."""
    if not s.lane.wine:
        return ["sh", "-c", "; ".join(shlex.join(words) for words in commands)]
    batch = os.path.join(s.tools, "sequence.bat")
    lines = ["@echo off"] + [" ".join('"%s"' % word for word in words) for words in commands]
    with open(batch, "w", newline="") as f:
        f.write("\r\n".join(lines + ["exit %ERRORLEVEL%", ""]))
    return [s.lane.path_arg(batch)]


def pause_command(s, seconds):
    """A command that does nothing for a number of seconds (under wine the stand-in game under
    another name, which no scan takes for the game)."""
    if not s.lane.wine:
        return ["sleep", "%g" % seconds]
    pause = shutil.copy2(s.game_exe, os.path.join(s.tools, "Pause.exe"))
    return [s.lane.path_arg(pause), "--max-seconds", "%g" % seconds]


# ---- any player's folder -----------------------------------------------------------------------

# Folder names as players have them: in Japanese, in Czech, with an emoji (and a blank); one
# beside a folder that a best fit to the ANSI code page would name instead; natively also one
# that is not UTF-8 (Linux names are bytes).
FOLDER_NAMES = {
    "japanese": "\u30b1\u30eb",
    "czech": "Ji\u0159\u00ed",
    "emoji": "Kel \U0001f3ae",
    "beside_best_fit": "K\u0101l",
    "not_utf8": os.fsdecode(b"Zo\xeb"),
}
BEST_FIT_SIBLING = "Kal"  # "K\u0101l" in Windows-1252 by best fit
SIBLING_ID = "100000000000000001"


def stage_best_fit_sibling(s):
    """The folder that a best fit would lead to, with a Brightrelay folder and another ID of its
    own: nothing of the program's may land there."""
    sibling = os.path.join(s.dir, BEST_FIT_SIBLING, "Brightrelay")
    os.makedirs(sibling)
    with open(os.path.join(sibling, "discord_application_id"), "w") as f:
        f.write(SIBLING_ID + "\r\n")
    return sibling


def check_sibling_untouched(sibling):
    if sorted(os.listdir(sibling)) != ["discord_application_id"]:
        fail("the program wrote into the best fit's folder %s: %s" % (sibling, os.listdir(sibling)))


def in_folder(key):
    def scenario(s):
        """The program in a folder of this name, started in launch mode with the game's command
        from a folder of the same name: the game started, its data folder's ID and status read
        (the handshake and the card at the stand-in), the log written there, and the exit status
        the game's."""
        name = FOLDER_NAMES[key]
        if key == "not_utf8" and s.lane.wine:
            raise harness.Skip("a Windows name is Unicode: no folder name is not")
        sibling = stage_best_fit_sibling(s) if key == "beside_best_fit" else None
        s.place_program_in(name)
        game_exe = os.path.join(s.tools, name, "Kel_Nordvale.exe")
        os.makedirs(os.path.dirname(game_exe))
        shutil.copy2(s.game_exe, game_exe)
        discord = s.start_discord()
        s.write_status(status_record(now(), **SAMPLE_STATUS))
        game, pid_file, stop_file = s.game_command(exit_code=7, exe=game_exe)
        s.start_program("--", *game)
        pid = s.wait_pid_file(pid_file, 30)
        frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 6)
        start, nonce = s.first_start_and_nonce(frames[1][1])
        s.check_applied(discord.log, [json.loads(compose_activity(SAMPLE_STATUS, start))])
        open(stop_file, "w").close()
        check_launched_game_run(s, discord, pid, start, nonce, s.wait_program(END_LIMIT_S), 7)
        if sibling:
            check_sibling_untouched(sibling)
    return scenario


def launch_restart(s):
    """A command that starts the game, ends it after a few seconds and starts it again 5 s later
    (a launcher left open for a second session, a game that restarts itself): both sessions are
    published, each with its own start time, and cleared at their ends; the log says the game
    stopped and is looked for again, and ends with one final line; the exit status is the
    command's (its second game's)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    first, first_pid_file, first_stop = s.game_command()
    second, second_pid_file, second_stop = s.game_command(exit_code=4)
    s.start_program("--", *command_sequence(s, [first, pause_command(s, 5), second]))
    first_pid = s.wait_pid_file(first_pid_file, 30)
    frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 6)
    first_start, nonce = s.first_start_and_nonce(frames[1][1])
    time.sleep(PASS_S)
    open(first_stop, "w").close()
    s.wait_log(MSG_WAITING, limit_s=2 * PASS_S + 4)
    second_pid = s.wait_pid_file(second_pid_file, 5 + 30)
    frames = s.wait_frames(discord.log, 5, limit_s=2 * PASS_S + 6)
    second_start, _nonce = s.first_start_and_nonce(frames[4][1])
    if second_start < first_start + 5:
        fail("the second session's start %d is not its own (the first started at %d)"
             % (second_start, first_start))
    open(second_stop, "w").close()
    s.check_exit(s.wait_program(END_LIMIT_S), 4)
    s.check_events(discord.log, one_session(first_pid, first_start, nonce) +
                   one_session(second_pid, second_start, nonce + 2))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_WAITING, MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


def launch_game_restarts_itself(s):
    """The game itself as the command, restarting itself as after an update: it starts a copy of
    itself and ends, and with it the command. The copy is followed too: both sessions are
    published, each with its own start time, and cleared at their ends; the log ends with one
    final line; the exit status is the command's (the first game's)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, stop_file = s.game_command(exit_code=7)
    restart_file = s.path("game.restart")
    copy_pid_file, copy_stop_file = pid_file + ".copy", stop_file + ".copy"
    s.stop_files.append(copy_stop_file)
    s.start_program("--", *(game + ["--restart-file", s.lane.path_arg(restart_file)]))
    first_pid = s.wait_pid_file(pid_file, 30)
    frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 6)
    first_start, nonce = s.first_start_and_nonce(frames[1][1])
    time.sleep(PASS_S)  # the copy's session starts in a later second
    open(restart_file, "w").close()
    copy_pid = s.wait_pid_file(copy_pid_file, 30)
    if copy_pid == first_pid:
        fail("the copy has the first game's pid %d" % first_pid)
    frames = s.wait_frames(discord.log, 5, limit_s=2 * PASS_S + 6)
    copy_start, _nonce = s.first_start_and_nonce(frames[4][1])
    if copy_start <= first_start:
        fail("the copy's session start %d is not its own (the first started at %d)" % (copy_start, first_start))
    open(copy_stop_file, "w").close()
    s.check_exit(s.wait_program(END_LIMIT_S), 7)
    s.check_events(discord.log, one_session(first_pid, first_start, nonce) +
                   one_session(copy_pid, copy_start, nonce + 2))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_WAITING, MSG_DETECTED, MSG_CONNECTED, MSG_STOPPED])


def launch_wrapper_outlives_game(s):
    """A command that ends 5 s after its game, as Proton's wrapper waits for wineserver: the
    presence is cleared at the game's end, and the run, which followed a game, ends with the
    line of a game that stopped once the command has ended, with the command's status."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, stop_file = s.game_command(exit_code=3)
    s.start_program("--", *command_sequence(s, [game, pause_command(s, 5)]))
    pid = s.wait_pid_file(pid_file, 30)
    frames = s.wait_frames(discord.log, 2, limit_s=2 * PASS_S + 6)
    start, nonce = s.first_start_and_nonce(frames[1][1])
    open(stop_file, "w").close()
    s.wait_frames(discord.log, 3, limit_s=2 * PASS_S + 4)
    if s.program_proc.popen.poll() is not None:
        fail("the program ended before the command: %s" % s.log_messages())
    s.check_exit(s.wait_program(5 + END_LIMIT_S), 0)
    s.check_events(discord.log, one_session(pid, start, nonce))
    s.check_log([MSG_DETECTED, MSG_CONNECTED, MSG_WAITING, MSG_STOPPED])


# Counts the SIGINTs that reach it while it keeps the CPU busy, for a second after the first:
# each signal's delivery writes one byte to the wake-up pipe. Then it ends as SIGINT ends a
# program (status 130).
SIGINT_COUNTER = r"""
import os, signal, sys, time
ready, count_file = sys.argv[1], sys.argv[2]
wake_read, wake_write = os.pipe()
os.set_blocking(wake_read, False)
os.set_blocking(wake_write, False)
signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
signal.signal(signal.SIGINT, lambda number, frame: None)
open(ready, "w").close()
count, last, give_up = 0, None, time.monotonic() + 60
while time.monotonic() < give_up and (last is None or time.monotonic() < last + 1.0):
    try:
        count += len(os.read(wake_read, 64))
        last = time.monotonic()
    except BlockingIOError:
        pass
with open(count_file, "w") as f:
    f.write("%d" % count)
sys.exit(130)
"""


def launch_ctrl_c(s):
    """Ctrl+C in the terminal the program runs in: the kernel raises SIGINT for the terminal's
    whole foreground process group, the command included, and the program does not pass it on a
    second time: the command counts one SIGINT per Ctrl+C. A command that left for a session of
    its own (setsid) is out of the terminal's reach: it gets each one from the program. Each run
    ends with the command's status.

    Two SIGINTs that reach the command before it has taken the first count as one (the kernel
    keeps one of a kind pending), which a loaded machine may cause now and then: Ctrl+C is
    pressed several times, so that one passed on twice shows at least once."""
    counter = os.path.join(s.tools, "count_sigint.py")
    with open(counter, "w") as f:
        f.write(SIGINT_COUNTER)
    presses = 5
    for prefix in ([], ["setsid"]):
        ready, count_file = s.path("counter.ready"), s.path("sigint.count")
        for leftover in (ready, count_file):
            if os.path.exists(leftover):
                os.remove(leftover)
        terminal = s.start_program_in_terminal("--", *prefix, sys.executable, counter, ready, count_file)
        wait_for(lambda: os.path.exists(ready), 20, "the command to be ready")
        interrupt = termios.tcgetattr(terminal)[6][termios.VINTR]
        for _press in range(presses):
            os.write(terminal, interrupt)
            time.sleep(0.5)
        s.check_exit(s.wait_program(END_LIMIT_S), 130)
        with open(count_file) as f:
            count = int(f.read())
        if count != presses:
            fail("the command%s counted %d SIGINTs for %d Ctrl+C"
                 % (" in a session of its own" if prefix else "", count, presses))
    s.check_log([MSG_NO_GAME, MSG_NO_GAME])


def launch_sigchld_blocked(s):
    """The program started with SIGCHLD blocked, as a launcher's inherited mask may have it:
    SIGTERM reaches the command while it runs; the game it started is still followed after the
    command's end; a further SIGTERM then ends the program, as it would had nothing been
    started (it is no longer passed on to a command that has ended)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    game, pid_file, _stop_file = s.game_command()
    got_term = s.path("command-got-sigterm")
    script = ('trap "echo > %s; exit 0" TERM; "$0" "$@" </dev/null >/dev/null 2>&1 & '
              'while :; do sleep 0.1; done' % shlex.quote(got_term))
    s.start_program_command(s.lane.command(s.program, ["--", "sh", "-c", script] + game),
                            preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD}))
    pid = s.wait_pid_file(pid_file, 15)
    s.wait_frames(discord.log, 2)
    s.program_proc.popen.send_signal(signal.SIGTERM)
    wait_for(lambda: os.path.exists(got_term), 5, "the command to get SIGTERM")
    time.sleep(PASS_S)
    if s.program_proc.popen.poll() is not None:
        fail("the program ended with its command, while the game still ran")
    s.program_proc.popen.send_signal(signal.SIGTERM)
    s.check_exit(s.wait_program(5), -signal.SIGTERM)
    if not os.path.exists("/proc/%d" % pid):
        fail("the game ended with the program")
    s.check_log([MSG_DETECTED, MSG_CONNECTED])


# Scenarios that find the game by name: natively each runs in a process list of its own.
SCAN_SCENARIOS = {"discord_up_at_start", "no_game", "launch_game_later", "launch_exits_3", "launch_not_found",
                  "launch_sigterm", "launch_steam_line", "launch_game", "launch_restart",
                  "launch_hands_on", "launch_ctrl_c", "launch_sigchld_blocked",
                  "launch_game_restarts_itself", "launch_wrapper_outlives_game"} | {
                  "folder_" + key for key in FOLDER_NAMES}

SCENARIOS = {
    "discord_up_at_start": discord_up_at_start,
    "storm_paced": storm_paced,
    "values_the_client_accepts": values_the_client_accepts,
    "pings_and_stray_replies": pings_and_stray_replies,
    "discord_closes_connection": discord_closes_connection,
    "game_ends_mid_wait": game_ends_mid_wait,
    "discord_after_game": discord_after_game,
    "discord_restarted": discord_restarted,
    "discord_error": discord_error,
    "discord_silent_commands": silent_after("silent-commands", 2),
    "discord_silent": silent_after("silent", 1),
    "no_application_id": no_application_id,
    "refused_handshake": refused("--fault", "refuse"),
    "wrong_client_id": refused("--client-id", "100000000000000001"),
    "no_game": no_game,
    "pid_not_the_game": pid_not_the_game,
    "pid_of_no_process": pid_of_no_process,
    "launch_game_later": launch_game_later,
    "launch_exits_3": launch_exits_3,
    "launch_not_found": launch_not_found,
    "launch_sigterm": launch_sigterm,
    "launch_steam_line": launch_steam_line,
    "launch_game": launch_game,
    "launch_restart": launch_restart,
    "launch_hands_on": launch_hands_on,
    "launch_ctrl_c": launch_ctrl_c,
    "launch_sigchld_blocked": launch_sigchld_blocked,
    "launch_game_restarts_itself": launch_game_restarts_itself,
    "launch_wrapper_outlives_game": launch_wrapper_outlives_game,
}
SCENARIOS.update({"folder_" + key: in_folder(key) for key in FOLDER_NAMES})


# ---- lanes -------------------------------------------------------------------------------------

# Under emulation a 32-bit program needs about a minute to start (and some time to end): the
# safety limits of its scenarios grow by this much. The program's own passes stay real.
EMULATED_ALLOWANCE_S = 180.0
FULL_32BIT_SUITE = "BRIGHTRELAY_WINE32_FULL"  # set by scripts/test --wine32-full


def probe_result(prefix):
    """What wine_setup.py found out about 32-bit programs: ("native" or "emulated", None), or
    (None, why they do not run)."""
    try:
        with open(prefix + ".probe32") as f:
            text = f.read().strip()
    except FileNotFoundError:
        return None, "the 32-bit probe has not run (run the test e2e.wine32.setup first)"
    return (text, None) if text in ("native", "emulated") else (None, text)


def wine32_lane(win32_dir, win64_dir, prefix, package=False):
    """The 32-bit lane as this machine runs it; raises Skip with the reason where it does not,
    and under emulation (slow) for every scenario but the package's unless the whole suite was
    asked for."""
    mode, reason = probe_result(prefix)
    if mode is None:
        raise harness.Skip("32-bit Windows programs do not run here: %s" % reason)
    if mode == "emulated" and not package and os.environ.get(FULL_32BIT_SUITE) != "1":
        raise harness.Skip("32-bit wine runs here only under emulation (about a minute per "
                           "program start); the package scenario runs the 32-bit program, and "
                           "scripts/test --wine32-full runs every 32-bit scenario")
    allowance = EMULATED_ALLOWANCE_S if mode == "emulated" else 0.0
    if mode == "emulated":
        print("32-bit wine under emulation: safety limits %+.0f s" % allowance)
    return harness.wine_lane(win32_dir, win64_dir, prefix, 32, allowance_s=allowance)


def wine_lane(kind, program_dir, tools_dir, prefix):
    """The lane "wine64" or "wine32" with the program of program_dir, as this machine runs it."""
    if kind == "wine32":
        return wine32_lane(program_dir, tools_dir, prefix)
    return harness.wine_lane(program_dir, tools_dir, prefix, 64)


def package_scenario(zip_dir, win32_dir, win64_dir, prefix, body=None, name="package"):
    """The release zip as a player gets it: its own brightrelay.exe, its Brightrelay folder with
    the example ID file renamed and the application's own ID put in place of its placeholder, as
    the README tells players, under 32-bit wine; then body (a scenario, discord_up_at_start by
    default)."""
    zips = sorted(glob.glob(os.path.join(zip_dir, "packages", "brightrelay-*-windows-x86.zip")))
    if not zips:
        print("skipped: the Windows zip is missing in %s/packages (run scripts/package first)" % zip_dir)
        return harness.SKIP
    try:
        lane = wine32_lane(win32_dir, win64_dir, prefix, package=True)
    except harness.Skip as skip:
        print("skipped: %s" % skip)
        return harness.SKIP

    def scenario(s):
        unpacked = os.path.join(s.dir, "unpacked")
        with zipfile.ZipFile(zips[-1]) as archive:
            archive.extractall(unpacked)
        shutil.rmtree(s.app)
        shutil.copytree(unpacked, s.app)
        example = os.path.join(s.data, "discord_application_id.example")
        with open(example, newline="") as f:
            placeholder = f.read()
        if not placeholder.strip().isdigit():
            harness.fail("the zip's example ID file holds %r, not a placeholder of digits" % placeholder)
        os.rename(example, os.path.join(s.data, "discord_application_id"))
        s.write_data_file("discord_application_id", placeholder.replace(placeholder.strip(), harness.APPLICATION_ID))
        print("running the zip's own brightrelay.exe (%s) under 32-bit wine" % os.path.basename(zips[-1]))
        (body or discord_up_at_start)(s)

    return harness.run(scenario, name, lane)


def main(argv, table=None, scan=None, usage=__doc__):
    """Runs the scenario argv names on its lane: from this file's table, or from another's (table,
    with the names of those that find the game by name in scan, and its usage text)."""
    table = SCENARIOS if table is None else table
    scan = SCAN_SCENARIOS if scan is None else scan
    try:
        if len(argv) == 3 and argv[0] == "native":
            lane, name = harness.native_lane(argv[1]), argv[2]
            if name in scan:
                isolated = harness.run_in_own_pid_namespace()
                if isolated is not None:
                    return isolated
        elif len(argv) == 5 and argv[0] in ("wine64", "wine32"):
            lane, name = wine_lane(*argv[:4]), argv[4]
        elif len(argv) == 5 and argv[0] == "package":
            return package_scenario(*argv[1:])
        else:
            print(usage)
            return 2
    except harness.Skip as skip:
        print("skipped: %s" % skip)
        return harness.SKIP
    if name not in table:
        print("unknown scenario %s; known: %s" % (name, " ".join(table)))
        return 2
    return harness.run(table[name], "%s-%s" % (argv[0], name), lane)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
