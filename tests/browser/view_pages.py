"""velt-view's page in a real browser: the page of the example node, of the
example binkd node and of a generated day of 100 nodes, each opened from a
file in headless Chromium. The DOM that Chromium renders (--dump-dom) must
hold one session mark per session of the report day and one red pause mark
per event of velt's own run, in the order of the table; its screenshot must
not be blank and must show the red marks where the DOM puts them and no red
in the rows of nodes without events. The page itself holds no script and no
external reference, an HTML5 parser reads it without an error, and the
node's name from velt.cfg (code page 866) reads right. Its heading comes
before the timeline, its table has the "all nodes" row and each day's events
beside its sessions, and no two text labels overlap: their boxes come from
Chromium's own layout, read by a script in a copy of the page (the page
itself holds none). The generated day holds a node whose sessions are
seconds apart and a session at midnight, which the day before counts too.

Every program runs under the fixed clock (scripts/fixed-clock.sh). Chromium
runs without network, with a profile in a scratch directory, in a process
group of its own that is ended by its id, with a time limit on each call.

  python3 tests/browser/view_pages.py --tools BUILD/tools --velt BUILD/velt --chromium chromium
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import html5lib
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from checking import Checker, work_directory  # noqa: E402
from fidonet_model import FIXED_CLOCK, ROOT, Addr, Session, expected_events, hms  # noqa: E402

CLOCK = "@2026-12-22 10:00:00"
SVG = "{http://www.w3.org/2000/svg}"
# The timeline's geometry (tools/view/page.h): the axis from x 170, 48 px an hour.
LABEL_WIDTH, AXIS_WIDTH, TOP, ROW_HEIGHT = 170, 24 * 48, 48, 18
WINDOW = (1400, 2200)
EVENT_LINE = re.compile(r"^(\d+:\d+/\d+\.\d+)\s+(\S+)-(\S+)\s+(\S+)-(\S+)\s+(\d+)\s*$")
PAUSE_TITLE = re.compile(r"^(\S+): pause of (\d+) s \(minimum -?\d+ s\) from (\S+) to (\S+); "
                         r"sessions (\S+)-(\S+) and (\S+)-(\S+)$")


def run(command, cwd, zone, timeout=120):
    env = dict(os.environ, TZ=zone)
    p = subprocess.run([str(FIXED_CLOCK), CLOCK] + [str(c) for c in command], cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def cfg_value(cfg_bytes, keyword):
    for line in cfg_bytes.split(b"\n"):
        words = line.strip(b"\r").split(b" ", 1)
        if words[0].upper() == keyword and len(words) == 2:
            return words[1].split(b";")[0].strip()
    return None


class Chromium:
    """Headless Chromium on files only: no network, its own profile, each
    call in a process group of its own, ended by its id."""

    def __init__(self, program, scratch):
        self.program = program
        self.profile = Path(scratch) / "chromium-profile"
        self.profile.mkdir()

    def call(self, *args, timeout=90):
        command = [self.program, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={self.profile}",
                   "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--disable-default-apps",
                   "--disable-extensions", "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
                   "--force-device-scale-factor=1", "--hide-scrollbars",
                   f"--window-size={WINDOW[0]},{WINDOW[1]}"] + list(args)
        p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            raise RuntimeError(f"chromium did not end within {timeout} s: {' '.join(args)}")
        finally:
            try:  # whatever of its group is left (its helpers)
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return p.returncode, out, err

    def dom(self, page):
        code, out, err = self.call("--dump-dom", page.as_uri())
        if code != 0:
            raise RuntimeError(f"chromium --dump-dom ended with {code}: {err.decode('utf-8', 'replace')[-2000:]}")
        return out.decode("utf-8")

    def boxes(self, page, scratch):
        """The layout Chromium gives the page: the timeline's and the heading's
        boxes and every SVG text's, from a script in a copy of the page."""
        probe = Path(scratch) / (page.stem + "-boxes.html")
        script = ("<script>(function(){function box(e){var r=e.getBoundingClientRect();"
                  "return [r.left+scrollX,r.top+scrollY,r.right+scrollX,r.bottom+scrollY];}"
                  "var texts=[];document.querySelectorAll('svg text').forEach(function(t){"
                  "var label='';t.childNodes.forEach(function(c){if(c.nodeType===3)label+=c.nodeValue;});"
                  "texts.push({box:box(t),text:label,svg:t.closest('svg').id||t.closest('svg').getAttribute('class')});});"
                  "var pre=document.createElement('pre');pre.id='velt-boxes';pre.textContent=JSON.stringify({"
                  "timeline:box(document.getElementById('timeline')),h1:box(document.querySelector('h1')),"
                  "texts:texts});document.body.appendChild(pre);})();</script>")
        html = page.read_text(encoding="utf-8")
        probe.write_text(html.replace("</body>", script + "</body>", 1), encoding="utf-8")
        dom = html5lib.parse(self.dom(probe), namespaceHTMLElements=False)
        pre = next((e for e in dom.iter("pre") if e.get("id") == "velt-boxes"), None)
        if pre is None:
            raise RuntimeError("chromium ran no script in the copy of the page: no boxes")
        return json.loads(text_of(pre))

    def screenshot(self, page, png):
        code, _, err = self.call(f"--screenshot={png}", page.as_uri())
        if code != 0 or not png.exists():
            raise RuntimeError(f"chromium --screenshot ended with {code}: {err.decode('utf-8', 'replace')[-2000:]}")
        return Image.open(png).convert("RGB")


def is_red(rgb):
    r, g, b = rgb
    return r >= 170 and g <= 80 and b <= 80


def is_blue(rgb):
    r, g, b = rgb
    return b >= 120 and b - r >= 60


def near(image, x, y, test, reach=1):
    """Whether a pixel within `reach` of (x, y) passes the test."""
    for dx in range(-reach, reach + 1):
        for dy in range(-reach, reach + 1):
            px, py = int(x) + dx, int(y) + dy
            if 0 <= px < image.width and 0 <= py < image.height and test(image.getpixel((px, py))):
                return True
    return False


def text_of(element):
    return "".join(element.itertext())


class Node:
    """A node directory: what velt and velt-histlist say of its report day."""

    def __init__(self, name, directory, zone):
        self.name, self.dir, self.zone = name, Path(directory), zone
        self.cfg = (self.dir / "velt.cfg").read_bytes()


def prepare(node, tools, check):
    """Makes the history from history.txt and the first rule's outbound."""
    history = cfg_value(node.cfg, b"PATH:").decode("cp866")
    for line in node.cfg.split(b"\n"):
        words = line.strip(b"\r").split()
        if words and words[0].upper() == b"ASSHOLE:" and len(words) >= 5:
            (node.dir / words[4].decode("cp866").replace("\\", "/")).mkdir(parents=True, exist_ok=True)
            break
    code, _, err = run([tools / "velt-histbuild", "history.txt", history], node.dir, node.zone)
    check.eq(node.name, "velt-histbuild's exit code", 0, code) or print(err)


def day_sessions(node, tools, check):
    """Sessions of the report day per node, as velt-histlist --cfg --taken lists them."""
    code, out, err = run([tools / "velt-histlist", "--cfg", "--taken"], node.dir, node.zone)
    check.eq(node.name, "velt-histlist's exit code", 0, code) or print(err)
    counts = {}
    for line in out.splitlines():
        words = line.split()
        if (len(words) > 2 and words[0].isdigit() and re.fullmatch(r"\d+:\d+/\d+\.\d+", words[1])
                and re.search(r"\btaken\b", line) and "not taken" not in line):
            counts[words[1]] = counts.get(words[1], 0) + 1
    return counts


def velt_events(node, velt, check):
    """velt's events of the report day, from its report file."""
    run_dir = node.dir.parent / (node.dir.name + "-velt-run")
    shutil.copytree(node.dir, run_dir)
    code, out, err = run([velt], run_dir, node.zone)
    check.true(node.name, "velt wrote its report (exit code 1)", code == 1, f"exit code {code}: {out} {err}")
    report = (run_dir / cfg_value(node.cfg, b"REPORT:").split()[2].decode("cp866")).read_bytes().decode("cp866")
    return [m.groups() for m in map(EVENT_LINE.match, report.splitlines()) if m]


def overlapping(texts):
    """Pairs of text labels whose boxes overlap (by more than a rounding)."""
    shown = [t for t in texts if t["box"][2] - t["box"][0] > 0 and t["box"][3] - t["box"][1] > 0]
    shown.sort(key=lambda t: t["box"][0])
    pairs = []
    for i, a in enumerate(shown):
        for b in shown[i + 1:]:
            if b["box"][0] >= a["box"][2] - 0.5:
                break
            if min(a["box"][3], b["box"][3]) - max(a["box"][1], b["box"][1]) > 0.5:
                pairs.append((a["text"], b["text"]))
    return pairs


def check_page(name, node, page_bytes, dom_text, image, sessions, events, origin, boxes, midnight, check):
    where = name
    html = page_bytes.decode("utf-8")
    # Self-contained: no script, nothing fetched.
    for pattern in (r"<script", r"<link", r"<img", r"<iframe", r"<object", r"<embed", r"\bsrc\s*=", r"\bhref\s*=",
                    r"url\(", r"@import", r"https?:", r"//[a-z0-9]"):
        check.true(where, f"the page holds no {pattern}", re.search(pattern, html, re.I) is None)
    check.true(where, "the page starts with the HTML5 doctype", html.startswith("<!DOCTYPE html>\n"))
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
    parser.parse(page_bytes)
    check.eq(where, "HTML5 parse errors", [], [str(e) for e in parser.errors])

    # What Chromium rendered.
    dom = html5lib.parse(dom_text, namespaceHTMLElements=False)
    check.eq(where, "scripts in the rendered DOM", 0, len(dom.findall(".//script")))
    timeline = next((s for s in dom.iter(f"{SVG}svg") if s.get("id") == "timeline"), None)
    if not check.true(where, "the rendered DOM holds the timeline", timeline is not None):
        return
    table = [text_of(tr.find("td")) for tr in dom.findall(".//table[@id='nodes']/tbody/tr")]
    groups = [g for g in timeline.iter(f"{SVG}g") if g.get("class") == "node"]
    check.eq(where, "timeline rows in the order of the table", table, [g.get("data-node") for g in groups])
    check.eq(where, "session marks per node (velt-histlist --taken)", sessions,
             {g.get("data-node"): len([r for r in g.iter(f"{SVG}rect") if r.get("class") == "session"])
              for g in groups if any(r.get("class") == "session" for r in g.iter(f"{SVG}rect"))})
    marks = [r for r in timeline.iter(f"{SVG}rect") if r.get("class") == "pause"]
    shown = []
    for r in marks:
        m = PAUSE_TITLE.match(text_of(r.find(f"{SVG}title")) if r.find(f"{SVG}title") is not None else "")
        shown.append((m[1], m[5], m[6], m[7], m[8], m[2]) if m else ("tooltip?", text_of(r)))
    check.eq(where, "red pause marks: velt's events in its order", [tuple(e) for e in events], shown)
    untitled = [r.get("class") for r in timeline.iter(f"{SVG}rect") if r.get("class") in ("session", "pause")
                and (r.find(f"{SVG}title") is None or not text_of(r.find(f"{SVG}title")).strip())]
    check.eq(where, "marks without a tooltip", [], untitled)
    h1 = dom.find(".//h1")
    check.eq(where, "the node's name (ORIGIN:, code page 866) as the page shows it", origin,
             text_of(h1) if h1 is not None else None)

    # The heading first, above the timeline, in the DOM and on the screen.
    order = [e.tag for e in dom.iter() if e.tag == "h1" or (e.tag == f"{SVG}svg" and e.get("id") == "timeline")]
    check.eq(where, "the heading before the timeline", ["h1", f"{SVG}svg"], order[:2])
    check.true(where, "the heading above the timeline on the screen", boxes["h1"][3] <= boxes["timeline"][1],
               f"heading {boxes['h1']}, timeline {boxes['timeline']}")
    # No two labels over each other.
    check.eq(where, "text labels that overlap (boxes from Chromium)", [], overlapping(boxes["texts"])[:5])

    # The table: each day's events beside its sessions, and the all-nodes row.
    body_rows = dom.findall(".//table[@id='nodes']/tbody/tr")
    days = {len([c for c in tr.findall("td") if c.get("class") == "day-events"]) for tr in body_rows}
    check.eq(where, "events cells per node: one a day of the view", {7}, days)
    report_day = {text_of(tr.find("td")): int(text_of([c for c in tr.findall("td") if c.get("class") ==
                                                        "day-events"][-1])) for tr in body_rows}
    check.eq(where, "each node's events of the report day: its red marks",
             {g.get("data-node"): len([r for r in g.iter(f"{SVG}rect") if r.get("class") == "pause"]) for g in groups},
             report_day)
    foot = dom.findall(".//table[@id='nodes']/tfoot/tr")
    cells = foot[0].findall("td") if foot else []
    if check.true(where, "the table's all-nodes row", cells and text_of(cells[0]) == "all nodes"):
        foot_sessions = [c for c in cells if c.get("class") == "sessions"]
        check.eq(where, "the all-nodes row's sessions of the report day", sum(sessions.values()),
                 int(text_of(foot_sessions[-1])) if foot_sessions else None)
    notes = [e.get("data-day") for e in dom.iter("p") if e.get("class") == "midnight-note"]
    check.eq(where, "notes of a day with a session at midnight", midnight, notes)
    # The timeline's place on the page: the heading stands above it.
    left, top = boxes["timeline"][0], boxes["timeline"][1]

    # The screenshot: not blank, red where the DOM puts the marks, none in rows without.
    colours = image.getcolors(maxcolors=1 << 16)
    check.true(where, "the screenshot is not blank", colours is None or len(colours) > 8,
               f"{len(colours or [])} colours")
    for r in marks:
        x = left + float(r.get("x")) + float(r.get("width")) / 2
        y = top + float(r.get("y")) + float(r.get("height")) / 2
        check.true(where, f"red at the mark of {r.get('data-node')} ({x:.0f},{y:.0f})", near(image, x, y, is_red),
                   f"pixel {image.getpixel((int(x), int(y)))}")
    for i, g in enumerate(groups):
        rects = list(g.iter(f"{SVG}rect"))
        row = int(top) + TOP + i * ROW_HEIGHT
        for s in (r for r in rects if r.get("class") == "session"):
            x, y = left + float(s.get("x")) + float(s.get("width")) / 2, top + float(s.get("y")) + 4
            covered = any(left + float(p.get("x")) - 2 <= x <= left + float(p.get("x")) + float(p.get("width")) + 2
                          for p in rects if p.get("class") == "pause")
            if not covered:
                check.true(where, f"a session bar of {g.get('data-node')} at ({x:.0f},{y:.0f})",
                           near(image, x, y, is_blue), f"pixel {image.getpixel((int(x), int(y)))}")
        if not any(r.get("class") == "pause" for r in rects):
            x0 = int(left) + LABEL_WIDTH
            red = [(x, y) for y in range(row + 1, row + ROW_HEIGHT - 1)
                   for x in range(x0, x0 + AXIS_WIDTH, 1) if is_red(image.getpixel((x, y)))]
            check.eq(where, f"red pixels in the row of {g.get('data-node')}, a node without events", [], red[:5])


def generated_node(directory, check):
    """A day of 100 nodes of three zones, points among them, with a Cyrillic
    name and history name in velt.cfg (code page 866)."""
    directory.mkdir()
    rng = random.Random(26)
    addresses = []
    for i in range(100):
        if i % 10 == 3:
            addresses.append(Addr(2, 5020, 100 + i, 1 + i % 4))
        elif i % 10 == 7:
            addresses.append(Addr(1, 1, 10 + i))
        else:
            addresses.append(Addr(2, 5020 + i % 3, 100 + i))
    minimum = lambda a: 60 if a.zone == 1 else 600 if a.net == 5021 else 300  # noqa: E731
    sessions, lines = [], []
    for a in addresses:
        t = rng.randrange(0, 20 * 3600)
        for _ in range(rng.randint(1, 7)):
            length = rng.randint(5, 400)
            sessions.append(Session(a, t, length))
            t += length + rng.choice([rng.randint(5, 250), rng.randint(300, 9000)])
            if t > 86399:
                break
        if rng.random() < 0.2:  # yesterday's: not in the report day
            lines.append((f"{a.zone}:{a.net}/{a.node}.{a.point}", "T-00:10:00", 30))
    # A link that calls back seconds after each session: the pauses' labels
    # would print over each other. And a session at midnight, which the day
    # before counts too.
    burst = Addr(2, 5020, 999)
    for i in range(12):
        sessions.append(Session(burst, 12 * 3600 + i * 5, 3))
    sessions.append(Session(Addr(2, 5020, 998), 0, 30))
    sessions.sort(key=lambda s: s.start)
    for s in sessions:
        lines.append((f"{s.node.zone}:{s.node.net}/{s.node.node}.{s.node.point}", f"T+{hms(s.start)}", s.duration))
    (directory / "history.txt").write_text("".join(f"{a} {t} {n}\n" for a, t, n in lines))
    origin = "Узел проверки, Москва"
    cfg = ("PATH: история.dat\r\nDAY: 0\r\nASSHOLE: *:*/*.* 300\r\nASSHOLE: 2:5021/*.* 600\r\n"
           "ASSHOLE: 1:*/*.* 60\r\nFROM_ADDRESS: 2:5020/1\r\nPWD: x\r\nMSG_FROM_ADDRESS: 2:5020/1\r\n"
           "FROM_NAME: VELT\r\nTO_NAME: All\r\nSUBJECT: calls\r\nORIGIN: " + origin + "\r\n"
           "REPORT: report.tpl file report.txt\r\nEMPTY_REPORT: YES\r\nREPORT_TIME: 300\r\n")
    (directory / "velt.cfg").write_bytes(cfg.encode("cp866"))
    shutil.copy(ROOT / "examples" / "node" / "report.tpl", directory / "report.tpl")
    counts = {}
    for s in sessions:
        counts[str(s.node)] = counts.get(str(s.node), 0) + 1
    model = [e.texts for e in expected_events(sessions, minimum)]
    return origin, counts, model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True, type=Path)
    ap.add_argument("--velt", required=True, type=Path)
    ap.add_argument("--chromium", default="chromium")
    args = ap.parse_args()
    tools, velt = args.tools.resolve(), args.velt.resolve()
    check = Checker()
    # The pages and screenshots stay after a failure, or with VELT_BROWSER_KEEP.
    with work_directory("velt-browser.", check, bool(os.environ.get("VELT_BROWSER_KEEP")), errors=()) as scratch:
        browser = Chromium(args.chromium, scratch)
        nodes = []
        for example, zone in (("node", "UTC"), ("binkd-node", "Asia/Kathmandu")):
            d = scratch / example
            shutil.copytree(ROOT / "examples" / example, d)
            nodes.append((Node(f"examples/{example}", d, zone), None, None, []))
        _, counts, model = generated_node(scratch / "hundred", check)
        nodes.append((Node("100 nodes", scratch / "hundred", "Europe/Berlin"), counts, model, ["21/12"]))
        for node, counts, model, midnight in nodes:
            prepare(node, tools, check)
            sessions = day_sessions(node, tools, check)
            if counts is not None:
                check.eq(node.name, "the day's sessions velt-histlist lists: the generated ones", counts, sessions)
            events = velt_events(node, velt, check)
            check.true(node.name, "velt finds events", len(events) > 0)
            if model is not None:
                check.eq(node.name, "velt's events: the model's", [tuple(e) for e in model], events)
            page = scratch / f"{node.dir.name}.html"
            code, out, err = run([tools / "velt-view", "--html", page, node.dir], scratch, node.zone)
            if not check.eq(node.name, "velt-view's exit code", 0, code):
                print(out, err)
                continue
            image = browser.screenshot(page, scratch / f"{node.dir.name}.png")
            name = cfg_value(node.cfg, b"ORIGIN:").decode("cp866")
            boxes = browser.boxes(page, scratch)
            check_page(node.name, node, page.read_bytes(), browser.dom(page), image, sessions, events, name, boxes,
                       midnight, check)
            print(f"browser: {node.name}: {sum(sessions.values())} sessions of {len(sessions)} nodes and "
                  f"{len(events)} red pauses as velt's events, in the table's order; screenshot red where the "
                  f"DOM puts them; heading first, {len(boxes['texts'])} text labels checked for overlaps, "
                  f"the all-nodes row and each day's events")
    return check.summary("browser")


if __name__ == "__main__":
    sys.exit(main())
