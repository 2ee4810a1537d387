#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark's waiting figures: what "brightrelay --stay" costs while it waits for the game on
a machine with 500 processes (CPU per hour, system calls per look, memory, heap), how soon after
a game's start its card shows, and the same wait by the npm-library peer (bench/npm-peer).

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
import threading
import time

APPLICATION_ID = "123456789012345678"
MSG_WAITS = "Brightrelay waits for Kel_Nordvale.exe (--stay)."
MSG_STOPPED = "Stopped by SIGTERM; Brightrelay exiting."
LOOK_S = 2.0
# Every process is new to a program that has just started, and a new process's name is read at
# every look for its first 30 s: the figures are taken after that.
SETTLE_S = 32.0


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


def strace_looks(tools, root, results, window_s):
    """System calls per look: strace attached to a stay that has settled, over window_s. Looks
    are told apart by the wait on the stop that ends each one (a poll)."""
    folder = Folder(tools, root, "strace")
    out = os.path.join(folder.dir, "strace.txt")
    try:
        proc = folder.start_stay()
        time.sleep(SETTLE_S)
        tracer = subprocess.Popen(["strace", "-qq", "-o", out, "-p", str(proc.pid)], stderr=subprocess.DEVNULL)
        time.sleep(window_s)
        tracer.send_signal(signal.SIGINT)  # detaches
        tracer.wait(30)
        folder.stop_stay()
    finally:
        folder.close()
    calls = []
    with open(out) as f:
        for line in f:
            if "(" in line and not line.startswith("---"):
                calls.append(line.split("(", 1)[0].split()[-1] + "(" + line.split("(", 1)[1].strip()[:110])
    waits = [i for i, c in enumerate(calls) if c.startswith("poll(")]
    looks = [calls[a + 1:b] for a, b in zip(waits, waits[1:])]
    if len(looks) < 3:
        raise RuntimeError("only %d looks seen" % len(looks))
    sizes = [len(look) + 1 for look in looks]  # with the wait that ends it
    plain = min(looks, key=len)
    per_call = {}
    for look in looks:
        for call in look + ["poll("]:
            name = call.split("(", 1)[0]
            per_call[name] = per_call.get(name, 0) + 1.0 / len(looks)
    results["strace"] = {"looks": len(looks), "mean": statistics.mean(sizes), "least": min(sizes),
                         "most": max(sizes), "per_call": per_call, "plain": plain + ["poll(...)"]}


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


def npm_peer(tools, root, results, peer_dir, window_s):
    """The npm-library peer waiting for the game: its CPU (its own and that of the ps it runs every
    look, which it reaps) and memory over window_s, after a settling time."""
    if not peer_dir or not os.path.exists(os.path.join(peer_dir, "node_modules")):
        results["npm_peer"] = {"missing": "not installed (npm)"}
        return
    folder = Folder(tools, root, "npm-peer")
    node = shutil.which("node") or shutil.which("nodejs")
    proc = subprocess.Popen([node, os.path.join(peer_dir, "peer.mjs"), APPLICATION_ID], cwd=peer_dir,
                            env=folder.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(10)
        if proc.poll() is not None:
            raise RuntimeError("the npm peer ended at start")
        ticks0 = proc_stat_ticks(proc.pid, children=True)
        began = time.monotonic()
        time.sleep(window_s)
        ticks1 = proc_stat_ticks(proc.pid, children=True)
        elapsed = time.monotonic() - began
        hertz = os.sysconf("SC_CLK_TCK")
        connected = any(e.get("event") == "frame" and e.get("op") == 0 for e in folder.frames())
        results["npm_peer"] = {"per_hour_s": (ticks1 - ticks0) / hertz * 3600 / elapsed, "window_s": elapsed,
                               "vm_hwm_kib": status_kib(proc.pid, "VmHWM"), "vm_rss_kib": status_kib(proc.pid, "VmRSS"),
                               "connected": connected}
    finally:
        proc.kill()
        proc.wait()
        folder.close()


def cpu_window(folder, results, window_s, look_floor):
    """CPU time of the settled stay over window_s, with the floor of a look (bench/look_floor.c)
    in the same window, alone on the machine otherwise."""
    floor = subprocess.Popen([look_floor])
    try:
        time.sleep(1)
        pid = folder.proc.pid
        ns0, floor0, ticks0 = run_ns(pid), run_ns(floor.pid), proc_stat_ticks(pid)
        began = time.monotonic()
        time.sleep(window_s)
        ns1, floor1, ticks1 = run_ns(pid), run_ns(floor.pid), proc_stat_ticks(pid)
        elapsed = time.monotonic() - began
    finally:
        floor.kill()
        floor.wait()
    with open("/proc/%d/smaps_rollup" % pid) as f:
        rollup = dict((line.split(":")[0], int(line.split()[1])) for line in f if line.endswith("kB\n"))
    hertz = os.sysconf("SC_CLK_TCK")
    results["cpu"] = {"window_s": elapsed, "per_hour_s": (ns1 - ns0) / 1e9 * 3600 / elapsed,
                      "floor_per_hour_s": (floor1 - floor0) / 1e9 * 3600 / elapsed,
                      "ticks_per_hour_s": (ticks1 - ticks0) / hertz * 3600 / elapsed,
                      "vm_hwm_kib": status_kib(pid, "VmHWM"), "rollup": rollup}


def first_cards(tools, folder, results, samples):
    """Games started at random moments of the look interval beside the waiting stay: from each
    game's start to its first card at the stand-in Discord, then its end to the clear."""
    times = []
    for _ in range(samples):
        time.sleep(random.uniform(0, LOOK_S))
        seen = len(folder.frames())
        began = time.monotonic()
        game = subprocess.Popen([tools["fake_game"], "--max-seconds", "60"])
        deadline = began + 15
        card = None
        while card is None and time.monotonic() < deadline:
            card = next((e for e in folder.frames()[seen:] if e.get("event") == "frame" and e.get("op") == 1
                         and '"pid":%d,' % game.pid in e.get("payload", "")), None)
            time.sleep(0.001)
        if card is not None:
            times.append(time.monotonic() - began)
        game.kill()
        game.wait()
        deadline = time.monotonic() + 10
        while "Kel stopped; waiting for the next game." not in folder.program_log().split("detected.")[-1]:
            if time.monotonic() > deadline:
                break
            time.sleep(0.01)
    results["first_cards"] = {"times": times, "samples": samples}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--counter", required=True)
    parser.add_argument("--look-floor", required=True)
    parser.add_argument("--npm-peer", default="")
    parser.add_argument("--out", required=True)
    parser.add_argument("--processes", type=int, default=500)
    parser.add_argument("--window", type=float, default=90.0)
    parser.add_argument("--samples", type=int, default=6)
    parser.add_argument("--own-namespace", action="store_true", help="it runs in a PID namespace of its own")
    args = parser.parse_args()
    tools = tools_of(args.build)
    root = tempfile.mkdtemp(prefix="brw-")
    sleepers = populate(args.processes)
    results = {"processes": process_count(), "own_namespace": args.own_namespace}
    failures = []
    guarded = guarding(failures)
    waiting = Folder(tools, root, "cpu")
    try:
        waiting.start_stay()
        # Beside it while it settles (the programs here are not measured by their CPU time):
        # the system calls, the heap, and the npm peer, which is measured by its own.
        side = [threading.Thread(target=guarded, args=("strace", strace_looks, tools, root, results, 64.0)),
                threading.Thread(target=guarded, args=("heap", heap, tools, root, results, args.counter)),
                threading.Thread(target=guarded, args=("npm_peer", npm_peer, tools, root, results, args.npm_peer,
                                                        60.0))]
        for t in side:
            t.start()
        for t in side:
            t.join()
        guarded("cpu", cpu_window, waiting, results, args.window, args.look_floor)
        guarded("first_cards", first_cards, tools, waiting, results, args.samples)
        status, said = waiting.stop_stay()
        results["stop"] = {"status": status, "final_line": said}
    finally:
        waiting.close()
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
