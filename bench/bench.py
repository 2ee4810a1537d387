#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark: runs the real native program beside the stand-in Discord and a stand-in game,
measures the cost of a pass, its system calls, heap use, memory, reaction times (a change, a
storm of changes against a rate-limited stand-in, the game's end) and CPU time, adds the size of
the 32-bit Windows program, and prints one table (also written to a file).

Independent measurements run side by side: the 2-minute CPU window takes most of the run, and
the callgrind, strace and heap runs go beside it first, the timing runs after them."""
import argparse
import datetime
import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from waiting import allocation_report, guarding, tools_of

APPLICATION_ID = "123456789012345678"
PASS_S = 2.0
PUBLISH_INTERVAL_S = 15.0  # the least time between two SET_ACTIVITY on a connection


def status_text(zone, ts=None):
    fields = {"ok": True, "in_world": True, "ts": int(time.time()) if ts is None else ts,
              "name": "Tamsin", "guild": "Lantern Keepers", "level": 27, "class": "Warden",
              "race": "Human", "faction": "coastal", "zone": zone}
    return json.dumps(fields, separators=(",", ":"))


class Setup:
    """One player's folder, a stand-in Discord and a stand-in game, all under a folder of its own."""

    def __init__(self, tools, root, name, game_pipe=False, program_key="program", discord_args=()):
        self.tools = tools
        self.dir = os.path.join(root, name)
        self.app = os.path.join(self.dir, "app")
        self.data = os.path.join(self.app, "Brightrelay")
        self.run_dir = os.path.join(self.dir, "run")
        self.log = os.path.join(self.dir, "discord.jsonl")
        os.makedirs(self.data)
        os.makedirs(self.run_dir)
        self.program = os.path.join(self.app, "brightrelay")
        shutil.copy2(tools[program_key], self.program)
        with open(os.path.join(self.data, "discord_application_id"), "w") as f:
            f.write(APPLICATION_ID + "\n")
        self.status_path = os.path.join(self.data, "discord_kel_status.json")
        self.write_status("Harbor Market")
        ready = os.path.join(self.dir, "discord.ready")
        self.discord = subprocess.Popen([tools["fake_discord"], "--dir", self.run_dir, "--log", self.log,
                                         "--ready-file", ready] + list(discord_args), stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if time.monotonic() > deadline or self.discord.poll() is not None:
                raise RuntimeError("the stand-in Discord did not come up")
            time.sleep(0.005)
        # For the valgrind runs: a pipe whose only write end the game holds stands in for a pidfd.
        self.game_fd = None
        pass_fds = ()
        if game_pipe:
            self.game_fd, write_end = os.pipe()
            pass_fds = (write_end,)
        # The game ends by its stop file and records the moment it ended on the steady clock,
        # the clock of the stand-in Discord's events (and of time.monotonic here).
        self.game_stop_file = os.path.join(self.dir, "game.stop")
        self.game_exit_file = os.path.join(self.dir, "game.exit")
        self.game = subprocess.Popen([tools["fake_game"], "--max-seconds", "900", "--stop-file", self.game_stop_file,
                                      "--exit-time-file", self.game_exit_file], pass_fds=pass_fds)
        self.discord_clock_ms = None
        if game_pipe:
            os.close(write_end)
        self.log_offset = 0
        self.log_rest = b""

    def write_status(self, zone):
        temporary = self.status_path + ".tmp"
        with open(temporary, "w") as f:
            f.write(status_text(zone))
        os.replace(temporary, self.status_path)

    def env(self, extra=None):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.run_dir)
        env.pop("LD_PRELOAD", None)
        if extra:
            env.update(extra)
        return env

    def start(self, prefix=(), extra_env=None):
        pass_fds = (self.game_fd,) if self.game_fd is not None else ()
        if self.game_fd is not None:
            extra_env = dict(extra_env or {}, BENCH_GAME_FD=str(self.game_fd))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(prefix) + [self.program, "--pid", str(self.game.pid)],
                                     env=self.env(extra_env), pass_fds=pass_fds,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.rusage = None
        self.hwm_kib = None
        self.hwm_sampled = 0.0
        return self.proc

    def sample_memory(self, force=False):
        """VmHWM (the peak resident set) of the running program, sampled at most every 20 ms;
        the peak only grows, so the last sample before the game's end is the run's figure."""
        now = time.monotonic()
        if self.rusage is None and (force or now - self.hwm_sampled >= 0.02):
            self.hwm_sampled = now
            value = vm_hwm_kib(self.proc.pid)
            if value is not None:
                self.hwm_kib = value

    def new_events(self):
        """Events the stand-in logged since the last call, each with the time it was seen."""
        try:
            with open(self.log, "rb") as f:
                f.seek(self.log_offset)
                data = f.read()
        except FileNotFoundError:
            return []
        seen = time.monotonic()
        self.log_offset += len(data)
        data = self.log_rest + data
        lines = data.split(b"\n")
        self.log_rest = lines.pop()
        events = []
        for line in lines:
            if line.strip():
                event = json.loads(line)
                event["seen"] = seen
                if self.discord_clock_ms is None and "clock_ms" in event:
                    self.discord_clock_ms = event["clock_ms"]
                # When the stand-in logged it, in seconds of the steady clock (time.monotonic's).
                event["at"] = None if self.discord_clock_ms is None else (self.discord_clock_ms + event["t"]) / 1000.0
                events.append(event)
        return events

    def wait_event(self, test, timeout_s, poll_s=0.0005):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            for event in self.new_events():
                if test(event):
                    return event
            self.sample_memory()
            self.reap(0)
            time.sleep(poll_s)
        raise RuntimeError("no such event within %.0f s in %s" % (timeout_s, self.log))

    def reap(self, timeout_s):
        """Reaps the program (its rusage kept); True when it has ended."""
        if self.rusage is not None:
            return True
        deadline = time.monotonic() + timeout_s
        while True:
            pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid == self.proc.pid:
                self.ended = time.monotonic()
                self.rusage = rusage
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.0005)

    def stop_game(self):
        """Ends the game by its stop file; game_ended is the moment it ended, by its own record on
        the steady clock (seconds, as time.monotonic)."""
        if getattr(self, "proc", None) is not None:
            self.sample_memory(force=True)
        self.game_stopped = time.monotonic()
        with open(self.game_stop_file, "w"):
            pass
        self.game.wait(10)
        with open(self.game_exit_file) as f:
            self.game_ended = int(f.read()) / 1000.0

    def close(self):
        if self.game.poll() is None:
            self.game.kill()
            self.game.wait()
        if getattr(self, "proc", None) is not None and self.rusage is None:
            if not self.reap(30):
                self.proc.kill()
                self.reap(5)
        self.discord.send_signal(signal.SIGTERM)
        try:
            self.discord.wait(10)
        except subprocess.TimeoutExpired:
            self.discord.kill()
        if self.game_fd is not None:
            os.close(self.game_fd)

    def program_log(self):
        with open(os.path.join(self.data, "Brightrelay.log"), errors="replace") as f:
            return f.read()


def is_activity(event, text=None):
    if event.get("event") != "frame" or event.get("op") != 1:
        return False
    payload = event.get("payload", "")
    if '"SET_ACTIVITY"' not in payload:
        return False
    return text is None or text in payload


def is_clear(event):
    return is_activity(event, '"activity":null')


def run_passes(setup, passes, changed, prefix, extra_env=None):
    """A run of exactly `passes` passes: the first frame marks the first pass; the status is
    rewritten halfway between passes (a new zone when `changed`, else only a fresh time stamp);
    the game is stopped halfway through the last sleep."""
    setup.start(prefix, extra_env)
    first = setup.wait_event(is_activity, 120, poll_s=0.005)
    anchor = first["seen"]
    frames = 1
    for index in range(1, passes):
        target = anchor + (index - 0.5) * PASS_S
        time.sleep(max(0.0, target - time.monotonic()))
        setup.write_status("Zone %d" % index if changed else "Harbor Market")
    time.sleep(max(0.0, anchor + (passes - 0.5) * PASS_S - time.monotonic()))
    setup.stop_game()
    if not setup.reap(60):
        raise RuntimeError("the program did not end")
    events = setup.new_events()
    frames += sum(1 for e in events if is_activity(e) and not is_clear(e))
    return frames


# ---- 1. instructions per pass (callgrind) ----------------------------------------------------

def callgrind_totals(path):
    """Total Ir, the calls to WaitForSingleObject (one per pass, and the last test), and
    exclusive Ir per function. Sleep is no pass counter: a reply wait sleeps too."""
    names = {}
    per_function = {}
    total = None
    waits = 0
    current = None
    pending_call_to = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            match = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
            if match:
                kind, ident, name = match.groups()
                if name:
                    names[ident] = name
                if kind == "fn":
                    current = names.get(ident, ident)
                    pending_call_to = None
                else:
                    pending_call_to = names.get(ident, ident)
                continue
            if line.startswith("calls="):
                if pending_call_to.split("(")[0] == "WaitForSingleObject":
                    waits += int(line.split("=")[1].split()[0])
                continue
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
                continue
            if line and (line[0].isdigit() or line[0] in "+-*") and current is not None:
                parts = line.split()
                if len(parts) >= 2:
                    if pending_call_to is not None:
                        pending_call_to = None  # the cost line of a call: inclusive, not this function's own
                        continue
                    per_function[current] = per_function.get(current, 0) + int(parts[1])
    return total, waits, per_function


def bench_callgrind(tools, root, results, shim):
    runs = {}
    lock = threading.Lock()

    def one(kind, passes):
        # The dynamically linked twin: the preloaded shim cannot reach into the static program,
        # which would wait on the game by its /proc folder instead (the fallback of old kernels,
        # which looks at it every 10 ms of the wait) and so not measure the pass it runs natively.
        setup = Setup(tools, root, "cg-%s-%d" % (kind, passes), game_pipe=True, program_key="program_dynamic")
        out = os.path.join(setup.dir, "callgrind.out")
        try:
            frames = run_passes(setup, passes, kind == "changed",
                                ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out],
                                {"LD_PRELOAD": shim})
        finally:
            setup.close()
        total, sleeps, per_function = callgrind_totals(out)
        with lock:
            runs[(kind, passes)] = (total, sleeps, per_function, frames)

    threads = [threading.Thread(target=one, args=(k, n)) for k in ("unchanged", "changed") for n in (3, 8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for kind in ("unchanged", "changed"):
        short, long_ = runs.get((kind, 3)), runs.get((kind, 8))
        if short is None or long_ is None:
            results["callgrind_" + kind] = None
            continue
        passes = long_[1] - short[1]  # wait tests: one per pass and the last one
        per_pass = (long_[0] - short[0]) / passes
        functions = {}
        for name in set(long_[2]) | set(short[2]):
            difference = (long_[2].get(name, 0) - short[2].get(name, 0)) / passes
            if abs(difference) >= 1:
                functions[name] = difference
        results["callgrind_" + kind] = {"per_pass": per_pass, "passes": [short[1] - 1, long_[1] - 1],
                                         "totals": [short[0], long_[0]], "frames": [short[3], long_[3]],
                                         "functions": sorted(functions.items(), key=lambda kv: -kv[1])[:15]}


# ---- 2. system calls per pass (strace) -------------------------------------------------------

def strace_counts(path):
    counts = {}
    calls = []
    with open(path) as f:
        for line in f:
            match = re.match(r"^(?:\d+\s+)?([a-z_0-9]+)\(", line)
            if match:
                counts[match.group(1)] = counts.get(match.group(1), 0) + 1
                calls.append(line.split("(", 1)[0].split()[-1] + "(" + line.split("(", 1)[1].strip()[:110])
    return counts, calls


def bench_strace(tools, root, results):
    """Counted per pass interval: from the second wait test (the first pass connects and
    publishes, and how often a reply wait sleeps there depends on timing) to the last one, so
    the long run's unchanged passes alone are counted."""
    passes_in_run = 14
    setup = Setup(tools, root, "strace")
    out = os.path.join(setup.dir, "strace.txt")
    try:
        run_passes(setup, passes_in_run, False, ["strace", "-f", "-qq", "-o", out])
    finally:
        setup.close()
    _, calls = strace_counts(out)
    tests = [i for i, c in enumerate(calls) if c.startswith("poll(")]
    passes = len(tests) - 2
    per_call = {}
    for call in calls[tests[1]:tests[-1]]:
        name = call.split("(", 1)[0]
        per_call[name] = per_call.get(name, 0) + 1.0 / passes
    one_pass = calls[tests[5]:tests[6]] if len(tests) > 6 else []
    results["strace"] = {"per_pass": sum(per_call.values()), "per_call": per_call,
                         "passes": passes, "one_pass": one_pass}


# ---- 2b. system calls per pass while Discord is away (strace) ---------------------------------

# The same figure on the program before the table of socket places (commit 7f4c050): it tried
# three places per pipe name (the runtime folder, its Flatpak and its Snap folder) with a
# socket() and a close() for each of the ten names, 52 calls per pass.
AWAY_BEFORE = 52.0


def bench_strace_away(tools, root, results, passes_in_run=8):
    """A run with no Discord at all: every pass searches the ten pipe names in every socket
    place. The runtime folder is a private, empty one and TMPDIR, TMP and TEMP are unset, as
    on a desktop, so the places are the runtime folder, /tmp and the sandboxed clients' folders
    under the runtime folder (absent). Counted per pass interval between wait tests (poll),
    from the second to the last."""
    folder = os.path.join(root, "away")
    data = os.path.join(folder, "app", "Brightrelay")
    run_dir = os.path.join(folder, "run")
    os.makedirs(data)
    os.makedirs(run_dir)
    program = os.path.join(folder, "app", "brightrelay")
    shutil.copy2(tools["program"], program)
    with open(os.path.join(data, "discord_application_id"), "w") as f:
        f.write(APPLICATION_ID + "\n")
    with open(os.path.join(data, "discord_kel_status.json"), "w") as f:
        f.write(status_text("Harbor Market"))
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir)
    for name in ("TMPDIR", "TMP", "TEMP", "LD_PRELOAD"):
        env.pop(name, None)
    out = os.path.join(folder, "strace.txt")
    game = subprocess.Popen([tools["fake_game"], "--max-seconds", "900"])
    try:
        proc = subprocess.Popen(["strace", "-f", "-qq", "-o", out, program, "--pid", str(game.pid)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(passes_in_run * PASS_S - PASS_S / 2)
    finally:
        game.kill()
        game.wait()
    proc.wait(60)
    _, calls = strace_counts(out)
    tests = [i for i, c in enumerate(calls) if c.startswith("poll(")]
    passes = len(tests) - 2
    if passes < 3:
        raise RuntimeError("only %d passes seen" % passes)
    per_call = {}
    for call in calls[tests[1]:tests[-1]]:
        name = call.split("(", 1)[0]
        per_call[name] = per_call.get(name, 0) + 1.0 / passes
    results["strace_away"] = {"per_pass": sum(per_call.values()), "per_call": per_call, "passes": passes,
                              "one_pass": calls[tests[1]:tests[2]]}


def away_rows(results, row):
    away = results.get("strace_away")
    row("System calls per pass while Discord is away (strace)",
        "%.1f (before: %.0f)" % (away["per_pass"], AWAY_BEFORE) if away else "failed",
        "<= %.0f (before)" % AWAY_BEFORE, "", away is not None and away["per_pass"] <= AWAY_BEFORE)


def strace_details(counted, per_call, shown, calls):
    """The calls counted, by name, then one stretch of them as strace shows it."""
    out = ["%s: %s." % (counted, ", ".join("%s %.1f" % kv for kv in sorted(per_call.items()))), "", shown, ""]
    out.extend("    " + call for call in calls)
    out.append("")
    return out


def away_details(results):
    away = results.get("strace_away")
    if not away:
        return []
    return strace_details("System calls per pass while Discord is away, by name (%d passes of one run)" % away["passes"],
                          away["per_call"], "One such pass as strace shows it:", away["one_pass"])


# ---- 3. heap allocations (counting preload) --------------------------------------------------

def bench_heap(tools, root, results, counter):
    # A preloaded allocator cannot see into the statically linked program, so the count runs on
    # the same code linked against the shared C library (the target brightrelay_dynamic).
    setup = Setup(tools, root, "heap", program_key="program_dynamic")
    report = os.path.join(setup.dir, "alloc.txt")
    try:
        run_passes(setup, 4, True, [], {"LD_PRELOAD": counter, "BENCH_ALLOC_REPORT": report})
    finally:
        setup.close()
    results["heap"] = allocation_report(report, setup.program)


# ---- 4, 6, 7. timing runs, memory, CPU window ------------------------------------------------

def proc_times(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    with open("/proc/%d/schedstat" % pid) as f:
        run_ns = int(f.read().split()[0])
    return ticks, run_ns


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


# The program's CPU time per hour, at most this many times that of the floor program measured
# beside it (bench/pass_floor.c: the pass's system calls and its wait, nothing else).
CPU_FLOOR_RATIO_LIMIT = 1.2


# The window is cut into this many parts, and the ratio judged is the median of the parts': a
# pass costs some tens of microseconds, so a burst of other work on the machine (a timer, a
# daemon, the host of this virtual machine) moves one part's figure far, and the median not.
CPU_WINDOW_PARTS = 6


def bench_cpu_window(tools, root, results, window_s, floor_program):
    setup = Setup(tools, root, "cpu")
    floor = None
    try:
        setup.start()
        setup.wait_event(is_activity, 30, poll_s=0.005)
        floor = subprocess.Popen([floor_program, setup.data, setup.status_path])
        time.sleep(3)
        start = time.monotonic()
        ticks0, ns0 = proc_times(setup.proc.pid)
        floor0 = proc_times(floor.pid)
        marks = [(ns0, floor0[1])]
        last_renewal = start
        while time.monotonic() - start < window_s:
            time.sleep(0.5)
            setup.sample_memory()
            if time.monotonic() - last_renewal >= 10:  # the game side renews its time stamp
                setup.write_status("Harbor Market")
                last_renewal = time.monotonic()
            if time.monotonic() - start >= len(marks) * window_s / CPU_WINDOW_PARTS:
                marks.append((proc_times(setup.proc.pid)[1], proc_times(floor.pid)[1]))
        ticks1, ns1 = proc_times(setup.proc.pid)
        floor1 = proc_times(floor.pid)
        elapsed = time.monotonic() - start
        if len(marks) <= CPU_WINDOW_PARTS:
            marks.append((ns1, floor1[1]))
        ratios = sorted((later[0] - earlier[0]) / max(later[1] - earlier[1], 1)
                        for earlier, later in zip(marks, marks[1:]))
        with open("/proc/%d/smaps_rollup" % setup.proc.pid) as f:
            rollup = dict((line.split(":")[0], int(line.split()[1])) for line in f if line.endswith("kB\n"))
        setup.stop_game()
        setup.reap(10)
        hertz = os.sysconf("SC_CLK_TCK")
        results["cpu"] = {"window_s": elapsed, "ticks": ticks1 - ticks0, "hertz": hertz,
                          "ticks_per_hour_s": (ticks1 - ticks0) / hertz * 3600 / elapsed,
                          "ns": ns1 - ns0, "per_hour_s": (ns1 - ns0) / 1e9 * 3600 / elapsed,
                          "floor_per_hour_s": (floor1[1] - floor0[1]) / 1e9 * 3600 / elapsed,
                          "part_ratios": ratios, "median_ratio": statistics.median(ratios),
                          "vm_hwm_kib": setup.hwm_kib, "rollup": rollup}
    finally:
        if floor is not None:
            floor.kill()
            floor.wait()
        setup.close()


def bench_reaction(tools, root, results, changes):
    """A change of the status once the publishing interval has run out, at a random moment of the
    pass interval, to the frame that carries it: what pacing leaves of the reaction time."""
    setup = Setup(tools, root, "reaction")
    latencies = []
    try:
        setup.start()
        last = setup.wait_event(is_activity, 30)["seen"]
        for index in range(changes):
            time.sleep(max(0.0, last + PUBLISH_INTERVAL_S + random.uniform(0, PASS_S) - time.monotonic()))
            zone = "Reaction Zone %d" % index
            setup.write_status(zone)
            written = time.monotonic()
            frame = setup.wait_event(lambda e, z=zone: is_activity(e, '"state":"%s"' % z), 10)
            latencies.append(frame["seen"] - written)
            last = frame["seen"]
        setup.stop_game()
        setup.reap(10)
        results["reaction"] = {"latencies": latencies, "vm_hwm_kib": setup.hwm_kib,
                               "log_ok": "Kel stopped; Brightrelay exiting." in setup.program_log()}
    finally:
        setup.close()


def bench_storm(tools, root, results):
    """A change of the status every second for 20 s, against the stand-in rate-limited as the real
    client is (15 s): the SET_ACTIVITY frames in any 20 s, the ones the stand-in dropped, and the
    time from the storm's last change to the presence it applied, both times on the steady clock."""
    setup = Setup(tools, root, "storm", discord_args=["--rate-limit", "%g" % PUBLISH_INTERVAL_S])
    events = []
    try:
        setup.start()
        events.append(setup.wait_event(is_activity, 30))
        for change in range(1, 21):
            time.sleep(1.0)
            setup.write_status("Storm %d" % change)
        last_change = time.monotonic()
        def applied_last(event):
            events.append(event)
            activity = event.get("activity") if event.get("event") == "applied" else None
            return activity is not None and activity.get("state") == "Storm 20"

        deadline = time.monotonic() + 30
        applied = None
        while applied is None and time.monotonic() < deadline:
            setup.write_status("Storm 20")  # the game side renews the time stamp
            try:
                applied = setup.wait_event(applied_last, 1.0)
            except RuntimeError:
                pass
        if applied is None:
            raise RuntimeError("the storm's last status was never applied")
        setup.stop_game()
        setup.reap(10)
        events.extend(setup.new_events())
    finally:
        setup.close()
    sent = [e["at"] for e in events if is_activity(e) and not is_clear(e)]
    most = max(sum(1 for t in sent if first <= t < first + 20.0) for first in sent)
    dropped = sum(1 for e in events if e.get("event") == "dropped" and e.get("activity") is not None)
    results["storm"] = {"most_in_20s": most, "gaps": [b - a for a, b in zip(sent, sent[1:])],
                        "dropped": dropped, "last_change_to_applied": applied["at"] - last_change}


def bench_start_exit(tools, root, results, samples):
    """Start to the first frame; and the game's end, in the middle of the wait after a pass, to
    the clear frame and to the program's end, timed from the game's own record of its end."""
    starts, clears, ends, rss = [], [], [], []
    for index in range(samples):
        setup = Setup(tools, root, "start-%d" % index)
        try:
            setup.start()
            first = setup.wait_event(is_activity, 30)
            starts.append(first["seen"] - setup.started)
            time.sleep(random.uniform(0.2, 0.2 + PASS_S))
            setup.stop_game()
            clear = setup.wait_event(is_clear, 10)
            setup.reap(10)
            clears.append(clear["at"] - setup.game_ended)
            ends.append(setup.ended - setup.game_ended)
            rss.append(setup.hwm_kib)
        finally:
            setup.close()
    results["start_exit"] = {"starts": starts, "clears": clears, "ends": ends, "vm_hwm_kib": rss}


# ---- 8. waiting for the game (--stay) ----------------------------------------------------------

WAITING_CPU_LIMIT_S = 1.0     # CPU seconds per hour of waiting
FIRST_CARD_LIMIT_S = 5.0      # from a game's start to its card
WAITING_RSS_LIMIT_KIB = 1024
# A look before names were kept (the program of commit 880732f, in launch mode, which looked every
# 2 s while its command ran): the listing read again for each process (a getdents64 and an lseek)
# and each process's name read (open, read, close), five calls per process: 2,525 a look with its
# wait, among the 500 processes here (strace; bench/NOTES.md).
LOOK_CALLS_BEFORE = 2525


def bench_waiting(args, results):
    """bench/waiting.py, in a PID namespace of its own where one can be made (as root): its 500
    processes are then the only ones its looks see, and no stand-in game of another run is taken
    for its own."""
    out = os.path.join(tempfile.mkdtemp(prefix="brw-out-"), "waiting.json")
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "waiting.py"),
               "--build", args.build, "--counter", args.counter, "--look-floor", args.look_floor,
               "--npm-peer", args.npm_peer or "", "--out", out, "--window", "%g" % args.waiting_window,
               "--neighbour-window", "%g" % args.waiting_neighbour_window, "--samples", "%d" % args.waiting_samples]
    unshare = shutil.which("unshare")
    isolated = unshare is not None and os.geteuid() == 0 and subprocess.run(
        [unshare, "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0
    if isolated:
        command = [unshare, "--pid", "--fork", "--mount-proc", "--kill-child"] + command + ["--own-namespace"]
    subprocess.run(command, check=True, timeout=900)
    with open(out) as f:
        results["waiting"] = json.load(f)
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    if results["waiting"].get("failures"):
        raise RuntimeError("; ".join(results["waiting"]["failures"]))


def card_spread(times):
    shown = [t for t in times if t is not None]
    return "%s%s" % (spread(shown) if shown else "none",
                     "" if len(shown) == len(times) else " (%d without a card)" % (len(times) - len(shown)))


def waiting_rows(results, row):
    w = results.get("waiting") or {}
    where = "%d processes%s" % (w.get("processes", 0), "" if w.get("own_namespace") else ", the machine's own")
    cpu = w.get("cpu")
    if cpu:
        row("CPU time per hour of waiting (--stay, %s, quiet: nothing starts, %.0f s window)" % (where, cpu["window_s"]),
            "%.3f s" % cpu["per_hour_s"], "<= %.0f s" % WAITING_CPU_LIMIT_S,
            "%.3f s (a listing every look + wait, same window)" % cpu["floor_per_hour_s"],
            cpu["per_hour_s"] <= WAITING_CPU_LIMIT_S)
    else:
        row("CPU time per hour of waiting (--stay, quiet)", "failed", "<= %.0f s" % WAITING_CPU_LIMIT_S, "", False)
    busy = w.get("cpu_neighbour")
    if busy:
        ratio = busy["per_hour_s"] / busy["floor_per_hour_s"] if busy["floor_per_hour_s"] > 0 else float("inf")
        row("  the same beside a neighbour that starts a process every second (every look lists, %.0f s window)"
            % busy["window_s"], "%.3f s = %.2f x floor" % (busy["per_hour_s"], ratio), "(shown beside)",
            "%.3f s (a listing every look + wait, same window)" % busy["floor_per_hour_s"], None)
    else:
        row("  the same beside a neighbour that starts a process every second", "failed", "(shown beside)", "", None)
    st = w.get("strace")
    if st:
        row("System calls per look while waiting, quiet (strace, %d looks: mean / least / most)" % st["looks"],
            "%.1f / %d / %d (before: %d)" % (st["mean"], st["least"], st["most"], LOOK_CALLS_BEFORE),
            "mean <= before", "", st["mean"] <= LOOK_CALLS_BEFORE)
        row("  a look that reads the start mark alone (%d of them); one that lists (%d: least / most)"
            % (st["mark"]["count"], st["listing"]["count"]),
            "%d; %d / %d" % (st["mark"]["calls"], st["listing"]["least"], st["listing"]["most"]), "(shown beside)", "",
            None)
    else:
        row("System calls per look while waiting (strace)", "failed", "mean <= before", "", False)
    hwm = cpu.get("vm_hwm_kib") if cpu else None
    row("Peak resident set while waiting (VmHWM)", "%d KiB" % hwm if hwm else "failed",
        "<= 1 MiB", "", hwm is not None and hwm <= WAITING_RSS_LIMIT_KIB)
    heap = w.get("heap")
    row("Heap allocations while waiting, by the program's own code (same code, shared C library)",
        "%d" % heap["own"] if heap else "failed", "0", "", heap is not None and heap["own"] == 0)
    cards = w.get("first_cards") or {}
    for key, label in (("quiet", "quiet, the listing left out before it"), ("neighbour", "beside the neighbour")):
        times = cards.get(key)
        shown = [t for t in times or [] if t is not None]
        row("Game start to its first card (--stay, %s), %d games (min / median / max)"
            % (label, len(times or [])), card_spread(times) if times else "failed",
            "max <= %.0f s" % FIRST_CARD_LIMIT_S, "2000 ms (look interval)",
            bool(times) and len(shown) == len(times) and max(shown) <= FIRST_CARD_LIMIT_S)
    stop = w.get("stop")
    row("SIGTERM while waiting: exit status, final line", "%s, %s" % (stop["status"], "yes" if stop["final_line"] else "no")
        if stop else "failed", "0, yes", "", bool(stop) and stop["status"] == 0 and stop["final_line"])
    peer = w.get("npm_peer") or {}
    if "per_hour_s" in peer:
        row("npm-library peer waiting the same way (Node.js, @xhayper/discord-rpc, ps-list every 2 s)",
            "%.1f s CPU per hour; peak resident set %.1f MiB" % (peer["per_hour_s"], peer["vm_hwm_kib"] / 1024.0),
            "(for comparison)", "", None)
    else:
        row("npm-library peer waiting the same way", peer.get("missing", "failed"), "(for comparison)", "", None)


def waiting_details(results):
    w = results.get("waiting") or {}
    out = []
    st = w.get("strace")
    if st:
        out.extend(strace_details("System calls per look while waiting, quiet, by name (%d looks of one stay, "
                                  "averaged)" % st["looks"], st["per_call"],
                                  "A look that reads the start mark alone, as strace shows it:", st["mark"]["plain"]))
        listing = st["listing"]["plain"]
        shown = listing[:16] + (["... %d calls more, three for each name it reads (openat, read, close), and the "
                                 "wait" % (len(listing) - 17), listing[-1]] if len(listing) > 18 else listing[16:])
        out.extend(["The least a look that lists costs (it reads the names due again):", ""] +
                   ["    " + call for call in shown] + [""])
    cpu = w.get("cpu")
    if cpu:
        r = cpu["rollup"]
        parts = cpu.get("parts") or {}
        out.append("Resident set of the waiting program at the quiet window's end (smaps_rollup, KiB): Rss %d, "
                   "private dirty %d, anonymous %d; Pss %d. By what it holds (smaps): %s." % (
                       r.get("Rss", 0), r.get("Private_Dirty", 0), r.get("Anonymous", 0), r.get("Pss", 0),
                       ", ".join("%s %d" % kv for kv in parts.items())))
        out.append("")
    peer = w.get("npm_peer") or {}
    if "per_hour_s" in peer:
        out.append("The npm-library peer (bench/npm-peer/peer.mjs): Node.js %s; at its start it connects to the "
                   "stand-in Discord with @xhayper/discord-rpc (%s) and keeps the connection, and every 2 s it "
                   "lists the processes with ps-list (which runs ps) and looks for Kel_Nordvale.exe. CPU counted "
                   "over %.0f s beside the neighbour: its own and its reaped children's (the ps runs), 10 ms ticks; "
                   "resident set now %d KiB, peak %d KiB." % (
                       peer["node"], "connected" if peer["connected"] else "not connected",
                       peer["window_s"], peer["vm_rss_kib"], peer["vm_hwm_kib"]))
        out.append("")
    return out


# ---- 5. size of the Windows program ----------------------------------------------------------

SIZE_LIMIT_BYTES = 56 * 1024

def bench_size(results, exe):
    if not os.path.exists(exe):
        results["size"] = None
        return
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
    dlls = re.findall(r"DLL Name: (\S+)", dump)
    results["size"] = {"bytes": os.path.getsize(exe), "dlls": dlls}


# ---- the table -------------------------------------------------------------------------------

def spread(values, unit_scale=1000.0, unit="ms"):
    if not values:
        return "n/a"
    v = sorted(values)
    return "%.0f / %.0f / %.0f %s" % (v[0] * unit_scale, statistics.median(v) * unit_scale,
                                      v[-1] * unit_scale, unit)


def table(results):
    rows = []  # figure, measured, target, floor, meets

    def row(figure, measured, target, floor, meets):
        rows.append((figure, measured, target, floor, "yes" if meets else ("n/a" if meets is None else "NO")))

    cg = results.get("callgrind_unchanged")
    row("Instructions per unchanged pass (callgrind)",
        "%s" % ("{:,.0f}".format(cg["per_pass"]) if cg else "failed"), "<= 25,000", "",
        cg["per_pass"] <= 25000 if cg else False)
    cg2 = results.get("callgrind_changed")
    row("Instructions per changed pass (composed; sent at most once per 15 s)",
        "%s" % ("{:,.0f}".format(cg2["per_pass"]) if cg2 else "failed"), "(none)", "", None)
    st = results.get("strace")
    row("System calls per unchanged pass (strace)", "%.1f" % st["per_pass"] if st else "failed", "6", "6",
        abs(st["per_pass"] - 6) < 0.05 if st else False)
    away_rows(results, row)
    heap = results.get("heap")
    if heap:
        during = heap["phases"].get("during_main", (0, 0))
        before = heap["phases"].get("before_main", (0, 0))
        after = heap["phases"].get("after_main", (0, 0))
        row("Heap allocations by the program's own code (same code, shared C library)", "%d" % heap["own"], "0", "", heap["own"] == 0)
        row("  C library during main, on the program's behalf", "%d (%d bytes)" % during, "(shown apart)", "", None)
        row("  C runtime start-up / exit", "%d (%d bytes) / %d (%d bytes)" % (before + after),
            "(shown apart)", "", None)
    else:
        row("Heap allocations by the program's own code (same code, shared C library)", "failed", "0", "", False)
    hwm = [results[k]["vm_hwm_kib"] for k in ("cpu", "reaction") if results.get(k) and results[k]["vm_hwm_kib"]]
    if results.get("start_exit"):
        hwm.extend(v for v in results["start_exit"]["vm_hwm_kib"] if v)
    peak = max(hwm) if hwm else None
    row("Peak resident set (VmHWM before exit, highest of %d runs)" % len(hwm),
        "%d KiB (%.2f MiB)" % (peak, peak / 1024) if peak else "failed", "<= 1.5 MiB", "",
        peak is not None and peak <= 1536)
    size = results.get("size")
    if size:
        crt = all(d.upper() == "KERNEL32.DLL" or d.lower() in ("msvcrt.dll",) or d.lower().startswith("api-ms-win-crt-")
                  for d in size["dlls"])
        row("Size of build/win32/brightrelay.exe (with its manifest and version resource)",
            "{:,} bytes ({:.1f} KiB)".format(size["bytes"], size["bytes"] / 1024),
            "<= 56 KiB", "", size["bytes"] <= SIZE_LIMIT_BYTES)
        row("  its imported DLLs", ", ".join(size["dlls"]), "KERNEL32 + C runtime", "", crt)
    else:
        row("Size of build/win32/brightrelay.exe", "missing", "<= 56 KiB", "", False)
    re_ = results.get("reaction")
    se = results.get("start_exit") or {"starts": [], "clears": [], "ends": []}
    if re_:
        lat = re_["latencies"]
        row("Status change to its frame, once 15 s have passed since the last, %d changes (min / median / max)"
            % len(lat), spread(lat), "max <= 2050 ms", "2000 ms (pass interval)", max(lat) <= 2.05)
    else:
        row("Status change to its frame", "failed", "max <= 2050 ms", "2000 ms", False)
    storm = results.get("storm")
    if storm:
        row("SET_ACTIVITY frames in any 20 s of a storm (a change a second for 20 s; stand-in rate-limited)",
            "%d (gaps %s s; dropped by the stand-in: %d)" % (
                storm["most_in_20s"], ", ".join("%.1f" % g for g in storm["gaps"]), storm["dropped"]),
            "<= 2, none dropped", "", storm["most_in_20s"] <= 2 and storm["dropped"] == 0)
        row("Storm's last change to the presence applied", "%.1f s" % storm["last_change_to_applied"],
            "<= 17 s", "15 s (interval) + 2 s (pass)", storm["last_change_to_applied"] <= 17.0)
    else:
        row("SET_ACTIVITY frames in any 20 s of a storm", "failed", "<= 2, none dropped", "", False)
        row("Storm's last change to the presence applied", "failed", "<= 17 s", "", False)
    clears = se["clears"]
    ends = se["ends"]
    row("Game exit to clear frame, %d runs (min / median / max)" % len(clears), spread(clears),
        "max <= 50 ms", "", bool(clears) and max(clears) <= 0.050)
    row("Game exit to program end, %d runs (min / median / max)" % len(ends), spread(ends), "max <= 100 ms",
        "", bool(ends) and max(ends) <= 0.100)
    starts = se["starts"]
    row("Program start to first SET_ACTIVITY, %d runs (min / median / max)" % len(starts),
        spread(starts, 1000.0, "ms") if starts else "failed", "max <= 20 ms", "", bool(starts) and max(starts) <= 0.020)
    cpu = results.get("cpu")
    if cpu:
        # Judged against the floor of the same window: what a wait and its wake-up cost differs
        # from one machine to the next far more than what the program adds.
        # The median of the window's parts is judged: see CPU_WINDOW_PARTS.
        floor_s = cpu["floor_per_hour_s"]
        ratio = cpu["per_hour_s"] / floor_s if floor_s > 0 else float("inf")
        parts = cpu["part_ratios"]
        row("CPU time per hour of play (user + system, %.0f s window)" % cpu["window_s"],
            "%.4f s = %.2f x floor; median of %d parts %.2f x (%.2f to %.2f) (run time %.3f ms in window)" % (
                cpu["per_hour_s"], ratio, len(parts), cpu["median_ratio"], parts[0], parts[-1], cpu["ns"] / 1e6),
            "median <= %.1f x floor" % CPU_FLOOR_RATIO_LIMIT,
            "%.4f s (bare 6 calls + wait, same window)" % floor_s, cpu["median_ratio"] <= CPU_FLOOR_RATIO_LIMIT)
    else:
        row("CPU time per hour of play", "failed", "<= %.1f x floor" % CPU_FLOOR_RATIO_LIMIT, "", False)
    waiting_rows(results, row)
    return rows


def render(rows):
    header = ("Figure", "Measured", "Target", "Floor", "Meets")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    lines = ["| " + " | ".join(str(c).ljust(w) for c, w in zip(header, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for r in rows:
        lines.append("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    return "\n".join(lines)


def details(results):
    out = []
    for kind in ("unchanged", "changed"):
        cg = results.get("callgrind_" + kind)
        if not cg:
            continue
        out.append("Callgrind, %s pass: runs of %d and %d passes, Ir %s and %s; SET_ACTIVITY frames %d and %d."
                   % (kind, cg["passes"][0], cg["passes"][1], "{:,}".format(cg["totals"][0]),
                      "{:,}".format(cg["totals"][1]), cg["frames"][0], cg["frames"][1]))
        out.append("Own instructions per %s pass, by function (the largest):" % kind)
        out.append("")
        for name, ir in cg["functions"]:
            out.append("    %8.0f  %s" % (ir, name))
        out.append("")
    st = results.get("strace")
    if st:
        out.extend(strace_details("System calls per unchanged pass, by name (%d unchanged passes of one run)"
                                  % st["passes"], st["per_call"], "One pass as strace shows it:", st["one_pass"]))
    out.extend(away_details(results))
    out.extend(waiting_details(results))
    cpu = results.get("cpu")
    if cpu:
        r = cpu["rollup"]
        out.append("Resident set of the idle program at the window's end (smaps_rollup, KiB): Rss %d, of which "
                   "shared clean (libc and the loader, mapped from the page cache) %d, private dirty %d, "
                   "anonymous %d; Pss %d." % (r.get("Rss", 0), r.get("Shared_Clean", 0), r.get("Private_Dirty", 0),
                                              r.get("Anonymous", 0), r.get("Pss", 0)))
        out.append("")
    heap = results.get("heap")
    if heap and heap["callers"]:
        out.append("Allocations during main, by caller (object, function, bytes):")
        out.append("")
        for c in heap["callers"]:
            out.append("    %s %s %d" % c)
        out.append("")
    return "\n".join(out)


WAITING_SECTION = "## Waiting for the game (scripts/bench --waiting)"


def write_waiting_section(args, results, failures, run_s):
    """The waiting figures alone, printed and written into the results file as a section of their
    own, in place of the one a previous such run wrote; the rest of the file is left as it was."""
    rows = []

    def row(figure, measured, target, floor, meets):
        rows.append((figure, measured, target, floor, "yes" if meets else ("n/a" if meets is None else "NO")))

    waiting_rows(results, row)
    text = render(rows)
    print(text)
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    section = "%s\n\n- Date: %s\n- Machine: %s\n- Commit: %s\n- Run time: %.0f s\n\n%s\n\n%s\n" % (
        WAITING_SECTION, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), machine(), commit(args.root), run_s,
        text, "\n".join(waiting_details(results)))
    if failures:
        section += "\nFailed measurements: " + "; ".join(failures) + "\n"
    try:
        with open(args.results) as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    head, _, rest = old.partition(WAITING_SECTION)
    tail = rest[rest.find("\n## ", 1):] if "\n## " in rest else ""
    with open(args.results, "w") as f:
        f.write(head.rstrip("\n") + "\n\n" + section + tail)


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d cores, %s, Linux %s" % (os.cpu_count() or 0, model, platform.release())


def commit(root):
    try:
        head = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        # The results file itself does not count: it is rewritten by every run.
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--", ".",
                                ":!bench/RESULTS.md"], capture_output=True, text=True).stdout.strip()
        return head + (" + uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--win32-exe", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--counter", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--window", type=float, default=120.0)
    parser.add_argument("--changes", type=int, default=6)
    parser.add_argument("--samples", type=int, default=10)
    parser.add_argument("--look-floor", required=True)
    parser.add_argument("--npm-peer", default="", help="an installed bench/npm-peer (its node_modules beside it)")
    parser.add_argument("--waiting-window", type=float, default=120.0)
    parser.add_argument("--waiting-neighbour-window", type=float, default=60.0)
    parser.add_argument("--waiting-samples", type=int, default=6)
    parser.add_argument("--only-waiting", action="store_true", help="the waiting figures alone")
    args = parser.parse_args()

    tools = tools_of(args.build)
    root = tempfile.mkdtemp(prefix="brb-")
    results = {}
    failures = []
    guarded = guarding(failures)
    began = time.monotonic()
    if args.only_waiting:
        guarded("waiting", bench_waiting, args, results)
        write_waiting_section(args, results, failures, time.monotonic() - began)
        shutil.rmtree(root, ignore_errors=True)
        return 1 if failures else 0
    side = [threading.Thread(target=guarded, args=("callgrind", bench_callgrind, tools, root, results, args.shim)),
            threading.Thread(target=guarded, args=("strace", bench_strace, tools, root, results)),
            threading.Thread(target=guarded, args=("strace_away", bench_strace_away, tools, root, results)),
            threading.Thread(target=guarded, args=("heap", bench_heap, tools, root, results, args.counter))]
    for t in side:
        t.start()
    for t in side:
        t.join()
    # The reaction runs wait out a publishing interval per change, the storm one too: they go
    # side by side, still beside the CPU window.
    paced = [threading.Thread(target=guarded, args=("reaction", bench_reaction, tools, root, results, args.changes)),
             threading.Thread(target=guarded, args=("storm", bench_storm, tools, root, results))]
    for t in paced:
        t.start()
    for t in paced:
        t.join()
    guarded("start_exit", bench_start_exit, tools, root, results, args.samples)
    # Alone too: its window is the CPU time of a look, and its games are found by name.
    guarded("waiting", bench_waiting, args, results)
    # Last and alone: the CPU time of a pass is a few tens of microseconds, of the order of what
    # the other runs' programs (callgrind above all) would cost it in caches and scheduling, and
    # they would not cost the floor program beside it as much.
    guarded("cpu", bench_cpu_window, tools, root, results, args.window, args.floor)
    bench_size(results, args.win32_exe)

    text = render(table(results))
    print(text)
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    with open(args.results, "w") as f:
        f.write("# Benchmark results\n\n")
        f.write("- Date: %s\n- Machine: %s\n- Commit: %s\n- Run time: %.0f s\n\n"
                % (stamp, machine(), commit(args.root), time.monotonic() - began))
        f.write(text + "\n\n")
        if failures:
            f.write("Failed measurements: " + "; ".join(failures) + "\n\n")
        f.write("## Details\n\n" + details(results) + "\n")
        notes_path = os.path.join(args.root, "bench", "NOTES.md")
        if os.path.exists(notes_path):
            with open(notes_path) as notes:
                f.write("\n" + notes.read())
    shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
