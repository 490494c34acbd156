"""The window title and the page's boot language follow the locale variables."""

import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
PERSIAN = "مرمر کوو"
ENGLISH = "Marble Cove"

rig.page(rig.panel_host, "/app/marblecove", """<!doctype html><html><head><meta charset=utf-8></head><body>
<script>rigReport({bootLang: window.__QX_BOOT_LANG});</script></body></html>""")

UNSET = {"LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None, "LANG": None}
CASES = [
    ("Persian locale", {"LANG": "fa_IR.UTF-8"}, PERSIAN, "fa"),
    ("C locale stops LANGUAGE", {"LANG": "C.UTF-8", "LANGUAGE": "fa"}, ENGLISH, ""),
    ("LC_ALL before LANG", {"LC_ALL": "en_US.UTF-8", "LANG": "fa_IR.UTF-8"}, ENGLISH, "en"),
    ("LANGUAGE's first entry picks the title only", {"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"}, PERSIAN, "en"),
    ("nothing set", {}, ENGLISH, ""),
]

for name, env, title, lang in CASES:
    print(f"--- {name}: {env!r}", flush=True)
    since = rig.mark()
    e = dict(UNSET, TAVRO_SHARED_SIGNIN="0")
    e.update(env)
    shell = rig.start_shell(env=e, name="shell-" + name.replace(" ", "-"))
    win = rig.shell_window(shell, timeout=30)
    rig.check(win is not None and win["title"] == title,
              f"{name}: title {title!r} (got {win['title'] if win else None!r})")
    res = rig.wait_result(lambda r: True, 30, since)
    rig.check(res is not None and res["body"]["bootLang"] == lang,
              f"{name}: boot language {lang!r} (got {res['body']['bootLang'] if res else None!r})")
    if win:
        rig.close_window(win["id"])
        rig.check_eq(shell.wait(30), 0, f"{name}: ends with status 0")
    shell.kill()

rig.finish()
