"""Real binkd nodes on 127.0.0.1 for the tests: scratch configurations,
a server and polls with a time limit each, and the two binary histories
that binkd keeps (fdinhist, binlog) decoded here, independently of VELT.

Every process started here runs in its own process group and is ended by
that group's id; nothing listens beyond 127.0.0.1 (`listen 127.0.0.1:PORT`,
checked in the server's log).
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from fidonet_files import cstring  # noqa: E402
from fidonet_model import Addr  # noqa: E402

BINKD = os.environ.get("VELT_BINKD", "binkd")
FDINHIST_SIZE = 116
BINLOG_SIZE = 28


def free_port():
    """A TCP port of 127.0.0.1 that is free right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_group(proc, grace=5.0):
    """Ends a process started by start(), and everything it forked, by the id
    of its process group."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # children left behind by the leader
    except ProcessLookupError:
        pass
    if proc.poll() is None:
        proc.wait()


def run_limited(args, limit, cwd=None, env=None, stderr=subprocess.STDOUT, umask=-1):
    """Runs a command to its end within `limit` seconds; on time-out its
    whole process group is killed. Returns (exit code or None, output);
    standard error joins the output unless `stderr` says otherwise; `umask`
    is the file mode mask it starts with (-1: this process's own)."""
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=stderr, start_new_session=True, umask=umask)
    try:
        out, _ = proc.communicate(timeout=limit)
        return proc.returncode, out
    except subprocess.TimeoutExpired:
        end_group(proc, grace=0)
        out, _ = proc.communicate()
        return None, out
    finally:
        end_group(proc, grace=0)


@dataclass
class Link:
    """A node line: the other node as this node sees it."""
    address: str             # 2:5020/77, domain fidonet added
    host: str = "-"          # "127.0.0.1:PORT" to call it, "-" when it only calls us
    password: str = "-"
    obox: str = ""           # filebox of files for that node (flavour c)
    ibox: str = ""


@dataclass
class Node:
    dir: Path
    address: str
    sysname: str
    location: str = "Loopback"
    port: int = 0            # iport when it runs a server
    fdinhist: bool = False
    binlog: bool = False
    # binkd stores time() plus tzoff. Without a tzoff line Debian's binkd
    # adds the offset of its own time zone, so its counts are local time;
    # "tzoff 0" makes them UTC.
    tzoff: str = ""
    links: list = field(default_factory=list)
    execs: list = field(default_factory=list)   # (command, mask)
    outbound: Path = None    # the outbound of its zone (`domain`); DIR/outbound by default
    fdinhist_file: Path = None   # DIR/fdinhist.his by default

    def __post_init__(self):
        self.dir = Path(self.dir)
        self.outbound = Path(self.outbound) if self.outbound else self.dir / "outbound"
        for sub in ("inbound", "temp"):
            (self.dir / sub).mkdir(parents=True, exist_ok=True)
        self.outbound.mkdir(parents=True, exist_ok=True)

    @property
    def cfg(self):
        return self.dir / "binkd.cfg"

    @property
    def log(self):
        return self.dir / "binkd.log"

    @property
    def fdinhist_path(self):
        return Path(self.fdinhist_file) if self.fdinhist_file else self.dir / "fdinhist.his"

    @property
    def binlog_path(self):
        return self.dir / "binlog.sts"

    def write_config(self):
        d = self.dir
        lines = [
            f"domain fidonet {self.outbound} {self.address.split(':')[0]}",
            f"address {self.address}@fidonet",
            f'sysname "{self.sysname}"',
            f'location "{self.location}"',
            'sysop "Test Sysop"',
            "nodeinfo 115200,TCP,BINKP",
            f"log {self.log}",
            "loglevel 4",
            "conlog 0",
            f"pid-file {d / 'binkd.pid'}",
            f"inbound {d / 'inbound'}",
            f"inbound-nonsecure {d / 'inbound'}",
            f"temp-inbound {d / 'temp'}",
            "call-delay 1",
            "rescan-delay 1",
            "timeout 20",
            "connect-timeout 10",
            "try 0",
        ]
        if self.port:
            lines += [f"iport {self.port}", f"listen 127.0.0.1:{self.port}"]
        if self.tzoff:
            lines.append(f"tzoff {self.tzoff}")
        if self.fdinhist:
            lines.append(f"fdinhist {self.fdinhist_path}")
        if self.binlog:
            lines.append(f"binlog {self.binlog_path}")
        for cmd, mask in self.execs:
            lines.append(f'exec "{cmd}" {mask}')
        for link in self.links:
            words = [f"node {link.address}@fidonet", link.host, link.password]
            if link.obox or link.ibox:
                words += ["c", link.obox or "-", link.ibox or "-"]
            lines.append(" ".join(words))
        self.cfg.write_text("\n".join(lines) + "\n")


def start_server(node, limit=120, user=(), umask=-1):
    """Starts `binkd -s` for the node (its own process group) and waits until
    it listens on 127.0.0.1. The time limit ends it even if nobody does.
    `user` is a command prefix that runs binkd as another user (setpriv),
    `umask` the file mode mask it starts with."""
    node.write_config()
    proc = subprocess.Popen(["timeout", "-s", "KILL", str(limit), *user, BINKD, "-q", "-s", str(node.cfg)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, umask=umask)
    # Ready when its log says where it listens (no probe connection, which
    # would itself be an incoming session).
    deadline = time.monotonic() + 15
    listens = []
    while time.monotonic() < deadline and not listens:
        if proc.poll() is not None:
            raise RuntimeError(f"binkd server of {node.address} ended at once (log {node.log})")
        text = node.log.read_text(errors="replace") if node.log.exists() else ""
        listens = re.findall(r"listen on (\S+)", text)
        if not listens:
            time.sleep(0.1)
    if listens != [f"127.0.0.1:{node.port}"]:
        end_group(proc)
        raise RuntimeError(f"binkd of {node.address} listens on {listens}, not on 127.0.0.1:{node.port} alone")
    return proc


def poll(caller, address, limit=30):
    """One call: `binkd -p -P ADDRESS CONFIG`, which ends when the session is
    over. Returns binkd's exit code (None when the time limit killed it)."""
    caller.write_config()
    rc, _ = run_limited([BINKD, "-q", "-p", "-P", f"{address}@fidonet", str(caller.cfg)], limit)
    return rc


# --- binkd's histories ----------------------------------------------------------

@dataclass
class FdInRecord:
    zone: int
    net: int
    node: int
    point: int
    domain: bytes
    start: int      # seconds, as binkd stored them
    end: int
    name: bytes
    location: bytes
    received: int
    sent: int
    cost: int

    @property
    def address(self):
        return str(Addr(self.zone, self.net, self.node, self.point))


@dataclass
class BinlogRecord:
    zone: int
    net: int
    node: int
    point: int
    start: int
    duration: int
    received: int
    sent: int
    files_received: int
    files_sent: int
    status: int     # 1 outgoing ok, 2 incoming ok, 3 failed

    @property
    def address(self):
        return str(Addr(self.zone, self.net, self.node, self.point))


def read_fdinhist(path):
    data = Path(path).read_bytes()
    out = []
    for off in range(0, len(data) - FDINHIST_SIZE + 1, FDINHIST_SIZE):
        r = data[off:off + FDINHIST_SIZE]
        z, n, f, p = struct.unpack_from("<4h", r, 0)
        start, end = struct.unpack_from("<2I", r, 24)
        rcv, snt, cost = struct.unpack_from("<3I", r, 104)
        out.append(FdInRecord(z, n, f, p, cstring(r[8:24]), start, end, cstring(r[32:64]), cstring(r[64:104]),
                              rcv, snt, cost))
    return out, len(data) % FDINHIST_SIZE


def read_binlog(path):
    data = Path(path).read_bytes()
    out = []
    for off in range(0, len(data) - BINLOG_SIZE + 1, BINLOG_SIZE):
        z, n, f, p, start, dur, rcv, snt, fr, fs, st = struct.unpack_from("<4hIiIIBBH", data, off)
        out.append(BinlogRecord(z, n, f, p, start, dur, rcv, snt, fr, fs, st))
    return out, len(data) % BINLOG_SIZE


# --- binkd's log ------------------------------------------------------------------

LOG_LINE = re.compile(r"^. (\d\d) (\w{3}) (\d\d):(\d\d):(\d\d) \[(\d+)\] (.*)$")
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


@dataclass
class LoggedSession:
    """The lines of one session process in binkd's log: the local times (day,
    month, second of the day) of its first and last line, and its outcome."""
    pid: int
    first: tuple
    last: tuple
    remote: str = ""
    done: str = ""


def logged_sessions(log_path):
    """Sessions of a server's log: each child process that logged
    "incoming session with", in the order of their first lines."""
    sessions = {}
    order = []
    for line in Path(log_path).read_text(errors="replace").splitlines():
        m = LOG_LINE.match(line)
        if not m:
            continue
        day, mon, hh, mm, ss, pid, text = m.groups()
        stamp = (MONTHS.index(mon) + 1, int(day), int(hh) * 3600 + int(mm) * 60 + int(ss))
        pid = int(pid)
        if "incoming session with" in text and pid not in sessions:
            sessions[pid] = LoggedSession(pid, stamp, stamp)
            order.append(pid)
        s = sessions.get(pid)
        if s is None:
            continue
        s.last = stamp
        a = re.match(r"addr: (\S+)", text)
        if a and not s.remote:
            s.remote = a[1]
        d = re.match(r"done \((.*)\)$", text)
        if d:
            s.done = d[1]
    return [sessions[p] for p in order]
