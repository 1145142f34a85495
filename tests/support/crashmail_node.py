"""A scratch crashmail node for the Python test drivers: its settings file,
its directories, and what a toss left in them (log, error lines, files left
in the inbound, stored messages).

crashmail is set up strictly so that its acceptance means something:
CHECKPKTDEST makes it refuse a packet not addressed to one of its own
addresses, DUPEMODE BAD sends a duplicate to BAD, and without NOROUTE a
netmail for another address goes to BAD as well."""

from pathlib import Path

from fidonet_files import read_stored_message

MESSAGE_AREAS = ("netmail", "bad")


def prefs(d, sysop, aka, node, password, outbound="outbound", echo_areas=(), export=None):
    """crashmail's settings for a node in directory `d` whose own address is
    `aka`, that knows `node` with the packet `password`; echo areas by tag,
    each stored in the directory of its tag in lower case; EXPORT to
    `export` when given."""
    q = lambda p: f'"{Path(d) / p}"'
    lines = [
        f'SYSOP "{sysop}"',
        f"LOGFILE {q('crashmail.log')}",
        "LOGLEVEL 5",
        f"DUPEFILE {q('dupes')} 200",
        "DUPEMODE BAD",
        f"INBOUND {q('inbound')}",
        f"OUTBOUND {q(outbound)}",
        f"TEMPDIR {q('temp')}",
        f"CREATEPKTDIR {q('temp')}",
        f"PACKETDIR {q('packets')}",
        f"STATSFILE {q('stats')}",
        "CHECKPKTDEST",
        f"AKA {aka}",
        f'NODE {node} "" "{password}"',
        f'NETMAIL "NETMAIL" {aka} MSG {q("netmail")}',
        f'AREA "BAD" {aka} MSG {q("bad")}',
    ]
    lines += [f'AREA "{tag}" {aka} MSG {q(tag.lower())}' for tag in echo_areas]
    if export:
        lines.append(f"EXPORT {export}")
    return "\n".join(lines + [""])


def make_dirs(d, outbound="outbound", echo_areas=(), inbound=True, exist_ok=False):
    """The directories the settings of prefs() name."""
    subs = (["inbound"] if inbound else []) + [outbound, "temp", "packets", *MESSAGE_AREAS]
    subs += [tag.lower() for tag in echo_areas]
    for sub in subs:
        (Path(d) / sub).mkdir(parents=True, exist_ok=exist_ok)


def log_text(d):
    p = Path(d) / "crashmail.log"
    return p.read_text(errors="replace") if p.exists() else ""


def error_lines(log):
    """The lines of crashmail's log that report an error."""
    return [line for line in log.splitlines() if line.startswith("!")]


def left_in_inbound(d):
    """Files left in the inbound after a toss (a *.bad is a refused packet)."""
    return sorted(p.name for p in (Path(d) / "inbound").iterdir())


def stored_paths(d, area):
    """The *.msg files of an area's directory, in crashmail's numbering order."""
    return sorted((Path(d) / area).glob("*.msg"), key=lambda p: (int(p.stem) if p.stem.isdigit() else -1, p.name))


def stored_messages(d, area):
    return [read_stored_message(p) for p in stored_paths(d, area)]
