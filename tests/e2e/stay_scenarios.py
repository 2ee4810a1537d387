#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the relay that stays ("brightrelay --stay") and of one relay per data
folder: one scenario per run, on one lane.

usage: stay_scenarios.py native BUILD_DIR SCENARIO
       stay_scenarios.py wine64 PROGRAM_DIR TOOLS_DIR PREFIX SCENARIO
       stay_scenarios.py wine32 PROGRAM_DIR TOOLS_DIR PREFIX SCENARIO
Natively each scenario runs in a PID namespace of its own (the stay finds the game by name).
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import scenarios  # noqa: E402
from harness import (MSG_CONNECTED, MSG_DETECTED, SAMPLE_STATUS, fail, status_record,  # noqa: E402
                     wait_for)

MSG_WAITS = "Brightrelay waits for Kel_Nordvale.exe (--stay)."
MSG_NEXT = "Kel stopped; waiting for the next game."
LOOK_S = 2.0  # the stay looks for the game this often
# A safety limit for a card after the game's start (a look every 2 s, the handshake, the first
# publish): the benchmark measures the time itself, against its goal of 5 s.
CARD_LIMIT_S = 10.0
ALREADY = "Brightrelay already runs for this folder (process %s); "


def now():
    return int(time.time())


def stopped_by(name):
    return "Stopped by %s; Brightrelay exiting." % name


def start_stay(s, preexec_fn=None):
    """The program with --stay, once it says it waits."""
    before = s.log_messages().count(MSG_WAITS)
    s.start_program_command(s.lane.command(s.program, ["--stay"]), preexec_fn=preexec_fn)
    wait_for(lambda: s.log_messages().count(MSG_WAITS) > before or s.program_proc.popen.poll() is not None, 15,
             "the stay to say it waits")
    if s.program_proc.popen.poll() is not None:
        fail("the stay ended at once: %s" % s.log_messages())
    return s.program_proc


def show_one_game(s, discord):
    """Starts a game for the stay to find; returns (game process, pid, play start, nonce) once
    its card is shown."""
    frames_before = len(s.frames(discord.log))
    began = time.monotonic()
    game, pid = s.start_game()
    frames = s.wait_frames(discord.log, frames_before + 2, limit_s=CARD_LIMIT_S)
    print("card shown %.1f s after the game's start" % (time.monotonic() - began))
    start, nonce = s.first_start_and_nonce(frames[frames_before + 1][1])
    return game, pid, start, nonce


def end_game_and_wait(s, discord, game, sessions):
    """Ends the game; the stay clears its card, closes the connection and waits again."""
    s.stop(game)
    expected = len(sessions)
    wait_for(lambda: s.events(discord.log).count(scenarios.CLOSE) >= expected, 10,
             "the connection of game %d to close (events: %s)" % (expected, s.events(discord.log)))
    wait_for(lambda: s.log_messages().count(MSG_NEXT) >= expected, 10,
             "the stay to wait again after game %d (log: %s)" % (expected, s.log_messages()))


def stay_games(s):
    """--stay started before any game: it waits, holding no connection; a game is shown and, at
    its end, cleared, the connection closed; a second game 10 s later is shown with its own start;
    natively, SIGTERM while that one shows clears it and ends the run with 0 and its final line
    (the Windows program gets no such signal: ended from outside, its closed pipe clears the card,
    and the stand-in Discord does so)."""
    discord = s.start_discord()
    s.write_status(status_record(now(), **SAMPLE_STATUS))
    start_stay(s)
    time.sleep(LOOK_S + 1)
    if s.events(discord.log):
        fail("the stay touched Discord with no game running: %s" % s.events(discord.log))

    game, pid, start, nonce = show_one_game(s, discord)
    end_game_and_wait(s, discord, game, [pid])
    time.sleep(10)
    if s.events(discord.log).count(scenarios.CONNECT) != 1:
        fail("a connection between games: %s" % s.events(discord.log))
    second, second_pid, second_start, second_nonce = show_one_game(s, discord)
    if second_start < start + 10:
        fail("the second game's start %d is not its own (the first's: %d)" % (second_start, start))
    if second_nonce != nonce + 2:
        fail("the second game's nonce %d does not follow the first's %d" % (second_nonce, nonce))
    expected = scenarios.one_session(pid, start, nonce) + scenarios.one_session(second_pid, second_start, second_nonce)
    if s.lane.wine:
        end_game_and_wait(s, discord, second, [pid, second_pid])
        s.check_events(discord.log, expected)
        s.check_log([MSG_WAITS, MSG_DETECTED, MSG_CONNECTED, MSG_NEXT, MSG_DETECTED, MSG_CONNECTED, MSG_NEXT])
        return
    s.program_proc.popen.send_signal(signal.SIGTERM)
    s.check_exit(s.wait_program(10))
    s.check_events(discord.log, expected)
    s.check_applied(discord.log, [json.loads(harness.compose_activity(SAMPLE_STATUS, start)), None,
                                  json.loads(harness.compose_activity(SAMPLE_STATUS, second_start)), None])
    s.check_log([MSG_WAITS, MSG_DETECTED, MSG_CONNECTED, MSG_NEXT, MSG_DETECTED, MSG_CONNECTED,
                 stopped_by("SIGTERM")])
    if second.popen.poll() is not None:
        fail("the game ended with the stay")


def stay_signals(s):
    """Each signal that asks the stay to end, while it waits: SIGINT and SIGHUP end it with 0 and
    their final line; started with SIGHUP ignored (as nohup starts it), SIGHUP leaves it running
    and SIGTERM ends it. --stay with --pid or a command: one line that says so, exit status 2."""
    cases = [
        (signal.SIGINT, False, "SIGINT"),
        (signal.SIGHUP, False, "SIGHUP"),
        (signal.SIGHUP, True, "SIGTERM"),
    ]
    expected_log = []
    for number, ignored, ended_by in cases:
        ignore = (lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) if ignored else None
        start_stay(s, preexec_fn=ignore)
        s.program_proc.popen.send_signal(number)
        if ignored:
            time.sleep(1.0)
            if s.program_proc.popen.poll() is not None:
                fail("SIGHUP ended a stay started with it ignored")
            s.program_proc.popen.send_signal(signal.SIGTERM)
        s.check_exit(s.wait_program(10))
        expected_log += [MSG_WAITS, stopped_by(ended_by)]
        s.check_log(expected_log)
    for words, what in ((["--stay", "--pid", "1"], "--pid"),
                        (["--stay", "--", "true"], "a command after --")):
        s.check_exit(s.run_program(*words, limit_s=10), 2)
        expected_log.append("--stay cannot go with %s (a relay that stays finds each game itself); "
                            "Brightrelay exiting." % what)
        s.check_log(expected_log)


def exit_command(s, code):
    """A command that ends at once with code, on the lane's system."""
    return ["cmd", "/c", "exit", str(code)] if s.lane.wine else ["sh", "-c", "exit %d" % code]


def relay_pid_in(message, prefix):
    """The process id a line "Brightrelay already runs for this folder (process N); ..." names."""
    head = prefix.split("(process ")[0] + "(process "
    if not message.startswith(head):
        fail("not an 'already runs' line: %r" % message)
    return message[len(head):].split(")")[0]


def second_relay(s):
    """Beside a --stay relay, a second relay of each mode says that one runs (naming its process
    natively) and does not relay: plain and --stay end with 0, launch mode starts its command and
    ends with its status. After kill -9 of the first, a new relay takes the folder at once."""
    s.start_discord()
    first = start_stay(s)
    first_pid = str(first.popen.pid) if not s.lane.wine else None
    expected_log = [MSG_WAITS]
    for words, status, then in (([], 0, "this one ends."),
                                (["--stay"], 0, "this one ends."),
                                (["--"] + exit_command(s, 3), 3, "the command is started without a second relay.")):
        s.check_exit(s.run_program(*words, limit_s=30), status)
        line = s.log_messages()[-1]
        named = relay_pid_in(line, ALREADY)
        if first_pid is None:
            first_pid = named
        if line != (ALREADY % first_pid) + then:
            fail("the second relay (%s) logged %r" % (" ".join(words) or "plain", line))
        expected_log.append(line)
        s.check_log(expected_log)
    if first.popen.poll() is not None:
        fail("the first relay ended beside the second ones")

    first.popen.kill()
    first.popen.wait(10)
    began = time.monotonic()
    taker = start_stay(s)
    if time.monotonic() - began > 10 + harness._allowance_s:
        fail("the new relay took %.1f s to take the folder" % (time.monotonic() - began))
    s.check_exit(s.run_program(limit_s=30), 0)
    line = s.log_messages()[-1]
    if first_pid == relay_pid_in(line, ALREADY) or not line.endswith("; this one ends."):
        fail("after the first's kill, the folder is not the new relay's: %r" % line)
    if not s.lane.wine and relay_pid_in(line, ALREADY) != str(taker.popen.pid):
        fail("the relay named is not the new one (%d): %r" % (taker.popen.pid, line))


SCENARIOS = {
    "stay_games": stay_games,
    "stay_signals": stay_signals,
    "second_relay": second_relay,
}


if __name__ == "__main__":
    # Each of them finds the game by name: natively each runs in a process list of its own.
    sys.exit(scenarios.main(sys.argv[1:], SCENARIOS, set(SCENARIOS), __doc__))
