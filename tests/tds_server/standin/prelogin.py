"""PRELOGIN: the option table both sides exchange before the login."""

import struct

from .wire import ProtocolViolation, Truncated, from_hex

VERSION = 0x00
ENCRYPTION = 0x01
INSTOPT = 0x02
THREADID = 0x03
MARS = 0x04
TRACEID = 0x05
FEDAUTHREQUIRED = 0x06
NONCEOPT = 0x07
TERMINATOR = 0xFF

OPTION_NAMES = {VERSION: "version", ENCRYPTION: "encryption", INSTOPT: "instopt",
                THREADID: "threadid", MARS: "mars", TRACEID: "traceid",
                FEDAUTHREQUIRED: "fedauthrequired", NONCEOPT: "nonceopt"}

ENCRYPT_OFF = 0
ENCRYPT_ON = 1
ENCRYPT_NOT_SUP = 2
ENCRYPT_REQ = 3

ENCRYPTION_NAMES = {"off": ENCRYPT_OFF, "on": ENCRYPT_ON, "not_supported": ENCRYPT_NOT_SUP,
                    "not_sup": ENCRYPT_NOT_SUP, "required": ENCRYPT_REQ, "req": ENCRYPT_REQ}


def encryption_value(v):
    if isinstance(v, int):
        if not 0 <= v <= 255:
            raise ValueError("encryption byte out of range")
        return v
    try:
        return ENCRYPTION_NAMES[str(v).lower()]
    except KeyError:
        raise ValueError(f"unknown encryption level {v!r}") from None


def parse(payload):
    """Decode a PRELOGIN message into a dict; raises ProtocolViolation on malformed input.

    The result keeps every option entry (token, offset, length) so tests can look at the
    table itself, and the decoded value of each known option."""
    entries = []
    pos = 0
    while True:
        if pos >= len(payload):
            raise Truncated("PRELOGIN option table has no terminator")
        token = payload[pos]
        if token == TERMINATOR:
            pos += 1
            break
        if pos + 5 > len(payload):
            raise Truncated("PRELOGIN option entry cut short")
        offset, length = struct.unpack_from(">HH", payload, pos + 1)
        entries.append((token, offset, length))
        pos += 5
    table_end = pos
    out = {"options": [], "table_length": table_end}
    for token, offset, length in entries:
        if offset + length > len(payload):
            raise Truncated(f"PRELOGIN option {token} data runs past the message")
        if length and offset < table_end:
            raise ProtocolViolation(f"PRELOGIN option {token} data overlaps the option table")
        data = payload[offset:offset + length]
        name = OPTION_NAMES.get(token, f"token_{token}")
        out["options"].append({"token": token, "name": name, "offset": offset,
                               "length": length, "data": data.hex()})
        if token == VERSION:
            if length < 6:
                raise ProtocolViolation("PRELOGIN VERSION shorter than 6 bytes")
            ver, sub = struct.unpack(">IH", data[:6])
            out["version"] = ver
            out["subbuild"] = sub
        elif token == ENCRYPTION:
            if length != 1:
                raise ProtocolViolation("PRELOGIN ENCRYPTION is not 1 byte")
            out["encryption"] = data[0]
        elif token == INSTOPT:
            out["instance"] = data.split(b"\0", 1)[0].decode("latin-1")
        elif token == THREADID:
            if length not in (0, 4):
                raise ProtocolViolation("PRELOGIN THREADID is neither 0 nor 4 bytes")
            out["thread_id"] = struct.unpack(">I", data)[0] if length == 4 else None
        elif token == MARS:
            if length != 1:
                raise ProtocolViolation("PRELOGIN MARS is not 1 byte")
            out["mars"] = data[0]
        elif token == TRACEID:
            out["trace_id"] = data.hex()
        elif token == FEDAUTHREQUIRED:
            if length != 1:
                raise ProtocolViolation("PRELOGIN FEDAUTHREQUIRED is not 1 byte")
            out["fedauth_required"] = data[0]
        elif token == NONCEOPT:
            if length != 32:
                raise ProtocolViolation("PRELOGIN NONCEOPT is not 32 bytes")
            out["nonce"] = data.hex()
    return out


def build(options):
    """Build a PRELOGIN message from a list of (token, data) pairs, in the given order."""
    table_len = 5 * len(options) + 1
    table = bytearray()
    data = bytearray()
    for token, value in options:
        table += struct.pack(">BHH", token, table_len + len(data), len(value))
        data += value
    table.append(TERMINATOR)
    return bytes(table + data)


def version_bytes(text):
    """'16.0.1000' or '16.0.1000.6' -> 4-byte version (major, minor, build BE) + sub-build."""
    parts = [int(p) for p in str(text).split(".")]
    while len(parts) < 4:
        parts.append(0)
    major, minor, build, sub = parts[:4]
    return struct.pack(">BBHH", major, minor, build, sub)


def server_answer(spec, client):
    """The server's PRELOGIN answer for a scenario `prelogin` section.

    spec keys: encryption (name or byte), version, instance, thread_id, mars,
    fedauth_required (0/1 or absent), nonce (hex, or true for a fixed test nonce),
    options (explicit [[token, hex], ...] list, replaces the table), raw_hex (whole message).
    """
    spec = spec or {}
    if "raw_hex" in spec:
        return from_hex(spec["raw_hex"])
    if "options" in spec:
        return build([(int(t), from_hex(h)) for t, h in spec["options"]])
    enc = encryption_value(spec.get("encryption", default_encryption(client)))
    opts = [(VERSION, version_bytes(spec.get("version", "16.0.1000.6"))),
            (ENCRYPTION, bytes([enc]))]
    if "instance" in spec:
        opts.append((INSTOPT, spec["instance"].encode("latin-1") + b"\0"))
    if spec.get("thread_id") is not None:
        opts.append((THREADID, struct.pack(">I", spec["thread_id"])))
    opts.append((MARS, bytes([int(spec.get("mars", 0))])))
    if spec.get("fedauth_required") is not None:
        opts.append((FEDAUTHREQUIRED, bytes([int(spec["fedauth_required"])])))
    nonce = nonce_bytes(spec)
    if nonce is not None:
        opts.append((NONCEOPT, nonce))
    return build(opts)


TEST_NONCE = bytes(range(0xA0, 0xC0))


def nonce_bytes(spec):
    n = (spec or {}).get("nonce")
    if n is None or n is False:
        return None
    if n is True:
        return TEST_NONCE
    b = from_hex(n)
    if len(b) != 32:
        raise ValueError("nonce must be 32 bytes")
    return b


def default_encryption(client):
    """What a server that supports TLS answers: ON when the client asks for it, else OFF."""
    c = client.get("encryption", ENCRYPT_NOT_SUP)
    if c in (ENCRYPT_ON, ENCRYPT_REQ):
        return ENCRYPT_ON
    if c == ENCRYPT_NOT_SUP:
        return ENCRYPT_NOT_SUP
    return ENCRYPT_OFF


def tls_mode(client_enc, server_enc):
    """How much of the session TLS covers, as a server that follows the protocol sees it:
    'full', 'login_only' or 'none'."""
    if server_enc == ENCRYPT_REQ or client_enc in (ENCRYPT_ON, ENCRYPT_REQ):
        return "full"
    if server_enc == ENCRYPT_ON:
        return "full"
    if client_enc == ENCRYPT_OFF and server_enc == ENCRYPT_OFF:
        return "login_only"
    return "none"
