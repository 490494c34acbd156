"""Shared pieces of the updater scenarios: the command driver page (from the
command scenarios), the installer used to watch what the shell starts, and
the wait for the shell's own exit after an install.

    import updlib as U
    rig = U.R.Rig()
    U.C.serve_driver(rig)
    shell = U.start(rig, marker)
    main = U.C.Driver(rig, "main")
"""

import base64
import os
import sys
import threading
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "commands"))
import cmdlib as C  # noqa: E402,F401  (the driver page and its Python side)

R = C.R

MiB = 1 << 20
# The installer: a shell script that writes how it was run to $MARKER. The
# shell hands its environment to the installer, so MARKER is set when the
# shell is started.
INSTALLER = b'#!/bin/sh\necho ran "$@" > $MARKER\n'
FOLDER = os.path.join(os.environ.get("TMPDIR", "/tmp"), "tavro-update")


def start(rig, marker, env=None):
    """The shell with shared sign-in off and MARKER in its environment."""
    e = {"MARKER": marker}
    e.update(env or {})
    return C.start(rig, env=e)


def wait_file(path, timeout=15):
    """The file's text once it exists and is not empty, or None after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if text:
                return text
        except FileNotFoundError:
            pass
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


# Runs the install from the page and notes the page's clock (the same wall
# clock as Python's) just before the call and just after its answer.
INSTALL_JS = """
  const before = Date.now();
  let r;
  try {
    r = {ok: true, value: await window.__WEBSHELL__.core.invoke("tavro_update_install")};
  } catch (e) {
    r = {ok: false, error: String(e)};
  }
  r.before = before / 1000;
  r.after = Date.now() / 1000;
  return r;
"""


def install_and_wait_exit(rig, main, shell, timeout=20):
    """Installs from the page. Answers (answer, status, seconds from the call to
    the exit, seconds from the answer to the exit); answer is {ok, value or
    error, before, after}, the page's clock around the call. The exit thread starts inside the call, so a
    shell that waits 0.9 s cannot end sooner than 0.9 s after the call began."""
    ended = []

    def watch():
        try:
            shell.popen.wait(timeout + 15)
            ended.append(time.time())
        except Exception:  # noqa: BLE001  (a shell that does not end: no time)
            pass

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    r = main.js(INSTALL_JS, timeout=15)
    answer = r["value"] if C.ok(r) else None
    if answer is not None and answer["ok"]:
        watcher.join(timeout)
    status = shell.returncode
    if not ended or answer is None:
        return answer, status, None, None
    return answer, status, ended[0] - answer["before"], ended[0] - answer["after"]


# The exit waits 0.9 s; this bound is far above it and catches an exit that
# is lost or held up.
EXIT_BOUND = 5.0


def check_exit_timing(rig, from_call, from_answer):
    """The shell ended by itself about 0.9 s after the install: no sooner than
    0.9 s after the call began, and within EXIT_BOUND of the answer."""
    rig.check(from_call is not None and from_call >= 0.895,
              f"the shell ended no sooner than 0.9 s after the call ({from_call})")
    rig.check(from_answer is not None and from_answer <= EXIT_BOUND,
              f"the shell ended within {EXIT_BOUND} s of the answer ({from_answer})")


def start_with_download(rig, filename, data=INSTALLER):
    """One shell whose page has begun `filename` and sent `data` in one piece.
    Answers (shell, driver of main, the download's path or None); the
    installer writes to $RIG_DIR/installer.ran."""
    C.serve_driver(rig)
    shell = start(rig, os.path.join(rig.dir, "installer.ran"))
    rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
    main = C.Driver(rig, "main")
    r = main.invoke("tavro_update_begin", {"filename": filename, "total": len(data)})
    rig.check(C.ok(r), f"begin {filename!r} ({C.show(r)})")
    path = r["value"] if C.ok(r) else None
    r = main.invoke("tavro_update_chunk", {"data": base64.b64encode(data).decode()})
    rig.check(C.ok(r) and r["value"] == len(data), f"the installer in one piece ({C.show(r)})")
    return shell, main, path
