#!/usr/bin/env python3
"""Makes the small fixture of record bytes that real binkd wrote, for the unit
tests of the binkd history decoders (tests/history/fixtures/binkd-*.bin).

Our node 2:5020/1 runs a binkd server with `fdinhist` and `binlog` on and
`tzoff 0`, so that the counts are UTC; on
127.0.0.1, with ports picked free now:
  1. 2:5020/77 (password "secret") calls and exchanges one file each way
     through fileboxes: an incoming session that succeeded, with bytes and
     files in both directions;
  2. 2:463/68.5 (no password, a point) calls: an unprotected incoming session;
  3. 2:5020/77 calls with a wrong password: a failed incoming session;
  4. our node calls 2:5020/77, which runs a server of its own for this:
     an outgoing session (binlog only; fdinhist holds incoming sessions).
The two files are copied into OUT_DIR and listed, decoded here, with the
local times of the counts under the TZ in force and the lines of binkd's log
(local time) that bracket each session.

  python3 tests/binkd/make_fixture.py OUT_DIR
"""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import binkd_nodes as bn  # noqa: E402
from fidonet_model import hms  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="velt-binkd-fixture-"))
    procs = []
    try:
        ours = bn.Node(work / "ours", "2:5020/1", "VELT fixture node", port=bn.free_port(),
                       fdinhist=True, binlog=True, tzoff="0")
        a = bn.Node(work / "a", "2:5020/77", "Caller A", location="Kathmandu", port=bn.free_port())
        b = bn.Node(work / "b", "2:463/68.5", "Point B", location="Kyiv")
        for box in ("box-to-a", "box-from-a"):
            (work / box).mkdir()
        (work / "a-box-to-ours").mkdir()
        (work / "box-to-a" / "0000abcd.pkt").write_bytes(b"P" * 300)
        (work / "a-box-to-ours" / "report.txt").write_bytes(b"R" * 1234)
        ours.links = [bn.Link("2:5020/77", f"127.0.0.1:{a.port}", "secret", str(work / "box-to-a"),
                              str(work / "box-from-a")),
                      bn.Link("2:463/68.5")]
        a.links = [bn.Link("2:5020/1", f"127.0.0.1:{ours.port}", "secret", str(work / "a-box-to-ours"))]
        b.links = [bn.Link("2:5020/1", f"127.0.0.1:{ours.port}")]

        procs.append(bn.start_server(ours))
        steps = []
        steps.append(("A calls, files both ways", bn.poll(a, "2:5020/1")))
        time.sleep(1.2)
        steps.append(("B calls, no password", bn.poll(b, "2:5020/1")))
        time.sleep(1.2)
        a.links[0].password = "wrong"
        steps.append(("A calls, wrong password", bn.poll(a, "2:5020/1")))
        a.links[0].password = "secret"
        time.sleep(1.2)
        # Our node calls A: A serves, ours polls with its own configuration.
        procs.append(bn.start_server(a))
        steps.append(("ours calls A", bn.poll(ours, "2:5020/77")))
        time.sleep(1.0)
        for label, rc in steps:
            print(f"{label}: binkd exit {rc}")
    finally:
        for p in reversed(procs):
            bn.end_group(p)

    shutil.copyfile(ours.fdinhist_path, out / "binkd-fdinhist.bin")
    shutil.copyfile(ours.binlog_path, out / "binkd-binlog.bin")
    fd, fd_tail = bn.read_fdinhist(out / "binkd-fdinhist.bin")
    bl, bl_tail = bn.read_binlog(out / "binkd-binlog.bin")
    print(f"fdinhist: {len(fd)} records, {fd_tail} bytes trail")
    for r in fd:
        print(f"  {r.address} domain={r.domain!r} start={r.start} end={r.end} name={r.name!r} "
              f"location={r.location!r} received={r.received} sent={r.sent} cost={r.cost}")
    print(f"binlog: {len(bl)} records, {bl_tail} bytes trail")
    for r in bl:
        print(f"  {r.address} start={r.start} duration={r.duration} received={r.received} sent={r.sent} "
              f"files={r.files_received}/{r.files_sent} status={r.status}")
    for s in bn.logged_sessions(ours.log):
        print(f"  log: session {s.remote}: {hms(s.first[2])} .. {hms(s.last[2])} ({s.done})")
    for r in fd:
        print(f"  local start of {r.address}: {time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(r.start))}")
    if os.environ.get("KEEP"):
        print(f"work directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
