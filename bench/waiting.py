#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark's waiting figures: what "brightrelay --stay" costs while it waits for the game on
a machine with 500 processes (CPU per hour, system calls per look, memory, heap), quiet (nothing
starts) and beside a neighbour that starts a process every second; how soon after a game's start
its card shows, in both; and the same wait by the npm-library peer (bench/npm-peer).

Run by bench.py in a PID namespace of its own where it can (as root): the processes it looks at
are then its own 500, and no other stand-in game on the machine is taken for the one it starts.
Writes its figures as JSON to --out."""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

APPLICATION_ID = "123456789012345678"
MSG_WAITS = "Brightrelay waits for Kel_Nordvale.exe (--stay)."
MSG_STOPPED = "Stopped by SIGTERM; Brightrelay exiting."
MSG_NEXT = "Kel stopped; waiting for the next game."
LOOK_S = 2.0
# A stay lists the processes at every look for 30 s after the start mark last moved (and at its own
# start, and after each game), and every process is new to a program that has just started, its
# name read at every look for its first 30 s: the quiet figures are taken after that.
QUIET_S = 34.0


def tools_of(build):
    """The programs of a host build that the benchmark runs."""
    return {"program": os.path.join(build, "brightrelay"),
            "program_dynamic": os.path.join(build, "brightrelay_dynamic"),
            "fake_discord": os.path.join(build, "tools", "fake_discord", "fake_discord"),
            "fake_game": os.path.join(build, "tools", "fake_game", "Kel_Nordvale.exe")}


def allocation_report(report, program):
    """bench/count_alloc.c's report: allocations by phase, each caller during main, and how many of
    those callers are the program's own code."""
    phases, callers = {}, []
    with open(report) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "phase":
                phases[parts[1]] = (int(parts[2]), int(parts[3]))
            elif parts[0] == "caller":
                callers.append((parts[1], parts[2], int(parts[3])))
    own = [c for c in callers if os.path.realpath(c[0]) == os.path.realpath(program)]
    return {"phases": phases, "own": len(own), "callers": callers}


def guarding(failures):
    """Runs a measurement as guarded(name, function, *arguments); one that fails is noted in
    failures, and the others are still taken."""
    def guarded(name, function, *function_args):
        try:
            function(*function_args)
        except Exception as error:
            failures.append("%s: %s" % (name, error))
    return guarded


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def populate(total):
    """Sleeping processes, so that the process list holds `total` entries."""
    return [subprocess.Popen(["sleep", "7200"]) for _ in range(max(0, total - process_count()))]


def proc_stat_ticks(pid, children=False):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    if children:
        ticks += int(fields[13]) + int(fields[14])  # cutime, cstime: its reaped children's
    return ticks


def run_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


class Folder:
    """A player's folder with a stand-in Discord of its own, for one program."""

    def __init__(self, tools, root, name, program_key="program"):
        self.dir = os.path.join(root, name)
        self.data = os.path.join(self.dir, "app", "Brightrelay")
        self.run_dir = os.path.join(self.dir, "run")
        os.makedirs(self.data)
        os.makedirs(self.run_dir)
        self.program = os.path.join(self.dir, "app", "brightrelay")
        shutil.copy2(tools[program_key], self.program)
        with open(os.path.join(self.data, "discord_application_id"), "w") as f:
            f.write(APPLICATION_ID + "\n")
        self.log = os.path.join(self.dir, "discord.jsonl")
        ready = os.path.join(self.dir, "discord.ready")
        self.discord = subprocess.Popen([tools["fake_discord"], "--dir", self.run_dir, "--log", self.log,
                                         "--ready-file", ready], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if time.monotonic() > deadline or self.discord.poll() is not None:
                raise RuntimeError("the stand-in Discord did not come up")
            time.sleep(0.01)
        self.proc = None

    def env(self, extra=None):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.run_dir)
        env.pop("LD_PRELOAD", None)
        env.update(extra or {})
        return env

    def program_log(self):
        try:
            with open(os.path.join(self.data, "Brightrelay.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_stay(self, prefix=(), extra_env=None):
        self.proc = subprocess.Popen(list(prefix) + [self.program, "--stay"], env=self.env(extra_env),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while MSG_WAITS not in self.program_log():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the stay did not start: %s" % self.program_log())
            time.sleep(0.01)
        return self.proc

    def stop_stay(self, proc=None):
        """SIGTERM to the stay; its exit status, and whether it said so in its final line."""
        proc = proc or self.proc
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        return proc.returncode, self.program_log().rstrip().endswith(MSG_STOPPED)

    def frames(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.discord.send_signal(signal.SIGTERM)
        try:
            self.discord.wait(10)
        except subprocess.TimeoutExpired:
            self.discord.kill()


def strace_calls(out, began, ended):
    """The calls of a strace -ttt record made between two wall-clock times, each as its name and
    its arguments (shortened)."""
    calls = []
    with open(out) as f:
        for line in f:
            stamp, _, rest = line.partition(" ")
            try:
                at = float(stamp)
            except ValueError:
                continue
            if began <= at <= ended and "(" in rest and not rest.startswith("---"):
                calls.append(rest.split("(", 1)[0].split()[-1] + "(" + rest.split("(", 1)[1].strip()[:110])
    return calls


def strace_looks(calls):
    """System calls per look: the looks are told apart by the wait on the stop that ends each one
    (a poll); a look that lists reads the listing of /proc (getdents64), one that does not reads the
    start mark alone."""
    waits = [i for i, c in enumerate(calls) if c.startswith("poll(")]
    looks = [calls[a + 1:b] + ["poll(...)"] for a, b in zip(waits, waits[1:])]
    if len(looks) < 3:
        raise RuntimeError("only %d looks seen" % len(looks))
    per_call = {}
    for look in looks:
        for call in look:
            name = call.split("(", 1)[0]
            per_call[name] = per_call.get(name, 0) + 1.0 / len(looks)
    listing = [look for look in looks if any(c.startswith("getdents64(") for c in look)]
    mark = [look for look in looks if look not in listing]
    sizes = [len(look) for look in looks]
    return {"looks": len(looks), "mean": statistics.mean(sizes), "least": min(sizes), "most": max(sizes),
            "per_call": per_call,
            "mark": {"count": len(mark), "calls": min(len(look) for look in mark) if mark else 0,
                     "plain": min(mark, key=len) if mark else []},
            "listing": {"count": len(listing), "least": min(len(look) for look in listing) if listing else 0,
                        "most": max(len(look) for look in listing) if listing else 0,
                        "plain": min(listing, key=len) if listing else []}}


def count_looks(strace_out, results):
    results["strace"] = strace_looks(strace_calls(strace_out, *results["quiet_span"]))


def heap(tools, root, results, counter):
    """Heap allocations of a waiting stay (the same code on the shared C library, with the
    counting allocator preloaded), over a few looks and its stop."""
    folder = Folder(tools, root, "heap", program_key="program_dynamic")
    report = os.path.join(folder.dir, "alloc.txt")
    try:
        folder.start_stay(extra_env={"LD_PRELOAD": counter, "BENCH_ALLOC_REPORT": report})
        time.sleep(5 * LOOK_S)
        folder.stop_stay()
    finally:
        folder.close()
    results["heap"] = allocation_report(report, folder.program)


def resident_parts(pid):
    """The resident set by what it holds, in KiB, from /proc/<pid>/smaps: the program's code and
    its constants (mapped from its file, shared with the page cache), its initialised data, its
    zeroed data (the anonymous mapping right after the file's), the heap and the stack."""
    parts = {}
    kind = None
    last_file = False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" not in fields[0]:
                perms, name = fields[1], fields[5] if len(fields) > 5 else ""
                if name.startswith("/"):
                    kind = {"r-x": "code", "r--": "constants"}.get(perms[:3], "initialised data")
                    last_file = True
                    continue
                kind = {"[heap]": "heap", "[stack]": "stack"}.get(name)
                if kind is None:
                    kind = "zeroed data" if last_file and not name else "other (" + (name or "anonymous") + ")"
                last_file = False
            elif fields[0] == "Rss:" and kind:
                parts[kind] = parts.get(kind, 0) + int(fields[1])
    return parts


def cpu_window(folder, floor, window_s):
    """CPU time of the settled stay over window_s, with the floor of a look (bench/look_floor.c)
    in the same window: their task run times (/proc/<pid>/schedstat), extrapolated to an hour."""
    pid = folder.proc.pid
    ns0, floor0, ticks0 = run_ns(pid), run_ns(floor.pid), proc_stat_ticks(pid)
    began = time.monotonic()
    time.sleep(window_s)
    ns1, floor1, ticks1 = run_ns(pid), run_ns(floor.pid), proc_stat_ticks(pid)
    elapsed = time.monotonic() - began
    hertz = os.sysconf("SC_CLK_TCK")
    return {"window_s": elapsed, "per_hour_s": (ns1 - ns0) / 1e9 * 3600 / elapsed,
            "floor_per_hour_s": (floor1 - floor0) / 1e9 * 3600 / elapsed,
            "ticks_per_hour_s": (ticks1 - ticks0) / hertz * 3600 / elapsed}


def quiet_window(waiting, floor, results, window_s):
    """Nothing starts: the stay's CPU over window_s and the system calls of the traced one over the
    same time, then its memory."""
    wall0 = time.time()
    results["cpu"] = cpu_window(waiting, floor, window_s)
    wall1 = time.time()
    pid = waiting.proc.pid
    with open("/proc/%d/smaps_rollup" % pid) as f:
        rollup = dict((line.split(":")[0], int(line.split()[1])) for line in f if line.endswith("kB\n"))
    results["cpu"].update({"vm_hwm_kib": status_kib(pid, "VmHWM"), "rollup": rollup, "parts": resident_parts(pid)})
    results["quiet_span"] = (wall0, wall1)


# A neighbour that starts a short-lived process about every second, as a desktop keeps starting
# things: then the start mark moves before nearly every look, and every look lists.
NEIGHBOUR = """import os, time
while True:
    child = os.fork()
    if child == 0:
        os._exit(0)
    os.waitpid(child, 0)
    time.sleep(1.0)
"""


def first_card(tools, folder):
    """A game started at a random moment of the look interval beside the waiting stay: the time
    from its start to its first card at the stand-in Discord (None when none came), once its end
    has been followed to the stay's next wait."""
    time.sleep(random.uniform(0, LOOK_S))
    seen = len(folder.frames())
    waits = folder.program_log().count(MSG_NEXT)
    began = time.monotonic()
    game = subprocess.Popen([tools["fake_game"], "--max-seconds", "60"])
    deadline = began + 15
    card = None
    while card is None and time.monotonic() < deadline:
        card = next((e for e in folder.frames()[seen:] if e.get("event") == "frame" and e.get("op") == 1
                     and '"pid":%d,' % game.pid in e.get("payload", "")), None)
        time.sleep(0.001)
    shown = time.monotonic() - began if card is not None else None
    game.kill()
    game.wait()
    deadline = time.monotonic() + 10
    while folder.program_log().count(MSG_NEXT) <= waits and time.monotonic() < deadline:
        time.sleep(0.01)
    return shown


def neighbour_window(tools, root, waiting, floor, results, peer_dir, window_s, samples):
    """A neighbour starts a process every second: the stay's CPU over window_s, the npm-library
    peer's beside it (its ps runs start processes too), then games started while it runs."""
    neighbour = subprocess.Popen([sys.executable, "-c", NEIGHBOUR])
    peer = start_npm_peer(tools, root, peer_dir, results)
    try:
        time.sleep(10)  # the peer's start
        peer_ticks0 = proc_stat_ticks(peer.pid, children=True) if peer else None
        results["cpu_neighbour"] = cpu_window(waiting, floor, window_s)
        if peer:
            finish_npm_peer(peer, peer_ticks0, results)
        results["first_cards"]["neighbour"] = [first_card(tools, waiting) for _ in range(samples)]
    finally:
        neighbour.kill()
        neighbour.wait()
        if peer:
            peer.kill()
            peer.wait()
            peer.folder.close()


def start_npm_peer(tools, root, peer_dir, results):
    """The npm-library peer, waiting for the game beside a stand-in Discord of its own; None when it
    is not installed."""
    if not peer_dir or not os.path.exists(os.path.join(peer_dir, "node_modules")):
        results["npm_peer"] = {"missing": "not installed (npm)"}
        return None
    folder = Folder(tools, root, "npm-peer")
    node = shutil.which("node") or shutil.which("nodejs")
    peer = subprocess.Popen([node, os.path.join(peer_dir, "peer.mjs"), APPLICATION_ID], cwd=peer_dir,
                            env=folder.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peer.folder = folder
    results["npm_peer"] = {"node": subprocess.run([node, "--version"], capture_output=True,
                                                  text=True).stdout.strip() or "?"}
    return peer


def finish_npm_peer(peer, ticks0, results):
    """The peer's CPU (its own and that of the ps it runs every look, which it reaps) over the
    window just measured, and its memory."""
    if peer.poll() is not None:
        raise RuntimeError("the npm peer ended")
    window_s = results["cpu_neighbour"]["window_s"]
    hertz = os.sysconf("SC_CLK_TCK")
    connected = any(e.get("event") == "frame" and e.get("op") == 0 for e in peer.folder.frames())
    results["npm_peer"].update({
        "per_hour_s": (proc_stat_ticks(peer.pid, children=True) - ticks0) / hertz * 3600 / window_s,
        "window_s": window_s, "vm_hwm_kib": status_kib(peer.pid, "VmHWM"),
        "vm_rss_kib": status_kib(peer.pid, "VmRSS"), "connected": connected})


def quiet_cards(tools, waiting, results, samples):
    """Games started while the stay leaves the listing out: each after the start mark has stood
    still longer than a new process stays young (the last game's end included)."""
    times = []
    for _ in range(samples):
        time.sleep(QUIET_S)
        times.append(first_card(tools, waiting))
    results["first_cards"]["quiet"] = times


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--counter", required=True)
    parser.add_argument("--look-floor", required=True)
    parser.add_argument("--npm-peer", default="")
    parser.add_argument("--out", required=True)
    parser.add_argument("--processes", type=int, default=500)
    parser.add_argument("--window", type=float, default=120.0, help="the quiet window (s)")
    parser.add_argument("--neighbour-window", type=float, default=60.0)
    parser.add_argument("--samples", type=int, default=6, help="games started, half of them beside the neighbour")
    parser.add_argument("--own-namespace", action="store_true", help="it runs in a PID namespace of its own")
    args = parser.parse_args()
    tools = tools_of(args.build)
    root = tempfile.mkdtemp(prefix="brw-")
    sleepers = populate(args.processes)
    results = {"processes": process_count(), "own_namespace": args.own_namespace,
               "first_cards": {"samples": args.samples}}
    failures = []
    guarded = guarding(failures)
    waiting = Folder(tools, root, "cpu")
    traced = Folder(tools, root, "strace")
    floor = tracer = None
    strace_out = os.path.join(root, "strace.txt")
    try:
        # Everything that runs beside the quiet window starts before it: a process or a thread
        # that starts moves the start mark, and the stays then list at every look for 30 s.
        waiting.start_stay()
        traced.start_stay()
        tracer = subprocess.Popen(["strace", "-qq", "-ttt", "-o", strace_out, "-p", str(traced.proc.pid)],
                                  stderr=subprocess.DEVNULL)
        floor = subprocess.Popen([args.look_floor])
        guarded("heap", heap, tools, root, results, args.counter)
        time.sleep(QUIET_S)
        guarded("cpu", quiet_window, waiting, floor, results, args.window)
        tracer.send_signal(signal.SIGINT)  # detaches
        tracer.wait(30)
        if "quiet_span" in results:
            guarded("strace", count_looks, strace_out, results)
        traced.stop_stay()
        guarded("neighbour", neighbour_window, tools, root, waiting, floor, results, args.npm_peer,
                args.neighbour_window, args.samples - args.samples // 2)
        guarded("first_cards", quiet_cards, tools, waiting, results, args.samples // 2)
        status, said = waiting.stop_stay()
        results["stop"] = {"status": status, "final_line": said}
    finally:
        for proc in (floor, tracer):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        waiting.close()
        traced.close()
        for sleeper in sleepers:
            sleeper.kill()
        for sleeper in sleepers:
            sleeper.wait()
        shutil.rmtree(root, ignore_errors=True)
    results["failures"] = failures
    with open(args.out, "w") as f:
        json.dump(results, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
