#!/usr/bin/env python3
"""velt-check on the histories of real binkd servers in Europe/Berlin.

Two servers of our node take one poll each on the real clock: a stock one
(no tzoff line, so Debian's binkd stores local counts) and one with
`tzoff 0` (UTC counts), both keeping fdinhist and binlog. velt-check then
reads each history, copied with its time of last change into a node
directory of its own, under each time base of HISTORY_FORMAT:. A mailer
writes its history when a session ends, so the right base puts the last
session's end seconds before the file's time and the wrong one the zone's
offset away: velt-check gives the time-base finding, naming the base that
fits (and, as it cannot see them, the zones binkd and velt may run in and
binkd's tzoff), exactly where the base named is the wrong one, and its first line
names the zone.

Usage: binkd_check.py --velt-check BUILD/tools/velt-check [--keep]
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checking import Checker, missing_tool, work_directory  # noqa: E402

ZONE = "Europe/Berlin"
OURS = "2:5020/1"
CALLER = "2:5020/77"
PASSWORD = "check"


def velt_cfg(history, fmt, base):
    return "".join(line + "\r\n" for line in (
        f"PATH: {history}", f"FROM_ADDRESS: {OURS}", "PWD: secret", f"MSG_FROM_ADDRESS: {OURS}.1",
        "FROM_NAME: VELT Robot", "TO_NAME: Sysop", "SUBJECT: Reconnects", "ORIGIN: Check node",
        "ASSHOLE: 2:*/*.* 60", f"HISTORY_FORMAT: {fmt} {base}"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--velt-check", required=True)
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    if missing_tool(bn.BINKD, "timeout"):
        return 1
    os.environ["TZ"] = ZONE  # binkd's stock counts and velt-check's zone
    ck = Checker()
    with work_directory("velt-binkd-check-", ck, args.keep) as work:
        servers = {
            "stock": bn.Node(work / "ours-stock", OURS, "VELT check node", port=bn.free_port(), fdinhist=True,
                             binlog=True, links=[bn.Link(CALLER, "-", PASSWORD)]),
            "tzoff 0": bn.Node(work / "ours-utc", OURS, "VELT check node", port=bn.free_port(), fdinhist=True,
                               binlog=True, tzoff="0", links=[bn.Link(CALLER, "-", PASSWORD)]),
        }
        for i, (name, node) in enumerate(servers.items()):
            caller = bn.Node(work / f"caller-{i}", CALLER, "Caller",
                             links=[bn.Link(OURS, f"127.0.0.1:{node.port}", PASSWORD)])
            proc = bn.start_server(node, limit=60)
            try:
                ck.eq(name, "the poll", 0, bn.poll(caller, OURS))
            finally:
                bn.end_group(proc)
        for name, node in servers.items():
            for fmt, path in (("FDINHIST", node.fdinhist_path), ("BINLOG", node.binlog_path)):
                for base in ("UTC", "LOCAL"):
                    where = f"{name} binkd, {fmt} {base}"
                    d = work / "velt" / f"{name.replace(' ', '')}-{fmt.lower()}-{base.lower()}"
                    d.mkdir(parents=True)
                    if not ck.true(where, "binkd wrote its history", path.is_file()):
                        continue
                    shutil.copy2(path, d / path.name)  # with its time of last change
                    (d / "velt.cfg").write_bytes(velt_cfg(path.name, fmt, base).encode())
                    rc, out = bn.run_limited([os.path.abspath(args.velt_check)], 60, cwd=d,
                                             stderr=subprocess.DEVNULL)
                    out = out.decode("utf-8", "replace")
                    ck.true(where, "velt-check ran", rc in (0, 1), f"exit code {rc}")
                    ck.true(where, "the first line names the zone", out.startswith(f"zone: TZ={ZONE} ("),
                            out[:200])
                    wrong = (name == "stock") == (base == "UTC")
                    fits = "LOCAL" if name == "stock" else "UTC"
                    found = [line for line in out.splitlines() if line.startswith(f"{path.name}: the counts fit")]
                    if wrong:
                        # It names the base the counts fit and what it cannot see: the zones
                        # binkd and velt run in, binkd's tzoff.
                        ck.true(where, "the time-base finding names the base that fits",
                                len(found) == 1 and "binkd and velt may run in different zones, or binkd.cfg has a "
                                "tzoff line" in found[0]
                                and found[0].endswith(f", write HISTORY_FORMAT: {fmt} {fits}"), out)
                    else:
                        ck.eq(where, "no time-base finding with the right base", [], found)
    return ck.summary("binkd velt-check")


if __name__ == "__main__":
    sys.exit(main())
