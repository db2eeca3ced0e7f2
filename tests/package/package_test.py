#!/usr/bin/env python3
"""The Debian package on this machine, end to end.

First a root demo run as scripts/run.sh makes one (the build's shell as root on the demo page):
it must leave /var/lib/posshell alone. Then, over a /var/lib/posshell that an older shell run as
root made (root:root 755, a root-owned registry store), it installs the package by the README's
"Install on a till" steps as written (the till user created, no sudo), and starts the installed
shell as that user under its plain supervisor (posshell --supervise; this machine has no systemd
user manager) on the demo page under a display of its own, writes through the page (into the
repaired folder and registry store), kills the shell with SIGKILL, and checks that the
supervisor brings it back on the same page with the writes kept. Then a
normal close ends the supervision, installing again keeps the data, removing keeps /var/lib/posshell, purging deletes it, and
nothing of the package is left anywhere else. Everything it changes is undone at the end, also
when a check fails.

Usage: package_test.py <build folder>. Exit status 77: skipped (not root, or posshell is
installed here already, which this test must not touch). A /var/lib/posshell without the package
(a shell run as root makes its registry store there) is kept aside and put back.
"""
import grp
import json
import os
import pwd
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
DATA = "/var/lib/posshell"
PROGRAM = "/usr/lib/posshell/posshell"
DEMO = "file:///usr/share/posshell/demo/index.html"
TILL_DB = DATA + "/till.db"
DATA_ASIDE = DATA + ".before-package-test"
WAIT = 90  # seconds any single step may take on a loaded machine
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TILL = "till"  # the README's till user

build = os.path.abspath(sys.argv[1])
env_base = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def log(*args):
    print("package_test:", *args, flush=True)


def run(args, **kw):
    log("$", " ".join(args))
    return subprocess.run(args, check=True, env=kw.pop("env", env_base), **kw)


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "posshell"],
                       capture_output=True, text=True)
    return r.returncode == 0 and "installed" in r.stdout and "not-installed" not in r.stdout


def group_exists():
    return subprocess.run(["getent", "group", "posshell"], capture_output=True).returncode == 0


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def descendants(pid):
    found = []
    for child in children(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def shell_pid(supervisor):
    """The installed program the supervisor (started through runuser) runs now, if any."""
    for pid in descendants(supervisor):
        try:
            if os.readlink(f"/proc/{pid}/exe") == PROGRAM:
                return pid
        except OSError:
            pass
    return None


def user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def readme_install_steps(deb):
    """The commands of the README's "Install on a till" block, as written, with the package
    path of this build."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("Then, on the till, as root")
    block = text[start:].split("\n\n", 2)[1]
    steps = [line.strip() for line in block.splitlines() if line.startswith("    ")]
    assert steps and steps[0].startswith("apt-get install ./posshell_"), steps
    steps[0] = re.sub(r"\./posshell_\S+\.deb", deb, steps[0])
    return steps


def root_demo_run(build, display, work):
    """The build's shell as root on the demo page, as scripts/run.sh starts it, with a registry
    write: a shell never makes /var/lib/posshell (the package does)."""
    home = os.path.join(work, "demo-home")
    os.makedirs(home)
    port = free_port()
    with open(os.path.join(home, "pos.ini"), "w", encoding="utf-8", newline="") as f:
        f.write(f"[系统设置]\r\nurl=file://{SOURCE}/demo/index.html\r\ncommand_server=1\r\n"
                f"command_server_port={port}\r\n")
    env = dict(os.environ, DISPLAY=display.name, POSSHELL_HOME=home,
               POSSHELL_STATE_DIR=os.path.join(work, "demo-state"),
               XDG_DATA_HOME=os.path.join(work, "demo-data"), QTWEBENGINE_DISABLE_SANDBOX="1")
    env.pop("POSSHELL_REGISTRY", None)
    env.pop("QT_QPA_PLATFORM", None)
    demo = subprocess.Popen([os.path.join(build, "posshell")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the demo page", lambda: display.window_title(demo.pid) == "演示收银台")
        run_in_page(port, CONSOLE + "window.regDone = function (v) {"
                    "  c({cmd: '初始化', '标题': 'demo wrote ' + v}); };"
                    "c({cmd: 'reg_Write', key: 'SOFTWARE\\\\posshell\\\\demo', name: 'n',"
                    "  val: '1', 'return': 'regDone(\\x5bval])'});", home)
        wait_for("the demo's registry write",
                 lambda: display.window_title(demo.pid) == "demo wrote 1")
    finally:
        demo.kill()
        demo.wait()
    assert not os.path.lexists(DATA), "a shell run as root made " + DATA
    assert os.path.isfile(os.path.join(work, "demo-data", "posshell", "registry.db"))


def old_root_made_folder():
    """What a shell of an earlier version run as root left: the folder and a registry store of
    root's, writable by root alone."""
    os.mkdir(DATA, 0o755)
    with sqlite3.connect(os.path.join(DATA, "registry.db")) as db:
        db.execute("CREATE TABLE leftover(x)")
    os.chmod(os.path.join(DATA, "registry.db"), 0o644)


def group_writable(path):
    st = os.stat(path)
    return st.st_gid == grp.getgrnam("posshell").gr_gid and st.st_mode & 0o060 == 0o060


class Display:
    """An Xvfb of the test's own, so window titles are not mixed with other tests' shells."""

    def __init__(self):
        for n in range(150, 200):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            self.name = f":{n}"
            # No reset when the last client leaves: a shell connecting meanwhile would fail.
            self.proc = subprocess.Popen(["Xvfb", self.name, "-noreset", "-screen", "0",
                                          "1280x1024x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env = dict(os.environ, DISPLAY=self.name)
            for _ in range(50):
                if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                    return
                time.sleep(0.1)
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("cannot start Xvfb")

    def window_title(self, pid):
        """The title of the shell's main window (the demo page sets it), or None."""
        env = dict(os.environ, DISPLAY=self.name)
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "."],
                           env=env, capture_output=True, text=True)
        for wid in r.stdout.split():
            t = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True,
                               text=True).stdout.strip()
            if t:
                return t
        return None

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def command_server_key(folder=None):
    """The key in pos.ini, which every request to the command server carries."""
    with open(os.path.join(folder or DATA, "pos.ini"), encoding="utf-8", errors="replace") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "command_server_key" and value:
                return value
    raise AssertionError("pos.ini holds no command_server_key")


def send_dialog_command(port, command, folder=None):
    """One dialog command through the shell's command server (of the program folder folder,
    default the installed one); returns after it has run."""
    query = urllib.parse.urlencode({"cmd": "cmd_body=" + json.dumps(command, ensure_ascii=False)})
    request = urllib.request.Request(f"http://127.0.0.1:{port}/?{query}",
                                     headers={"X-Command-Server-Key": command_server_key(folder)})
    with urllib.request.urlopen(request, timeout=WAIT) as r:
        answer = r.read().decode()
    assert '"code": "1"' in answer, answer


# A console command in the page's own protocol ("key=value" lines), whatever helpers the demo
# page defines.
CONSOLE = ("function c(fields) { var t = '';"
           "  for (var k in fields) t += k + '=' + fields[k] + '\\r\\n';"
           "  console.log(t); };")


def run_in_page(port, script, folder=None):
    """Runs script in the page: the callback of "读ini" on a key that is not there. The script
    must not contain the placeholder text itself."""
    assert "[val]" not in script
    send_dialog_command(port, {"cmd": "读ini", "节点": "package_test", "键": "none", "值": script},
                        folder)


def main():
    if os.geteuid() != 0:
        log("skipped: installs a package, needs root (CI)")
        return SKIP
    if installed():
        log("skipped: posshell is installed here; not touching it")
        return SKIP
    for tool in ("apt-get", "dpkg", "cpack", "Xvfb", "xdotool", "lintian"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode:
            log("skipped: no", tool)
            return SKIP

    had_group = group_exists()
    made_user = False
    # A registry store an unpackaged shell made there as root: kept aside, put back at the end.
    if os.path.lexists(DATA):
        assert not os.path.lexists(DATA_ASIDE), DATA_ASIDE + " is left from an earlier run"
        os.rename(DATA, DATA_ASIDE)
    work = tempfile.TemporaryDirectory(prefix="posshell-package-")
    display = None
    supervisor = None
    try:
        # The package, as scripts/package.sh makes it, from this build folder.
        run(["cmake", "--build", build, "--target", "posshell", "posshell_package_docs"])
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B",
             work.name], cwd=work.name, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(work.name) if f.startswith("posshell_") and
                f.endswith(".deb")]
        assert len(debs) == 1, debs
        deb = os.path.join(work.name, debs[0])
        lint = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True,
                              text=True)
        log("lintian:\n" + lint.stdout)
        assert not [l for l in lint.stdout.splitlines() if l.startswith("E:")], lint.stdout

        display = Display()
        root_demo_run(build, display, work.name)
        old_root_made_folder()

        # The README's steps, as root, as written (without the adduser line of a user that
        # exists already, as the README says).
        made_user = not user_exists(TILL)
        for step in readme_install_steps(deb):
            if step.startswith("adduser --disabled-password") and not made_user:
                continue
            if step.startswith("apt-get install"):
                step = step.replace("apt-get install", "apt-get install -y -q", 1)
            run(["sh", "-ec", step], stdout=subprocess.DEVNULL)
        till = pwd.getpwnam(TILL)
        assert TILL in grp.getgrnam("posshell").gr_mem
        autostart = os.path.join(till.pw_dir, ".config/autostart/posshell.desktop")
        assert os.path.isfile(autostart) and os.stat(autostart).st_uid == till.pw_uid
        # The folder a shell run as root made is repaired: group, mode, the registry store.
        st = os.stat(DATA)
        assert st.st_mode & 0o7777 == 0o2775, oct(st.st_mode)
        assert st.st_gid == grp.getgrnam("posshell").gr_gid
        assert group_writable(os.path.join(DATA, "registry.db"))
        assert group_writable(os.path.join(DATA, "pos.ini"))
        files = subprocess.run(["dpkg", "-L", "posshell"], check=True, capture_output=True,
                               text=True).stdout.split()
        assert PROGRAM in files and "/usr/bin/posshell" in files, files
        assert not [f for f in files if f.startswith(DATA)], "the data folder is not packaged"
        # The ESC/POS driver: the filter where cupsd runs filters, the PPDs where lpadmin -m
        # finds them as posshell/<name>.ppd, and both as CUPS' own checker reads them.
        assert "/usr/lib/cups/filter/rastertoposshell" in files, files
        for ppd in ("posshell-escpos-58mm.ppd", "posshell-escpos-80mm.ppd"):
            path = "/usr/share/cups/model/posshell/" + ppd
            assert path in files, files
            run(["cupstestppd", "-W", "translations", path], stdout=subprocess.DEVNULL)
        with open(os.path.join(DATA, "pos.ini"), encoding="utf-8") as f:
            ini = f.read()
        assert "url=" + DEMO in ini
        assert re.search(r"^command_server_key=[0-9a-f]{32}$", ini, re.M), ini
        assert os.path.isfile(os.path.join(DATA, "Report/demo/receipt80.rmf"))
        st = os.stat(DATA)
        assert st.st_mode & 0o2070 == 0o2070, oct(st.st_mode)
        # The user unit as systemd reads it (its command and man page are installed now).
        if subprocess.run(["sh", "-c", "command -v systemd-analyze"]).returncode == 0:
            r = subprocess.run(["systemd-analyze", "verify",
                                "/usr/lib/systemd/user/posshell.service"],
                               capture_output=True, text=True)
            assert r.returncode == 0, r.stdout + r.stderr

        # The command server lets the test reach the page without a keyboard. Its key is left
        # out: the shell writes a fresh one before it listens.
        port = free_port()
        with open(os.path.join(DATA, "pos.ini"), "w", encoding="utf-8", newline="") as f:
            f.write(f"[系统设置]\r\nurl={DEMO}\r\ncommand_server=1\r\n"
                    f"command_server_port={port}\r\n")

        # The till user's own folders, as a login would give them.
        os.chmod(work.name, 0o755)
        state = os.path.join(work.name, "state")
        runtime = os.path.join(work.name, "runtime")
        for folder in (state, runtime):
            os.makedirs(folder, mode=0o700)
            os.chown(folder, till.pw_uid, till.pw_gid)
        env = {"DISPLAY": display.name, "POSSHELL_STATE_DIR": state, "XDG_RUNTIME_DIR": runtime,
               "QTWEBENGINE_DISABLE_SANDBOX": "1", "POSSHELL_NO_SYSTEMD": "1",
               "HOME": till.pw_dir, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        shell_log = open(os.path.join(work.name, "shell.log"), "w")
        # As the till user, with the groups a login gives (posshell among them).
        supervisor = subprocess.Popen(
            ["runuser", "-u", TILL, "--", "env", "-i"] + [f"{k}={v}" for k, v in env.items()] +
            ["/usr/bin/posshell", "--supervise"],
            stdout=shell_log, stderr=subprocess.STDOUT, start_new_session=True)

        # The demo page's first console command, "初始化", titles the window.
        first = wait_for("the installed shell", lambda: shell_pid(supervisor.pid))
        wait_for("the demo page's title",
                 lambda: display.window_title(first) == "演示收银台")
        log("installed shell", first, "runs the demo page")

        # Writes that have answered: an INI value through the command server, a registry value
        # and a move to another address of the page, through the page.
        send_dialog_command(port, {"cmd": "写ini", "节点": "package_test", "键": "合计",
                                   "值": "42.50"})
        # Commands run in the order the page sends them: the registry write's answer comes after
        # the SQLite writes have run.
        run_in_page(port, CONSOLE + "location.hash = 'sale-42';"
                    "window.regDone = function (v) { c({cmd: '初始化', '标题': 'written ' + v}); };"
                    f"c({{cmd: 'SQLite_Create', Select_DB: '1', file_name: '{TILL_DB}'}});"
                    "c({cmd: 'SQLite_GetTable', Select_DB: '1', SQL: 'CREATE TABLE sale(total TEXT)'});"
                    "c({cmd: 'SQLite_GetTable', Select_DB: '1',"
                    "  SQL: \"INSERT INTO sale VALUES('42.50')\"});"
                    "c({cmd: 'reg_Write', key: 'SOFTWARE\\\\posshell\\\\test', name: 'total',"
                    "  val: '42.50', 'return': 'regDone(\\x5bval])'});")
        wait_for("the registry write's answer",
                 lambda: display.window_title(first) == "written 1")
        os.kill(first, signal.SIGKILL)
        killed = time.monotonic()

        second = wait_for("the restarted shell",
                          lambda: (shell_pid(supervisor.pid) or first) != first and
                          shell_pid(supervisor.pid), timeout=5)
        log(f"restarted as {second} after {time.monotonic() - killed:.1f} s")
        wait_for("the restarted demo page",
                 lambda: display.window_title(second) == "演示收银台")
        log(f"page ready {time.monotonic() - killed:.1f} s after the kill")
        run_in_page(port, CONSOLE + "window.regRead = function (v) {"
                    "  c({cmd: '初始化', '标题': location.hash + ' ' + v}); };"
                    "c({cmd: 'reg_Read', key: 'SOFTWARE\\\\posshell\\\\test', name: 'total',"
                    "  'return': 'regRead(\\x5bval])'});")
        wait_for("the same page with the registry value",
                 lambda: display.window_title(second) == "#sale-42 42.50")
        with open(os.path.join(DATA, "pos.ini"), encoding="utf-8") as f:
            assert "合计=42.50" in f.read()
        assert os.path.isfile(os.path.join(DATA, "registry.db"))
        with sqlite3.connect(TILL_DB) as db:
            assert db.execute("SELECT total FROM sale").fetchall() == [("42.50",)]

        # A normal close ends the supervision and forgets the page.
        # The shell ends before its server can answer.
        try:
            send_dialog_command(port, {"cmd": "close"})
        except (ConnectionError, OSError):
            pass
        assert supervisor.wait(timeout=WAIT) == 0
        supervisor = None
        assert not os.path.exists(os.path.join(state, "last_page"))

        # Installing again (as an upgrade does) runs the maintainer scripts and keeps the data.
        run(["dpkg", "-i", deb], stdout=subprocess.DEVNULL)
        with open(os.path.join(DATA, "pos.ini"), encoding="utf-8") as f:
            assert "合计=42.50" in f.read()
        assert os.path.isfile(os.path.join(DATA, "registry.db"))

        # Remove keeps the data; purge deletes it; nothing else of the package is left.
        run(["apt-get", "remove", "-y", "-q", "posshell"], stdout=subprocess.DEVNULL)
        assert os.path.isfile(os.path.join(DATA, "pos.ini"))
        assert os.path.isfile(os.path.join(DATA, "registry.db"))
        run(["apt-get", "purge", "-y", "-q", "posshell"], stdout=subprocess.DEVNULL)
        assert not os.path.exists(DATA)
        assert not installed()
        left = []
        for path in files:
            if not os.path.lexists(path) or path == "/.":
                continue
            if os.path.isdir(path) and subprocess.run(["dpkg", "-S", path],
                                                      capture_output=True).returncode == 0:
                continue  # a folder other packages own too
            left.append(path)
        assert not left, left
        log("passed")
        return 0
    finally:
        if supervisor is not None:
            for pid in [supervisor.pid] + descendants(supervisor.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            supervisor.wait()
        if display is not None:
            display.close()
        if installed() or subprocess.run(["dpkg", "-s", "posshell"],
                                         capture_output=True).returncode == 0:
            subprocess.run(["apt-get", "purge", "-y", "-q", "posshell"], env=env_base,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", DATA])
        if os.path.lexists(DATA_ASIDE):
            os.rename(DATA_ASIDE, DATA)
        if made_user and user_exists(TILL):
            subprocess.run(["userdel", "--remove", TILL], stderr=subprocess.DEVNULL)
        if not had_group and group_exists():
            subprocess.run(["groupdel", "posshell"])
        if os.path.exists(os.path.join(work.name, "shell.log")):
            with open(os.path.join(work.name, "shell.log"), errors="replace") as f:
                log("shell log:\n" + f.read())
        work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
