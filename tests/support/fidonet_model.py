"""What the Python test drivers (the crashmail interop, the binkd loop) expect
of a velt run, written once: FidoNet addresses, the times as velt prints
them, the events a list of sessions gives, and the texts of the templates
and of the warnings and reports they turn into.

The texts are built as str; a driver encodes them as CP866 (velt passes a
template's bytes through untouched), which for ASCII is the same bytes.
"""

import re
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The clock is fixed with libfaketime preloaded (see scripts/fixed-clock.sh).
FIXED_CLOCK = ROOT / "scripts" / "fixed-clock.sh"
VERSION = "0.82beta"
MAKER_ADDRESS = "2:9999/0"
SEPARATOR = "<" + "-" * 76 + ">"


# --- addresses -------------------------------------------------------------

@dataclass(frozen=True)
class Addr:
    zone: int
    net: int
    node: int
    point: int = 0

    @staticmethod
    def parse(text):
        m = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", text)
        if not m:
            raise ValueError(text)
        return Addr(int(m[1]), int(m[2]), int(m[3]), int(m[4] or 0))

    def __str__(self):  # the form of MSGID and the origin line: point always written
        return f"{self.zone}:{self.net}/{self.node}.{self.point}"

    def without_point(self):  # the form of the INTL line
        return f"{self.zone}:{self.net}/{self.node}"


# --- times -----------------------------------------------------------------

def hms(seconds, flavour="w32"):
    """HH:MM:SS of a second of the day (a count is taken modulo the day);
    velt-os2 writes even seconds only, as the DOS packed time keeps them."""
    s = seconds % 86400
    sec = s % 60
    if flavour == "OS/2":
        sec -= sec % 2
    return f"{s // 3600:02d}:{s // 60 % 60:02d}:{sec:02d}"


def seconds_of(text):
    """The second of the day of "HH:MM:SS"."""
    h, m, s = map(int, text.split(":"))
    return h * 3600 + m * 60 + s


def date_text(local):
    """DD/MM/YYYY of a local count of seconds since 1970 (template field A)."""
    t = time.gmtime(local)  # a local count read as a calendar date
    return f"{t.tm_mday:02d}/{t.tm_mon:02d}/{t.tm_year:04d}"


def local_count(count, base):
    """The local count of a stored count: by this process's zone rules for a
    UTC count (Python's own conversion, independent of VELT's)."""
    if base == "LOCAL":
        return count
    return count + time.localtime(count).tm_gmtoff


# --- sessions and events -------------------------------------------------------

@dataclass
class Session:
    """One session of a history: the node (as the driver keys it), its start
    in local seconds and its length."""
    node: object
    start: int
    duration: int


@dataclass
class Event:
    node: object      # the session's node, as the driver keyed it
    texts: tuple      # address, start, end, next start, next end, pause


def expected_events(sessions, minimum_pause_for, flavour="w32"):
    """The events of a history: each pause between two sessions of one node
    shorter than that node's minimum pause, node by node in the order the
    nodes first appear, each node's pairs in file order."""
    by_node = {}
    for s in sessions:
        by_node.setdefault(s.node, []).append(s)
    events = []
    for node, ss in by_node.items():
        for a, b in zip(ss, ss[1:]):
            pause = b.start - (a.start + a.duration)
            if pause < minimum_pause_for(node):
                events.append(Event(node, (str(node), hms(a.start, flavour), hms(a.start + a.duration, flavour),
                                           hms(b.start, flavour), hms(b.start + b.duration, flavour),
                                           str(abs(pause)))))
    return events


# --- templates and the texts they give ---------------------------------------------

def netmail_template(tail=()):
    """The warning template: day and minimum pause, the event, the count of
    events before it, then `tail` lines as they are."""
    return "\r\n".join([
        "Reconnects of @AAAAAAAAA, minimum pause @CCCCC s",
        SEPARATOR,
        "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF then @GGGGGGG-@HHHHHHH pause @IIIII",
        SEPARATOR,
        "Events before this one: @BBB",
        *tail,
    ]) + "\r\n"


def report_template(with_minimum_pause=False):
    """The report template: day, count (and the report's minimum pause), one
    line an event."""
    return "\r\n".join([
        "Report of @AAAAAAAAA: @BBB events" + (", minimum pause @CCCC s" if with_minimum_pause else ""),
        SEPARATOR,
        "@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH @IIIII s",
        SEPARATOR,
        "End of report",
    ]) + "\r\n"


def warning_body(day, minimum_pause, event, count_before, tail=()):
    """The lines of netmail_template(tail) filled for one event (separators left out)."""
    t = event.texts
    return [
        f"Reconnects of {day:<10}, minimum pause {minimum_pause:<6} s",
        f"{t[0]:<18} {t[1]:<8}-{t[2]:<8} then {t[3]:<8}-{t[4]:<8} pause {t[5]:<6}",
        f"Events before this one: {count_before:<4}",
        *tail,
    ]


def digest_body(day, minimum_pause, events, tail=()):
    """The lines of netmail_template(tail) filled for one node's digest: the
    header once, an event line for each of the node's events, the footer once
    with field B the number of events (separators left out)."""
    return [
        f"Reconnects of {day:<10}, minimum pause {minimum_pause:<6} s",
        *(f"{t[0]:<18} {t[1]:<8}-{t[2]:<8} then {t[3]:<8}-{t[4]:<8} pause {t[5]:<6}" for t in (e.texts for e in events)),
        f"Events before this one: {len(events):<4}",
        *tail,
    ]


def report_body(day, events, minimum_pause=None):
    """The lines of report_template() filled (separators left out);
    `minimum_pause` for the template with the report's minimum pause."""
    head = f"Report of {day:<10}: {len(events):<4} events"
    if minimum_pause is not None:
        head += f", minimum pause {minimum_pause:<5} s"
    lines = [head]
    lines += [f"{t[0]:<18} {t[1]:<8}-{t[2]:<8} {t[3]:<8}-{t[4]:<8} {t[5]:<6} s" for t in (e.texts for e in events)]
    return lines + ["End of report"]
