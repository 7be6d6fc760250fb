"""Byte-level helpers: the 8-byte packet header, packet framing and bounded readers.

Everything here follows the public TDS description: the header and the PRELOGIN table are
big-endian, every other body is little-endian.
"""

import struct

# Packet types (header byte 0).
PT_SQL_BATCH = 0x01
PT_PRE_TDS7_LOGIN = 0x02
PT_RPC = 0x03
PT_TABULAR_RESULT = 0x04
PT_ATTENTION = 0x06
PT_BULK_LOAD = 0x07
PT_FEDAUTH_TOKEN = 0x08
PT_TRANSACTION_MANAGER = 0x0E
PT_LOGIN7 = 0x10
PT_SSPI = 0x11
PT_PRELOGIN = 0x12

PACKET_TYPE_NAMES = {
    PT_SQL_BATCH: "sql_batch",
    PT_PRE_TDS7_LOGIN: "pre_tds7_login",
    PT_RPC: "rpc",
    PT_TABULAR_RESULT: "tabular_result",
    PT_ATTENTION: "attention",
    PT_BULK_LOAD: "bulk_load",
    PT_FEDAUTH_TOKEN: "fedauth_token",
    PT_TRANSACTION_MANAGER: "transaction_manager",
    PT_LOGIN7: "login7",
    PT_SSPI: "sspi",
    PT_PRELOGIN: "prelogin",
}

# Status bits (header byte 1).
ST_NORMAL = 0x00
ST_EOM = 0x01
ST_IGNORE = 0x02
ST_RESET_CONNECTION = 0x08
ST_RESET_CONNECTION_SKIP_TRAN = 0x10

HEADER_LEN = 8
MAX_PACKET_LEN = 0xFFFF


class ProtocolViolation(Exception):
    """Something the peer sent that the protocol does not allow."""


class Truncated(ProtocolViolation):
    """A field runs past the end of the bytes that hold it."""


def packet_header(ptype, status, length, spid=0, packet_id=0, window=0):
    if not HEADER_LEN <= length <= MAX_PACKET_LEN:
        raise ValueError(f"packet length {length} out of range")
    return struct.pack(">BBHHBB", ptype, status, length, spid, packet_id, window)


def parse_packet_header(data):
    if len(data) < HEADER_LEN:
        raise Truncated("packet header shorter than 8 bytes")
    ptype, status, length, spid, packet_id, window = struct.unpack_from(">BBHHBB", data)
    return {"type": ptype, "status": status, "length": length, "spid": spid,
            "packet_id": packet_id, "window": window}


def split_payload(payload, sizes):
    """Cut a message payload into chunks. `sizes` is an int or a list of ints; the last
    size of a list repeats. An empty payload still makes one (empty) packet."""
    if isinstance(sizes, int):
        sizes = [sizes]
    if not sizes or any((not isinstance(s, int)) or s < 0 for s in sizes):
        raise ValueError("packet payload sizes must be non-negative integers")
    chunks = []
    pos = 0
    i = 0
    while True:
        size = sizes[min(i, len(sizes) - 1)]
        if size == 0 and pos < len(payload):
            # A zero size makes one empty packet, then the next size applies.
            chunks.append(b"")
            i += 1
            if i >= len(sizes):
                raise ValueError("a packet size list may not end with 0")
            continue
        chunks.append(payload[pos:pos + size])
        pos += size
        i += 1
        if pos >= len(payload):
            break
    return chunks


def build_packets(ptype, payload, payload_sizes, packet_id=1, spid=0, last_status=ST_EOM):
    """Frame one message: every packet gets `ptype`; the last gets `last_status`."""
    chunks = split_payload(payload, payload_sizes)
    out = []
    for n, chunk in enumerate(chunks):
        status = last_status if n == len(chunks) - 1 else ST_NORMAL
        if len(chunk) + HEADER_LEN > MAX_PACKET_LEN:
            raise ValueError("packet payload too large for the 16-bit length field")
        out.append(packet_header(ptype, status, len(chunk) + HEADER_LEN, spid,
                                 (packet_id + n) & 0xFF) + chunk)
    return out


class Reader:
    """A bounded little-endian reader over bytes; every read checks the bound first."""

    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def remaining(self):
        return self.end - self.pos

    def take(self, n, what="field"):
        if n < 0 or self.pos + n > self.end:
            raise Truncated(f"{what}: needs {n} bytes, {self.remaining()} left")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return bytes(b)

    def u8(self, what="byte"):
        return self.take(1, what)[0]

    def u16(self, what="u16"):
        return struct.unpack("<H", self.take(2, what))[0]

    def u16be(self, what="u16"):
        return struct.unpack(">H", self.take(2, what))[0]

    def u32(self, what="u32"):
        return struct.unpack("<I", self.take(4, what))[0]

    def u32be(self, what="u32"):
        return struct.unpack(">I", self.take(4, what))[0]

    def i32(self, what="i32"):
        return struct.unpack("<i", self.take(4, what))[0]

    def u64(self, what="u64"):
        return struct.unpack("<Q", self.take(8, what))[0]

    def utf16(self, nchars, what="text"):
        raw = self.take(2 * nchars, what)
        return decode_utf16(raw, what)

    def b_varchar(self, what="b_varchar"):
        return self.utf16(self.u8(what), what)

    def us_varchar(self, what="us_varchar"):
        return self.utf16(self.u16(what), what)

    def at_end(self):
        return self.pos >= self.end


def decode_utf16(raw, what="text"):
    if len(raw) % 2:
        raise ProtocolViolation(f"{what}: odd number of UTF-16 bytes")
    try:
        return raw.decode("utf-16-le")
    except UnicodeDecodeError as e:
        raise ProtocolViolation(f"{what}: invalid UTF-16 ({e.reason})") from None


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def b_varchar(text):
    raw = utf16(text)
    if len(raw) // 2 > 255:
        raise ValueError("B_VARCHAR text longer than 255 code units")
    return bytes([len(raw) // 2]) + raw


def us_varchar(text):
    raw = utf16(text)
    if len(raw) // 2 > 0xFFFF:
        raise ValueError("US_VARCHAR text longer than 65535 code units")
    return struct.pack("<H", len(raw) // 2) + raw


def hexdump(data):
    return data.hex(" ").upper()


def from_hex(text):
    """Hex text with any white space between the bytes."""
    return bytes.fromhex("".join(text.split()))
