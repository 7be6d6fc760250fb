"""Client requests: SQL batch and RPC, with their ALL_HEADERS block."""

import struct

from . import types as T
from .wire import ProtocolViolation, Reader, Truncated, decode_utf16, utf16

HDR_QUERY_NOTIFICATIONS = 1
HDR_TRANSACTION_DESCRIPTOR = 2
HDR_TRACE_ACTIVITY = 3

PROC_NAMES = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
              5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch",
              8: "sp_cursoroption", 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare",
              12: "sp_execute", 13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}


def parse_all_headers(r, violations):
    """ALL_HEADERS: a 4-byte total length, then headers of (4-byte length, 2-byte type, data)."""
    start = r.pos
    total = r.u32("ALL_HEADERS total length")
    if total < 4 or start + total > r.end:
        raise Truncated(f"ALL_HEADERS total length {total} does not fit the message")
    end = start + total
    headers = []
    while r.pos < end:
        hstart = r.pos
        hlen = r.u32("header length")
        if hlen < 6 or hstart + hlen > end:
            raise ProtocolViolation(f"ALL_HEADERS header length {hlen} does not fit")
        htype = r.u16("header type")
        data = r.take(hlen - 6, "header data")
        h = {"type": htype, "length": hlen, "data": data.hex()}
        if htype == HDR_TRANSACTION_DESCRIPTOR:
            if hlen != 18:
                violations.append(f"transaction descriptor header length {hlen}, expected 18")
            else:
                h["transaction_descriptor"] = data[:8].hex()
                h["outstanding_requests"] = struct.unpack_from("<I", data, 8)[0]
        headers.append(h)
    if not any(h["type"] == HDR_TRANSACTION_DESCRIPTOR for h in headers):
        violations.append("ALL_HEADERS has no transaction descriptor header")
    return headers


def _summary(headers):
    for h in headers:
        if h["type"] == HDR_TRANSACTION_DESCRIPTOR and "transaction_descriptor" in h:
            return h["transaction_descriptor"], h["outstanding_requests"]
    return None, None


def parse_sql_batch(payload):
    violations = []
    r = Reader(payload)
    headers = parse_all_headers(r, violations)
    text = r.take(r.remaining())
    sql = decode_utf16(text, "SQL batch text")
    td, outstanding = _summary(headers)
    return {"kind": "sql_batch", "sql": sql, "headers": headers,
            "transaction_descriptor": td, "outstanding_requests": outstanding}, violations


def parse_rpc(payload):
    """One RPC request (possibly a batch of several, separated by 0xFF / 0xFE)."""
    violations = []
    r = Reader(payload)
    headers = parse_all_headers(r, violations)
    td, outstanding = _summary(headers)
    calls = []
    while not r.at_end():
        namelen = r.u16("procedure name length")
        if namelen == 0xFFFF:
            proc_id = r.u16("procedure id")
            proc_name = None
        else:
            proc_id = None
            proc_name = r.utf16(namelen, "procedure name")
        flags = r.u16("option flags")
        params = []
        while not r.at_end():
            b = r.data[r.pos]
            if b in (0xFF, 0xFE, 0x80):
                # Batch separator (0xFF, 0xFE before TDS 7.2 / 0x80 in 7.2+): next call.
                r.pos += 1
                break
            name = r.b_varchar("parameter name")
            status = r.u8("parameter status")
            ct = T.read_type_info(r)
            value = T.read_value(r, ct)
            params.append({"name": name, "status": status, "type": ct.name(),
                           "type_info": ct.describe(), "value": value})
        calls.append({"proc_id": proc_id, "proc_name": proc_name, "option_flags": flags,
                      "params": params})
    if not calls:
        raise Truncated("RPC request without a procedure")
    first = calls[0]
    out = {"kind": "rpc", "proc_id": first["proc_id"], "proc_name": first["proc_name"]
           or PROC_NAMES.get(first["proc_id"]), "option_flags": first["option_flags"],
           "params": first["params"], "headers": headers, "transaction_descriptor": td,
           "outstanding_requests": outstanding}
    if len(calls) > 1:
        out["calls"] = calls
    return out, violations


def build_all_headers(descriptor=b"\0" * 8, outstanding=1):
    return struct.pack("<IIH", 22, 18, HDR_TRANSACTION_DESCRIPTOR) + descriptor + struct.pack("<I", outstanding)


def build_sql_batch(sql, descriptor=b"\0" * 8, outstanding=1):
    return build_all_headers(descriptor, outstanding) + utf16(sql)


def build_rpc(proc, params, descriptor=b"\0" * 8, flags=0, outstanding=1):
    """proc: an id (int) or a name; params: (name, status, ColType, value) tuples."""
    out = bytearray(build_all_headers(descriptor, outstanding))
    if isinstance(proc, int):
        out += struct.pack("<HH", 0xFFFF, proc)
    else:
        raw = utf16(proc)
        out += struct.pack("<H", len(raw) // 2) + raw
    out += struct.pack("<H", flags)
    for name, status, ct, value in params:
        raw = utf16(name)
        out += bytes([len(raw) // 2]) + raw + bytes([status]) + ct.type_info() + T.encode_value(ct, value)
    return bytes(out)
