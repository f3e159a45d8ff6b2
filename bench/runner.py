"""The benchmark behind bench/run: Vellipost's attachment road against the peers, the base64 limits,
the encoder's micro-benchmark, start-up and the form's responsiveness, in one run on this machine.

Every sender sends the same random file as a base64 attachment to vellipost-sink on 127.0.0.1.
Each sender's stored message is decoded once and compared with the input (sha256); the timed runs
go to a sink that discards. The rows "over STARTTLS" send to sinks that offer STARTTLS with a
certificate from a CA this run makes (tests/e2e/pki.py); the sender trusts that CA and must upgrade
before its login: a check message that the sink did not receive inside TLS drops the row. Runs are
interleaved (one of each sender, then the next round), so that
load from elsewhere on the machine falls on all of them alike; the figure is the median.

    /usr/bin/python3 bench/runner.py --build build/release --display :N [--runs 3] [--sizes 100,1024]

The start-up and UI figures are taken on the X server --display names, which bench/run starts for
the purpose (a private Xvfb that does not reset between clients); without it they are left out.
Writes bench/results.md and, if README.md has the markers, the table there too.
"""

import argparse
import email
import email.policy
import hashlib
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from pki import SAN_LOCAL, Pki  # noqa: E402

MIB = 1 << 20
# Every process the run starts is ended by then, whatever it does.
LIMIT_S = 900
README_BEGIN = "<!-- bench:begin -->"
README_END = "<!-- bench:end -->"

PYTHON_SENDER = r"""
import smtplib, sys
from email.message import EmailMessage
port, path = int(sys.argv[1]), sys.argv[2]
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = "bench@example.com", "sink@example.com", "bench"
msg.set_content("bench")
with open(path, "rb") as f:
    msg.add_attachment(f.read(), maintype="application", subtype="zip",
                       filename=path.rsplit("/", 1)[-1])
with smtplib.SMTP("127.0.0.1", port) as s:
    s.login("bench", "bench")
    s.send_message(msg)
"""


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Sink:
    """vellipost-sink on a free loopback port, storing into store_dir if given, offering STARTTLS
    with tls (certificate, key) if given."""

    def __init__(self, binary, workdir, store_dir=None, tls=None):
        self.ready = os.path.join(workdir, f"sink-{id(self)}.port")
        self.log = os.path.join(workdir, f"sink-{id(self)}.log")
        args = [binary, "--port", "0", "--ready-file", self.ready]
        if store_dir:
            os.makedirs(store_dir, exist_ok=True)
            args += ["--store", store_dir]
        if tls:
            args += ["--tls-cert", str(tls[0]), "--tls-key", str(tls[1])]
        self.store_dir = store_dir
        with open(self.log, "wb") as log_file:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log_file)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.ready) and open(self.ready).read().endswith("\n")):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("vellipost-sink did not start")
            time.sleep(0.01)
        self.port = int(open(self.ready).read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def take_stored(self):
        """The bytes of the one message stored since the last call; the file is removed."""
        names = [n for n in os.listdir(self.store_dir) if n.endswith(".eml")]
        if len(names) != 1:
            raise RuntimeError(f"expected one stored message, found {names}")
        path = os.path.join(self.store_dir, names[0])
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def last_message_line(self):
        """The sink's line about the last message it took (it ends in "over TLS" for one that came
        inside TLS), or ""."""
        with open(self.log, errors="replace") as f:
            lines = [line.rstrip("\n") for line in f if line.startswith("message")]
        return lines[-1] if lines else ""


def run_measured(args, stdin_path=None, env=None):
    """Runs args to its end: (wall s, CPU s, peak RSS KiB, stdout). The usage comes from GNU time:
    a child of this (large) interpreter would inherit its peak RSS across exec. The CPU time is
    wait4's for time, which includes the child it waited for, in microseconds."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    out_file = tempfile.TemporaryFile()
    err_file = tempfile.TemporaryFile()
    usage_file = tempfile.NamedTemporaryFile(mode="r", prefix="usage-")
    args = ["/usr/bin/time", "-o", usage_file.name, "-f", "%M"] + list(args)
    try:
        start = time.monotonic()
        proc = subprocess.Popen(args, stdin=stdin, stdout=out_file, stderr=err_file, env=env)
        deadline = start + LIMIT_S
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                raise RuntimeError(f"{args[0]} took longer than {LIMIT_S} s")
            time.sleep(0.002)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read().decode(errors="replace"), err_file.read().decode(errors="replace")
        report = usage_file.read().split()
    finally:
        if stdin_path:
            stdin.close()
        out_file.close()
        err_file.close()
        usage_file.close()
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({proc.returncode}): {err[-2000:]}")
    # The last word of time's report; earlier lines tell of a signal or a failed start.
    return wall, usage.ru_utime + usage.ru_stime, int(report[-1]), out


class Sender:
    def __init__(self, name, command, stdin_path=None, slow=False, needs=None, tls=False):
        self.name = name
        self.command = command  # (port, file) -> argv
        self.stdin_path = stdin_path
        self.slow = slow  # its 1 GiB runs are skipped unless asked for
        self.needs = needs
        self.tls = tls  # sends to the sinks that offer STARTTLS

    def available(self):
        return self.needs is None or shutil.which(self.needs) is not None


def curl_command(port, path, *options):
    return ["curl", "-sS", *options, f"smtp://127.0.0.1:{port}", "--mail-from", "bench@example.com",
            "--mail-rcpt", "sink@example.com", "--user", "bench:bench", "-H", "Subject: bench",
            "-F", "=bench;type=text/plain", "-F", f"=@{path};encoder=base64"]


def make_senders(build, workdir, ca_file):
    body = os.path.join(workdir, "body.txt")
    with open(body, "w") as f:
        f.write("bench\n")
    send = os.path.join(build, "bench", "vellipost-bench-send")
    return [
        Sender("Vellipost", lambda port, path: [send, str(port), path]),
        Sender("Vellipost over STARTTLS",
               lambda port, path: [send, "--ca-file", str(ca_file), str(port), path], tls=True),
        Sender("s-nail", lambda port, path: [
            "s-nail", "-:/", "-Sv15-compat", f"-Smta=smtp://bench:bench@127.0.0.1:{port}",
            "-Ssmtp-auth=login", "-Sfrom=bench@example.com", "-Sttycharset=utf-8",
            "-s", "bench", "-a", path, "sink@example.com"], stdin_path=body, needs="s-nail"),
        Sender("curl", curl_command, needs="curl"),
        Sender("curl over STARTTLS", lambda port, path: curl_command(
            port, path, "--ssl-reqd", "--cacert", str(ca_file)), needs="curl", tls=True),
        Sender("swaks", lambda port, path: [
            "swaks", "--server", f"127.0.0.1:{port}", "--from", "bench@example.com",
            "--to", "sink@example.com", "--auth", "LOGIN", "--auth-user", "bench",
            "--auth-password", "bench", "--body", "bench", "--attach-type", "application/zip",
            "--attach", path, "--suppress-data", "--silent", "2"], slow=True, needs="swaks"),
        Sender("Python smtplib + email", lambda port, path: [
            "/usr/bin/python3", "-c", PYTHON_SENDER, str(port), path], slow=True),
    ]


def attachment_digest(message_bytes):
    """sha256 of the first non-text leaf part, decoded as its transfer encoding says."""
    msg = email.message_from_bytes(message_bytes, policy=email.policy.compat32)
    for part in msg.walk():
        if part.is_multipart() or part.get_content_maintype() == "text":
            continue
        payload = part.get_payload(decode=True)
        if payload:
            return hashlib.sha256(payload).hexdigest()
    return None


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()


def make_input(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n


def parse_fields(text):
    return dict(re.findall(r"(\w+)=([0-9.]+)", text))


def median(values):
    return statistics.median(values) if values else None


def fmt_rate(v):
    return "—" if v is None else f"{v:,.0f}"


def fmt_ratio(v, base):
    return "—" if v is None or not base else f"{v / base:.2f}"


def fmt_mib(kib):
    return "—" if kib is None else f"{kib / 1024:.1f} MiB"


def gui_env(display, workdir):
    runtime = os.path.join(workdir, "xdg-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                XDG_RUNTIME_DIR=runtime)


def machine_text():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} x {model}, Linux {platform.release()}"


def load_text():
    return " / ".join(f"{v:.2f}" for v in os.getloadavg())


def git_text():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--display", help="the X server for the start-up and UI figures (\":N\")")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--sizes", default="100,1024", help="input sizes in MiB")
    ap.add_argument("--slow-1g", action="store_true",
                    help="also run the slow peers (swaks, Python) on inputs of 1 GiB and more; "
                         "swaks holds about 20 times the file in memory")
    ap.add_argument("--startup-runs", type=int, default=9)
    ap.add_argument("--ui-runs", type=int, default=3)
    ap.add_argument("--results", default=os.path.join(ROOT, "bench", "results.md"))
    ap.add_argument("--no-readme", action="store_true", help="leave README.md as it is")
    opt = ap.parse_args()
    build = os.path.abspath(opt.build)
    sizes = [int(s) for s in opt.sizes.split(",")]
    sink_bin = os.path.join(build, "bench", "sink", "vellipost-sink")

    load_before = load_text()
    workdir = tempfile.mkdtemp(prefix="vellipost-bench-")
    started = []
    try:
        pki_dir = os.path.join(workdir, "pki")
        os.mkdir(pki_dir)
        pki = Pki(pki_dir)
        ca_file = pki.ca("bench-ca")
        tls = pki.server("sink", "bench-ca", SAN_LOCAL)
        senders = [s for s in make_senders(build, workdir, ca_file) if s.available()]
        missing = [f"{s.name} (not installed)" for s in make_senders(build, workdir, ca_file)
                   if not s.available()]
        discard = Sink(sink_bin, workdir)
        started.append(discard)
        store = Sink(sink_bin, workdir, os.path.join(workdir, "store"))
        started.append(store)
        discard_tls = Sink(sink_bin, workdir, tls=tls)
        started.append(discard_tls)
        store_tls = Sink(sink_bin, workdir, os.path.join(workdir, "store-tls"), tls=tls)
        started.append(store_tls)

        inputs = {}
        for mib in sizes:
            path = os.path.join(workdir, f"input-{mib}MiB.zip")
            log(f"making {mib} MiB of random input")
            make_input(path, mib * MIB)
            inputs[mib] = path

        # Each sender once into the storing sink, the smallest input: the bytes must come back.
        verified = {}
        check = inputs[min(sizes)]
        want = file_digest(check)
        failed = {}  # sender -> why it was dropped from the run
        for s in senders:
            sink = store_tls if s.tls else store
            try:
                run_measured(s.command(sink.port, check), s.stdin_path)
                got = attachment_digest(sink.take_stored())
                if s.tls and not sink.last_message_line().endswith(" over TLS"):
                    raise RuntimeError("the message came in the clear, not inside TLS")
            except RuntimeError as e:
                failed[s.name] = str(e).splitlines()[0][:200]
                log(f"verify {s.name}: FAILED: {e}")
                continue
            verified[s.name] = got == want
            log(f"verify {s.name}: {'ok' if got == want else 'ATTACHMENT DIFFERS'}")
        store.stop()
        store_tls.stop()
        senders = [s for s in senders if s.name not in failed]

        rows = {}  # (name, mib) -> dict
        for mib in sizes:
            path = inputs[mib]
            size = mib * MIB
            plan = [s for s in senders if not (s.slow and mib >= 1024 and not opt.slow_1g)]
            limits = [
                ("limit: `openssl base64` to /dev/null",
                 ["openssl", "base64", "-in", path, "-out", "/dev/null"]),
                ("limit: `base64 -w 76` to /dev/null", ["base64", "-w", "76", path]),
            ]
            samples = {}
            for r in range(opt.runs):
                for s in plan:
                    log(f"{mib} MiB run {r + 1}/{opt.runs}: {s.name}")
                    port = discard_tls.port if s.tls else discard.port
                    wall, cpu, rss, out = run_measured(s.command(port, path), s.stdin_path)
                    samples.setdefault(s.name, []).append((wall, cpu, rss, parse_fields(out)))
                for name, argv in limits:
                    wall, cpu, rss, _ = run_measured(argv)
                    samples.setdefault(name, []).append((wall, cpu, rss, {}))
                # The ceiling of loopback and the sink: a pre-built message of the same size.
                blast = os.path.join(build, "bench", "sink", "vellipost-sink-blast")
                wire_mib = (size + 2) // 3 * 4 * 78 // 76 // MIB + 1
                wall, cpu, rss, out = run_measured([blast, str(discard.port), str(wire_mib)])
                m = re.search(r"sent (\d+) bytes in ([0-9.]+) s", out)
                if m:
                    file_equiv = int(m.group(1)) * 57 / 78  # input bytes behind those lines
                    samples.setdefault("limit: a pre-built message through loopback", []).append(
                        (size / (file_equiv / float(m.group(2))), cpu, rss, {}))
            for name, runs in samples.items():
                walls = [w for w, _, _, _ in runs]
                rows[(name, mib)] = {
                    "mbps": size / median(walls) / 1e6,
                    "cpu_mbps": size / median([c for _, c, _, _ in runs]) / 1e6,
                    "rss": max(r for _, _, r, _ in runs),
                    "idle": min((int(f["idle_rss_kib"]) for _, _, _, f in runs
                                 if "idle_rss_kib" in f), default=None),
                    "peak": max((int(f["peak_rss_kib"]) for _, _, _, f in runs
                                 if "peak_rss_kib" in f), default=None),
                }
            for s in senders:
                if s not in plan:
                    rows[(s.name, mib)] = {"skipped": True}

        micro = run_micro(build)
        startup = run_startup(build, opt.display, opt.startup_runs, workdir)
        ui = run_ui(build, opt.display, discard.port, inputs[max(sizes)], opt.ui_runs, workdir)
        discard.stop()
        discard_tls.stop()

        missing += [f"{name} (failed: {why})" for name, why in failed.items()]
        text = render(rows, sizes, senders, missing, verified, micro, startup, ui,
                      load_before, load_text(), opt.runs, opt.startup_runs)
    finally:
        for s in started:
            s.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    print(text)
    with open(opt.results, "w") as f:
        f.write(text)
    log(f"wrote {opt.results}")
    if not opt.no_readme:
        update_readme(text)


def run_micro(build):
    binary = os.path.join(build, "bench", "vellipost-bench-micro")
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.5",
                          "--benchmark_filter=Base64|Reply"],
                         capture_output=True, text=True, check=True, timeout=LIMIT_S).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        result[b["name"]] = {"gbps": b.get("bytes_per_second", 0) / 1e9,
                             "ns": b["cpu_time"] if b["time_unit"] == "ns" else None}
    return result


def run_startup(build, display, runs, workdir):
    """Median time to window of the program and of a bare Qt dialog, alternating."""
    probe = os.path.join(build, "bench", "vellipost-startup-probe")
    bare = os.path.join(build, "bench", "vellipost-bare-dialog")
    programs = {"Vellipost": [os.path.join(build, "app", "vellipost")],
                "bare Qt dialog": [bare],
                "Qt dialog with a label and a button": [bare, "--text"]}
    if not (display and os.path.exists(probe)
            and all(os.path.exists(p[0]) for p in programs.values())):
        return None
    env = gui_env(display, workdir)
    times = {name: [] for name in programs}
    for r in range(runs + 1):  # the first round warms the caches and is not counted
        for name, program in programs.items():
            done = subprocess.run([probe] + program, capture_output=True, text=True,
                                  env=env, timeout=60)
            if done.returncode != 0:
                raise RuntimeError(f"start-up probe of {name} failed: {done.stderr[-2000:]}")
            out = done.stdout
            if r > 0:
                times[name].append(float(parse_fields(out)["ms"]))
    return {name: median(v) for name, v in times.items()}


def run_ui(build, display, port, path, runs, workdir):
    """The UI thread's lateness while the real form sends path: the worst of a few runs."""
    binary = os.path.join(build, "bench", "vellipost-bench-ui")
    if not (display and os.path.exists(binary)):
        return None
    env = gui_env(display, workdir)
    results = []
    for _ in range(runs):
        _, _, _, out = run_measured([binary, str(port), path], env=env)
        results.append({k: float(v) for k, v in parse_fields(out).items()})
    return {"max_ms": max(r["max_ms"] for r in results),
            "box_ms": max(r["box_ms"] for r in results),
            "p99_ms": max(r["p99_ms"] for r in results),
            "p50_ms": median([r["p50_ms"] for r in results]),
            "progress_texts": median([r["progress_texts"] for r in results]),
            "seconds": median([r["seconds"] for r in results]),
            "mib": os.path.getsize(path) // MIB, "runs": runs}


def render(rows, sizes, senders, missing, verified, micro, startup, ui, load_before, load_after,
           runs, startup_runs):
    def size_name(mib):
        return f"{mib // 1024} GiB" if mib % 1024 == 0 else f"{mib} MiB"

    lines = ["# Benchmark results", "",
             f"Written by `bench/run` on {time.strftime('%Y-%m-%d %H:%M %Z')} at commit "
             f"{git_text()}: {machine_text()}. Load average (1/5/15 min) {load_before} before, "
             f"{load_after} after: other work on the machine makes every figure slower, the "
             "ratios less so (the runs are interleaved).", "",
             f"File MB/s: the input's size (10^6 bytes) over the sender's wall time, whole "
             f"process, median of {runs} runs, to `vellipost-sink` on 127.0.0.1. CPU MB/s: the "
             "same over the sender's own CPU time (user + system). Ratio: to `openssl base64` in "
             "the same run. Over STARTTLS: to a sink that offers STARTTLS (TLS 1.2 or later) with "
             "a certificate from a throwaway CA that the sender trusts; its check message must "
             "arrive inside TLS. Peak RSS: the largest of the runs (GNU time's %M). Each sender's "
             f"attachment is checked once, on the {size_name(min(sizes))} input: the message the "
             "sink stored, decoded with Python's email package, against the input's sha256.", ""]
    base = {mib: rows.get(("limit: `openssl base64` to /dev/null", mib), {}).get("mbps")
            for mib in sizes}
    names = [s.name for s in senders] + [
        "limit: `openssl base64` to /dev/null", "limit: `base64 -w 76` to /dev/null",
        "limit: a pre-built message through loopback"]
    for mib in sizes:
        lines += [f"## {size_name(mib)}", "",
                  "| sender | file MB/s | ratio | CPU MB/s | peak RSS | attachment checked |",
                  "|---|---:|---:|---:|---:|---|"]
        for name in names:
            row = rows.get((name, mib))
            if row is None:
                continue
            check = ""
            if name in verified and mib == min(sizes):
                check = "sha256 ok" if verified[name] else "**differs**"
            if row.get("skipped"):
                small = rows.get((name, min(sizes)), {})
                why = ""
                if small.get("mbps"):
                    why = (f" ({small['mbps']:.0f} MB/s and {fmt_mib(small['rss'])} at "
                           f"{size_name(min(sizes))}: {mib * MIB / small['mbps'] / 1e6 * runs:.0f} s "
                           f"of runs, memory that grows with the file)")
                lines.append(f"| {name} | skipped at this size{why}; `bench/run --slow-1g` runs "
                             f"it | | | | |")
                continue
            rss = "" if "pre-built" in name else fmt_mib(row["rss"])
            cpu = "" if "pre-built" in name else fmt_rate(row["cpu_mbps"])
            lines.append(f"| {name} | {fmt_rate(row['mbps'])} | "
                         f"{fmt_ratio(row['mbps'], base[mib])} | {cpu} | {rss} | {check} |")
        lines.append("")
    if missing:
        lines += [f"Not measured: {', '.join(missing)}.", ""]

    lines += ["## Targets", "", "| target | measured | met |", "|---|---|---|"]

    def target(what, measured, ok):
        lines.append(f"| {what} | {measured} | {'yes' if ok else '**no**'} |")

    for mib in sizes:
        v = rows.get(("Vellipost", mib), {})
        s = rows.get(("s-nail", mib), {})
        if v.get("mbps") and s.get("mbps"):
            target(f"{size_name(mib)}: file MB/s >= 5 x s-nail's",
                   f"{v['mbps'] / s['mbps']:.1f} x", v["mbps"] >= 5 * s["mbps"])
        if v.get("mbps") and base[mib]:
            target(f"{size_name(mib)}: file MB/s >= 0.6 x `openssl base64`'s",
                   f"{v['mbps'] / base[mib]:.2f} x", v["mbps"] >= 0.6 * base[mib])
        if v.get("peak") is not None and v.get("idle") is not None:
            grow = (v["peak"] - v["idle"]) / 1024
            target(f"{size_name(mib)}: peak RSS <= idle RSS + 16 MiB",
                   f"idle {v['idle'] / 1024:.1f} MiB, peak {v['peak'] / 1024:.1f} MiB "
                   f"(+{grow:.1f} MiB)", grow <= 16)
    for mib in sizes:
        t = rows.get(("Vellipost over STARTTLS", mib), {})
        c = rows.get(("curl over STARTTLS", mib), {})
        if t.get("mbps") and c.get("mbps"):
            target(f"{size_name(mib)}: over STARTTLS, file MB/s >= curl's over STARTTLS",
                   f"{t['mbps'] / c['mbps']:.1f} x", t["mbps"] >= c["mbps"])
        if t.get("rss") is not None:
            target(f"{size_name(mib)}: over STARTTLS, peak RSS <= 8 MiB", fmt_mib(t["rss"]),
                   t["rss"] <= 8 * 1024)
    if not any(rows.get(("Vellipost over STARTTLS", mib), {}).get("mbps") for mib in sizes):
        lines.append("| the road over STARTTLS | not measured (see above) | |")
    enc = micro.get("BM_Base64Encode/1000")
    if enc:
        target("`Base64Encode` on 1000-byte pieces >= 1.5 GB/s of input (CPU time)",
               f"{enc['gbps']:.2f} GB/s", enc["gbps"] >= 1.5)
    if ui:
        target(f"UI thread latency < 50 ms during a {size_name(ui['mib'])} send "
               f"(10 ms timer, worst of {ui['runs']} runs)",
               f"max {ui['max_ms']:.1f} ms, p99 {ui['p99_ms']:.1f} ms, p50 {ui['p50_ms']:.2f} ms "
               f"until the outcome's box ({ui['box_ms']:.1f} ms while it opens); "
               f"{ui['progress_texts']:.0f} progress texts in {ui['seconds']:.1f} s",
               ui["max_ms"] < 50)
    else:
        lines.append("| UI thread latency | not measured (no X server or no form) | |")
    if startup:
        a, b = startup["Vellipost"], startup["bare Qt dialog"]
        c = startup["Qt dialog with a label and a button"]
        target(f"start-up to window <= 1.3 x a bare Qt dialog's (Xvfb, median of {startup_runs})",
               f"{a:.0f} ms vs {b:.0f} ms: {a / b:.2f} x (a dialog with a label and a button, "
               f"which loads fonts as well: {c:.0f} ms, {a / c:.2f} x)", a <= 1.3 * b)
    else:
        lines.append("| start-up | not measured (no X server or no program) | |")
    lines.append("")

    lines += ["## Micro-benchmarks (Google Benchmark, CPU time)", "",
              "| benchmark | ns | GB/s of input |", "|---|---:|---:|"]
    for name, b in micro.items():
        ns = "" if b["ns"] is None else f"{b['ns']:,.0f}"
        lines.append(f"| {name} | {ns} | {b['gbps']:.2f} |")
    lines.append("")
    return "\n".join(lines)


def update_readme(text):
    path = os.path.join(ROOT, "README.md")
    try:
        with open(path) as f:
            readme = f.read()
    except OSError:
        return
    begin, end = readme.find(README_BEGIN), readme.find(README_END)
    if begin < 0 or end < begin:
        return
    body = text.split("\n", 2)[2]  # without the results file's own title
    body = body.replace("\n## ", "\n### ")
    readme = readme[:begin + len(README_BEGIN)] + "\n" + body.strip() + "\n" + readme[end:]
    with open(path, "w") as f:
        f.write(readme)
    log("updated the table in README.md")


if __name__ == "__main__":
    main()
