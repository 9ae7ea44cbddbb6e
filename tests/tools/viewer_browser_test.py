#!/usr/bin/env python3
"""The geomfe viewer page in a real headless browser.

Writes pages with `geomfe ... --view`, checks that they fetch nothing, then opens them in
Chromium: the page must report "rendered" in its #status element, the browser console must
stay free of messages from the page, and the screenshot must show the mesh (enough coloured
pixels). Exits 77 (skipped) when Chromium is not installed.

    viewer_browser_test.py GEOMFE_TOOL DATA_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIPPED = 77
WIDTH, HEIGHT = 700, 560  # only the header and the 3D view fit: the curve is below the fold


def chromium():
    for name in (os.environ.get("GEOMFE_CHROMIUM", ""), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def browser(executable, profile, *arguments):
    command = [executable, "--headless", "--disable-gpu", "--enable-unsafe-swiftshader",
               "--disable-quic", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
               "--user-data-dir=" + profile,
               "--enable-logging=stderr", "--v=0", "--window-size=%d,%d" % (WIDTH, HEIGHT)]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return subprocess.run(command + list(arguments), capture_output=True, text=True,
                          timeout=120)


def console_messages(stderr):
    """Console lines of the page. SwiftShader's note on the stall of the screenshot's own pixel
    read is the browser's, not the page's."""
    lines = [line for line in stderr.splitlines() if ":CONSOLE" in line]
    return [line for line in lines if "GPU stall due to ReadPixels" not in line]


def png_pixels(path):
    """(width, height, rows of RGB triples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as file:
        blob = file.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, chunks, header = 8, [], None
    while at < len(blob):
        length, kind = struct.unpack(">I4s", blob[at:at + 8])
        body = blob[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else
                                      corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def coloured_share(path):
    """Share of pixels that are clearly coloured: the faces, not the white page, the grey
    frame or the dark text."""
    width, height, rows = png_pixels(path)
    coloured = sum(1 for row in rows for r, g, b in row if max(r, g, b) - min(r, g, b) > 40)
    return coloured / float(width * height)


def check_page(executable, workdir, page, address, failures):
    if re.search(r"https?://|\bsrc\s*=|<link\b|@import", open(page, encoding="utf-8").read()):
        failures.append(page + ": refers to something outside the page")
    url = "file://" + os.path.abspath(page) + address
    profile = tempfile.mkdtemp(dir=workdir)
    dom = browser(executable, profile, "--dump-dom", url)
    status = re.search(r'<p id="status">([^<]*)</p>', dom.stdout)
    if status is None or status.group(1) != "rendered":
        failures.append("%s: status %r" % (url, status.group(1) if status else dom.stdout[-300:]))
    shot = os.path.join(workdir, os.path.basename(page) + ".png")
    result = browser(executable, profile, "--screenshot=" + shot, url)
    failures.extend("%s: console: %s" % (url, line) for line in console_messages(result.stderr))
    if not os.path.exists(shot):
        failures.append(url + ": no screenshot\n" + result.stderr[-2000:])
        return
    share = coloured_share(shot)
    print("%s: status %s, %.1f %% coloured pixels" % (
        url, status.group(1) if status else None, 100 * share))
    if share < 0.05:
        failures.append("%s: blank screenshot (%.2f %% coloured pixels)" % (url, 100 * share))


def main():
    tool, data = sys.argv[1], sys.argv[2]
    executable = chromium()
    if executable is None:
        print("chromium is not installed: skipped")
        return SKIPPED
    workdir = tempfile.mkdtemp(prefix="geomfe-viewer-")
    failures = []
    # Same faces before and after (displacement, area change), then a refined surface whose
    # vertices no longer correspond (distance to the input).
    runs = [(["deform", "--lambda", "1"], "deform.html"),
            (["relax", os.path.join(data, "triangles.obj"), "--split", "1.5", "-n", "3"],
             "relax.html")]
    for arguments, page in runs:
        path = os.path.join(workdir, page)
        run = subprocess.run([tool] + arguments + ["-q", "--log", os.path.join(workdir, "log"),
                                                   "--view", path],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0 or not os.path.exists(path):
            failures.append("geomfe %s: exit %d %s" % (" ".join(arguments), run.returncode,
                                                        run.stderr))
            continue
        check_page(executable, workdir, path, "", failures)
    deform = os.path.join(workdir, "deform.html")
    if os.path.exists(deform):
        for address in ("#when=before&edges=1", "#field=1&yaw=10&pitch=60&zoom=0.7",
                        "#field=plain&when=after"):
            check_page(executable, workdir, deform, address, failures)
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
