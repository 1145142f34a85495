#!/usr/bin/env python3
"""Real binkd on the nights daylight saving ends and begins in Europe/Berlin
(2026-10-25 and 2026-03-29, both at 01:00 UTC), found by velt, velt-os2 and
velt.exe (under Wine) in binkd's own fdinhist and binlog files.

For each night our node 2:5020/1 runs two binkd servers on 127.0.0.1: "utc"
with `tzoff 0` (its counts are UTC) and "stock" without a tzoff line (binkd
then adds its zone's offset: local wall-clock counts). The caller 2:5020/77
polls both a few seconds before the change and again after it. Every binkd
runs with the clock moved to that night (libfaketime preloaded, FAKETIME as
a fixed offset from the real clock, so that the servers, their forked
session processes and the polls all share one clock that runs at the real
pace; the monotonic clock is left alone, for binkd's timeouts).

In the autumn the caller pauses about 39 s, more than its minimum pause of
25 s, but its second session starts about an hour earlier on the local
clock than its first one ended; in the spring it pauses about 9 s and the
local clock jumps an hour forward in between. With the utc server's files
and HISTORY_FORMAT: ... UTC, velt takes the pause from the UTC counts: no
event in the autumn, the short pause found in the spring, and every time in
the texts on the local clock. With the stock server's files and no second
word (local counts), every pair of sessions is an event under a minimum
pause of two hours, and the times of the texts are the local wall clock of
the polls: within the lines binkd logged for each session, and the utc
server's UTC times of the same polls moved by the zone's offset.

The expected events come from binkd's files decoded here and from Python's
own conversion of UTC counts (time.localtime under TZ=Europe/Berlin), not
from velt.

Usage: binkd_dst.py --velt BUILD/velt --velt-os2 BUILD/velt-os2
           [--velt-exe BUILD/velt.exe --clock32 LIB] [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import calendar
import os
import sys
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checking import Checker, missing_tool, velt_arguments, work_directory  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FIXED_CLOCK = ROOT / "scripts" / "fixed-clock.sh"
ZONE = "Europe/Berlin"
OURS = "2:5020/1"
CALLER = "2:5020/77"
SESSION_PASSWORD = "dst7pw"
MIN_PAUSE = 25            # the caller's minimum pause at the utc server's runs
STOCK_MIN_PAUSE = 7200    # every pair an event at the stock server's runs
LEAD = 5                  # seconds before the change of the first polls
RUN_LIMIT = 120
VERSION = "0.82beta"
SEPARATOR = "<" + "-" * 76 + ">"
REPORT_TPL = "\r\n".join([
    "Report of @AAAAAAAAA: @BBB events",
    SEPARATOR,
    "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH @IIIII s",
    SEPARATOR,
    "End of report",
]) + "\r\n"
NETMAIL_TPL = "\r\n".join([
    "Reconnect, minimum pause @CCCCC s",
    SEPARATOR,
    "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF then @GGGGGGG-@HHHHHHH pause @IIIII",
    SEPARATOR,
    "Bye",
]) + "\r\n"


@dataclass
class Night:
    name: str
    change: str   # the UTC instant of the change
    gap: int      # seconds between the starts of the two rounds of polls
    utc_events: int  # what the true pause must give under MIN_PAUSE

    @property
    def change_count(self):
        return calendar.timegm(time.strptime(self.change, "%Y-%m-%d %H:%M:%S"))


NIGHTS = [
    Night("autumn", "2026-10-25 01:00:00", 40, 0),
    Night("spring", "2026-03-29 01:00:00", 10, 1),
]


# --- the clock of the night --------------------------------------------------

def libfaketime():
    lib = os.environ.get("VELT_LIBFAKETIME")
    if lib:
        return lib
    for candidate in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                      "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                      "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"):
        if os.path.exists(candidate):
            return candidate
    raise RuntimeError("libfaketime not found (install libfaketime, or set VELT_LIBFAKETIME)")


@contextmanager
def night_clock(offset):
    """The environment of every binkd started inside: the wall clock moved by
    `offset` whole seconds, at the real pace, the same in every process."""
    saved = {k: os.environ.get(k) for k in ("LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC",
                                            "FAKETIME_SHARED")}
    os.environ["LD_PRELOAD"] = libfaketime() + (":" + saved["LD_PRELOAD"] if saved["LD_PRELOAD"] else "")
    os.environ["FAKETIME"] = f"{offset:+d}"
    os.environ["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
    os.environ.pop("FAKETIME_SHARED", None)
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def sleep_until(fake_target, offset):
    left = fake_target - (time.time() + offset)
    if left > 0:
        time.sleep(left)


# --- sessions and the events expected -----------------------------------------

@dataclass
class Session:
    address: str
    count: int      # as binkd stored it
    local: int      # start on the local clock
    duration: int


def local_of(count, utc):
    return count + time.localtime(count).tm_gmtoff if utc else count


def sessions_of(path, fmt, utc):
    if fmt == "FDINHIST":
        records, tail = bn.read_fdinhist(path)
        out = [Session(r.address, r.start, local_of(r.start, utc), (r.end - r.start + 2**31) % 2**32 - 2**31)
               for r in records]
    else:
        records, tail = bn.read_binlog(path)
        out = [Session(r.address, r.start, local_of(r.start, utc), r.duration) for r in records if r.status == 2]
    return out, tail


def hms(seconds, flavour):
    s = seconds % 86400
    sec = s % 60
    if flavour == "OS/2":
        sec -= sec % 2  # the DOS packed time keeps even seconds
    return f"{s // 3600:02d}:{s // 60 % 60:02d}:{sec:02d}"


def expected_events(sessions, utc, min_pause, flavour):
    """The events of the caller's neighbouring sessions: the pause from the
    UTC counts (true seconds) when they are UTC, else from the local ones;
    the times on the local clock."""
    events = []
    for a, b in zip(sessions, sessions[1:]):
        pause = b.count - (a.count + a.duration) if utc else b.local - (a.local + a.duration)
        if pause < min_pause:
            events.append((a.address, hms(a.local, flavour), hms(a.local + a.duration, flavour),
                           hms(b.local, flavour), hms(b.local + b.duration, flavour), str(abs(pause))))
    return events


def report_lines(day, events):
    lines = [f"Report of {day:<10}: {len(events):<4} events"]
    lines += [f"{e[0]:<18} {e[1]:<8}-{e[2]:<8} {e[3]:<8}-{e[4]:<8} {e[5]:<6} s" for e in events]
    return lines + ["End of report"]


def warning_lines(min_pause, event):
    return [f"Reconnect, minimum pause {min_pause:<6} s",
            f"{event[0]:<18} {event[1]:<8}-{event[2]:<8} then {event[3]:<8}-{event[4]:<8} pause {event[5]:<6}",
            "Bye"]


def packet_body(path):
    """The body lines of a warning packet's one message (between the kludges
    and the tearline), read here: the message text follows the packet header
    (58 bytes), the message header (14) and four zero-ended strings."""
    data = path.read_bytes()
    at = 58 + 14
    for _ in range(4):
        at = data.index(b"\0", at) + 1
    text = data[at:data.index(b"\0", at)].decode("cp866", errors="replace")
    lines = [ln for ln in text.split("\r") if not ln.startswith("\x01")]
    body = []
    for ln in lines:
        if ln.startswith("--- "):
            break
        if ln != SEPARATOR:
            body.append(ln)
    return body


# --- velt runs ----------------------------------------------------------------

def velt_cfg(history, keyword, min_pause, outbound):
    return "\r\n".join([
        "; a node whose mailer is binkd",
        f"PATH: {history}",
        f"HISTORY_FORMAT: {keyword}" if keyword else "; HISTORY_FORMAT: as velt takes it without one",
        f"FROM_ADDRESS: {OURS}",
        "PWD: DSTPW",
        f"MSG_FROM_ADDRESS: {OURS}.1",
        "FROM_NAME: VELT Robot",
        "TO_NAME: Sysop",
        "SUBJECT: Reconnects",
        "ORIGIN: binkd daylight-saving node",
        f"ASSHOLE: {CALLER}.0 {min_pause} YES {outbound}",
        "REPORT: rep.tpl file report.txt",
        "EMPTY_REPORT: YES",
        "",
    ])


def run_velt(ck, where, program, flavour, preload, node_dir, history, keyword, min_pause, clock, day, events):
    node_dir.mkdir(parents=True)
    out_dir = node_dir / "out"
    out_dir.mkdir()
    (node_dir / "velt.cfg").write_bytes(velt_cfg(history, keyword, min_pause, out_dir).encode())
    (node_dir / "rep.tpl").write_bytes(REPORT_TPL.encode())
    (node_dir / "netmail.tpl").write_bytes(NETMAIL_TPL.encode())
    env = dict(os.environ)
    if preload:
        env["LD_PRELOAD"] = preload + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    with open(node_dir / "stderr.txt", "wb") as err:
        rc, out = bn.run_limited([str(FIXED_CLOCK), clock] + program, RUN_LIMIT, cwd=node_dir, env=env, stderr=err)
    ck.eq(where, "console output", f"VELT {flavour} ver {VERSION}\r\n".encode(), out)
    ck.eq(where, "exit code (a report written)", 1, rc)
    report = (node_dir / "report.txt").read_bytes().decode(errors="replace") \
        if (node_dir / "report.txt").exists() else ""
    ck.eq(where, "report lines", report_lines(day, events),
          [line for line in report.split("\r\n") if line and line != SEPARATOR])
    packets = sorted(out_dir.glob("*.pkt"))
    ck.eq(where, "warning packets", len(events), len(packets))
    ck.eq(where, "warning bodies", sorted(warning_lines(min_pause, e) for e in events),
          sorted(packet_body(p) for p in packets))
    return report


# --- one night ----------------------------------------------------------------

def run_night(ck, night, args, work):
    failures_before = ck.failures
    change = night.change_count
    # The first polls at LEAD seconds before the change, a few seconds after
    # the servers start.
    offset = int(change - LEAD - 3 - time.time())
    first_round = change - LEAD
    second_round = first_round + night.gap
    where = f"{night.name} night"
    print(f"   {where}: the clock at {time.strftime('%Y-%m-%d %H:%M:%S %Z', time.localtime(time.time() + offset))}"
          f", the change at {time.strftime('%H:%M:%S %Z', time.localtime(change))}, polls {night.gap} s apart")
    d = work / night.name
    ours = {
        "utc": bn.Node(d / "ours-utc", OURS, "VELT DST node", port=bn.free_port(), fdinhist=True, binlog=True,
                       tzoff="0", links=[bn.Link(CALLER, "-", SESSION_PASSWORD)]),
        "stock": bn.Node(d / "ours-stock", OURS, "VELT DST node", port=bn.free_port(), fdinhist=True,
                         binlog=True, links=[bn.Link(CALLER, "-", SESSION_PASSWORD)]),
    }
    callers = {}
    for name, node in ours.items():
        callers[name] = bn.Node(d / f"caller-{name}", CALLER, "Eager caller",
                                links=[bn.Link(OURS, f"127.0.0.1:{node.port}", SESSION_PASSWORD)])
    servers = []
    try:
        with night_clock(offset):
            for node in ours.values():
                servers.append(bn.start_server(node, limit=night.gap + 60))
            for at in (first_round, second_round):
                sleep_until(at, offset)
                for name in ours:
                    ck.eq(where, f"poll of the {name} server", 0, bn.poll(callers[name], OURS))
    finally:
        for p in servers:
            bn.end_group(p)

    histories = {}
    for name, node in ours.items():
        utc = name == "utc"
        logged = bn.logged_sessions(node.log)
        w = f"{where}, {name} binkd"
        ck.eq(w, "sessions logged", [f"{CALLER}@fidonet"] * 2, [s.remote for s in logged])
        for fmt, path in (("FDINHIST", node.fdinhist_path), ("BINLOG", node.binlog_path)):
            sessions, tail = sessions_of(path, fmt, utc)
            histories[(name, fmt)] = (path, sessions)
            wf = f"{w} {fmt.lower()}"
            ck.eq(wf, "no trailing piece", 0, tail)
            ck.eq(wf, "sessions of the caller", [f"{CALLER}.0"] * 2, [s.address for s in sessions])
            for s, log in zip(sessions, logged):
                t = time.gmtime(s.local)
                stamp = (t.tm_mon, t.tm_mday, s.local % 86400)
                ck.true(wf, "session start within the lines binkd logged for it (local time)",
                        log.first <= stamp <= log.last, f"{stamp} not in {log.first}..{log.last}")
    # The night is crossed: the utc server's first sessions end before the
    # change, the second ones start after it.
    for fmt in ("FDINHIST", "BINLOG"):
        s = histories[("utc", fmt)][1]
        if len(s) == 2:
            ck.true(where, f"the change lies between the polls ({fmt.lower()})",
                    s[0].count + s[0].duration < change <= s[1].count,
                    f"{s[0].count}+{s[0].duration} .. {s[1].count}, change {change}")
            # The stock server's counts: the same polls on the local wall clock.
            stock = histories[("stock", fmt)][1]
            if len(stock) == 2:
                for u, k in zip(s, stock):
                    wall = u.count + time.localtime(u.count).tm_gmtoff
                    ck.true(where, f"the stock binkd's count is the wall clock of the poll ({fmt.lower()})",
                            abs(k.count - wall) <= 2, f"stock {k.count}, UTC {u.count} on the wall clock {wall}")
    if ck.failures > failures_before:
        return  # velt's runs would only repeat it

    local_date = time.gmtime(histories[("utc", "FDINHIST")][1][0].local)[:3]
    day = "%02d/%02d/%04d" % (local_date[2], local_date[1], local_date[0])
    clock = "@%04d-%02d-%02d 12:00:00" % local_date
    programs = [([os.path.abspath(args.velt)], "w32", "", "velt"),
                ([os.path.abspath(args.velt_os2)], "OS/2", "", "velt-os2")]
    if args.velt_exe:
        programs.append((["wine", os.path.abspath(args.velt_exe)], "w32",
                         os.path.abspath(args.clock32) if args.clock32 else "", "velt.exe"))
    for program, flavour, preload, label in programs:
        for name, fmt, keyword, min_pause in (("utc", "FDINHIST", "FDINHIST UTC", MIN_PAUSE),
                                              ("utc", "BINLOG", "binlog utc", MIN_PAUSE),
                                              ("stock", "FDINHIST", "FDINHIST", STOCK_MIN_PAUSE),
                                              ("stock", "BINLOG", "BINLOG", STOCK_MIN_PAUSE)):
            if label == "velt.exe" and fmt == "BINLOG":
                continue  # velt.exe reads the same code's files: fdinhist shows it
            utc = name == "utc"
            path, sessions = histories[(name, fmt)]
            events = expected_events(sessions, utc, min_pause, flavour)
            w = f"{where}, {label}, {name} {fmt.lower()}"
            ck.eq(w, "events expected", night.utc_events if utc else 1, len(events))
            run_velt(ck, w, program, flavour, preload, d / "velt" / f"{label}-{name}-{fmt.lower()}", path,
                     keyword, min_pause, clock, day, events)


def main():
    ap = velt_arguments(__doc__, wine=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if missing_tool(bn.BINKD, "timeout"):
        return 1
    os.environ["TZ"] = ZONE
    time.tzset()
    ck = Checker()
    with work_directory("velt-binkd-dst-", ck, args.keep) as work:
        for night in NIGHTS:
            run_night(ck, night, args, work)
    return ck.summary("binkd daylight saving")


if __name__ == "__main__":
    sys.exit(main())
