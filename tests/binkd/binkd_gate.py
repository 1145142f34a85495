#!/usr/bin/env python3
"""velt-gate with real binkd daemons on 127.0.0.1: a link that calls again
inside its minimum pause is refused at binkd's handshake, through the perl
hooks script and velt-gate as `cmake --install` puts them.

Several servers of our node 2:5020/1 run at once, each on a port picked free
now, each with `perl-hooks PREFIX/share/velt/velt-gate.pl` and its own node
directory (`perl-var velt_dir`):

  gate   stock binkd (local counts, HISTORY_FORMAT: BINLOG), velt-gate found
         on PATH. 2:5020/2 (password, minimum pause 30 s) polls, polls again
         a few seconds later (refused: the refusal line in its own log, a
         status-3 record in our binlog, a line in velt-gate.log) and after
         its pause (accepted, the mail waiting in its filebox delivered).
         2:5020/3 (password, pause 0) and 2:5020/4 (no password, pause 30 s)
         are never refused. A caller that claims 2:5020/2 with a wrong
         password is refused by binkd for the password and moves no clock.
         velt's daily run over this binlog finds the sessions binkd accepted
         only: the unprotected node's event, none of 2:5020/2.
  dry    tzoff 0 and UTC counts, GATE: DRY: nothing refused, "would refuse"
         in the journal.
  no     GATE: NO: nothing refused, nothing journaled.
  own    binkd.cfg's perl-hooks is a sysop's own script that loads the gate's
         and calls velt_gate() first in its own after_handshake: the eager
         link refused as with the gate's script, every other session through
         the sysop's hook.
  missing, failing, slow
         perl-var velt_gate names a program that is not there, one that exits
         1, one that sleeps past the 2 s limit: every session goes on and
         binkd's log tells why.

Run as root with --binkd-user and --velt-user, the gate case runs binkd
(and so velt-gate) as binkd's user and velt as VELT's, set up as the
README's "The two users" says: the node directory VELT's user's, in binkd's
user's group, setgid and group-writable, so that binkd's user creates
velt-gate.log there; velt-check, told binkd's user, then finds nothing to
say about the journal.

Usage: binkd_gate.py --prefix PREFIX [--binkd-user ftn --velt-user fido] [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import grp
import os
import pwd
import re
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checking import Checker, missing_tool, work_directory  # noqa: E402
from fidonet_model import (FIXED_CLOCK, SEPARATOR, Session, date_text, expected_events,  # noqa: E402
                           local_count, netmail_template, report_body, report_template)

OURS = "2:5020/1"
EAGER, FREE, OPEN = "2:5020/2", "2:5020/3", "2:5020/4"   # pause 30 s with password, 0 s, 30 s without
PAUSES = {f"{EAGER}.0": 30, f"{FREE}.0": 0, f"{OPEN}.0": 30}
PASSWORD = "gate7pw"
SECOND_CALL = 6      # seconds after the first round: inside the 30 s pause
LAST_CALL = 33       # seconds after the first call of the eager link: past its pause
REFUSAL = re.compile(r"Too frequent calls: minimum pause (\d+) s, next call in (\d+) s")
JOURNAL = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (refused|would refuse) (\S+) from (\S+): "
                     r"pause (-?\d+) s, minimum (\d+) s$")


@dataclass
class GateNode(bn.Node):
    """Our node's binkd with the gate's lines after its own."""
    hook_lines: list = field(default_factory=list)

    def write_config(self):
        super().write_config()
        with open(self.cfg, "a") as f:
            f.write("\n".join(self.hook_lines) + "\n")


def velt_cfg(binlog, keyword, gate_word):
    lines = [
        f"PATH: {binlog}",
        f"HISTORY_FORMAT: {keyword}",
        f"FROM_ADDRESS: {OURS}",
        "PWD: PKTPW",
        f"MSG_FROM_ADDRESS: {OURS}.1",
        "FROM_NAME: VELT Robot",
        "TO_NAME: Sysop",
        "SUBJECT: Reconnects",
        "ORIGIN: gate node",
    ] + [f"ASSHOLE: {a} {p}" for a, p in PAUSES.items()] + ["REPORT: rep.tpl file report.txt"]
    if gate_word:
        lines.append(f"GATE: {gate_word}")
    return "\r\n".join(lines) + "\r\n"


@dataclass
class Case:
    name: str
    server: GateNode
    node_dir: Path
    callers: dict           # address -> caller Node
    proc: object = None


def make_case(work, name, hooks, gate_program=None, tzoff="", keyword="BINLOG", gate_word=None, filebox=None):
    node_dir = work / name / "velt"
    node_dir.mkdir(parents=True)
    server = GateNode(work / name / "binkd", OURS, f"Gate {name}", port=bn.free_port(), binlog=True, tzoff=tzoff)
    server.links = [bn.Link(EAGER, "-", PASSWORD, obox=str(filebox) if filebox else ""),
                    bn.Link(FREE, "-", PASSWORD), bn.Link(OPEN)]
    server.hook_lines = [f"perl-hooks {hooks}", f"perl-var velt_dir {node_dir}"]
    if gate_program:
        server.hook_lines.append(f"perl-var velt_gate {gate_program}")
    (node_dir / "velt.cfg").write_bytes(velt_cfg(server.binlog_path, keyword, gate_word).encode())
    callers = {}
    for address, password in ((EAGER, PASSWORD), (FREE, PASSWORD), (OPEN, "-")):
        c = bn.Node(work / name / f"caller-{address.split('/')[1]}", address, f"Caller {address}")
        c.links = [bn.Link(OURS, f"127.0.0.1:{server.port}", password)]
        callers[address] = c
    return Case(name, server, node_dir, callers)


def log_text(node):
    return node.log.read_text(errors="replace") if node.log.exists() else ""


def journal_lines(case):
    path = case.node_dir / "velt-gate.log"
    return path.read_text().splitlines() if path.exists() else []


def records(case, address, status):
    recs, _ = bn.read_binlog(case.server.binlog_path)
    return [r for r in recs if r.address == f"{address}.0" and r.status == status]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--prefix", required=True, help="where cmake --install put velt")
    ap.add_argument("--binkd-user", help="run the gate case's binkd as this user (root only)")
    ap.add_argument("--velt-user", help="and velt as this one, in binkd's user's group")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if bool(args.binkd_user) != bool(args.velt_user):
        ap.error("--binkd-user and --velt-user go together")
    if missing_tool(bn.BINKD, "timeout"):
        return 1
    prefix = Path(args.prefix).resolve()
    hooks = prefix / "share" / "velt" / "velt-gate.pl"
    installed = prefix / "bin" / "velt-gate"
    velt = prefix / "bin" / "velt"
    ck = Checker()
    if not ck.true("install", "the hook script and velt-gate installed", hooks.is_file() and installed.is_file(),
                   str(prefix)):
        return ck.summary("binkd gate")
    ck.true("install", "the hook script never names binkd's list of our addresses", "@me" not in hooks.read_text())
    # The gate case finds velt-gate on PATH, as binkd.cfg without perl-var velt_gate does.
    os.environ["PATH"] = f"{prefix / 'bin'}{os.pathsep}{os.environ.get('PATH', '')}"
    os.environ.setdefault("TZ", "Asia/Kathmandu")
    time.tzset()

    binkd_user = pwd.getpwnam(args.binkd_user) if args.binkd_user else None
    velt_user = pwd.getpwnam(args.velt_user) if args.velt_user else None

    def as_user(user):
        if not user:
            return []
        return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups"]

    with work_directory("velt-binkd-gate-", ck, args.keep) as work:
        os.chmod(work, 0o755)
        filebox = work / "filebox-2"
        filebox.mkdir()
        failing = work / "failing-gate"
        failing.write_text("#!/bin/sh\necho 'cannot decide today' >&2\nexit 1\n")
        slow = work / "slow-gate"
        slow.write_text("#!/bin/sh\nexec sleep 5\n")
        for p in (failing, slow):
            p.chmod(0o755)
        own = work / "own-hooks.pl"
        own.write_text(f"do '{hooks}' or die \"cannot load the gate: $@ $!\";\n"
                       "sub after_handshake {\n"
                       "  my $refusal = velt_gate();\n"
                       "  return $refusal if $refusal ne '';\n"
                       "  Log(2, 'own hook: the session goes on');\n"
                       "  return '';\n"
                       "}\n1;\n")
        cases = {
            "gate": make_case(work, "gate", hooks, filebox=filebox),
            "dry": make_case(work, "dry", hooks, installed, tzoff="0", keyword="BINLOG UTC", gate_word="DRY"),
            "no": make_case(work, "no", hooks, installed, gate_word="no"),
            "own": make_case(work, "own", own, installed),
            "missing": make_case(work, "missing", hooks, work / "no-such-velt-gate"),
            "failing": make_case(work, "failing", hooks, failing),
            "slow": make_case(work, "slow", hooks, slow),
        }
        spoofer = bn.Node(work / "spoofer", EAGER, "Spoofer")
        spoofer.links = [bn.Link(OURS, f"127.0.0.1:{cases['gate'].server.port}", "wrong-pw")]
        gate = cases["gate"]
        if binkd_user:
            # binkd's own directories its user's; the node directory VELT's user's, shared by the group.
            group = grp.getgrgid(binkd_user.pw_gid).gr_gid
            for path in [work / "gate", filebox, *(p for p in (work / "gate" / "binkd").rglob("*")),
                         work / "gate" / "binkd"]:
                os.chown(path, binkd_user.pw_uid, binkd_user.pw_gid)
            os.chown(gate.node_dir, velt_user.pw_uid, group)
            os.chmod(gate.node_dir, 0o2775)
            os.chown(gate.node_dir / "velt.cfg", velt_user.pw_uid, group)
        try:
            for c in cases.values():
                if c is gate:
                    c.proc = bn.start_server(c.server, limit=150, user=as_user(binkd_user),
                                             umask=0o002 if binkd_user else -1)
                    continue
                c.proc = bn.start_server(c.server, limit=150)
            print(f"   our node {OURS}: {len(cases)} binkd servers with the gate, TZ={os.environ['TZ']}")

            def round_of_polls(label, addresses):
                for c in cases.values():
                    for a in addresses:
                        ck.eq(c.name, f"{label}: poll by {a}", 0, bn.poll(c.callers[a], OURS))

            first = time.monotonic()
            round_of_polls("first round", (EAGER, FREE, OPEN))
            # Mail for the eager link, waiting while it is refused.
            (filebox / "gatemail.txt").write_text("for 2:5020/2 after its pause\n")
            time.sleep(max(0.0, first + SECOND_CALL - time.monotonic()))
            round_of_polls("second round", (EAGER, FREE, OPEN))
            ck.eq("gate", "the spoofer's poll ends", 0, bn.poll(spoofer, OURS))
            time.sleep(max(0.0, first + LAST_CALL - time.monotonic()))
            ck.eq("gate", "third call by the eager link", 0, bn.poll(gate.callers[EAGER], OURS))
        finally:
            for c in cases.values():
                if c.proc:
                    bn.end_group(c.proc)

        # The gate: refused once, inside its pause only.
        eager_log = log_text(gate.callers[EAGER])
        refusals = REFUSAL.findall(eager_log)
        ck.eq("gate", "refusals in the eager link's own log", 1, len(re.findall(r"rerror: Too frequent calls", eager_log)))
        ck.true("gate", "the refusal names its pause and the wait", refusals and refusals[0][0] == "30"
                and 20 <= int(refusals[0][1]) <= 25, str(refusals))
        our_log = log_text(gate.server)
        ck.eq("gate", "binkd ended the session for the hook", 1,
              len(re.findall(r"aborted by Perl after_handshake\(\): Too frequent calls", our_log)))
        ck.eq("gate", "accepted sessions of the eager link (status 2)", 2, len(records(gate, EAGER, 2)))
        ck.true("gate", "its refused session a status-3 record", len(records(gate, EAGER, 3)) >= 1)
        for a in (FREE, OPEN):
            ck.eq("gate", f"{a} never refused", 2, len(records(gate, a, 2)))
            ck.true("gate", f"{a}'s log shows no refusal", "Too frequent" not in log_text(gate.callers[a]))
        journal = journal_lines(gate)
        ck.eq("gate", "velt-gate.log: one line", 1, len(journal))
        m = JOURNAL.match(journal[0]) if journal else None
        ck.true("gate", "velt-gate.log: the refusal's line", m and m.group(2, 3, 4, 6) ==
                ("refused", f"{EAGER}.0", "127.0.0.1", "30"), str(journal))
        if m and refusals:
            ck.eq("gate", "velt-gate.log: its pause and the wait make the minimum", 30,
                  int(m.group(5)) + int(refusals[0][1]))
            t = time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")
            second = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec
            ck.true("gate", "velt-gate.log: the local time of a session binkd logged",
                    any(s.first[2] <= second <= s.last[2] for s in bn.logged_sessions(gate.server.log)), m.group(1))
        # The spoofer: refused by binkd for its password, before the hook.
        spoof_log = log_text(spoofer)
        ck.true("gate", "the spoofer refused for its password", re.search(r"(?i)rerror: .*(password|pwd)", spoof_log),
                spoof_log[-800:])
        ck.true("gate", "the spoofer's refusal is not the gate's", "Too frequent" not in spoof_log)
        # After its pause: accepted, the mail delivered.
        ck.eq("gate", "the filebox sent", [], sorted(p.name for p in filebox.iterdir()))
        got = gate.callers[EAGER].dir / "inbound" / "gatemail.txt"
        ck.eq("gate", "the mail at the eager link", "for 2:5020/2 after its pause\n",
              got.read_text() if got.exists() else "(none)")

        # velt's daily run over the gate's binlog: binkd's accepted sessions only.
        recs, tail = bn.read_binlog(gate.server.binlog_path)
        ck.eq("velt", "no trailing piece in the binlog", 0, tail)
        sessions = [Session(r.address, local_count(r.start, "LOCAL"), r.duration) for r in recs if r.status == 2]
        events = expected_events(sessions, lambda node: PAUSES[node])
        ck.eq("velt", "events expected: the unprotected node's only", [f"{OPEN}.0"], [e.node for e in events])
        node = gate.node_dir
        (node / "netmail.tpl").write_bytes(netmail_template().encode())
        (node / "rep.tpl").write_bytes(report_template().encode())
        day = time.gmtime(sessions[0].start)[:3] if sessions else time.localtime()[:3]
        rc, out = bn.run_limited(as_user(velt_user) + [str(FIXED_CLOCK), "@%04d-%02d-%02d 12:00:00" % day, str(velt)],
                                 60, cwd=node, umask=0o002 if velt_user else -1)
        ck.eq("velt", "exit code (a report written)", 1, rc)
        report = (node / "report.txt").read_bytes().decode(errors="replace") if (node / "report.txt").exists() else ""
        ck.eq("velt", "report lines", report_body(date_text(sessions[0].start), events) if sessions else [],
              [ln for ln in report.split("\r\n") if ln and ln != SEPARATOR])

        if binkd_user:
            st = os.stat(node / "velt-gate.log")
            ck.eq("gate", "velt-gate.log made by binkd's user in the node's group",
                  (binkd_user.pw_uid, os.stat(node).st_gid), (st.st_uid, st.st_gid))
            rc, out = bn.run_limited(as_user(velt_user) + [str(prefix / "bin" / "velt-check"), "--binkd-user",
                                                           args.binkd_user], 60, cwd=node)
            ck.eq("gate", "velt-check, told binkd's user, says nothing of the journal", [],
                  [ln for ln in out.decode(errors="replace").splitlines() if "velt-gate.log" in ln])

        # DRY and NO: nothing refused.
        for name in ("dry", "no"):
            c = cases[name]
            ck.eq(name, "accepted sessions of the eager link", 2, len(records(c, EAGER, 2)))
            ck.true(name, "no refusal in its log", "Too frequent" not in log_text(c.callers[EAGER]))
        dry = journal_lines(cases["dry"])
        m = JOURNAL.match(dry[0]) if len(dry) == 1 else None
        ck.true("dry", "velt-gate.log: one \"would refuse\" line", m and m.group(2, 3, 6) ==
                ("would refuse", f"{EAGER}.0", "30") and 0 <= int(m.group(5)) < 30, str(dry))
        ck.eq("no", "velt-gate.log: nothing", [], journal_lines(cases["no"]))
        c = cases["own"]
        ck.eq("own", "refusals in the eager link's own log", 1,
              len(re.findall(r"rerror: Too frequent calls", log_text(c.callers[EAGER]))))
        ck.eq("own", "accepted sessions of the eager link", 1, len(records(c, EAGER, 2)))
        ck.eq("own", "the sysop's hook ran for every session the gate let go on", 5,
              len(re.findall(r"own hook: the session goes on", log_text(c.server))))
        ck.eq("own", "velt-gate.log: one line", 1, len(journal_lines(c)))

        # Fail open: every session goes on, and binkd's log tells why.
        why = {"missing": r"velt-gate: cannot run \S*no-such-velt-gate: No such file or directory \(exit status 127\); "
                          r"the session goes on",
               "failing": r"velt-gate: cannot decide today \(exit status 1\); the session goes on",
               "slow": r"velt-gate: no answer within 2 s; the session goes on"}
        for name, pattern in why.items():
            c = cases[name]
            for a in (EAGER, FREE):
                ck.eq(name, f"accepted sessions of {a}", 2, len(records(c, a, 2)))
            text = log_text(c.server)
            ck.eq(name, "binkd's log tells why, once a protected session", 4, len(re.findall(pattern, text)))
            ck.true(name, "no password in binkd's log", PASSWORD not in text)
        ck.true("gate", "no password in binkd's log", PASSWORD not in our_log)
    return ck.summary("binkd gate")


if __name__ == "__main__":
    sys.exit(main())
