"""FidoNet files as the Python test drivers read them, decoded here
independently of VELT: the header of a Type 2+ packet and a stored message
(*.MSG) as crashmail writes it."""

from dataclasses import dataclass
from pathlib import Path

from fidonet_model import Addr


def u16(data, offset):
    return data[offset] | data[offset + 1] << 8


def cstring(field_bytes):
    """A fixed field up to its first zero byte."""
    return field_bytes.split(b"\0", 1)[0]


@dataclass
class Packet:
    path: Path
    data: bytes
    dest: Addr        # None when the file is shorter than a packet header


def read_packet(path):
    data = path.read_bytes()
    if len(data) < 58:
        return Packet(path, data, None)
    return Packet(path, data, Addr(u16(data, 48), u16(data, 22), u16(data, 2), u16(data, 52)))


@dataclass
class StoredMessage:
    from_name: bytes
    to_name: bytes
    subject: bytes
    date: bytes
    orig: Addr
    dest: Addr
    text: bytes       # everything after the header, the zero byte included

    def lines(self):
        """The text up to its zero byte, split at CR (a last CR gives a last empty line)."""
        return cstring(self.text).split(b"\r")


def read_stored_message(path):
    """A *.MSG file: 190-byte header (names, subject, date, then 16-bit words),
    then the text up to its zero byte."""
    d = Path(path).read_bytes()
    if len(d) < 190:
        raise ValueError(f"{Path(path).name}: {len(d)} bytes, shorter than a message header")
    w = [u16(d, 164 + 2 * i) for i in range(13)]
    # words: times read, dest node, orig node, cost, orig net, dest net,
    #        dest zone, orig zone, dest point, orig point, reply to, attribute, next reply
    return StoredMessage(cstring(d[0:36]), cstring(d[36:72]), cstring(d[72:144]), cstring(d[144:164]),
                         Addr(w[7], w[4], w[2], w[9]), Addr(w[6], w[5], w[1], w[8]), d[190:])
