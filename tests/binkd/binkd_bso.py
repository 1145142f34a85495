#!/usr/bin/env python3
"""Warnings through binkd's own outbound, with real binkd daemons on
127.0.0.1: velt queues every warning in the binkley-style outbound (BSO:)
and binkd hands each link exactly its packets; and the tosser's route, where
crashmail at our node routes velt's warnings into the same outbound.

Our node 2:5020/1 runs one binkd server (fdinhist on, tzoff 0) whose
`domain` is the outbound SPOOL/outb. Three links poll it several times,
a few seconds apart: a node of our zone (2:5020/77), a point of our node
(2:5020/1.5) and a node of zone 1 (1:234/56). Each link's binkd runs its
crashmail on the packets it receives (its `exec` line).

Then, one case after another, velt runs at our node on binkd's fdinhist
file with an ASSHOLE: rule that warns every node into the packets directory
and a minimum pause above the pauses between the polls, and each link polls
once more:
  normal   BSO: SPOOL/outb: a .flo file for each link in its place (the node
           of our zone in outb, the point in outb/139c0001.pnt, the zone 1
           node in outb.001) holding a "^" line for each of its packets;
           each link's poll gets exactly its packets, binkd deletes them and
           the flow files, and its crashmail stores exactly its warnings;
  crash    the same with BSO: ... CRASH: .clo files;
  os2      the same with velt-os2;
  digest   WARN_DIGEST: YES: one netmail for each link holding all its
           events;
  busy     the busy flag of the zone 1 node held by the test for the whole
           run (velt's clock sped up, so that its minute of waiting passes
           in a few seconds): "Not queued:" for each of that node's packets,
           exit code 3, the packets left in their directory, the flag left
           alone, while the other links get theirs;
  velt's zone directory
           the zone 1 outbound removed before velt runs: velt makes it (as
           the other user: in the group, mode 2775) and binkd serves the
           zone 1 node from it;
  binkd's point directory
           (two users only) the point's directory removed before the point
           calls: binkd makes it again, for its own user only (mode 2755),
           and velt, as the other user, cannot queue the point's packets:
           "Not queued:", exit code 3, the packets left, the others
           delivered; then the directory is set up as the README says;
  filebox  no BSO: line; velt warns into the filebox that binkd's node line
           gives the node of our zone; that link's poll gets them.
  tosser   no BSO: line; velt warns into crashmail's inbound at our node,
           crashmail (the configuration of examples/binkd-node, its paths
           moved into the scratch directory) tosses the warnings and routes
           them into the outbound by its own routing; binkd delivers them
           and each link's crashmail stores exactly its own.

With --binkd-user and --velt-user (the stage passes them when it runs as
root) our node's binkd and crashmail run as one user and velt as another
(setpriv), sharing the binkd user's group, with the set-up the README
gives: the node's directories belong to that group and are setgid and
group-writable, and both users run with umask 002. binkd then writes its
fdinhist file into velt's directory and deletes the packets velt wrote;
velt creates the flow files, busy flags and point and zone directories in
binkd's outbound; nothing may fail for permissions.

The events expected come from binkd's fdinhist file decoded here, read
again before each run (every poll adds a session), not from velt.

Usage: binkd_bso.py --velt BUILD/velt --velt-os2 BUILD/velt-os2 [--binkd-user U --velt-user U]
           [--cases normal,crash,...] [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import datetime
import grp
import os
import pwd
import re
import shutil
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import crashmail_node as cm  # noqa: E402
from checking import Checker, missing_tool, velt_arguments, work_directory  # noqa: E402
from fidonet_files import read_packet, u16  # noqa: E402
from fidonet_model import (FIXED_CLOCK, ROOT, SEPARATOR, VERSION, Addr, Session, date_text, digest_body,  # noqa: E402
                           expected_events, local_count, netmail_template, report_template, warning_body)

OURS = "2:5020/1"
OWN_ZONE = 2
PACKET_PASSWORD = "PKTPW"       # PWD: of velt.cfg; every link's crashmail knows it
MIN_PAUSE = 60                  # above every pause between two polls of a link
POLLS = 3                       # polls of each link before the first run
POLL_GAP = 1.0                  # seconds between two rounds of polls
RUN_LIMIT = 120                 # seconds for one run of velt or crashmail
BUSY_SPEED = "x30"              # velt's clock during the busy case: its minute in about two seconds
EXAMPLE_PREFS = ROOT / "examples" / "binkd-node" / "crashmail.prefs"
EXAMPLE_EAGER = "2:5020/1234"   # the eager node of the example, whose lines each link gets


@dataclass
class LinkNode:
    label: str
    address: str
    password: str
    node: bn.Node = None

    @property
    def addr(self):
        return Addr.parse(self.address)

    @property
    def key(self):
        return str(self.addr)    # as sessions are keyed: 2:5020/77.0


LINKS = [
    LinkNode("node of our zone", "2:5020/77", "pw77"),
    LinkNode("point of our node", "2:5020/1.5", "pw15"),
    LinkNode("node of zone 1", "1:234/56", "pw56"),
]


def flow_place(outbound, addr, letter):
    """The flow file and busy flag of a destination in a binkley-style
    outbound whose own zone is OWN_ZONE, worked out here."""
    d = Path(outbound) if addr.zone == OWN_ZONE else Path(f"{outbound}.{addr.zone:03x}")
    base = f"{addr.net:04x}{addr.node:04x}"
    if addr.point:
        d = d / f"{base}.pnt"
        base = f"{addr.point:08x}"
    return d / f"{base}.{letter}lo", d / f"{base}.bsy"


def created(data):
    """The date and time a Type 2+ packet's header says it was made."""
    year, month, day, hour, minute, second = (u16(data, 4 + 2 * i) for i in range(6))
    return datetime.datetime(year, month + 1, day, hour, minute, second)


def files_under(*dirs):
    """Every file below the directories (relative to their parent), sorted."""
    out = []
    for d in dirs:
        d = Path(d)
        if d.exists():
            out += [str(p.relative_to(d.parent)) for p in d.rglob("*") if p.is_file()]
    return sorted(out)


# --- users ------------------------------------------------------------------------

class Users:
    """Who runs what: as this process, or (as root) binkd and crashmail as
    one user and velt as another, sharing the binkd user's group."""

    def __init__(self, binkd_user=None, velt_user=None):
        self.binkd = pwd.getpwnam(binkd_user) if binkd_user else None
        self.velt = pwd.getpwnam(velt_user) if velt_user else None
        self.group = grp.getgrgid(self.binkd.pw_gid) if self.binkd else None

    @property
    def two(self):
        return self.binkd is not None

    def prefix(self, user):
        if not self.two:
            return []
        return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups"]

    def own(self, path, user, shared=True):
        """The README's set-up of a directory of the node: the user's, in the
        shared group, setgid and group-writable."""
        path = Path(path)
        path.mkdir(parents=True, exist_ok=True)
        if self.two:
            os.chown(path, user.pw_uid, self.group.gr_gid if shared else user.pw_gid)
            os.chmod(path, 0o2775 if shared else 0o755)

    def give(self, path, user):
        """A file set up for the user (read by it, in the shared group)."""
        if self.two:
            os.chown(path, user.pw_uid, self.group.gr_gid)
            os.chmod(path, 0o664)


# --- our node ---------------------------------------------------------------------

@dataclass
class OurNode:
    work: Path
    users: Users

    def __post_init__(self):
        w = self.work
        self.spool = w / "spool"              # binkd's and the tosser's, like /var/spool/ftn
        self.outbound = self.spool / "outb"
        self.tosser_inbound = self.spool / "inb"
        self.velt_dir = w / "velt"            # velt's, like /var/spool/fido/velt
        self.packets = self.velt_dir / "packets"
        self.filebox = self.velt_dir / "filebox-77"
        self.cm_dir = self.spool / "crashmail"
        self.bin = w / "bin"

    def set_up(self, velt, velt_os2):
        u = self.users
        b, v = u.binkd, u.velt
        u.own(self.spool, b)
        for d in (self.outbound, self.tosser_inbound, self.cm_dir):
            u.own(d, b)
        # The directory of binkd's own files (configuration, log, inbound).
        u.own(self.work / "binkd", b, shared=False)
        u.own(self.velt_dir, v)
        u.own(self.packets, v)
        # A filebox exists before binkd starts, and velt may write into it.
        u.own(self.filebox, v)
        # velt and the fixed clock where the velt user can run them.
        self.bin.mkdir()
        for src in (Path(velt), Path(velt_os2), FIXED_CLOCK):
            shutil.copy2(src, self.bin / src.name)
            os.chmod(self.bin / src.name, 0o755)
        for name, text in (("netmail.tpl", netmail_template()), ("rep.tpl", report_template())):
            (self.velt_dir / name).write_bytes(text.encode())
            u.give(self.velt_dir / name, v)
        # binkd writes its fdinhist file into velt's directory.
        self.binkd = bn.Node(self.work / "binkd", OURS, "VELT BSO node", port=bn.free_port(), fdinhist=True,
                             fdinhist_file=self.velt_dir / "fdinhist.his", tzoff="0", outbound=self.outbound,
                             links=[bn.Link(k.address, "-", k.password,
                                            str(self.filebox) if k is LINKS[0] else "") for k in LINKS])
        for sub in ("tmp", "packets", "netmail", "bad"):
            u.own(self.cm_dir / sub, b)
        # binkd makes the point and zone directories of the nodes in session
        # with it for its own user only (mode 755 whatever the umask): the
        # README has them made beforehand.
        for k in LINKS:
            place = flow_place(self.outbound, k.addr, "f")[0].parent
            if place != self.outbound:
                u.own(place, b)
        if u.two:
            for p in (self.binkd.dir / "inbound", self.binkd.dir / "temp"):
                os.chown(p, b.pw_uid, b.pw_gid)

    @property
    def history(self):
        return self.velt_dir / "fdinhist.his"

    def crashmail_prefs(self):
        """The example's crashmail.prefs with its paths moved into the
        scratch directory and its lines for the eager node given to each link."""
        out = []
        for line in EXAMPLE_PREFS.read_text().splitlines():
            line = line.replace("/var/spool/ftn", str(self.spool))
            if EXAMPLE_EAGER in line and not line.lstrip().startswith(";"):
                for k in LINKS:
                    out.append(line.replace(EXAMPLE_EAGER, k.address).replace('"pktpass"', f'"{PACKET_PASSWORD}"'))
            else:
                out.append(line)
        return "\n".join(out) + "\n"


# --- the links --------------------------------------------------------------------

def set_up_link(work, link, port):
    d = work / "links" / link.address.replace(":", "-").replace("/", "-").replace(".", "-")
    node = bn.Node(d, link.address, f"Eager {link.label}")
    node.links = [bn.Link(OURS, f"127.0.0.1:{port}", link.password)]
    cm.make_dirs(d, outbound="cmout", inbound=False, exist_ok=True)
    prefs = d / "crashmail.prefs"
    prefs.write_text(cm.prefs(d, "Link Sysop", link.address, OURS, PACKET_PASSWORD, outbound="cmout"))
    node.execs = [(f"{shutil.which('crashmail')} SETTINGS {prefs} TOSS", "*.pkt")]
    link.node = node


def received(link):
    """The packet names the link's binkd logged as received, in order."""
    log = link.node.log.read_text(errors="replace") if link.node.log.exists() else ""
    return re.findall(r"rcvd: (\S+\.pkt)", log)


def stored_warnings(link):
    """(addresses, subject, body lines) of each netmail the link's crashmail
    stored, the body without kludges, separators, tearline and origin."""
    out = []
    for m in cm.stored_messages(link.node.dir, "netmail"):
        lines = [ln.decode(errors="replace") for ln in m.lines()]
        body = [ln for ln in lines if ln and not ln.startswith("\x01") and ln != SEPARATOR
                and not ln.startswith("--- ") and not ln.startswith(" * Origin:")]
        out.append(((m.orig, m.dest), m.subject.decode(errors="replace"), body))
    return out


# --- one case ---------------------------------------------------------------------

@dataclass
class Case:
    label: str
    bso: str = ""           # the flavour word after the outbound ("": none); None: no BSO: line
    digest: bool = False
    busy: LinkNode = None   # the link whose busy flag the test holds
    binkd_made: LinkNode = None  # the link whose point or zone directory binkd makes anew
    velt_made: LinkNode = None   # the link whose point or zone directory velt makes anew
    flavour: str = "w32"    # velt, or velt-os2 for "OS/2"
    into: str = "packets"   # packets, tosser or filebox: the directory of the rule
    letter: str = "f"
    program: str = ""       # set from the command line


CASES = {c.label: c for c in (
    Case("normal", bso=""),
    Case("crash", bso="Crash", letter="c"),
    Case("os2", bso="", flavour="OS/2"),
    Case("digest", bso="", digest=True),
    Case("busy", bso="", busy=LINKS[2]),
    Case("velt's zone directory", bso="", velt_made=LINKS[2]),
    # Two users only: the set-up without the point directory made beforehand.
    Case("binkd's point directory", bso="", binkd_made=LINKS[1]),
    Case("filebox", bso=None, into="filebox"),
    Case("tosser", bso=None, into="tosser"),
)}


def velt_cfg(ours, case, subject):
    into = {"packets": ours.packets, "tosser": ours.tosser_inbound, "filebox": ours.filebox}[case.into]
    # The filebox serves one node: the rule before the one for every node.
    rules = [f"ASSHOLE: *:*/*.* {MIN_PAUSE} YES {into}"] if case.into != "filebox" else \
        [f"ASSHOLE: {LINKS[0].key} {MIN_PAUSE} YES {into}", f"ASSHOLE: *:*/*.* {MIN_PAUSE}"]
    lines = [
        "; a node whose mailer is binkd",
        f"PATH: {ours.history}",
        "HISTORY_FORMAT: FDINHIST UTC",
        f"FROM_ADDRESS: {OURS}",
        f"PWD: {PACKET_PASSWORD}",
        f"MSG_FROM_ADDRESS: {OURS}.1",
        "FROM_NAME: VELT Robot",
        "TO_NAME: Sysop",
        f"SUBJECT: {subject}",
        "ORIGIN: binkd BSO node",
        *rules,
        "REPORT: rep.tpl file report.txt",
    ]
    if case.bso is not None and case.into == "packets":
        lines.append(f"BSO: {ours.outbound} {case.bso}".rstrip())
    if case.digest:
        lines.append("WARN_DIGEST: YES")
    return "\r\n".join(lines + [""])


def sessions_now(ours):
    records, tail = bn.read_fdinhist(ours.history)
    return [Session(r.address, local_count(r.start, "UTC"), (r.end - r.start + 2**31) % 2**32 - 2**31)
            for r in records], tail


def expected_mail(case, subject, day, events, link):
    """(addresses, subject, body) of every warning meant for the link."""
    mine = [e for e in events if e.node == link.key]
    head = (Addr.parse(OURS), link.addr)
    if case.digest:
        return [(head, subject, digest_body(day, MIN_PAUSE, mine))] if mine else []
    # The events before this one are counted over the whole run.
    return [(head, subject, warning_body(day, MIN_PAUSE, e, n)) for n, e in enumerate(events) if e.node == link.key]


def run_case(ck, ours, case, clock, links):
    where = case.label
    subject = f"Reconnects {case.label}"
    users = ours.users
    cfg = ours.velt_dir / "velt.cfg"
    cfg.write_bytes(velt_cfg(ours, case, subject).encode())
    users.give(cfg, users.velt)
    blocked = case.busy or case.binkd_made
    if case.binkd_made:
        # binkd makes the directory when the link calls, for its own user only.
        place = flow_place(ours.outbound, case.binkd_made.addr, "f")[0].parent
        place.rmdir()
        ck.eq(where, f"poll of the {case.binkd_made.label}", 0, bn.poll(case.binkd_made.node, OURS))
        ck.eq(where, f"mode of the directory binkd made for the {case.binkd_made.label}", "0o2755",
              oct(place.stat().st_mode & 0o7777) if place.exists() else "(none)")
    sessions, tail = sessions_now(ours)
    ck.eq(where, "no trailing piece in binkd's fdinhist file", 0, tail)
    events = expected_events(sessions, lambda node: MIN_PAUSE, case.flavour)
    day = date_text(sessions[0].start)
    for link in links:
        ck.true(where, f"events of the {link.label}", any(e.node == link.key for e in events))
    if case.velt_made:
        made = flow_place(ours.outbound, case.velt_made.addr, "f")[0].parent
        made.rmdir()
    busy_flag = None
    if case.busy:
        _, busy_flag = flow_place(ours.outbound, case.busy.addr, "f")
        if not busy_flag.parent.exists():
            users.own(busy_flag.parent, users.binkd)
        fd = os.open(busy_flag, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o664)
        os.write(fd, b"held by the test\n")
        os.close(fd)
    into = {"packets": ours.packets, "tosser": ours.tosser_inbound, "filebox": ours.filebox}[case.into]
    before = set(p.name for p in into.iterdir())
    speed = f" {BUSY_SPEED}" if case.busy else ""
    with open(ours.work / f"velt-{case.label}.stderr", "wb") as err:
        rc, out = bn.run_limited(users.prefix(users.velt) + [str(ours.bin / FIXED_CLOCK.name), clock + speed,
                                                             str(ours.bin / Path(case.program).name)],
                                 RUN_LIMIT, cwd=ours.velt_dir, stderr=err, umask=0o002 if users.two else -1)
    new = sorted(p.name for p in into.iterdir() if p.name not in before)
    packets = {n: read_packet(into / n) for n in new}
    ck.true(where, "packets named as a mailer sends them", all(re.fullmatch(r"[0-9a-f]{8}\.pkt", n) for n in new),
            str(new))
    warned = [k for k in links if k is LINKS[0] or case.into != "filebox"]
    per_link = {k.key: [n for n in new if packets[n].dest == k.addr] for k in warned}
    for k in warned:
        want = len(expected_mail(case, subject, day, events, k))
        ck.eq(where, f"warning packets for the {k.label}", want, len(per_link[k.key]))
    ck.eq(where, "every packet is for a link", len(new), sum(len(v) for v in per_link.values()))

    # What velt said and queued.
    lost = sorted(per_link[blocked.key]) if blocked else []
    if case.busy and len(lost) > 1:
        # The first packet for the busy node is written, then queued: velt
        # waits its minute (on its own clock) before it writes the next one.
        first, second = (created(packets[n].data) for n in lost[:2])
        ck.true(where, "the busy node's next packet made a minute after the one given up, or later",
                (second - first).total_seconds() >= 60, f"{first} then {second}")
    console = f"VELT {case.flavour} ver {VERSION}\r\n" + "".join(f"Not queued: {into / n}\r\n" for n in lost)
    # Standard error gives the system's reason beside each lost packet, and nothing else.
    err_lines = (ours.work / f"velt-{case.label}.stderr").read_bytes().decode(errors="replace").splitlines()
    ck.eq(where, "velt's standard error (a reason for each lost packet)", lost,
          sorted(m[1] for m in (re.fullmatch(r"velt: .*?([0-9a-f]{8}\.pkt): .+", ln) for ln in err_lines) if m))
    ck.eq(where, "velt's standard error has no other line", len(lost), len(err_lines))
    got_lines = out.decode(errors="replace")
    ck.eq(where, "console lines (the lost packets' names)", sorted(console.splitlines()),
          sorted(re.sub(r"Not queued: .*?([0-9a-f]{8}\.pkt)$", lambda m: f"Not queued: {into / m[1]}", ln)
                 for ln in got_lines.splitlines()))
    ck.true(where, "console lines end in CR LF", got_lines.count("\r\n") == got_lines.count("\n"), repr(got_lines))
    ck.eq(where, "exit code", 3 if blocked else 1, rc)
    if case.velt_made and users.two:
        # Made with the umask: the group may write, as binkd's user must.
        st = made.stat() if made.exists() else None
        ck.eq(where, f"the directory velt made for the {case.velt_made.label}: group and mode",
              (users.group.gr_gid, "0o2775"), (st.st_gid, oct(st.st_mode & 0o7777)) if st else "(none)")
    if case.into == "packets":
        expected_flow = {}
        for k in warned:
            if k is blocked:
                continue
            flow, _ = flow_place(ours.outbound, k.addr, case.letter)
            expected_flow[str(flow.relative_to(ours.spool))] = "".join(f"^{into / n}\r\n"
                                                                      for n in sorted(per_link[k.key]))
        actual_flow = {}
        for rel in files_under(ours.outbound, f"{ours.outbound}.001"):
            if not rel.endswith(".bsy"):
                actual_flow[rel] = (ours.spool / rel).read_bytes().decode(errors="replace")
        ck.eq(where, "flow files in binkd's outbound", sorted(expected_flow), sorted(actual_flow))
        for rel, text in expected_flow.items():
            got = actual_flow.get(rel, "")
            ck.eq(where, f"lines of {rel} (in any order)", sorted(text.split("\r\n")), sorted(got.split("\r\n")))
        flags = [r for r in files_under(ours.outbound, f"{ours.outbound}.001") if r.endswith(".bsy")]
        ck.eq(where, "busy flags left in the outbound",
              [str(busy_flag.relative_to(ours.spool))] if busy_flag else [], flags)
    if case.into == "tosser":
        prefs = ours.cm_dir / "crashmail.prefs"
        prefs.write_text(ours.crashmail_prefs())
        if users.two:
            os.chown(prefs, users.binkd.pw_uid, users.group.gr_gid)
        rc, log = bn.run_limited(users.prefix(users.binkd) + ["crashmail", "SETTINGS", str(prefs), "TOSS"],
                                 RUN_LIMIT, umask=0o002 if users.two else -1)
        ck.eq(where, "our crashmail's exit code", 0, rc)
        text = cm.log_text(ours.cm_dir)
        ck.eq(where, "error lines of our crashmail's log", [], cm.error_lines(text))
        ck.eq(where, "netmail our crashmail routed", [str(len(new))], re.findall(r"Routed netmails: *(\d+)", text))
        ck.eq(where, "files left in crashmail's inbound", [], sorted(p.name for p in into.iterdir()))
        outs = [r for r in files_under(ours.outbound, f"{ours.outbound}.001") if not r.endswith(".bsy")]
        ck.eq(where, "crashmail's packets in binkd's outbound",
              sorted(str(flow_place(ours.outbound, k.addr, "f")[0].relative_to(ours.spool))[:-3] + "out"
                     for k in warned), outs)

    # Each link polls; binkd sends it exactly its packets.
    for k in links:
        got_before = len(received(k))
        stored_before = len(cm.stored_paths(k.node.dir, "netmail"))
        ck.eq(where, f"poll of the {k.label}", 0, bn.poll(k.node, OURS, limit=RUN_LIMIT))
        rcvd = received(k)[got_before:]
        if case.into == "packets":
            want = [] if k is blocked else sorted(per_link.get(k.key, []))
            ck.eq(where, f"packets the {k.label}'s binkd received", want, sorted(rcvd))
        else:
            # crashmail packs a node's netmail into one packet.
            want_n = len(per_link.get(k.key, [])) if case.into == "filebox" else int(bool(per_link.get(k.key)))
            ck.eq(where, f"packets the {k.label}'s binkd received", want_n, len(rcvd))
        ck.eq(where, f"error lines of the {k.label}'s crashmail", [], cm.error_lines(cm.log_text(k.node.dir)))
        ck.eq(where, f"files left in the {k.label}'s inbound", [], cm.left_in_inbound(k.node.dir))
        ck.eq(where, f"messages in the {k.label}'s BAD", [], [p.name for p in cm.stored_paths(k.node.dir, "bad")])
        stored = stored_warnings(k)[stored_before:]
        want_mail = [] if k is blocked else expected_mail(case, subject, day, events, k)
        if case.into == "filebox" and k is not LINKS[0]:
            want_mail = []
        ck.eq(where, f"warnings the {k.label}'s crashmail stored", sorted(want_mail), sorted(stored))

    left = sorted(p.name for p in into.iterdir())
    ck.eq(where, "packets left in their directory", lost, left)
    rest = files_under(ours.outbound, f"{ours.outbound}.001")
    ck.eq(where, "files left in binkd's outbound", [str(busy_flag.relative_to(ours.spool))] if busy_flag else [],
          rest)
    if busy_flag:
        ck.eq(where, "the busy flag the test holds, untouched", b"held by the test\n", busy_flag.read_bytes())
    # What is left is told above; the next case starts clean.
    for p in [ours.spool / r for r in rest] + [into / n for n in left]:
        p.unlink()
    if case.binkd_made:
        users.own(flow_place(ours.outbound, case.binkd_made.addr, "f")[0].parent, users.binkd)
    return events


# --- main -------------------------------------------------------------------------

def permission_lines(path):
    text = Path(path).read_text(errors="replace") if Path(path).exists() else ""
    return [ln for ln in text.splitlines()
            if re.search(r"ermission denied|[Nn]o access|failed to write|[Cc]annot|can't", ln)]


def main():
    ap = velt_arguments(__doc__)
    ap.add_argument("--binkd-user", help="run our binkd and crashmail as this user (as root)")
    ap.add_argument("--velt-user", help="run velt as this user (as root)")
    ap.add_argument("--cases", default=",".join(CASES), help="the cases to run, by name, comma-separated")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    wanted = args.cases.split(",")
    if not wanted or any(c not in CASES for c in wanted):
        print(f"FAIL: --cases takes names of {', '.join(CASES)}")
        return 1
    if missing_tool(bn.BINKD, "crashmail", "timeout", *(("setpriv",) if args.binkd_user else ())):
        return 1
    if bool(args.binkd_user) != bool(args.velt_user):
        print("FAIL: --binkd-user and --velt-user go together")
        return 1
    os.environ.setdefault("TZ", "Asia/Kathmandu")
    time.tzset()

    ck = Checker()
    users = Users(args.binkd_user, args.velt_user)
    server = None
    errors = (RuntimeError, OSError, KeyError, ValueError, IndexError)
    with work_directory("velt-binkd-bso-", ck, args.keep, errors) as work:
        os.chmod(work, 0o755)
        try:
            if users.two:
                print(f"   binkd and crashmail as {users.binkd.pw_name}, velt as {users.velt.pw_name}, "
                      f"sharing the group {users.group.gr_name}")
                ck.true("users", f"{users.velt.pw_name} is in the group {users.group.gr_name}",
                        users.velt.pw_name in users.group.gr_mem or users.velt.pw_gid == users.group.gr_gid)
            ours = OurNode(work, users)
            ours.set_up(os.path.abspath(args.velt), os.path.abspath(args.velt_os2))
            for c in CASES.values():
                c.program = args.velt_os2 if c.flavour == "OS/2" else args.velt
            for k in LINKS:
                set_up_link(work, k, ours.binkd.port)
            t = time.localtime()
            if 86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) < 600:
                print("   local midnight is near: waiting for the new day")
                time.sleep(86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) + 2)
            server = bn.start_server(ours.binkd, limit=900, user=users.prefix(users.binkd),
                                     umask=0o002 if users.two else -1)
            print(f"   our node {OURS}: binkd on 127.0.0.1:{ours.binkd.port}, outbound {ours.outbound}; "
                  f"{POLLS} polls by each of {', '.join(k.address for k in LINKS)}")
            for i in range(POLLS):
                if i:
                    time.sleep(POLL_GAP)
                for k in LINKS:
                    ck.eq("polls", f"poll {i + 1} of the {k.label}", 0, bn.poll(k.node, OURS))
            sessions, _ = sessions_now(ours)
            ck.eq("polls", "sessions in binkd's fdinhist file", sorted([k.key for k in LINKS] * POLLS),
                  sorted(str(s.node) for s in sessions))
            local_date = time.gmtime(sessions[0].start)[:3]
            clock = "@%04d-%02d-%02d 12:00:00" % local_date
            for case in (CASES[name] for name in wanted):
                if case.binkd_made and not users.two:
                    continue
                events = run_case(ck, ours, case, clock, LINKS)
                print(f"   {case.label}: {len(events)} events")
            ck.eq("binkd", "lines of our binkd's log on permissions", [], permission_lines(ours.binkd.log))
        finally:
            if server:
                bn.end_group(server)
    return ck.summary("binkd BSO")


if __name__ == "__main__":
    sys.exit(main())
