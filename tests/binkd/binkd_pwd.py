#!/usr/bin/env python3
"""Packet passwords per link, and callers that claim a link's address, with
real binkd servers and crashmail on 127.0.0.1.

Our node's binkd (tzoff 0, fdinhist and binlog) has two links:

  checked  2:5020/77, whose crashmail checks a packet password for our node
           (NODE 2:5020/1 "" "PW1234", another than our PWD:). It polls
           twice, velt queues the warning in binkd's outbound (BSO:), and
           the link's next poll fetches it and its crashmail tosses it:
           with `LINK_PWD: 2:5020/77 pw1234` into its netmail area (the
           header carries "PW1234"), without it the packet is refused
           ("Wrong password", renamed to .bad) and nothing is stored.
  claimed  2:5020/88, which never calls. An impostor claims its address
           with a wrong session password and calls twice, inside the
           minimum pause. binkd records both calls: binlog as failed
           (status 3), fdinhist as sessions like any other. velt with
           HISTORY_FORMAT: BINLOG counts no session of 2:5020/88 and warns
           nobody; with FDINHIST it would warn the innocent link, and
           velt-check's note says why and names BINLOG.

velt runs under the fixed clock at noon of the polls' day.

Usage: binkd_pwd.py --velt BUILD/velt --velt-os2 BUILD/velt-os2 --velt-check BUILD/tools/velt-check [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import crashmail_node as cm  # noqa: E402
from checking import Checker, missing_tool, velt_arguments, work_directory  # noqa: E402
from fidonet_files import read_packet  # noqa: E402
from fidonet_model import FIXED_CLOCK, netmail_template  # noqa: E402

OURS = "2:5020/1"
CHECKED = "2:5020/77"           # its crashmail checks PW1234 on our packets
CLAIMED = "2:5020/88"           # its address is claimed by an impostor
OUR_PWD = "ourpkt"              # PWD: of velt.cfg
LINK_PKT_PWD = "PW1234"         # the packet password the checked link's crashmail expects
MIN_PAUSE = 600
RUN_LIMIT = 120


def velt_cfg(history_format, extra=()):
    lines = ["PATH: history", f"FROM_ADDRESS: {OURS}", f"PWD: {OUR_PWD}", f"MSG_FROM_ADDRESS: {OURS}.1",
             "FROM_NAME: VELT Robot", "TO_NAME: Sysop", "SUBJECT: Reconnects", "ORIGIN: Password node",
             f"ASSHOLE: *:*/*.* {MIN_PAUSE} YES packets", f"HISTORY_FORMAT: {history_format} UTC", *extra]
    return "".join(line + "\r\n" for line in lines).encode()


def run_velt(ck, where, node_dir, bin_dir, velt, clock):
    rc, out = bn.run_limited([str(bin_dir / FIXED_CLOCK.name), clock, str(velt)], RUN_LIMIT, cwd=node_dir,
                             stderr=open(os.devnull, "wb"))
    ck.true(where, "velt ended within its time limit", rc is not None)
    return rc, out.decode(errors="replace")


def new_packets(d, before):
    return sorted(p for p in Path(d).glob("*.pkt") if p.name not in before)


def main():
    ap = velt_arguments(__doc__)
    ap.add_argument("--velt-check", required=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if missing_tool(bn.BINKD, "crashmail", "timeout"):
        return 1
    os.environ.setdefault("TZ", "Europe/Berlin")
    time.tzset()
    ck = Checker()
    server = None
    with work_directory("velt-binkd-pwd-", ck, args.keep) as work:
        try:
            bin_dir = work / "bin"
            bin_dir.mkdir()
            for src in (Path(args.velt), Path(args.velt_check), FIXED_CLOCK):
                shutil.copy2(src, bin_dir / src.name)
            velt = bin_dir / Path(args.velt).name
            ours = bn.Node(work / "ours", OURS, "VELT password node", port=bn.free_port(), fdinhist=True,
                           binlog=True, tzoff="0", outbound=work / "ours" / "outb",
                           links=[bn.Link(CHECKED, "-", "pw77"), bn.Link(CLAIMED, "-", "pw88")])
            checked = bn.Node(work / "checked", CHECKED, "Checked link",
                              links=[bn.Link(OURS, f"127.0.0.1:{ours.port}", "pw77")])
            cm.make_dirs(checked.dir, outbound="cmout", inbound=False, exist_ok=True)
            prefs = checked.dir / "crashmail.prefs"
            prefs.write_text(cm.prefs(checked.dir, "Link Sysop", CHECKED, OURS, LINK_PKT_PWD, outbound="cmout"))
            checked.execs = [(f"{shutil.which('crashmail')} SETTINGS {prefs} TOSS", "*.pkt")]
            impostor = bn.Node(work / "impostor", CLAIMED, "Impostor",
                               links=[bn.Link(OURS, f"127.0.0.1:{ours.port}", "not-the-password")])
            t = time.localtime()
            if 86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) < 600:
                print("   local midnight is near: waiting for the new day")
                time.sleep(86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) + 2)
            server = bn.start_server(ours, limit=600)
            for i in range(2):
                ck.eq("polls", f"poll {i + 1} of the checked link", 0, bn.poll(checked, OURS))
                bn.poll(impostor, OURS)  # refused: a wrong password
            clock = time.strftime("@%Y-%m-%d 12:00:00", time.localtime())
            binlog = bn.read_binlog(ours.binlog_path)[0]
            fdin = bn.read_fdinhist(ours.fdinhist_path)[0]
            ck.eq("histories", "binlog: the impostor's calls failed (status 3)", [3, 3],
                  [r.status for r in binlog if str(r.address) == CLAIMED + ".0"])
            ck.eq("histories", "fdinhist: the impostor's calls are sessions of the claimed link", 2,
                  sum(1 for r in fdin if str(r.address) == CLAIMED + ".0"))

            node = work / "velt"
            (node / "packets").mkdir(parents=True)
            (node / "netmail.tpl").write_bytes(netmail_template().encode())
            for name, path in (("binlog", ours.binlog_path), ("fdinhist", ours.fdinhist_path)):
                shutil.copy2(path, node / f"history.{name}")

            # The claimed link: BINLOG counts no session of the impostor's calls.
            os.symlink("history.binlog", node / "history")
            (node / "velt.cfg").write_bytes(velt_cfg("BINLOG"))
            rc, out = run_velt(ck, "BINLOG", node, bin_dir, velt, clock)
            packets = [read_packet(p) for p in new_packets(node / "packets", set())]
            ck.eq("BINLOG", "warnings to the claimed link", 0,
                  sum(1 for p in packets if str(p.dest) == CLAIMED + ".0"))
            ck.eq("BINLOG", "warnings to the checked link (its two polls)", 1,
                  sum(1 for p in packets if str(p.dest) == CHECKED + ".0"))
            for p in new_packets(node / "packets", set()):
                p.unlink()
            for f in ours.outbound.iterdir():
                f.unlink()

            # With FDINHIST the claimed link would be warned; velt-check says why.
            (node / "history").unlink()
            os.symlink("history.fdinhist", node / "history")
            (node / "velt.cfg").write_bytes(velt_cfg("FDINHIST"))
            rc, out = bn.run_limited([str(bin_dir / FIXED_CLOCK.name), clock, str(bin_dir / "velt-check")],
                                     RUN_LIMIT, cwd=node, stderr=open(os.devnull, "wb"))
            out = out.decode(errors="replace")
            ck.true("FDINHIST", "velt-check's dry run warns the claimed link",
                    f"warning to {CLAIMED}.0 from" in out, out)
            ck.true("FDINHIST", "velt-check's note on failed and refused sessions",
                    "history: note: binkd's fdinhist also holds the sessions that failed the password or that binkd "
                    "refused, each as a session of the address the caller claimed: a caller that claims a link's "
                    "address gets that link warned; HISTORY_FORMAT: BINLOG counts only the sessions that succeeded"
                    in out, out)

            # The checked link: without LINK_PWD: its crashmail refuses the
            # warning, with it the warning is tossed.
            (node / "history").unlink()
            os.symlink("history.binlog", node / "history")
            for label, extra, tossed in (("PWD: only", (), False),
                                         ("LINK_PWD:", (f"LINK_PWD: {CHECKED} {LINK_PKT_PWD.lower()}",), True)):
                (node / "velt.cfg").write_bytes(velt_cfg("BINLOG", (f"BSO: {ours.outbound}", *extra)))
                stored_before = len(cm.stored_paths(checked.dir, "netmail"))
                inbound_before = set(cm.left_in_inbound(checked.dir)) if (checked.dir / "inbound").exists() else set()
                rc, out = run_velt(ck, label, node, bin_dir, velt, clock)
                ck.eq(label, "velt's exit code", 1, rc)
                sent = [p for p in new_packets(node / "packets", set())
                        if str(read_packet(p).dest) == CHECKED + ".0"]
                ck.eq(label, "one warning for the checked link", 1, len(sent))
                want = (LINK_PKT_PWD if tossed else OUR_PWD.upper()).encode()
                ck.eq(label, "the password in its packet header", want,
                      read_packet(sent[0]).data[26:34].rstrip(b"\0") if sent else b"")
                ck.eq(label, "the checked link's poll", 0, bn.poll(checked, OURS))
                stored = len(cm.stored_paths(checked.dir, "netmail")) - stored_before
                refused = [n for n in cm.left_in_inbound(checked.dir) if n.endswith(".bad") and n not in inbound_before]
                log = cm.log_text(checked.dir)
                if tossed:
                    ck.eq(label, "warnings the link's crashmail stored", 1, stored)
                    ck.eq(label, "packets it refused", [], refused)
                else:
                    ck.eq(label, "warnings the link's crashmail stored", 0, stored)
                    ck.eq(label, "packets it refused (renamed .bad)", 1, len(refused))
                    ck.true(label, "its log says why", "Wrong password" in log, log[-2000:])
                for p in new_packets(node / "packets", set()):
                    p.unlink()
        finally:
            if server:
                bn.end_group(server)
    return ck.summary("binkd packet passwords")


if __name__ == "__main__":
    sys.exit(main())
