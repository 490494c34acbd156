"""Helpers for rig scenarios: run inside tests/rig/world.sh.

    import rig as R            # (sys.path gets RIG_SRC; see scenarios)
    rig = R.Rig()
    rig.page(rig.panel_host, "/app/marblecove", "<script>rigReport({hi: 1})</script>")
    shell = rig.start_shell()
    r = rig.wait_result(lambda r: r["body"].get("hi") == 1, 30)
    rig.check(r is not None, "the page reported")
    rig.finish()

Every wait has a bound and answers None when it runs out (after printing what
it waited for and the tail of each shell's standard error); `check` collects
failures and `finish` prints "N passed, M failed" and exits non-zero on any.
A scenario that needs the shell exits with status 77 (ctest: skipped) when
$MARBLECOVE is not set.
"""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

SKIP = 77


def _read_jsonl(path):
    out = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass  # a line being written right now
    except FileNotFoundError:
        pass
    return out


def matches(pred, record, key=None):
    """True when record fits pred: a callable (an error in it counts as no), a dict whose items
    must all be in record (or in record[key]), or None (anything fits)."""
    if pred is None:
        return True
    if callable(pred):
        try:
            return bool(pred(record))
        except (KeyError, TypeError, AttributeError, IndexError, ValueError):
            return False
    target = record.get(key) if key else record
    return isinstance(target, dict) and all(k in target and target[k] == v for k, v in pred.items())


class Process:
    """One started shell: its pid, output files and exit status."""

    def __init__(self, rig, popen, name, stdout_path, stderr_path):
        self.rig = rig
        self.popen = popen
        self.pid = popen.pid
        self.name = name
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_lines(self):
        return self.stderr_text().splitlines()

    def running(self):
        return self.popen.poll() is None

    @property
    def returncode(self):
        return self.popen.poll()

    def wait(self, timeout=20):
        """The exit status, or None when the process still runs after timeout seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self.rig._timed_out(f"{self.name} (pid {self.pid}) to end", timeout)
            return None

    def environ(self, pid=None):
        """The environment a process was started with (from /proc), or None when it is gone.
        Changes the shell makes to its own environment show in the processes it starts later."""
        try:
            with open(f"/proc/{pid or self.pid}/environ", "rb") as f:
                raw = f.read()
        except OSError:
            return None
        env = {}
        for item in raw.split(b"\0"):
            if b"=" in item:
                k, v = item.split(b"=", 1)
                env[k.decode("utf-8", "replace")] = v.decode("utf-8", "replace")
        return env

    def children(self, recursive=False):
        """Pids of the processes this shell started (the web engine's among them);
        with recursive, their descendants too."""
        parents = {}
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                with open(f"/proc/{d}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(b")") + 2:].split()
            if len(fields) > 1:
                parents[int(d)] = int(fields[1])
        out, todo = [], [self.pid]
        while todo:
            parent = todo.pop()
            kids = [p for p, pp in parents.items() if pp == parent]
            out.extend(kids)
            if recursive:
                todo.extend(kids)
        return sorted(out)

    def kill(self, grace=5):
        """Ends the shell and the web engine processes it started (its process group)."""
        if self.popen.poll() is not None:
            self._kill_group(signal.SIGKILL)
            return self.popen.returncode
        self._kill_group(signal.SIGTERM)
        try:
            self.popen.wait(grace)
        except subprocess.TimeoutExpired:
            self._kill_group(signal.SIGKILL)
            self.popen.wait(grace)
        self._kill_group(signal.SIGKILL)
        return self.popen.returncode

    def _kill_group(self, sig):
        try:
            os.killpg(self.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    def tail(self, n=40):
        try:
            lines = self.stderr_lines()
        except OSError:
            return "(no stderr file)"
        return "\n".join(lines[-n:])


class Rig:
    def __init__(self):
        env = os.environ
        if "RIG_DIR" not in env:
            sys.stderr.write("rig: RIG_DIR is not set; run this under tests/rig/world.sh\n")
            sys.exit(2)
        self.dir = env["RIG_DIR"]
        self.src = env.get("RIG_SRC", os.path.dirname(os.path.abspath(__file__)))
        self.fakebin = env["RIG_FAKEBIN"]
        self.ca_cert = env["RIG_CA_CERT"]
        self.marblecove = env.get("MARBLECOVE") or None
        self.panel_origin = env.get("RIG_PANEL_ORIGIN", "https://panel.tavro.example")
        self.panel_host = env.get("RIG_PANEL_HOST", "panel.tavro.example")
        self.second_host = env.get("RIG_SECOND_HOST", "play.tavro.example")
        self.domain = env.get("RIG_DOMAIN", "tavro.example")
        self.panel_address = f"https://{self.panel_host}/app/marblecove?standalone=1&sv=1.0.0.13"
        self.passed = 0
        self.failed = 0
        self.failures = []
        self.shells = []
        self._routes = []
        self._shell_count = 0
        self._x = None

    # ---- routes ----

    def routes(self, routes):
        """Replaces the server's whole route list (atomically: the server rereads it per request)."""
        self._routes = list(routes)
        path = os.path.join(self.dir, "routes.json")
        tmp = path + f".tmp{os.getpid()}"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self._routes, f, ensure_ascii=False, indent=1)
        os.replace(tmp, path)

    def route(self, host="*", path="/", **fields):
        """Adds one route in front of the others (the newest route wins). Fields as in server.py."""
        r = {"host": host, "path": path}
        r.update(fields)
        self.routes([r] + self._routes)
        return r

    def clear_routes(self):
        self.routes([])

    def remove_routes(self, pred):
        """Drops every route for which pred(route) is true; the others keep their order."""
        self.routes([r for r in self._routes if not pred(r)])

    def page(self, host, path, html, **fields):
        """A route serving an HTML page that loads /__rig/rig.js (which defines rigReport) first."""
        tag = '<script src="/__rig/rig.js"></script>'
        m = re.search(r"<head[^>]*>", html, re.I)
        if m:
            html = html[:m.end()] + tag + html[m.end():]
        else:
            html = "<!doctype html><meta charset=utf-8>" + tag + html
        headers = {"Content-Type": "text/html; charset=utf-8"}
        headers.update(fields.pop("headers", None) or {})
        fields.setdefault("status", 200)
        return self.route(host, path, body=html, headers=headers, **fields)

    def url(self, host=None, path="/", port=None, scheme="https"):
        host = host or self.panel_host
        return f"{scheme}://{host}{':' + str(port) if port else ''}{path}"

    # ---- the shell ----

    def start_shell(self, args=(), env=None, fakebin=True, name=None):
        """Starts $MARBLECOVE with args; env entries set (None: removed). Output goes to files."""
        if not self.marblecove:
            print("rig: MARBLECOVE is not set (the shell is not built); skipping")
            sys.exit(SKIP)
        if not os.access(self.marblecove, os.X_OK):
            print(f"rig: {self.marblecove} is not there: build the marblecove target first", flush=True)
            sys.exit(1)
        self._shell_count += 1
        name = name or f"shell{self._shell_count}"
        e = dict(os.environ)
        path = [p for p in e.get("PATH", "").split(":") if p and p != self.fakebin]
        if fakebin:
            path.insert(0, self.fakebin)
        e["PATH"] = ":".join(path)
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        out = os.path.join(self.dir, name + ".stdout")
        err = os.path.join(self.dir, name + ".stderr")
        with open(out, "wb") as fo, open(err, "wb") as fe:
            p = subprocess.Popen([self.marblecove, *args], stdin=subprocess.DEVNULL, stdout=fo,
                                 stderr=fe, env=e, cwd=self.dir, start_new_session=True)
        proc = Process(self, p, name, out, err)
        self.shells.append(proc)
        return proc

    def run_shell(self, args=(), env=None, fakebin=True, timeout=30):
        """Runs the shell to its end: (status or None, stdout, stderr)."""
        p = self.start_shell(args, env, fakebin)
        status = p.wait(timeout)
        if status is None:
            p.kill()
        return status, p.stdout_text(), p.stderr_text()

    # ---- what the server saw ----

    def mark(self):
        """A point in time: pass it as `since` to see only what came after it."""
        return time.time()

    def results(self, pred=None, since=None):
        """Results posted by pages (rigReport): {host, origin, body, time}; pred sees the record
        (a dict pred is matched against the body)."""
        return [r for r in _read_jsonl(os.path.join(self.dir, "results.jsonl"))
                if (since is None or r.get("time", 0) >= since) and matches(pred, r, "body")]

    def requests(self, pred=None, since=None):
        """Requests the server received: {host, hostname, port, scheme, method, path, query,
        headers (lower-case names), body, body_encoding, time}."""
        return [r for r in _read_jsonl(os.path.join(self.dir, "requests.jsonl"))
                if (since is None or r.get("time", 0) >= since) and matches(pred, r)]

    def wait_for(self, what, fetch, timeout, interval=0.1, quiet=False):
        """The first item of fetch() once it answers a non-empty list, or None after timeout
        (printing that it gave up waiting for `what`, unless quiet)."""
        deadline = time.monotonic() + timeout
        while True:
            found = fetch()
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                if not quiet:
                    self._timed_out(what, timeout)
                return None
            time.sleep(interval)

    def no_request(self, pred=None, within=3, since=None):
        """True when no request matching pred arrives within `within` seconds (an absence
        can only be seen over a bounded look); the first one found is printed otherwise."""
        r = self.wait_for("", lambda: self.requests(pred, since), within, quiet=True)
        if r is not None:
            print(f"rig: unexpected request: {r['method']} {r['host']}{r['path']}", flush=True)
        return r is None

    def no_result(self, pred=None, within=3, since=None):
        """True when no page result matching pred arrives within `within` seconds."""
        r = self.wait_for("", lambda: self.results(pred, since), within, quiet=True)
        if r is not None:
            print(f"rig: unexpected result: {json.dumps(r, ensure_ascii=False)}", flush=True)
        return r is None

    def wait_result(self, pred=None, timeout=30, since=None):
        """The first result posted by a page (rigReport) matching pred, or None after timeout."""
        return self.wait_for(f"a page result matching {self._desc(pred)}",
                             lambda: self.results(pred, since), timeout)

    def wait_request(self, pred=None, timeout=30, since=None):
        return self.wait_for(f"a request matching {self._desc(pred)}",
                             lambda: self.requests(pred, since), timeout)

    def fake_log(self, name):
        """The argument lists (program name first) that fake program `name` was run with."""
        return [r["argv"] for r in _read_jsonl(os.path.join(self.dir, name + ".log"))]

    def set_fake_status(self, name, status):
        with open(os.path.join(self.dir, name + ".status"), "w") as f:
            f.write(str(status))

    # ---- the X server ----

    def xprop(self, *args):
        """The output of xprop with args (empty when it fails)."""
        r = subprocess.run(["xprop", *args], capture_output=True, timeout=10,
                           env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""

    def window_ids(self):
        out = self.xprop("-root", "_NET_CLIENT_LIST")
        return [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", out)]

    def window(self, wid):
        """What the X server knows of one top-level window, or None when it is gone."""
        props = self.xprop("-id", hex(wid), "_NET_WM_NAME", "WM_NAME", "WM_CLASS", "_NET_WM_STATE",
                            "_NET_WM_PID", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "WM_NORMAL_HINTS")
        if not props:
            return None
        info = {"id": wid, "title": None, "wm_class": [], "state": [], "pid": None,
                "decorated": True, "frame": None, "min_size": None}
        for line in props.splitlines():
            m = re.match(r"^(\w+)\(([^)]*)\)\s*=\s*(.*)$", line)
            if not m:
                m2 = re.match(r"^\s+program specified minimum size: (\d+) by (\d+)", line)
                if m2:
                    info["min_size"] = (int(m2.group(1)), int(m2.group(2)))
                continue
            name, _type, value = m.groups()
            if name == "_NET_WM_NAME":
                info["title"] = _unquote(value)
            elif name == "WM_NAME" and info["title"] is None:
                info["title"] = _unquote(value)
            elif name == "WM_CLASS":
                info["wm_class"] = [_unquote(v) for v in re.findall(r'"(?:[^"\\]|\\.)*"', value)]
            elif name == "_NET_WM_STATE":
                info["state"] = [s.strip() for s in value.split(",") if s.strip()]
            elif name == "_NET_WM_PID":
                info["pid"] = int(value)
            elif name == "_MOTIF_WM_HINTS":
                nums = [int(x, 0) for x in value.split(",")]
                if len(nums) >= 3 and nums[0] & 2:
                    info["decorated"] = nums[2] != 0
            elif name == "_NET_FRAME_EXTENTS":
                info["frame"] = tuple(int(x) for x in value.split(","))
        if info["frame"] is not None:
            info["decorated"] = any(info["frame"])
        r = subprocess.run(["xwininfo", "-id", hex(wid)], capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            return None
        g = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            m = re.search(rf"^\s*{label}:\s*(-?\d+)", r.stdout, re.M)
            g[key] = int(m.group(1)) if m else None
        m = re.search(r"Map State:\s*(\w+)", r.stdout)
        info.update(g)
        info["mapped"] = bool(m and m.group(1) == "IsViewable")
        info["maximized"] = ("_NET_WM_STATE_MAXIMIZED_VERT" in info["state"]
                             and "_NET_WM_STATE_MAXIMIZED_HORZ" in info["state"])
        info["fullscreen"] = "_NET_WM_STATE_FULLSCREEN" in info["state"]
        return info

    def windows(self, pred=None):
        out = []
        for wid in self.window_ids():
            w = self.window(wid)
            if w is not None and matches(pred, w):
                out.append(w)
        return out

    def wait_window(self, pred=None, timeout=30):
        return self.wait_for(f"a window matching {self._desc(pred)}", lambda: self.windows(pred),
                             timeout, 0.2)

    def wait_no_window(self, pred=None, timeout=30):
        """True once no window matches pred; False after timeout."""
        ok = self.wait_for(f"no window matching {self._desc(pred)}",
                           lambda: [True] if not self.windows(pred) else [], timeout, 0.2)
        return bool(ok)

    def shell_window(self, shell, pred=None, timeout=30):
        """The first window of a started shell (by _NET_WM_PID) matching pred, or None."""
        def mine(w):
            return w["pid"] == shell.pid and matches(pred, w)
        mine.__name__ = f"window of {shell.name}" + (f" matching {self._desc(pred)}" if pred else "")
        return self.wait_window(mine, timeout)

    def close_window(self, wid):
        """Asks the window manager to close a window, as its close button would."""
        x = self._xlib()
        x.close(wid)

    def set_wm_state(self, wid, action, *states):
        """Asks the window manager to change _NET_WM_STATE: action 0 remove, 1 add, 2 toggle;
        states such as "_NET_WM_STATE_MAXIMIZED_VERT" (at most two)."""
        self._xlib().wm_state(wid, action, *states)

    def screenshot(self, path=None):
        path = path or os.path.join(self.dir, f"screen-{int(time.time() * 1000)}.png")
        subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
        return path

    def _xlib(self):
        if self._x is None:
            self._x = _Xlib()
        return self._x

    # ---- verdicts ----

    def check(self, cond, msg):
        if cond:
            self.passed += 1
            print(f"ok: {msg}", flush=True)
        else:
            self.failed += 1
            where = traceback.extract_stack(limit=2)[0]
            self.failures.append(msg)
            print(f"FAIL: {msg} (line {where.lineno})", flush=True)
        return bool(cond)

    def check_eq(self, got, want, msg):
        return self.check(got == want, f"{msg}: got {got!r}, want {want!r}" if got != want else msg)

    def finish(self):
        if self.failed:
            self.dump()
        for p in self.shells:
            p.kill()
        if self.failed and shutil.which("import"):
            self.screenshot(os.path.join(self.dir, "final.png"))
        if self.passed == 0 and self.failed == 0:
            print("rig: the scenario checked nothing", flush=True)
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        sys.exit(1 if self.failed or self.passed == 0 else 0)

    def dump(self, n=40):
        for p in self.shells:
            print(f"--- {p.name} (pid {p.pid}, status {p.returncode}) stderr tail:", flush=True)
            print(p.tail(n), flush=True)

    def _timed_out(self, what, timeout):
        print(f"rig: gave up waiting {timeout}s for {what}", flush=True)
        self.dump(20)

    @staticmethod
    def _desc(pred):
        if pred is None:
            return "anything"
        if callable(pred):
            return getattr(pred, "__name__", "predicate")
        return json.dumps(pred, ensure_ascii=False)


# ---- the shared sign-in: its record in the world's keyring, its directory, its log lines ----

SIGNIN_SERVICE_ID = os.environ.get("RIG_SERVICE_ID", "io.tavro.desktop.signin")
# The Secret Service attributes of the one shared record.
SIGNIN_ATTRS = ["service", SIGNIN_SERVICE_ID, "username", "shared", "target", "default"]
SIGNIN_DIR = os.environ.get("TAVRO_SIGNIN_DIR", "")
SIGNIN_LOCK = os.path.join(SIGNIN_DIR, "device.lock")
SIGNIN_MARKER = os.path.join(SIGNIN_DIR, "signed-out-at")
SIGNIN_PREFIX = "[tavro-signin] "


def signin_record_text(token, user, updated_at):
    """The text of a valid shared record (compact JSON, as the shell writes it)."""
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": updated_at},
                      separators=(",", ":"))


def secret_tool(*args, input=None, timeout=30, hang_ok=False):
    """(status, stdout) of secret-tool against the world's keyring. A run that outlasts timeout
    raises subprocess.TimeoutExpired, or with hang_ok answers (None, "")."""
    try:
        r = subprocess.run(["secret-tool", *args], capture_output=True, text=True, input=input,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        if not hang_ok:
            raise
        return None, ""
    return r.returncode, r.stdout


def store_signin_record(text, label="set by the scenario", hang_ok=False):
    """Stores text as the shared record; True when secret-tool succeeded."""
    status, _ = secret_tool("store", f"--label={label}", *SIGNIN_ATTRS, input=text, hang_ok=hang_ok)
    return status == 0


def signin_record(hang_ok=False):
    """The shared record's text, or None when there is none (or the keyring failed)."""
    status, out = secret_tool("lookup", *SIGNIN_ATTRS, hang_ok=hang_ok)
    return out if status == 0 else None


def clear_signin_record(hang_ok=False):
    """Removes the shared record (nothing happens when there is none)."""
    secret_tool("clear", *SIGNIN_ATTRS, hang_ok=hang_ok)


def signin_marker():
    """The sign-out stamp in the marker file, or 0 when there is none or it is no number."""
    try:
        with open(SIGNIN_MARKER) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


def signin_lines(shell):
    """The shell's sign-in log lines (standard error lines with SIGNIN_PREFIX), prefix kept."""
    return [line for line in shell.stderr_lines() if line.startswith(SIGNIN_PREFIX)]


def _unquote(value):
    value = value.strip()
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        value = value[1:-1]
        return re.sub(r"\\(.)", r"\1", value)
    return value


class _Xlib:
    """Just enough libX11 (through ctypes) to send a client message to the root window."""

    def __init__(self):
        lib = ctypes.util.find_library("X11")
        if not lib:
            raise RuntimeError("libX11 not found")
        self.x = ctypes.CDLL(lib)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def close(self, wid):
        # data: time (current), source (2: a pager or other direct user action)
        self._root_message(wid, b"_NET_CLOSE_WINDOW", [0, 2])

    def wm_state(self, wid, action, *states):
        if not 1 <= len(states) <= 2:
            raise ValueError("one or two states")
        d = self.x.XOpenDisplay(None)
        if not d:
            raise RuntimeError("cannot open the display")
        atoms = [self.x.XInternAtom(d, s.encode(), 0) for s in states]
        self.x.XCloseDisplay(d)
        self._root_message(wid, b"_NET_WM_STATE", [action, atoms[0], atoms[1] if len(atoms) > 1 else 0, 2])

    def _root_message(self, wid, message_type, data):
        d = self.x.XOpenDisplay(None)
        if not d:
            raise RuntimeError("cannot open the display")

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.send_event = 1
        ev.xclient.display = d
        ev.xclient.window = wid
        ev.xclient.message_type = self.x.XInternAtom(d, message_type, 0)
        ev.xclient.format = 32
        for i, v in enumerate(data):
            ev.xclient.data[i] = v
        root = self.x.XDefaultRootWindow(d)
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        self.x.XSendEvent(d, root, 0, mask, ctypes.byref(ev))
        self.x.XSync(d, 0)
        self.x.XCloseDisplay(d)
