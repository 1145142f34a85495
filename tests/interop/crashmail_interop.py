#!/usr/bin/env python3
"""Packets written by velt, tossed by a real, independent tosser (crashmail).

velt runs end to end under a fixed clock in a temporary node directory and
writes warning netmails (message origin and destination with and without
points) and a report, once as a netmail and once into the echo area MYECHO.
Each packet is then tossed by its own crashmail instance whose own address is
the packet's destination, with the packet's sender configured as a node with
the packet password. crashmail must take every packet (no "*.bad" file,
nothing in its BAD area, no error line in its log) and store each message
with the expected names, subject, addresses, MSGID, body, tearline and origin
line; the stored *.MSG files are decoded here.

crashmail is configured strictly so that its acceptance means something:
CHECKPKTDEST makes it refuse a packet not addressed to one of its own
addresses (point included), and without NOROUTE a netmail whose destination
(as INTL, FMPT and TOPT give it) is not an own address goes to BAD. Two
control tosses show that these checks and the password check are live.

Where crashmail and our packet layout part ways, the layout is not bent; the
difference is noted here instead:
- crashmail reads the Type 2+ fields (points) only when the capability
  word and its byte-swapped copy mirror each other, but both zero passes as
  well, and it ignores the product code, so the header words are checked
  here directly. Its log shows how it read the header (origin with
  point, header date, "4d" when it read the Type 2+ fields), which is
  checked too.
- crashmail compares the packet password case-insensitively, so the
  upper-casing of the password is checked in the header bytes.
- crashmail takes the AREA line of an echo message (the stored message
  starts with MSGID). Our echo message carries no SEEN-BY or PATH line;
  crashmail takes it anyway. Tossing at a node (not a point) it appends a PATH line with its
  own net/node after the origin line, as a tosser does; tossing at a point
  it adds nothing.
- An echo message stored in *.MSG holds no addresses in its header
  (crashmail writes zeros); its addresses are those of MSGID and the origin
  line, which are checked instead.

Usage: crashmail_interop.py --velt BUILD/velt --platform w32
           --histbuild BUILD/tools/velt-histbuild [--crashmail crashmail]
           [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import crashmail_node as cm  # noqa: E402
from checking import Checker, missing_tool, work_directory  # noqa: E402
from fidonet_files import read_packet, read_stored_message, u16  # noqa: E402
from fidonet_model import (FIXED_CLOCK, MAKER_ADDRESS, VERSION, Addr, Session, expected_events,  # noqa: E402
                           netmail_template, report_body, report_template, seconds_of, warning_body)

FAKE_CLOCK = "@2026-12-22 10:00:00"
REPORT_DAY = "22/12/2026"  # template field A: the date of the first session
FIDO_DATE = re.compile(rb"^22 Dec 26  10:0\d:\d\d$")  # the clock moves on a little
TIMEOUT = 120  # seconds for one program run; a hang is a failure, not a wait


# --- the node: configuration, history, templates ------------------------------

PACKET_ORIGIN = Addr.parse("2:5020/1")      # FROM_ADDRESS:
PASSWORD = "secret7pass"                    # PWD:; the packet carries "SECRET7P"
PACKET_PASSWORD = PASSWORD.upper()[:8].encode()

# Own addresses by destination, in the order of the ADDRESS: lines.
ADDRESS_LINES = ["2:5020/1.7 2:5030/*.*", "2:5020/1 *:*/*.*"]


def own_address_for(dest):
    return Addr.parse("2:5020/1.7") if (dest.zone, dest.net) == (2, 5030) else Addr.parse("2:5020/1")


RULES = [  # ASSHOLE: lines; the warning outbound is the first rule's
    "2:*/*.* 300 YES {warn}",
    "2:463/*.* 200",  # no warning word, but the last matching rule sets the pause
]


def minimum_pause_for(addr):
    return 200 if (addr.zone, addr.net) == (2, 463) else 300


REPORT_TIME = 250

# Sessions in history-file order: (address, [(start "HH:MM:SS", seconds)...]).
SESSIONS = [
    ("2:5020/99", [("01:00:00", 60), ("05:00:00", 60)]),      # far apart: no event
    ("2:5030/7", [("08:00:00", 300), ("08:06:00", 120)]),     # own 2:5020/1.7, dest point 0
    ("2:5030/7.12", [("08:10:00", 60), ("08:12:00", 60)]),    # own 2:5020/1.7, dest point 12
    ("2:463/10.3", [("08:20:00", 60), ("08:22:00", 40)]),     # own 2:5020/1.0, dest point 3
    ("2:463/20", [("08:30:00", 60), ("08:32:10", 60)]),       # own 2:5020/1.0, no points
]

# CP866 bytes pass through untouched: "Спасибо" and "Реконнекты".
THANKS = "Please keep to the minimum pause. Спасибо"
RECONNECTS_866 = "Реконнекты".encode("cp866")

NETMAIL_TPL = netmail_template(tail=[THANKS]).encode("cp866")
REPORT_TPL = report_template(with_minimum_pause=True).encode("cp866")


def sessions():
    """The sessions of SESSIONS, keyed by their node's address."""
    return [Session(Addr.parse(text), seconds_of(start), length)
            for text, ss in SESSIONS for start, length in ss]


def expected_warning(event, count_before):
    return [line.encode("cp866") for line in
            warning_body(REPORT_DAY, minimum_pause_for(event.node), event, count_before, tail=[THANKS])]


def expected_report(events):
    return [line.encode("cp866") for line in report_body(REPORT_DAY, events, minimum_pause=REPORT_TIME)]


@dataclass
class Scenario:
    """One velt run: how its report goes out and the texts of its messages."""
    name: str
    report_area: str          # fourth word of REPORT:
    msg_from: Addr            # MSG_FROM_ADDRESS:
    warn_dir_word: str        # the outbound word of the first rule
    from_name: bytes
    to_name: bytes
    subject: bytes
    origin: bytes


SCENARIOS = [
    Scenario("netmail report", "netmail", Addr.parse("2:5020/1.1"), "warn\\",
             b"VELT Robot", b"Node Sysop", b"Reconnects " + RECONNECTS_866, b"Interop test node"),
    # Longer header strings than a packed message holds, and an origin text
    # longer than the origin line has room for: all are cut, and crashmail
    # must still take the packets.
    Scenario("echo report", "myecho", Addr.parse("2:5020/2"), "warn",
             b"VELT Robot of the interop test node, long", b"Sysop of the node under test, long name",
             b"Reconnects of the report day at the node under test, in a subject too long to keep",
             b"Interop test node with an origin text that is far too long for its line"),
]


@dataclass
class Expected:
    what: str
    packet_dest: Addr
    msg_origin: Addr
    msg_dest: Addr
    area: str                 # "NETMAIL" or the echo tag
    from_name: bytes
    to_name: bytes
    subject: bytes
    body: list
    origin_line: bytes


def origin_line(text, addr):
    tail = f" ({addr})".encode()
    room = 79 - len(b" * Origin: ") - len(tail)
    return b" * Origin: " + text[:max(room, 0)] + tail


def expected_messages(sc, events):
    msgs = []
    for n, e in enumerate(events):
        own = own_address_for(e.node)
        msgs.append(Expected(f"warning to {e.node}", e.node, own, e.node, "NETMAIL",
                             sc.from_name[:35], b"SysOp", sc.subject[:71], expected_warning(e, n),
                             origin_line(sc.origin, own)))
    area = sc.report_area.upper()
    msgs.append(Expected(f"report to {sc.msg_from} in {area}", sc.msg_from, sc.msg_from, sc.msg_from,
                         area, sc.from_name[:35], b"SysOp" if area == "NETMAIL" else sc.to_name[:35],
                         sc.subject[:71], expected_report(events), origin_line(sc.origin, sc.msg_from)))
    return msgs


def velt_cfg(sc):
    lines = [
        b"; interop test node",
        b"PATH: history.dat",
        b"FROM_ADDRESS: 2:5020/1",
        b"PWD: " + PASSWORD.encode(),
        b"MSG_FROM_ADDRESS: " + f"{sc.msg_from.zone}:{sc.msg_from.net}/{sc.msg_from.node}".encode()
        + (f".{sc.msg_from.point}".encode() if sc.msg_from.point else b""),
        b"FROM_NAME: " + sc.from_name,
        b"TO_NAME: " + sc.to_name,
        b"SUBJECT: " + sc.subject,
        b"ORIGIN: " + sc.origin,
        b"REPORT_TIME: " + str(REPORT_TIME).encode(),
    ]
    lines += [b"ADDRESS: " + a.encode() for a in ADDRESS_LINES]
    lines += [b"ASSHOLE: " + r.format(warn=sc.warn_dir_word).encode() for r in RULES]
    lines.append(f"REPORT: rep.tpl pkt report {sc.report_area}".encode())
    return b"\r\n".join(lines) + b"\r\n"


def history_description():
    return "".join(f"{addr} T+{start} {length}\n" for addr, sessions in SESSIONS
                   for start, length in sessions)


# --- checking ------------------------------------------------------------------

def check_packet_header(ck, where, pkt, exp):
    """What crashmail does not look at: header layout words and the password bytes."""
    d = pkt.data
    ck.true(where, "packet name is 8 lower-case hex digits and .pkt",
            re.fullmatch(r"[0-9a-f]{8}\.pkt", pkt.path.name), pkt.path.name)
    if not ck.true(where, "packet longer than its header", len(d) > 72, f"{len(d)} bytes"):
        return
    ck.eq(where, "capability word (offset 44)", 0x0001, u16(d, 44))
    ck.eq(where, "capability word copy (offset 40)", 0x0100, u16(d, 40))
    ck.eq(where, "packet type", 2, u16(d, 18))
    ck.eq(where, "header date", (2026, 11, 22), (u16(d, 4), u16(d, 6), u16(d, 8)))
    ck.eq(where, "password bytes", PACKET_PASSWORD, d[26:34])
    ck.eq(where, "packet origin (zone 34/46, net 20, node 0, point 50)",
          (PACKET_ORIGIN, PACKET_ORIGIN.zone), (Addr(u16(d, 34), u16(d, 20), u16(d, 0), u16(d, 50)), u16(d, 46)))
    ck.eq(where, "packet destination (zone 36/48, net 22, node 2, point 52)",
          (exp.packet_dest, exp.packet_dest.zone), (pkt.dest, u16(d, 36)))
    ck.eq(where, "end of packet", b"\r" + b"\0" * 5, d[-6:])


def crashmail_prefs(d, own):
    return cm.prefs(d, "Interop Sysop", own, PACKET_ORIGIN, PACKET_PASSWORD.decode(),
                    echo_areas=("MYECHO",), export=PACKET_ORIGIN)


@dataclass
class TossResult:
    dir: Path
    log: str
    errors: list = field(default_factory=list)   # "!" lines of the log
    left: list = field(default_factory=list)     # files left in the inbound
    stored: dict = field(default_factory=dict)   # area dir -> [*.msg]
    other: list = field(default_factory=list)    # files in outbound/packets


def toss(crashmail, d, pkt, own, prefs_edit=None):
    """Tosses one packet with a fresh crashmail whose own address is `own`."""
    cm.make_dirs(d, echo_areas=("MYECHO",))
    prefs = crashmail_prefs(d, own)
    if prefs_edit:
        prefs = prefs_edit(prefs)
    (d / "crashmail.prefs").write_text(prefs)
    shutil.copyfile(pkt.path, d / "inbound" / pkt.path.name)
    run = subprocess.run([crashmail, "SETTINGS", str(d / "crashmail.prefs"), "TOSS"], cwd=d,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    (d / "crashmail.out").write_bytes(run.stdout)
    log = cm.log_text(d)
    r = TossResult(d, log)
    r.errors = cm.error_lines(log)
    r.left = cm.left_in_inbound(d)
    for area in ("netmail", "bad", "myecho"):
        r.stored[area] = cm.stored_paths(d, area)
    r.other = sorted(str(p.relative_to(d)) for sub in ("outbound", "packets")
                     for p in (d / sub).rglob("*") if p.is_file())
    return r


def check_toss_taken(ck, where, r, pkt):
    # crashmail's own reading of the packet header: the origin with its point,
    # the header date (month counted from 0), "pw" for a password in the
    # header, and "4d" when the capability word and its byte-swapped copy
    # mirror each other (a mismatch is not refused: the header is then read
    # without its points; both words zero also gives "4d", so their values
    # are checked in check_packet_header).
    tossing = re.compile(rf"Tossing {re.escape(pkt.path.name)} \(\d+K\) from {re.escape(str(PACKET_ORIGIN))} "
                         r"\(22-Dec-26 10:0\d:\d\d\) .*pw, 4d$", re.M)
    ck.true(where, "crashmail tossed the packet as Type 2+ with password, origin and date",
            tossing.search(r.log), f"log:\n{r.log}")
    ck.eq(where, "crashmail error lines", [], r.errors)
    ck.eq(where, "files left in crashmail's inbound (a .bad is a rejected packet)", [], r.left)
    ck.eq(where, "messages in the BAD area", [], [p.name for p in r.stored["bad"]])
    ck.eq(where, "files in crashmail's outbound (routed or bounced mail)", [], r.other)


def check_stored(ck, where, r, exp, flavour_word, msgids):
    area_dir = "netmail" if exp.area == "NETMAIL" else exp.area.lower()
    for other in ("netmail", "myecho"):
        if other != area_dir:
            ck.eq(where, f"messages in {other}", [], [p.name for p in r.stored[other]])
    if not ck.eq(where, f"messages stored in {exp.area}", 1, len(r.stored.get(area_dir, []))):
        return
    m = read_stored_message(r.stored[area_dir][0])
    ck.eq(where, "from-name", exp.from_name, m.from_name)
    ck.eq(where, "to-name", exp.to_name, m.to_name)
    ck.eq(where, "subject", exp.subject, m.subject)
    ck.true(where, "date", FIDO_DATE.match(m.date), repr(m.date))

    expected = []
    if exp.area == "NETMAIL":
        # The tosser's view of the addresses comes from INTL, FMPT and TOPT.
        ck.eq(where, "origin address as stored", exp.msg_origin, m.orig)
        ck.eq(where, "destination address as stored", exp.msg_dest, m.dest)
        expected.append(f"\x01INTL {exp.msg_dest.without_point()} {exp.msg_origin.without_point()}".encode())
        if exp.msg_origin.point:
            expected.append(f"\x01FMPT {exp.msg_origin.point}".encode())
        if exp.msg_dest.point:
            expected.append(f"\x01TOPT {exp.msg_dest.point}".encode())
    msgid_at = len(expected)
    expected.append(None)  # the MSGID line, checked by form below
    expected.append(f"\x01PID: VELT {flavour_word} ver {VERSION} {MAKER_ADDRESS}".encode())
    expected += exp.body
    expected.append(f"--- VELT {flavour_word} ver {VERSION}".encode())
    expected.append(exp.origin_line)
    if exp.area != "NETMAIL" and exp.packet_dest.point == 0:
        # A tosser at a node (not a point) appends its own net/node to the
        # PATH of the echo message it takes; our message has no PATH line.
        expected.append(f"\x01PATH: {exp.packet_dest.net}/{exp.packet_dest.node}".encode())

    ck.true(where, "text ends in a zero byte", b"\0" in m.text)
    lines = m.lines()
    ck.true(where, "text ends in CR", lines[-1] == b"", repr(lines[-2:]))
    if lines[-1] == b"":
        lines.pop()
    msgid_re = re.compile(rb"\x01MSGID: " + re.escape(str(exp.msg_origin).encode()) + rb" ([0-9a-f]{8})")
    got_msgid = lines[msgid_at] if len(lines) > msgid_at else b""
    mid = msgid_re.fullmatch(got_msgid)
    if ck.true(where, "MSGID line", mid, f"expected MSGID: {exp.msg_origin} and 8 hex digits, got {got_msgid!r}"):
        serial = mid[1].decode()
        ck.true(where, "MSGID number differs from the packet's file name", serial + ".pkt" != r.packet_name,
                serial)
        ck.true(where, "MSGID unique in the run", serial not in msgids, serial)
        msgids.add(serial)
        expected[msgid_at] = got_msgid
    ck.eq(where, "text lines", expected, lines)
    ck.true(where, "origin line at most 79 characters", len(exp.origin_line) <= 79)


def run_velt(ck, args, work, sc, events):
    node = work / sc.name.replace(" ", "-")
    for sub in ("warn", "report"):
        (node / sub).mkdir(parents=True)
    (node / "velt.cfg").write_bytes(velt_cfg(sc))
    (node / "netmail.tpl").write_bytes(NETMAIL_TPL)
    (node / "rep.tpl").write_bytes(REPORT_TPL)
    (node / "history.txt").write_text(history_description())
    fake = [str(FIXED_CLOCK), FAKE_CLOCK]
    subprocess.run(fake + [args.histbuild, "history.txt", "history.dat"], cwd=node, check=True,
                   timeout=TIMEOUT)
    run = subprocess.run(fake + [args.velt], cwd=node, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=TIMEOUT)
    where = f"{sc.name}: velt"
    ck.eq(where, "console output", f"VELT {args.platform} ver {VERSION}\r\n".encode(), run.stdout)
    ck.eq(where, "exit code", 1, run.returncode)
    warn = sorted((node / "warn").iterdir())
    report = sorted((node / "report").iterdir())
    ck.eq(where, "files in the warning outbound", len(events), len(warn))
    ck.eq(where, "files in the report outbound", 1, len(report))
    ck.true(where, "report written after the warnings", all(w.name < r.name for w in warn for r in report),
            f"{[p.name for p in warn]} {[p.name for p in report]}")
    # The numbers in the names grow with the clock (the fixed day is far
    # from where they wrap), so name order is writing order: the warnings in
    # the order of their events, then the report.
    return [read_packet(p) for p in warn + report]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velt", required=True)
    ap.add_argument("--platform", required=True, help="platform word of the build: w32 or OS/2")
    ap.add_argument("--histbuild", required=True)
    ap.add_argument("--crashmail", default="crashmail")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    args.velt = os.path.abspath(args.velt)
    args.histbuild = os.path.abspath(args.histbuild)
    if missing_tool(FIXED_CLOCK, args.crashmail):
        return 1

    ck = Checker()
    events = expected_events(sessions(), minimum_pause_for)
    assert len(events) == 4, "the session table should give four events"
    tosses = 0
    failures = (subprocess.TimeoutExpired, subprocess.CalledProcessError)
    with work_directory("velt-interop-", ck, args.keep, failures) as work:
        for sc in SCENARIOS:
            packets = run_velt(ck, args, work, sc, events)
            msgids = set()
            for n, exp in enumerate(expected_messages(sc, events)):
                where = f"{sc.name}: {exp.what}"
                if n >= len(packets):
                    continue  # missing; counted by run_velt
                pkt = packets[n]
                check_packet_header(ck, where, pkt, exp)
                d = work / "toss" / sc.name.replace(" ", "-") / f"{n}-{pkt.path.stem}"
                r = toss(args.crashmail, d, pkt, exp.packet_dest)
                r.packet_name = pkt.path.name
                tosses += 1
                check_toss_taken(ck, where, r, pkt)
                check_stored(ck, where, r, exp, args.platform, msgids)

                if sc is SCENARIOS[0] and n == 0:
                    # Controls: the same packet must be refused by a tosser that
                    # expects another password, or that is the same node at
                    # another point; otherwise acceptance would prove little.
                    ctl = work / "toss" / "control"
                    wrong = toss(args.crashmail, ctl / "password", pkt, exp.packet_dest,
                                 lambda p: p.replace(f'"{PACKET_PASSWORD.decode()}"', '"WRONGPWD"'))
                    ck.true(f"control: {exp.what}, tosser with another password", "refuses the packet",
                            wrong.left == [pkt.path.name + ".bad"] and "Wrong password" in wrong.log,
                            f"inbound {wrong.left}, log:\n{wrong.log}")
                    other = Addr(exp.packet_dest.zone, exp.packet_dest.net, exp.packet_dest.node,
                                 exp.packet_dest.point + 1)
                    point = toss(args.crashmail, ctl / "point", pkt, other)
                    ck.true(f"control: {exp.what}, tosser at {other}", "refuses the packet",
                            point.left == [pkt.path.name + ".bad"] and "not to me" in point.log,
                            f"inbound {point.left}, log:\n{point.log}")
                    tosses += 2

    print(f"interop with crashmail, {args.platform}: {tosses} tosses, {ck.checks} checks, "
          f"{ck.failures} failed")
    return 1 if ck.failures else 0


if __name__ == "__main__":
    sys.exit(main())
