#!/usr/bin/env python3
"""Start-up of posshell against a bare QWebEngineView on the same page: time from process start
to the page's load finished, the processor time all their processes had used by then, and the
peak memory (sum of VmHWM) of the process with every browser process under it. Median of 5 runs
each, alternating. On a busy machine the time waits on other programs; the processor time does
not, and tells the start-up's own work apart from the waiting."""
import os, statistics, subprocess, sys, tempfile, time

build = os.environ.get("POSSHELL_BUILD", "build")
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
demo = os.path.join(root, "demo", "index.html")


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def hwm_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ms(pids):
    """User and system time the processes have used so far, in milliseconds."""
    ticks = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def measure(cmd, env):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    loaded = None
    cpu = 0
    for line in proc.stderr:
        if "page load finished" in line:
            loaded = time.monotonic() - start
            cpu = cpu_ms(tree(proc.pid))
            break
    time.sleep(1.0)  # let the renderer settle before reading the peaks
    mem = hwm_kib(tree(proc.pid))
    proc.kill()
    proc.wait()
    if loaded is None:
        raise SystemExit(f"no load finished from {cmd[0]}")
    return loaded, mem, cpu


def bench_page(folder):
    """The demo page without its load-time "初始化", which would make the shell (and only the
    shell) resize its window while loading: both programs then do the same work."""
    with open(demo, encoding="utf-8") as f:
        html = f.read()
    html = "\n".join(l for l in html.split("\n") if 'consoleCommand({cmd: "初始化", "标题": "演示收银台"' not in l)
    path = os.path.join(folder, "index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    return "file://" + path


def main():
    env = dict(os.environ)
    env.setdefault("QTWEBENGINE_DISABLE_SANDBOX", "1" if os.geteuid() == 0 else "")
    home = tempfile.mkdtemp(prefix="posshell-bench-")
    page = bench_page(home)
    with open(os.path.join(home, "pos.ini"), "wb") as f:
        f.write(("[系统设置]\r\nurl=" + page + "\r\n").encode("gbk"))
    shell_env = dict(env, POSSHELL_HOME=home)
    shell = [os.path.join(build, "posshell")]
    bare = [os.path.join(build, "bench", "app", "bench_bare_view"), page]
    ours, ref = [], []
    for _ in range(5):
        ours.append(measure(shell, shell_env))
        ref.append(measure(bare, env))
    t_o = statistics.median(x[0] for x in ours)
    t_r = statistics.median(x[0] for x in ref)
    m_o = statistics.median(x[1] for x in ours) / 1024
    m_r = statistics.median(x[1] for x in ref) / 1024
    c_o = statistics.median(x[2] for x in ours)
    c_r = statistics.median(x[2] for x in ref)
    print(f"start-up to load finished: posshell {t_o*1000:.0f} ms | bare view {t_r*1000:.0f} ms"
          f" | ratio {t_o/t_r:.2f}x (goal <= 1.05x)")
    print(f"processor time to load finished, all processes: posshell {c_o:.0f} ms"
          f" | bare view {c_r:.0f} ms | ratio {c_o/c_r:.2f}x")
    print(f"peak memory, all processes: posshell {m_o:.0f} MiB | bare view {m_r:.0f} MiB"
          f" | ratio {m_o/m_r:.2f}x (goal <= 1.05x)")


if __name__ == "__main__":
    main()
