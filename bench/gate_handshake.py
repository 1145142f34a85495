#!/usr/bin/env python3
"""What velt-gate adds to a session: two binkd servers of our node on
127.0.0.1, alike but for the gate's perl hooks (the script and velt-gate of
this build, its node directory with a velt.cfg over the server's binlog),
and a link that polls each in turn; each pair of polls in the other order
than the pair before, so that drift falls on both. The link's minimum pause
is 0 (the gate reads velt.cfg and the binlog and lets it go on), the other
nodes' 300 s. Prints the medians of the poll's wall time with and without
the gate and the median of the per-pair differences, against the target
(at most 5 ms more).

Usage: gate_handshake.py --velt-gate BUILD/tools/velt-gate --hooks tools/gate/velt-gate.pl [--pairs N]
Exit status 0 when the target is met, 1 otherwise.
"""

import argparse
import statistics
import sys
import tempfile
import shutil
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "binkd"))
import binkd_nodes as bn  # noqa: E402

OURS, LINK, PASSWORD = "2:5020/1", "2:5020/2", "bench7pw"
TARGET_MS = 5.0


class HookNode(bn.Node):
    hook_lines = ()

    def write_config(self):
        super().write_config()
        with open(self.cfg, "a") as f:
            f.write("".join(line + "\n" for line in self.hook_lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velt-gate", required=True)
    ap.add_argument("--hooks", required=True)
    ap.add_argument("--pairs", type=int, default=40)
    args = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="velt-bench-gate-"))
    servers = []
    try:
        node_dir = work / "velt"
        node_dir.mkdir()
        plain = HookNode(work / "plain", OURS, "Plain", port=bn.free_port(), binlog=True, tzoff="0")
        gated = HookNode(work / "gated", OURS, "Gated", port=bn.free_port(), binlog=True, tzoff="0")
        gated.hook_lines = [f"perl-hooks {Path(args.hooks).resolve()}", f"perl-var velt_dir {node_dir}",
                            f"perl-var velt_gate {Path(args.velt_gate).resolve()}"]
        (node_dir / "velt.cfg").write_text("\r\n".join([
            f"PATH: {gated.binlog_path}", "HISTORY_FORMAT: BINLOG UTC", f"FROM_ADDRESS: {OURS}", "PWD: PKTPW",
            f"MSG_FROM_ADDRESS: {OURS}.1", "FROM_NAME: VELT Robot", "TO_NAME: Sysop", "SUBJECT: Reconnects",
            "ORIGIN: bench node", "ASSHOLE: 2:*/*.* 300", f"ASSHOLE: {LINK}.0 0", ""]))
        callers = {}
        for name, server in (("plain", plain), ("gated", gated)):
            server.links = [bn.Link(LINK, "-", PASSWORD)]
            servers.append(bn.start_server(server, limit=600))
            caller = bn.Node(work / f"caller-{name}", LINK, "Caller")
            caller.links = [bn.Link(OURS, f"127.0.0.1:{server.port}", PASSWORD)]
            caller.write_config()
            callers[name] = caller

        def timed(name):
            t = time.perf_counter()
            rc, _ = bn.run_limited([bn.BINKD, "-q", "-p", "-P", f"{OURS}@fidonet", str(callers[name].cfg)], 30)
            elapsed = (time.perf_counter() - t) * 1000
            if rc != 0:
                raise RuntimeError(f"poll of the {name} server ended with {rc}")
            return elapsed

        for name in ("plain", "gated"):  # one unmeasured poll each: caches warm
            timed(name)
        with_gate, without, diffs = [], [], []
        for i in range(args.pairs):
            order = ("plain", "gated") if i % 2 == 0 else ("gated", "plain")
            t = {name: timed(name) for name in order}
            with_gate.append(t["gated"])
            without.append(t["plain"])
            diffs.append(t["gated"] - t["plain"])
        log = gated.log.read_text(errors="replace")
        if "velt-gate:" in log or "aborted by Perl" in log:
            raise RuntimeError("the gate did not answer every session (see " + str(gated.log) + ")")
        records, _ = bn.read_binlog(gated.binlog_path)
        if sum(1 for r in records if r.status == 2) != args.pairs + 1:
            raise RuntimeError("the gated server did not accept every session")
        d = statistics.median(diffs)
        print(f"G1  session on 127.0.0.1, {args.pairs} pairs: median {statistics.median(without):.2f} ms without "
              f"the gate, {statistics.median(with_gate):.2f} ms with it ({statistics.median(with_gate) / statistics.median(without):.2f} x); "
              f"median of the per-pair differences {d:+.2f} ms (target <= {TARGET_MS:.0f} ms more): "
              f"{'met' if d <= TARGET_MS else 'MISSED'}")
        return 0 if d <= TARGET_MS else 1
    finally:
        for p in servers:
            bn.end_group(p)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
