"""The Debian package: its control fields, what it installs (the program, the
desktop entry, the icon theme's sizes) and that the installed program runs.

The package is built before this scenario (the ctest fixture package.build_deb
runs cpack); this scenario only unpacks it into a scratch root with dpkg -x.
Where it is: $MARBLECOVE_DEB, else the one .deb in <build>/packages, the build
folder being the one that holds $MARBLECOVE (<build>/src/main/marblecove).
"""

import glob
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

APP_ID = "io.tavro.desktop.marblecove"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
VIOLET = (0x4A, 0x14, 0x8C)
LIGHT = (0xF1, 0xEB, 0xFA)


def find_deb():
    named = os.environ.get("MARBLECOVE_DEB")
    if named:
        return named if os.path.isfile(named) else None, named
    shell = os.environ.get("MARBLECOVE")
    if not shell:
        return None, "(MARBLECOVE is not set, so the build folder is unknown)"
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(shell))))
    found = sorted(glob.glob(os.path.join(build, "packages", "marblecove_*.deb")), key=os.path.getmtime)
    where = os.path.join(build, "packages")
    return (found[-1] if found else None), where


def deb_field(deb, name):
    r = subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, timeout=30)
    return r.stdout.strip() if r.returncode == 0 else None


def read_desktop_entry(path):
    """The [Desktop Entry] group as a dict (keys with locale kept as written)."""
    group, out = None, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]" and "=" in line:
                k, v = line.split("=", 1)
                out[k.strip()] = v.strip()
    return out


def read_png(path):
    """(width, height, colour type, rows of RGBA tuples) of an 8-bit RGBA PNG; rows None otherwise."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, ihdr, idat = 8, None, b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if ihdr is None:
        return None
    width, height, depth, ctype, _c, _f, interlace = ihdr
    if depth != 8 or ctype != 6 or interlace != 0:
        return width, height, ctype, None
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        off = y * (stride + 1)
        ftype, line = raw[off], bytearray(raw[off + 1:off + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        prev = line
    return width, height, ctype, rows


def near(rgb, want, slack=6):
    return all(abs(a - b) <= slack for a, b in zip(rgb, want))


rig = R.Rig()
deb, where = find_deb()
if deb is None:
    print(f"no marblecove .deb at {where}: build it first with `cpack -G DEB` in the build folder "
          "(or `cmake --build <build> --target package`); ctest does that through the fixture "
          "test package.build_deb", flush=True)
    sys.exit(1)
print(f"package: {deb}", flush=True)

# ---- control fields ----
rig.check_eq(deb_field(deb, "Package"), "marblecove", "the package is named marblecove")
rig.check_eq(deb_field(deb, "Version"), "1.0.0-1", "version 1.0.0, release 1")
depends = deb_field(deb, "Depends") or ""
rig.check(depends != "", "Depends is filled in")
for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libcurl4"):
    rig.check(lib in depends, f"Depends names {lib} (from the program's own libraries): {depends}")

# ---- what it installs ----
root = os.path.join(rig.dir, "root")
r = subprocess.run(["dpkg", "-x", deb, root], capture_output=True, text=True, timeout=60)
rig.check_eq(r.returncode, 0, f"dpkg -x unpacks the package {r.stderr.strip()}")
program = os.path.join(root, "usr", "bin", "marblecove")
rig.check(os.path.isfile(program) and os.access(program, os.X_OK), "usr/bin/marblecove is an executable")

entry_path = os.path.join(root, "usr", "share", "applications", APP_ID + ".desktop")
rig.check(os.path.isfile(entry_path), "the desktop entry is installed under its application id")
if os.path.isfile(entry_path):
    entry = read_desktop_entry(entry_path)
    for key, want in (("Type", "Application"), ("Name", "Marble Cove"), ("Name[fa]", "مرمر کوو"),
                      ("Exec", "marblecove %u"), ("Icon", APP_ID)):
        rig.check_eq(entry.get(key), want, f"desktop entry {key}")
    cats = entry.get("Categories", "")
    rig.check(cats.endswith(";") and all(cats.split(";")[:-1]), f"Categories is a ;-terminated list: {cats!r}")
    r = subprocess.run(["sh", "-c", "command -v desktop-file-validate"], capture_output=True, text=True)
    if r.returncode == 0:
        v = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True, timeout=30)
        rig.check_eq(v.returncode, 0, f"desktop-file-validate accepts the entry {v.stdout}{v.stderr}")

for n in ICON_SIZES:
    path = os.path.join(root, "usr", "share", "icons", "hicolor", f"{n}x{n}", "apps", APP_ID + ".png")
    png = read_png(path) if os.path.isfile(path) else None
    if not rig.check(png is not None, f"{n}x{n} icon is a PNG in the hicolor theme"):
        continue
    w, h, ctype, rows = png
    rig.check_eq((w, h, ctype), (n, n, 6), f"{n}x{n} icon is {n} x {n} RGBA")
    if rows is None:
        continue
    # The drawing: transparent corners, an opaque violet square, a light disc.
    corner, edge_mid = rows[0][0], rows[n // 16 + 1][n // 2]
    disc_top = rows[n // 2 - n * 5 // 32][n // 2]
    rig.check(corner[3] == 0, f"{n}x{n}: the corner pixel is transparent {corner}")
    rig.check(edge_mid[3] == 255 and near(edge_mid[:3], VIOLET), f"{n}x{n}: violet inside the rim {edge_mid}")
    rig.check(disc_top[3] == 255 and near(disc_top[:3], LIGHT), f"{n}x{n}: the light emblem {disc_top}")
    rim = [rows[0][x][3] for x in range(n)]
    rig.check(any(0 < a < 255 for a in rim), f"{n}x{n}: the rim is partly transparent")

# ---- the installed program runs ----
if os.path.isfile(program):
    rig.marblecove = program
    status, out, err = rig.run_shell(["--tavro-signin-state"], timeout=30)
    rig.check_eq(status, 0, f"--tavro-signin-state exits 0 {err.strip()}")
    rig.check_eq(len(out.splitlines()), 1, f"--tavro-signin-state prints one line: {out!r}")

    rig.page(rig.panel_host, "/app/marblecove", "<script>rigReport({kind: 'loaded'})</script>")
    since = rig.mark()
    shell = rig.start_shell(env={"TAVRO_SHARED_SIGNIN": "0"})
    rig.check(rig.wait_result({"kind": "loaded"}, 30, since) is not None, "the installed program loads the panel")
    win = rig.shell_window(shell, lambda w: w["title"] == "Marble Cove", 30)
    rig.check(win is not None, "a normal start opens the main window titled Marble Cove")
    if win:
        rig.close_window(win["id"])
        rig.check_eq(shell.wait(30), 0, "closing it ends the program with status 0")

rig.finish()
