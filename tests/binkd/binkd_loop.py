#!/usr/bin/env python3
"""The whole loop with real binkd daemons on 127.0.0.1: sessions that binkd
itself made, found by velt in binkd's own histories, warnings delivered by
binkd and tossed at the caller by crashmail.

Our node 2:5020/1 runs two binkd servers, each on a port picked free now:
"utc" with `tzoff 0` (its histories count UTC seconds) and "local" without a
tzoff line (Debian's binkd then adds its zone's offset: local counts). Each
keeps fdinhist and binlog and has a node line for the caller 2:5020/77 with a
password; the utc server's line gives the caller a filebox. The caller polls
both servers several times a few seconds apart (`binkd -p -P`, each run with
a time limit). Then velt and velt-os2 run at our node on each history
(HISTORY_FORMAT: FDINHIST / BINLOG, with UTC, or LOCAL, the default), and velt.exe under
Wine on the utc fdinhist file, each with an ASSHOLE: rule for the caller
whose minimum pause is above the pauses between the polls and whose outbound
directory is the caller's filebox. Every run must find exactly the pauses
between the polls: their number, the node, and session times equal to the
times binkd logged (local time). Finally the caller polls once more; binkd
hands it the warning packets from the filebox and runs crashmail (the
caller's `exec` line), which must store every warning with the subject and
body expected.

Run it under a time zone far from UTC with an offset that is not a whole
hour (the stage uses TZ=Asia/Kathmandu), so that a missing or doubled
conversion fails. It does not depend on the time of day: the polls never
straddle local midnight (it waits for the new day when midnight is close),
and each velt run gets a fixed clock at noon of the sessions' local date.

Usage: binkd_loop.py --velt BUILD/velt --velt-os2 BUILD/velt-os2
           [--velt-exe BUILD/velt.exe] [--polls 4] [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import crashmail_node as cm  # noqa: E402
from checking import Checker, missing_tool, velt_arguments, work_directory  # noqa: E402
from fidonet_model import (FIXED_CLOCK, SEPARATOR, VERSION, Addr, Session, date_text, local_count,  # noqa: E402
                           netmail_template, report_body, report_template, warning_body)
from fidonet_model import expected_events as events_of  # noqa: E402

OURS = "2:5020/1"
CALLER = "2:5020/77"
SESSION_PASSWORD = "loop7pw"
PACKET_PASSWORD = "PKTPW"          # PWD: of velt.cfg, the caller's crashmail knows it
MIN_PAUSE = 60                      # above every pause between the polls
POLL_GAP = 3.0                      # seconds between two rounds of polls
RUN_LIMIT = 120                     # seconds for one run of velt or crashmail

NETMAIL_TPL = netmail_template()
REPORT_TPL = report_template()


# --- sessions and the events expected --------------------------------------------

def sessions_of(path, fmt, base):
    """The sessions of one of binkd's histories on the local clock, keyed by
    their address (2:5020/77.0)."""
    if fmt == "FDINHIST":
        records, tail = bn.read_fdinhist(path)
        out = [Session(r.address, local_count(r.start, base), (r.end - r.start + 2**31) % 2**32 - 2**31)
               for r in records]
    else:
        records, tail = bn.read_binlog(path)
        out = [Session(r.address, local_count(r.start, base), r.duration) for r in records if r.status == 2]
    return out, tail


def expected_events(sessions, flavour):
    return events_of(sessions, lambda node: MIN_PAUSE, flavour)


def report_lines(sessions, events):
    return report_body(date_text(sessions[0].start), events)


def expected_warning(sessions, event, count_before):
    return warning_body(date_text(sessions[0].start), MIN_PAUSE, event, count_before)


# --- the nodes -------------------------------------------------------------------

def crashmail_prefs(d):
    cm.make_dirs(d, outbound="cmout", inbound=False, exist_ok=True)
    return cm.prefs(d, "Caller Sysop", CALLER, OURS, PACKET_PASSWORD, outbound="cmout")


def wait_away_from_midnight(span):
    """Waits for the new local day when less than `span` seconds are left of
    this one, so that every poll falls on one local date."""
    t = time.localtime()
    left = 86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec)
    if left < span:
        print(f"   local midnight in {left} s: waiting for the new day")
        time.sleep(left + 2)


# --- velt runs -------------------------------------------------------------------

@dataclass
class VeltRun:
    label: str
    program: list       # command words
    flavour: str        # "w32" or "OS/2"
    history: Path
    fmt: str            # FDINHIST or BINLOG
    base: str           # UTC or LOCAL
    keyword: str        # the HISTORY_FORMAT: value as written in velt.cfg
    preload: str = ""   # a library preloaded beside libfaketime


def velt_cfg(run, filebox):
    return "\r\n".join([
        "; a node whose mailer is binkd",
        f"PATH: {run.history}",
        f"HISTORY_FORMAT: {run.keyword}",
        f"FROM_ADDRESS: {OURS}",
        f"PWD: {PACKET_PASSWORD}",
        f"MSG_FROM_ADDRESS: {OURS}.1",
        "FROM_NAME: VELT Robot",
        "TO_NAME: Sysop",
        f"SUBJECT: Reconnects {run.label}",
        "ORIGIN: binkd loop node",
        f"ASSHOLE: {CALLER}.0 {MIN_PAUSE} YES {filebox}",
        "REPORT: rep.tpl file report.txt",
        "",
    ])


def run_velt(ck, run, work, filebox, clock, sessions, events):
    node = work / "velt" / run.label.replace(" ", "-").replace("/", "")
    node.mkdir(parents=True)
    (node / "velt.cfg").write_bytes(velt_cfg(run, filebox).encode())
    (node / "netmail.tpl").write_bytes(NETMAIL_TPL.encode())
    (node / "rep.tpl").write_bytes(REPORT_TPL.encode())
    before = set(p.name for p in filebox.iterdir())
    # Standard output only: Wine's loader may say things on standard error.
    env = dict(os.environ)
    if run.preload:
        env["LD_PRELOAD"] = run.preload + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    with open(node / "stderr.txt", "wb") as err:
        rc, out = bn.run_limited([str(FIXED_CLOCK), clock] + run.program, RUN_LIMIT, cwd=node, env=env,
                                 stderr=err)
    where = run.label
    ck.eq(where, "console output", f"VELT {run.flavour} ver {VERSION}\r\n".encode(), out)
    ck.eq(where, "exit code (a report written)", 1, rc)
    report = (node / "report.txt").read_bytes().decode(errors="replace") if (node / "report.txt").exists() else ""
    ck.eq(where, "report lines", report_lines(sessions, events),
          [line for line in report.split("\r\n") if line and line != SEPARATOR])
    new = sorted(p.name for p in filebox.iterdir() if p.name not in before)
    ck.eq(where, "warning packets put into the caller's filebox", len(events), len(new))
    ck.true(where, "warning packets named as a mailer sends them", all(re.fullmatch(r"[0-9a-f]{8}\.pkt", n)
                                                                     for n in new), str(new))
    return report


def main():
    ap = velt_arguments(__doc__, wine=True)
    ap.add_argument("--polls", type=int, default=4)
    ap.add_argument("--crashmail", default="crashmail")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if missing_tool(bn.BINKD, args.crashmail, "timeout"):
        return 1
    os.environ.setdefault("TZ", "Asia/Kathmandu")
    time.tzset()
    offset = time.localtime().tm_gmtoff
    print(f"   TZ={os.environ['TZ']} (UTC{'+' if offset >= 0 else '-'}{abs(offset) // 3600:02d}:"
          f"{abs(offset) // 60 % 60:02d})")

    ck = Checker()
    servers = []
    with work_directory("velt-binkd-loop-", ck, args.keep) as work:
        try:
            filebox = work / "filebox-77"
            filebox.mkdir()
            ours = {
                "utc": bn.Node(work / "ours-utc", OURS, "VELT loop node", port=bn.free_port(),
                               fdinhist=True, binlog=True, tzoff="0",
                               links=[bn.Link(CALLER, "-", SESSION_PASSWORD, str(filebox))]),
                "local": bn.Node(work / "ours-local", OURS, "VELT loop node", port=bn.free_port(),
                                 fdinhist=True, binlog=True,
                                 links=[bn.Link(CALLER, "-", SESSION_PASSWORD)]),
            }
            caller = bn.Node(work / "caller", CALLER, "Eager caller")
            caller.links = [bn.Link(OURS, f"127.0.0.1:{ours['utc'].port}", SESSION_PASSWORD)]
            prefs = caller.dir / "crashmail.prefs"
            prefs.write_text(crashmail_prefs(caller.dir))
            caller.execs = [(f"{shutil.which(args.crashmail)} SETTINGS {prefs} TOSS", "*.pkt")]
            caller_b = bn.Node(work / "caller-b", CALLER, "Eager caller")
            caller_b.links = [bn.Link(OURS, f"127.0.0.1:{ours['local'].port}", SESSION_PASSWORD)]

            wait_away_from_midnight(args.polls * (POLL_GAP + 5) + 60)
            for node in ours.values():
                servers.append(bn.start_server(node, limit=600))
            print(f"   our node {OURS}: binkd servers on 127.0.0.1:{ours['utc'].port} (tzoff 0) and "
                  f"127.0.0.1:{ours['local'].port} (no tzoff); {args.polls} polls by {CALLER}")
            for i in range(args.polls):
                if i:
                    time.sleep(POLL_GAP)
                ck.eq("polls", f"poll {i + 1} of the utc server", 0, bn.poll(caller, OURS))
                ck.eq("polls", f"poll {i + 1} of the local server", 0, bn.poll(caller_b, OURS))

            # What binkd logged and stored.
            local_date = None
            histories = {}
            for name, node in ours.items():
                logged = bn.logged_sessions(node.log)
                where = f"binkd {name}"
                ck.eq(where, "sessions logged", [f"{CALLER}@fidonet"] * args.polls, [s.remote for s in logged])
                ck.true(where, "every session succeeded", all(s.done.startswith(f"from {CALLER}@fidonet, OK")
                                                               for s in logged), str([s.done for s in logged]))
                base = "UTC" if name == "utc" else "LOCAL"
                for fmt, path in (("FDINHIST", node.fdinhist_path), ("BINLOG", node.binlog_path)):
                    sessions, tail = sessions_of(path, fmt, base)
                    histories[(name, fmt)] = (path, base, sessions)
                    w = f"{where} {fmt.lower()}"
                    ck.eq(w, "no trailing piece", 0, tail)
                    ck.eq(w, "sessions of the caller", [f"{CALLER}.0"] * args.polls, [s.node for s in sessions])
                    for s, log in zip(sessions, logged):
                        t = time.gmtime(s.start)
                        stamp = (t.tm_mon, t.tm_mday, s.start % 86400)
                        ck.true(w, "session start within the lines binkd logged for it (local time)",
                                log.first <= stamp <= log.last, f"{stamp} not in {log.first}..{log.last}")
                    for s in sessions:
                        d = time.gmtime(s.start)[:3]
                        local_date = local_date or d
                        ck.eq(w, "every session on one local date", local_date, d)
            if not local_date:
                raise RuntimeError("binkd stored no session")
            clock = "@%04d-%02d-%02d 12:00:00" % local_date

            # velt at our node.
            def velt_run(label, program, flavour, server, fmt, keyword):
                path, base, _ = histories[(server, fmt)]
                return VeltRun(label, program, flavour, path, fmt, base, keyword)

            runs = []
            for prog, flavour in ((os.path.abspath(args.velt), "w32"), (os.path.abspath(args.velt_os2), "OS/2")):
                tag = "os2" if flavour == "OS/2" else "w32"
                runs += [
                    velt_run(f"{tag} fdinhist utc", [prog], flavour, "utc", "FDINHIST", "FDINHIST UTC"),
                    velt_run(f"{tag} binlog utc", [prog], flavour, "utc", "BINLOG", "binlog UTC"),
                    # LOCAL, the default
                    velt_run(f"{tag} fdinhist local", [prog], flavour, "local", "FDINHIST", "FdInHist"),
                    velt_run(f"{tag} binlog local", [prog], flavour, "local", "BINLOG", "BINLOG LOCAL"),
                ]
            if args.velt_exe:
                # Without the 32-bit clock velt.exe sees the real clock: still the
                # sessions' day, as the polls kept clear of midnight.
                exe = velt_run("exe fdinhist utc", ["wine", os.path.abspath(args.velt_exe)], "w32", "utc",
                               "FDINHIST", "FDINHIST UTC")
                exe.preload = os.path.abspath(args.clock32) if args.clock32 else ""
                runs.append(exe)
            expected_mail = []
            reports = {}
            for run in runs:
                key = ("utc" if run.base == "UTC" else "local", run.fmt)
                sessions = histories[key][2]
                events = expected_events(sessions, run.flavour)
                ck.eq(run.label, "events expected from binkd's sessions", args.polls - 1, len(events))
                reports[run.label] = run_velt(ck, run, work, filebox, clock, sessions, events)
                for n, e in enumerate(events):
                    expected_mail.append((f"Reconnects {run.label}", run.flavour,
                                          expected_warning(sessions, e, n)))
            if args.velt_exe:
                ck.eq("velt.exe", "the same report as velt from the same fdinhist file",
                      reports["w32 fdinhist utc"], reports["exe fdinhist utc"])

            # The caller fetches its warnings; binkd runs crashmail on them.
            sent = len(list(filebox.iterdir()))
            ck.eq("delivery", "final poll", 0, bn.poll(caller, OURS, limit=RUN_LIMIT))
            ck.eq("delivery", "files left in the filebox", [], sorted(p.name for p in filebox.iterdir()))
            clog = caller.log.read_text(errors="replace")
            ck.eq("delivery", "packets the caller's binkd received", sent, len(re.findall(r"rcvd: \S+\.pkt", clog)))
            ck.true("delivery", "binkd ran crashmail", re.search(r"(Running|executing `)\S*crashmail", clog),
                    clog[-2000:])
            ck.eq("crashmail", "error lines of its log", [], cm.error_lines(cm.log_text(caller.dir)))
            ck.eq("crashmail", "files left in the caller's inbound", [], cm.left_in_inbound(caller.dir))
            ck.eq("crashmail", "messages in BAD", [], [p.name for p in cm.stored_paths(caller.dir, "bad")])
            stored = cm.stored_messages(caller.dir, "netmail")
            ck.eq("crashmail", "warnings stored", len(expected_mail), len(stored))
            got = []
            for m in stored:
                ck.eq("crashmail", "to-name", b"SysOp", m.to_name)
                ck.eq("crashmail", "from-name", b"VELT Robot", m.from_name)
                ck.eq("crashmail", "message from our node to the caller", (Addr.parse(OURS), Addr.parse(CALLER)),
                      (m.orig, m.dest))
                lines = [ln.decode(errors="replace") for ln in m.lines()]
                body = [ln for ln in lines if ln and not ln.startswith("\x01") and ln != SEPARATOR
                        and not ln.startswith("--- ") and not ln.startswith(" * Origin:")]
                flavour = "OS/2" if any(ln.startswith("\x01PID: VELT OS/2") for ln in lines) else "w32"
                got.append((m.subject.decode(errors="replace"), flavour, body))
            ck.eq("crashmail", "subjects and bodies of the stored warnings", sorted(expected_mail), sorted(got))
        finally:
            for p in servers:
                bn.end_group(p)
    return ck.summary("binkd loop")


if __name__ == "__main__":
    sys.exit(main())
