#!/usr/bin/env python3
"""Runs every benchmark of the installer and writes docs/performance.md.

Called by scripts/bench (which builds first and provides an X display):

    run_bench.py --build <build folder> [--out docs/performance.md] [--quick]
                 [--only download,cap,memory,log,xml,startup,idle]

Each figure is measured beside its peer in the same run (curl beside the resumable
client, libxml2 beside the XML reader), alternating the order, so that a busy
machine slows both alike; the ratio is what is judged against the goal.
"""
import argparse
import datetime
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
GiB = 1 << 30
LAUNCH_NAME = "Corvane9_com.example.game_100234_5567_1.exe"
# The main window's class name, and its caption once InitWindow has set it.
MAIN_WINDOW_TITLES = "updateMainframe|Corvane模拟器"

results = []   # (section, figure, goal, measured, verdict)
notes = []     # free text lines for the report


def say(text):
    print(text, flush=True)


def record(section, figure, goal, measured, verdict):
    results.append((section, figure, goal, measured, verdict))
    say(f"  {figure}: {measured}   goal: {goal}   [{verdict}]")


def verdict(ok):
    return "met" if ok else "MISSED"


def kv(line):
    out = {}
    for part in line.split():
        if "=" in part:
            k, v = part.split("=", 1)
            try:
                out[k] = float(v)
            except ValueError:
                out[k] = v
    return out


def last_kv_line(text, key):
    for line in reversed(text.splitlines()):
        if line.startswith("ok=") and key in line:
            return kv(line)
    return None


def machine_info():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = int(line.split()[1]) * 1024
    return {"nproc": os.cpu_count(), "cpu": model, "memory": mem, "kernel": os.uname().release}


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write_random_file(path, size):
    chunk = os.urandom(4 * MiB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            # vary the bytes so that no layer can take shortcuts on repeated blocks
            chunk = chunk[1:] + chunk[:1]
            left -= n


class Services:
    """corvane-services serving a folder on 127.0.0.1."""

    def __init__(self, build, root, state):
        self.proc = subprocess.Popen([os.path.join(build, "tools/services/corvane-services"), "--root", root,
                                      "--state", state], stdout=subprocess.PIPE, text=True)
        self.port = None
        self.ca = None
        for _ in range(2):
            line = self.proc.stdout.readline().split()
            if len(line) == 2 and line[0] == "port":
                self.port = int(line[1])
            elif len(line) == 2 and line[0] == "ca":
                self.ca = line[1]
        if not self.port or not self.ca:
            raise RuntimeError("corvane-services did not start")

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_curl(url, ca, out):
    fmt = "%{time_starttransfer} %{time_total} %{size_download}"
    cpu = child_cpu()
    r = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-o", out, "-w", fmt, url],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f"curl failed: {r.stderr.strip()}")
    start, total, size = r.stdout.split()
    start, total, size = float(start), float(total), int(float(size))
    return {"bytes": size, "seconds": total, "body_seconds": total - start, "cpu": child_cpu() - cpu}


def run_driver(build, mode, url, out, env):
    cpu = child_cpu()
    r = subprocess.run([os.path.join(build, "bench/bench_download"), mode, url, out], capture_output=True,
                       text=True, env=env, timeout=900)
    line = last_kv_line(r.stdout, "bytes=")
    if r.returncode != 0 or line is None or line.get("ok") != 1:
        raise RuntimeError(f"bench_download {mode} failed: {r.stdout.strip()} {r.stderr.strip()[-500:]}")
    line["cpu"] = child_cpu() - cpu
    return line


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def bench_downloads(build, tmp, sections, quick):
    root = os.path.join(tmp, "served")
    state = os.path.join(tmp, "state")
    machine = os.path.join(tmp, "machine")
    for d in (root, state, machine):
        os.makedirs(d)
    big = 256 * MiB if quick else GiB
    say(f"download: writing test files ({big // MiB} MiB, 100 MiB, 200 MiB) ...")
    write_random_file(os.path.join(root, "big.bin"), big)
    write_random_file(os.path.join(root, "mid.bin"), 100 * MiB)
    if "cap" in sections:
        write_random_file(os.path.join(root, "cap.bin"), 200 * MiB)
    services = Services(build, root, state)
    env = dict(os.environ, CORVANE_MACHINE=machine, CORVANE_CA_BUNDLE=services.ca)
    out = os.path.join(tmp, "received.bin")
    try:
        if "download" in sections or "memory" in sections:
            rounds = 2 if quick else 7
            ratios, ours_rates, curl_rates, ours_total, curl_total, big_rss = [], [], [], [], [], []
            ours_cpu, curl_cpu = [], []
            for i in range(rounds):
                order = ["curl", "ours"] if i % 2 == 0 else ["ours", "curl"]
                got = {}
                for who in order:
                    if who == "curl":
                        got[who] = run_curl(services.url("/big.bin"), services.ca, out)
                    else:
                        got[who] = run_driver(build, "resumable", services.url("/big.bin"), out, env)
                        if i == 0 and not same_file(out, os.path.join(root, "big.bin")):
                            raise RuntimeError("the resumable client's file differs from the served file")
                    if int(got[who]["bytes"]) != big:
                        raise RuntimeError(f"{who} received {got[who]['bytes']} of {big} bytes")
                    os.remove(out)
                o, c = got["ours"], got["curl"]
                ours_rates.append(big / o["body_seconds"])
                curl_rates.append(big / c["body_seconds"])
                ours_total.append(big / o["seconds"])
                curl_total.append(big / c["seconds"])
                ratios.append(ours_rates[-1] / curl_rates[-1])
                ours_cpu.append(o["cpu"] * GiB / big)
                curl_cpu.append(c["cpu"] * GiB / big)
                big_rss.append(o["peak_rss_kib"])
                say(f"  round {i + 1}: resumable {ours_rates[-1] / MiB:.0f} MiB/s, curl {curl_rates[-1] / MiB:.0f} MiB/s,"
                    f" ratio {ratios[-1]:.3f}")
            ratio = statistics.median(ratios)
            size_text = f"{big // MiB} MiB" if big != GiB else "1 GiB"
            record("Download", f"resumable client vs curl, {size_text} over loopback HTTPS (body throughput, "
                   f"median of {rounds} alternating rounds)", ">= 0.95 of curl",
                   f"{ratio:.3f} (resumable {statistics.median(ours_rates) / MiB:.0f} MiB/s, "
                   f"curl {statistics.median(curl_rates) / MiB:.0f} MiB/s; per round "
                   + ", ".join(f"{r:.3f}" for r in ratios) + ")", verdict(ratio >= 0.95))
            record("Download", "CPU time (user + system) per GiB received, the same runs (median)",
                   "(for information: less sensitive to the machine's load than the rates)",
                   f"resumable {statistics.median(ours_cpu):.2f} s, curl {statistics.median(curl_cpu):.2f} s "
                   f"= {statistics.median(ours_cpu) / statistics.median(curl_cpu):.2f}", "info")
            record("Download", "same, whole call including the server's start of the answer",
                   "(for information)",
                   f"{statistics.median(ours_total) / statistics.median(curl_total):.3f} "
                   f"(resumable {statistics.median(ours_total) / MiB:.0f} MiB/s, "
                   f"curl {statistics.median(curl_total) / MiB:.0f} MiB/s)", "info")

            if "memory" in sections:
                mid_rss = []
                for _ in range(2):
                    r = run_driver(build, "resumable", services.url("/mid.bin"), out, env)
                    if int(r["bytes"]) != 100 * MiB:
                        raise RuntimeError("100 MiB download incomplete")
                    os.remove(out)
                    mid_rss.append(r["peak_rss_kib"])
                big_peak = max(big_rss) / 1024
                mid_peak = max(mid_rss) / 1024
                record("Memory", f"peak resident memory, 100 MiB download", "< 40 MiB", f"{mid_peak:.1f} MiB",
                       verdict(mid_peak < 40))
                record("Memory", f"peak resident memory, {big // MiB} MiB download", "< 40 MiB",
                       f"{big_peak:.1f} MiB", verdict(big_peak < 40))
                record("Memory", "difference between the two", "< 2 MiB", f"{big_peak - mid_peak:.2f} MiB",
                       verdict(big_peak - mid_peak < 2))

        if "cap" in sections:
            r = run_driver(build, "capped", services.url("/cap.bin"), out, env)
            if int(r["bytes"]) != 200 * MiB:
                raise RuntimeError("capped download incomplete")
            os.remove(out)
            cap = r["cap"]
            rate = r["steady_rate"]
            record("Receive cap", "curl file download of 200 MiB (CvCurlDownloader::downloadFile), rate from the "
                   "first progress report to the end", f"within 5% of {cap / MiB:.0f} MiB/s, never above",
                   f"{rate / MiB:.3f} MiB/s ({rate / cap * 100:.1f}% of the cap)",
                   verdict(0.95 * cap <= rate <= cap))
            record("Receive cap", "same, whole call (includes the server's time before the first byte)",
                   "never above the cap",
                   f"{r['rate'] / MiB:.3f} MiB/s ({r['rate'] / cap * 100:.1f}% of the cap, {r['seconds']:.2f} s)",
                   verdict(r["rate"] <= cap))
            record("Receive cap", "highest rate between two progress reports (about 1 s apart)",
                   "(for information)",
                   f"{r['max_window_rate'] / MiB:.3f} MiB/s ({r['max_window_rate'] / cap * 100:.1f}% of the cap)",
                   "info")
    finally:
        services.stop()
        shutil.rmtree(root, ignore_errors=True)


def run_json(cmd, timeout=900):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(f"{os.path.basename(cmd[0])} failed: {r.stderr.strip()[-800:]}")
    return json.loads(r.stdout)


def bench_log(build, quick):
    exe = os.path.join(build, "bench/bench_log")
    data = run_json([exe, "--benchmark_format=json", f"--benchmark_min_time={0.1 if quick else 0.5}"])
    rows = []
    for b in data["benchmarks"]:
        name = b["name"].split("/")[0]
        threads = int(b.get("threads", 1))
        ips = b["items_per_second"]
        rows.append((name, threads, threads * 1e9 / ips, b.get("batches_per_s", 0), b.get("dropped_pct", 0)))
    for name, threads, ns, batches, dropped in rows:
        if name == "BM_LogAppend":
            record("Logging", f"LogFile::append, {threads} thread(s) at once", "no wait for the disk",
                   f"{ns:.0f} ns per record per thread, writer {batches:.0f} batches/s, {dropped:.1f}% dropped "
                   "by the queue rule", "info")
    for name, threads, ns, batches, dropped in rows:
        if name == "BM_BuildAndAppend":
            record("Logging", f"build record + append, {threads} thread(s) at once", "(for information)",
                   f"{ns:.0f} ns per record per thread, writer {batches:.0f} batches/s, {dropped:.1f}% dropped",
                   "info")
    for threads in sorted({8, os.cpu_count() or 2, 1}, reverse=True):
        r = subprocess.run([exe, "--million", str(threads)], capture_output=True, text=True, timeout=900)
        m = last_kv_line("ok=1 " + r.stdout.strip(), "records=")
        if m is None:
            raise RuntimeError("bench_log --million printed nothing: " + r.stderr[-500:])
        record("Logging", f"1 000 000 records from {threads} thread(s): in the file + dropped, none cut",
               "all accounted for, no broken line, appends never wait for the disk",
               f"{int(m['lines'])} in the file + {int(m['dropped'])} dropped = {int(m['lines'] + m['dropped'])}; "
               f"{int(m['broken'])} broken, {int(m['duplicates'])} duplicated; {m['batches_per_s']:.0f} batches/s; "
               f"slowest append {m['max_append_us']:.0f} us ({int(m['appends_over_100us'])} over 100 us, "
               f"preemption included); {int(m['slept_appends'])} appends slept on the lock, the longest "
               f"{m['max_slept_us']:.0f} us",
               verdict(m["accounted"] == 1))


def bench_xml(build, quick):
    exe = os.path.join(build, "bench/bench_xml")
    reps = 3 if quick else 5
    data = run_json([exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
                     "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true",
                     "--benchmark_min_time=0.3", "--benchmark_filter=-Hostile"])
    med = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            med[b["run_name"].split("/")[0]] = b
    doc_mib = float(data["context"].get("document_bytes", 0)) / MiB
    rate = {k: v.get("bytes_per_second", 0) / 1e6 for k, v in med.items()}
    lx = rate.get("BM_Libxml2Reader", 0)
    for name, label in (("BM_XmlDocumentBuild", "XmlDocument::loadFromString, parse into the tree"),
                        ("BM_XmlMarkupIndex", "XmlMarkup::setDoc (the element index alone)")):
        if name in rate and lx:
            record("XML", f"{label}, {doc_mib:.1f} MiB document, vs libxml2 xmlTextReader (every node, name, "
                   "value, attribute)", "within 2x of libxml2 (ratio >= 0.5)",
                   f"{rate[name]:.1f} MB/s vs libxml2 {lx:.1f} MB/s = {rate[name] / lx:.2f}",
                   verdict(rate[name] / lx >= 0.5))
    if "BM_XmlDocumentLoad" in rate and lx:
        tree = rate.get("BM_Libxml2Tree", 0)
        record("XML", "XmlDocument parse and free of the tree (whole cycle) vs the same reader, and vs "
               "libxml2's own tree (xmlReadMemory + xmlFreeDoc)", "(for information)",
               f"{rate['BM_XmlDocumentLoad']:.1f} MB/s = {rate['BM_XmlDocumentLoad'] / lx:.2f} of the reader; "
               f"libxml2 tree {tree:.1f} MB/s", "info")
    if "BM_Utf8ToWide" in rate:
        record("XML", "UTF-8 to wide conversion before parsing", "(for information)",
               f"{rate['BM_Utf8ToWide']:.1f} MB/s", "info")
    if "BM_SkinUnpack" in med:
        b = med["BM_SkinUnpack"]
        record("Skin", "skin package unpacked from memory (LoadSkinArchive)", "(part of start-up)",
               f"{b['real_time']:.2f} ms for {b.get('package_bytes', 0) / 1024:.0f} KiB", "info")


def machine_root(tmp, name):
    root = os.path.join(tmp, name)
    os.makedirs(root)
    return root


def program_env(machine, closed_port):
    host = f"127.0.0.1:{closed_port}"
    env = dict(os.environ, CORVANE_MACHINE=machine)
    for var in ("RESOURCE", "CONFIG", "CDN", "TELEMETRY", "WEB"):
        env[f"CORVANE_{var}_HOST"] = host
    env.pop("CORVANE_CA_BUNDLE", None)
    return env


def bench_startup(build, tmp, quick):
    if not os.environ.get("DISPLAY"):
        raise RuntimeError("no X display (scripts/bench runs under xvfb-run)")
    xwatch = os.path.join(build, "bench/bench_xwatch")
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir, exist_ok=True)
    program = os.path.join(bindir, LAUNCH_NAME)
    shutil.copy2(os.path.join(build, "app/corvane-installer"), program)
    closed = free_port()
    runs = 3 if quick else 7
    real, driver = [], []
    for i in range(runs):
        # Alternate the program and the step-timing driver, each on a fresh machine root.
        for who in (("program", "driver") if i % 2 == 0 else ("driver", "program")):
            exe = program if who == "program" else os.path.join(build, "bench/bench_startup")
            env = program_env(machine_root(tmp, f"start-{who}-{i}"), closed)
            if who == "driver":
                env["BENCH_XWATCH_LINGER_MS"] = "5000"
            r = subprocess.run([xwatch, MAIN_WINDOW_TITLES, "15000", exe], capture_output=True, text=True,
                               env=env, timeout=120)
            watch = last_kv_line(r.stdout, "first_paint=")
            if watch is None or watch.get("ok") != 1:
                raise RuntimeError(f"{who} start-up: no paint seen: {r.stdout.strip()} {r.stderr.strip()[-300:]}")
            if who == "program":
                real.append(watch["first_paint"])
            else:
                steps = last_kv_line(r.stdout, "skin_open=")
                if steps is None or steps.get("ok") != 1:
                    raise RuntimeError(f"bench_startup failed: {r.stdout.strip()}")
                steps["x_first_paint"] = watch["first_paint"]
                driver.append(steps)
    med = statistics.median(real)
    record("Start-up", f"exec to the main window's first paint (the program, seen through X DAMAGE, "
           f"median of {runs})", "< 300 ms",
           f"{med:.0f} ms (runs: " + ", ".join(f"{t:.0f}" for t in real) + ")", verdict(med < 300))
    keys = ["exec_to_main", "log", "model", "skin_open", "toolkit", "display_open", "layout", "create", "show",
            "first_paint", "total", "x_first_paint"]
    m = {k: statistics.median(d[k] for d in driver) for k in keys}
    record("Start-up", "steps (bench_startup, the same calls, median)", "(skin open, layout, first paint)",
           f"exec to main {m['exec_to_main']:.1f} ms, log {m['log']:.1f}, model {m['model']:.1f}, "
           f"skin open {m['skin_open']:.1f}, texts {m['toolkit']:.1f}, display {m['display_open']:.1f}, "
           f"layout build {m['layout']:.1f}, window create {m['create']:.1f}, show {m['show']:.1f}, "
           f"first paint {m['first_paint']:.1f} = {m['total']:.0f} ms (X sees the paint at {m['x_first_paint']:.0f} ms)",
           "info")


def thread_sample(pid):
    threads = {}
    task = f"/proc/{pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/status") as f:
                status = f.read()
            with open(f"{task}/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        vol = 0
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                vol = int(line.split()[1])
        threads[tid] = (comm, vol)
    return threads


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def visible_windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True)
    names = []
    for wid in r.stdout.split():
        n = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        names.append(n)
    return names


def bench_idle(build, tmp, quick):
    if not os.environ.get("DISPLAY"):
        raise RuntimeError("no X display (scripts/bench runs under xvfb-run)")
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir, exist_ok=True)
    program = os.path.join(bindir, LAUNCH_NAME)
    shutil.copy2(os.path.join(build, "app/corvane-installer"), program)
    env = program_env(machine_root(tmp, "idle"), free_port())
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        settle = 3 if quick else 8
        time.sleep(settle)  # the connection attempts to the closed port fail at once
        if proc.poll() is not None:
            raise RuntimeError(f"the program ended during start-up (exit {proc.returncode})")
        windows = visible_windows()
        span = 10 if quick else 30
        t0 = time.monotonic()
        ticks0 = cpu_ticks(proc.pid)
        threads0 = thread_sample(proc.pid)
        time.sleep(span)
        ticks1 = cpu_ticks(proc.pid)
        threads1 = thread_sample(proc.pid)
        seconds = time.monotonic() - t0
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    cpu = (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / seconds * 100
    record("Idle", f"CPU on the ready screen over {seconds:.0f} s (windows shown: {', '.join(windows) or 'none'})",
           "< 1% of one core", f"{cpu:.2f}%", verdict(cpu < 1))
    rates = []
    for tid, (comm, vol) in threads1.items():
        before = threads0.get(tid)
        if before is None:
            rates.append((comm, tid, None))
            continue
        rates.append((comm, tid, (vol - before[1]) / seconds))
    rates.sort(key=lambda r: -(r[2] or 0))
    # The log writer wakes every 500 ms: 2 wake-ups per second; a little slack for the
    # occasional wake-up to write a batch.
    worst = max((r[2] or 0) for r in rates) if rates else 0
    record("Idle", f"voluntary context switches per thread over {seconds:.0f} s", "no thread above 2 per second "
           "(the log writer's 500 ms)",
           "; ".join(f"{comm}[{tid}] {rate:.2f}/s" if rate is not None else f"{comm}[{tid}] new"
                     for comm, tid, rate in rates), verdict(worst <= 2.2))


def write_report(path, info, started, load_start, load_end, elapsed, failures):
    lines = [
        "# Performance",
        "",
        "Figures from `scripts/bench` (Release build). Each figure is measured beside its peer in the same run;",
        "ratios are what the goals judge. Written by the benchmark script; the findings below it are kept",
        "in `bench/findings.md`.",
        "",
        "## Machine and run",
        "",
        f"- Date: {started.strftime('%Y-%m-%d %H:%M:%S %Z').strip()} (run took {elapsed:.0f} s)",
        f"- Processors (nproc): {info['nproc']}, CPU: {info['cpu']}",
        f"- Memory: {info['memory'] / GiB:.1f} GiB, kernel {info['kernel']}",
        f"- Load average (1, 5, 15 min) at the start: {load_start}; at the end: {load_end}",
        "",
        "## Figures",
        "",
        "| Area | Figure | Goal | Measured | Result |",
        "|---|---|---|---|---|",
    ]
    for section, figure, goal, measured, v in results:
        lines.append(f"| {section} | {figure} | {goal} | {measured} | {v} |")
    if failures:
        lines += ["", "## Not measured in this run", ""]
        lines += [f"- {name}: {why}" for name, why in failures]
    findings = os.path.join(ROOT, "bench", "findings.md")
    if os.path.exists(findings):
        with open(findings) as f:
            lines += ["", f.read().rstrip()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--quick", action="store_true", help="shorter runs, for trying the harness")
    parser.add_argument("--only", default="download,cap,memory,log,xml,startup,idle")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sections = set(args.only.split(","))
    info = machine_info()
    started = datetime.datetime.now().astimezone()
    load_start = loadavg()
    say(f"bench: {info['nproc']} x {info['cpu']}, {info['memory'] / GiB:.1f} GiB, load {load_start}, "
        f"{started:%Y-%m-%d %H:%M:%S}")
    t0 = time.monotonic()
    failures = []
    tmp = tempfile.mkdtemp(prefix="corvane-bench-", dir=os.environ.get("BENCH_TMP"))
    steps = [
        ("download", sections & {"download", "cap", "memory"},
         lambda: bench_downloads(build, tmp, sections, args.quick)),
        ("log", sections & {"log"}, lambda: bench_log(build, args.quick)),
        ("xml", sections & {"xml"}, lambda: bench_xml(build, args.quick)),
        ("startup", sections & {"startup"}, lambda: bench_startup(build, tmp, args.quick)),
        ("idle", sections & {"idle"}, lambda: bench_idle(build, tmp, args.quick)),
    ]
    try:
        for name, wanted, step in steps:
            if not wanted:
                continue
            say(f"bench: {name} ...")
            try:
                step()
            except Exception as e:  # one broken part does not hide the others' figures
                failures.append((name, str(e)))
                say(f"  NOT MEASURED: {e}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    load_end = loadavg()
    write_report(args.out, info, started, load_start, load_end, time.monotonic() - t0, failures)
    say(f"bench: load at the end {load_end}; wrote {args.out}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
