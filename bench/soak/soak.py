#!/usr/bin/env python3
"""A day at the till in minutes: the real shell on a page (soak.html) that does what a busy till
does in a day, compressed, while this driver plays the world around it: a broker (mosquitto), a
print server (a cupsd of its own with a raw queue to a socket here), a scale on a pseudo-terminal,
the web server of the page, its templates, downloads and the relay's target, a caller of the
relay and a local program on the command server.

After each tenth of the work it samples the shell (RSS, heap, descriptors, threads). It fails
when memory after the warm-up tenth grows by more than 5%, when the descriptor or thread count
grows, or when any command fails. The longest stall of the shell's main thread comes from the
shell's own log ("main thread stalled N ms").

Usage: soak.py POSSHELL [--scale F]   (F < 1 runs a shorter day; needs root for cupsd)
"""
import argparse
import collections
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Totals of a day, as the page and the driver share them out in tenths.
DAY = {"commands": 20000, "prints": 2000, "refreshes": 500, "mqtt": 10000, "scale": 100000,
       "relay": 5000, "downloads": 500, "programs": 200, "command_server": 1000}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(cond, what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


SETTLE_SECONDS = 6


class Sampler:
    """Reads what the kernel knows of a process."""

    def __init__(self, pid):
        self.pid = pid

    def sample(self):
        status = open(f"/proc/{self.pid}/status").read()
        rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
        threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
        rollup = open(f"/proc/{self.pid}/smaps_rollup").read()
        anon = int(re.search(r"Anonymous:\s+(\d+)", rollup).group(1))
        targets = []
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                targets.append(os.readlink(f"/proc/{self.pid}/fd/{fd}"))
            except OSError:
                pass
        return {"rss_kib": rss, "heap_kib": anon, "fds": len(targets), "threads": threads,
                "fd_targets": targets}


class Services:
    """The world around the till; everything is stopped by stop()."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        self.printed_jobs = 0
        self.printed_bytes = 0

    def start_broker(self):
        self.mqtt_port = free_port()
        conf = os.path.join(self.work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.mqtt_port} 127.0.0.1\nallow_anonymous true\n"
                    "max_queued_messages 0\nmax_inflight_messages 0\npersistence false\n")
        self.procs.append(subprocess.Popen(["mosquitto", "-c", conf],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: self._connects(self.mqtt_port), "mosquitto", 10)
        self.mqtt_received = 0
        sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.mqtt_port),
                                "-t", "soak/out"], stdout=subprocess.PIPE, text=True)
        self.procs.append(sub)

        def count():
            for _ in sub.stdout:
                self.mqtt_received += 1
        threading.Thread(target=count, daemon=True).start()
        self.publisher = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p",
                                           str(self.mqtt_port), "-t", "soak/in", "-l"],
                                          stdin=subprocess.PIPE, text=True)
        self.procs.append(self.publisher)

    def start_cups(self):
        d = os.path.join(self.work, "cups")
        for sub in ("spool", "cache", "state", "log", "ppd", "tmp"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        os.chmod(d, 0o755)
        os.chmod(os.path.join(d, "tmp"), 0o1777)
        self.cups_socket = os.path.join(d, "cups.sock")
        with open(os.path.join(d, "cupsd.conf"), "w") as f:
            f.write(f"Listen {self.cups_socket}\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                    "MaxJobs 0\nPreserveJobHistory No\nPreserveJobFiles No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(os.path.join(d, "cups-files.conf"), "w") as f:
            f.write(f"ServerRoot {d}\nRequestRoot {d}/spool\nCacheDir {d}/cache\n"
                    f"StateDir {d}/state\nTempDir {d}/tmp\nErrorLog {d}/log/error_log\n"
                    f"AccessLog {d}/log/access_log\nPageLog {d}/log/page_log\nFileDevice No\n"
                    "SystemGroup root\nUser lp\nGroup lp\n")
        self.procs.append(subprocess.Popen(
            ["/usr/sbin/cupsd", "-f", "-c", os.path.join(d, "cupsd.conf"), "-s",
             os.path.join(d, "cups-files.conf")], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(self.cups_socket), "cupsd", 15)
        printer = socket.socket()
        printer.bind(("127.0.0.1", 0))
        printer.listen(16)
        port = printer.getsockname()[1]

        def drain():
            while True:
                conn, _ = printer.accept()
                with conn:
                    while True:
                        b = conn.recv(65536)
                        if not b:
                            break
                        self.printed_bytes += len(b)
                self.printed_jobs += 1
        threading.Thread(target=drain, daemon=True).start()
        env = dict(os.environ, CUPS_SERVER=self.cups_socket)
        subprocess.run(["lpadmin", "-p", "soak", "-E", "-v", f"socket://127.0.0.1:{port}"],
                       env=env, check=True, capture_output=True)
        subprocess.run(["lpadmin", "-d", "soak"], env=env, check=True, capture_output=True)

    def start_scale(self):
        self.scale_master, self.scale_slave = os.openpty()
        self.scale_path = os.ttyname(self.scale_slave)

    def _connects(self, port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def templates():
    """Two versions of one receipt template (the demo's 80 mm receipt), so that switching the
    expected digest makes the shell fetch the other."""
    base = open(os.path.join(ROOT, "demo", "Report", "demo", "receipt80.rmf"), "rb").read()
    versions = [base, base.replace(b"</", b"<!-- soak v1 --></", 1)]
    return versions, [hashlib.md5(v).hexdigest().upper() for v in versions]


class Day:
    """What the driver sends in each tenth, and the checks of its replies."""

    def __init__(self, scale, services, relay_port, command_port, command_key):
        # Whole tenths; the page runs its commands in rounds of 8 kinds.
        self.n = {k: max(10, round(v * scale / 10) * 10) for k, v in DAY.items()}
        self.n["commands"] = max(80, round(DAY["commands"] * scale / 80) * 80)
        self.services = services
        self.relay_port = relay_port
        self.command_port = command_port
        self.command_key = command_key
        self.failures = []
        self.threads = []

    def expect_after(self, tenth):
        return {"mqttIn": self.n["mqtt"] // 10 * (tenth + 1),
                "scaleLines": self.n["scale"] // 10 * (tenth + 1),
                "relay": self.n["relay"] // 10 * (tenth + 1)}

    def start_tenth(self, tenth):
        self.threads = [threading.Thread(target=f, args=(tenth,), daemon=True)
                        for f in (self.mqtt, self.scale, self.relay, self.command_server)]
        for t in self.threads:
            t.start()

    def join(self):
        for t in self.threads:
            t.join(300)

    def fail(self, what):
        if len(self.failures) < 50:
            self.failures.append(what)

    def mqtt(self, tenth):
        pub = self.services.publisher
        for i in range(self.n["mqtt"] // 10):
            pub.stdin.write(f"d{tenth}_{i}\n")
        pub.stdin.flush()

    def scale(self, tenth):
        line = b"ST,GS,+0001.250kg\r\n"
        lines = self.n["scale"] // 10
        for start in range(0, lines, 40):
            os.write(self.services.scale_master, line * min(40, lines - start))
            time.sleep(0.002)  # a scale sends a few blocks a millisecond at most

    def relay(self, tenth):
        url = f"http://127.0.0.1:{self.relay_port}/"
        for i in range(self.n["relay"] // 10):
            body = urllib.parse.urlencode({"body": f"r{tenth}_{i}"}).encode()
            try:
                reply = urllib.request.urlopen(url, body, timeout=60).read()
                if reply != b"target-ok":
                    self.fail(f"relay reply {reply[:80]!r}")
            except OSError as e:
                self.fail(f"relay: {e}")

    def command_server(self, tenth):
        for i in range(self.n["command_server"] // 10):
            cmd = "cmd_body=" + json.dumps({"cmd": "写ini", "节点": "soak", "键": "cs",
                                             "值": f"{tenth}_{i}"}, ensure_ascii=False)
            query = urllib.parse.urlencode({"cmd": cmd})
            req = urllib.request.Request(f"http://127.0.0.1:{self.command_port}/?{query}",
                                         headers={"X-Command-Server-Key": self.command_key})
            try:
                reply = urllib.request.urlopen(req, timeout=60).read().decode("utf-8", "replace")
                if '"code": "1"' not in reply and '"code":"1"' not in reply:
                    self.fail(f"command server reply {reply[:80]}")
            except OSError as e:
                self.fail(f"command server: {e}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("posshell")
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("soak: needs root (a cupsd of its own)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="posshell-soak-")
    os.chmod(work, 0o755)  # cupsd's backends run as lp and read the spool below it
    services = Services(work)
    shell = None
    started = time.monotonic()
    try:
        services.start_broker()
        services.start_cups()
        services.start_scale()
        versions, digests = templates()
        http_port, relay_port, command_port = free_port(), free_port(), free_port()
        command_key = "soak-" + hashlib.md5(work.encode()).hexdigest()
        day = Day(args.scale, services, relay_port, command_port, command_key)
        folder = os.path.join(work, "home")
        os.makedirs(os.path.join(folder, "files"))
        base = f"http://127.0.0.1:{http_port}"
        config = {"base": base, "folder": folder, "digests": digests, "mqttPort": services.mqtt_port,
                  "scalePort": services.scale_path, "relayPort": relay_port}
        config.update({k: day.n[k] for k in ("commands", "prints", "refreshes", "mqtt",
                                              "downloads", "programs")})
        samples = []
        done = threading.Event()
        page_failures = []
        page_counts = {}
        last_step = [""]

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def reply(self, body, kind="text/plain"):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.urlparse(self.path).path
                if path == "/soak.html":
                    self.reply(open(os.path.join(HERE, "soak.html"), "rb").read(),
                               "text/html; charset=utf-8")
                elif path == "/posshell.js":
                    self.reply(open(os.path.join(ROOT, "page", "posshell.js"), "rb").read(),
                               "text/javascript")
                elif path == "/config.json":
                    self.reply(json.dumps(config).encode(), "application/json")
                elif path.startswith("/tpl/"):
                    self.reply(versions[int(path.split("/")[2])])
                elif path.startswith("/dl/"):
                    self.reply(os.urandom(64 * 1024), "application/octet-stream")
                else:
                    self.send_error(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                path = urllib.parse.urlparse(self.path).path
                if path == "/step":
                    last_step[0] = body.decode("utf-8", "replace")
                    self.reply(b"")
                    return
                if path == "/target":
                    self.reply(b"target-ok")
                    return
                if path != "/report":
                    self.send_error(404)
                    return
                report = json.loads(body)
                tenth = report["tenth"]
                page_failures[:] = report["failures"]
                page_counts.clear()
                page_counts.update(report["counts"])
                if tenth >= 0:
                    day.join()
                    # The page waits for this reply: the shell is idle. It gives freed memory
                    # back to the system every 5 s, so what it holds after that is what it keeps.
                    time.sleep(SETTLE_SECONDS)
                    s = Sampler(shell.pid).sample()
                    s["tenth"] = tenth
                    s["seconds"] = round(time.monotonic() - started, 1)
                    samples.append(s)
                    print(f"tenth {tenth + 1:2}: rss {s['rss_kib'] / 1024:7.1f} MiB  heap "
                          f"{s['heap_kib'] / 1024:7.1f} MiB  fds {s['fds']:4}  threads "
                          f"{s['threads']:3}  at {s['seconds']:6.1f} s", flush=True)
                go = tenth < 9 and tenth != 99 and not page_failures
                if go:
                    day.start_tenth(tenth + 1)
                self.reply(json.dumps({"go": go, "expect": day.expect_after(tenth + 1)}).encode(),
                           "application/json")
                if not go:
                    done.set()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a caller that went away (the page reloading, the shell ending)

        server = Server(("127.0.0.1", http_port), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        ini = ("[系统设置]\r\n"
               f"url={base}/soak.html\r\n"
               "command_server=1\r\n"
               f"command_server_port={command_port}\r\n"
               f"command_server_key={command_key}\r\n")
        with open(os.path.join(folder, "pos.ini"), "wb") as f:
            f.write(ini.encode("gbk"))
        os.makedirs(os.path.join(folder, "Report", "soak"))
        env = dict(os.environ, POSSHELL_HOME=folder, POSSHELL_STATE_DIR=os.path.join(work, "state"),
                   POSSHELL_REGISTRY=os.path.join(work, "registry.db"),
                   CUPS_SERVER=services.cups_socket, QT_LOGGING_RULES=os.environ.get("QT_LOGGING_RULES", "*.debug=false"))
        log_path = os.path.join(work, "shell.log")
        shell = subprocess.Popen([args.posshell], env=env, stdout=open(log_path, "wb"),
                                 stderr=subprocess.STDOUT)
        print(f"soak: {day.n} (scale {args.scale}); shell log {log_path}", flush=True)
        deadline = time.monotonic() + float(os.environ.get("POSSHELL_SOAK_LIMIT", "3600"))
        while not done.is_set() and time.monotonic() < deadline and shell.poll() is None:
            done.wait(1)
        ok = True
        if shell.poll() is not None:
            print(f"soak: the shell ended early with status {shell.returncode}")
            ok = False
        elif not done.is_set():
            print("soak: the page did not finish within the hour; its last step: " + last_step[0])
            ok = False
        failures = page_failures + day.failures
        if services.mqtt_received < day.n["mqtt"] // 10 * len(samples):
            failures.append(f"mqtt: the broker got {services.mqtt_received} of the shell's "
                            "publications")
        stalls = [int(m) for m in re.findall(rb"main thread stalled (\d+) ms",
                                             open(log_path, "rb").read())]
        print(f"page: {json.dumps(page_counts)}")
        # The spooler works behind the print command: give it a minute to catch up.
        deadline = time.monotonic() + 60
        while (services.printed_jobs < page_counts.get("prints", 0)
               and time.monotonic() < deadline):
            time.sleep(0.2)
        if services.printed_jobs < page_counts.get("prints", 0):
            failures.append(f"the printer got {services.printed_jobs} jobs of "
                            f"{page_counts.get('prints', 0)} prints")
        print(f"printer: {services.printed_jobs} jobs, {services.printed_bytes} bytes; broker got "
              f"{services.mqtt_received} messages")
        print(f"longest main-thread stall: {max(stalls) if stalls else 0} ms "
              "(the shell logs stalls over 100 ms)")
        if len(samples) >= 2:
            warm, last = samples[0], samples[-1]
            growth = (last["rss_kib"] - warm["rss_kib"]) / warm["rss_kib"]
            heap_growth = (last["heap_kib"] - warm["heap_kib"]) / warm["heap_kib"]
            print(f"after the warm-up tenth: rss {growth * 100:+.1f}%  heap "
                  f"{heap_growth * 100:+.1f}% (goal <= +5%), fds {warm['fds']} -> "
                  f"{last['fds']}, threads {warm['threads']} -> {last['threads']}")
            if growth > 0.05 or heap_growth > 0.05:
                failures.append("memory grew by more than 5% after the warm-up tenth")
            # Connections in flight make both counts move a little; a leak keeps climbing past
            # what the first tenths after the warm-up reached.
            early = samples[:3]
            if last["fds"] > max(s["fds"] for s in early):
                failures.append("the descriptor count grew")
                kinds = lambda t: re.sub(r"\[\d+\]", "", re.sub(r"\d+$", "", t))
                grown = collections.Counter(map(kinds, last["fd_targets"])) - collections.Counter(
                    map(kinds, max(early, key=lambda s: s["fds"])["fd_targets"]))
                print("descriptors beyond the early tenths:", dict(grown))
            if last["threads"] > max(s["threads"] for s in early):
                failures.append("the thread count grew")
        else:
            failures.append("fewer than two tenths ran")
        print(f"run time {time.monotonic() - started:.0f} s")
        for f in failures:
            print("FAILED: " + f)
        return 0 if ok and not failures else 1
    finally:
        if shell and shell.poll() is None:
            shell.send_signal(signal.SIGTERM)
            try:
                shell.wait(10)
            except subprocess.TimeoutExpired:
                shell.kill()
        services.stop()
        if os.environ.get("POSSHELL_SOAK_KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
