"""Server tokens: builders for every token a response can carry, the JSON form scenarios
use to script them, and a reader for the tests."""

import struct

from . import types as T
from .wire import ProtocolViolation, Reader, b_varchar, from_hex, us_varchar

TK_RETURNSTATUS = 0x79
TK_COLMETADATA = 0x81
TK_TABNAME = 0xA4
TK_COLINFO = 0xA5
TK_ORDER = 0xA9
TK_ERROR = 0xAA
TK_INFO = 0xAB
TK_RETURNVALUE = 0xAC
TK_LOGINACK = 0xAD
TK_FEATUREEXTACK = 0xAE
TK_ROW = 0xD1
TK_NBCROW = 0xD2
TK_ENVCHANGE = 0xE3
TK_SESSIONSTATE = 0xE4
TK_SSPI = 0xED
TK_FEDAUTHINFO = 0xEE
TK_DONE = 0xFD
TK_DONEPROC = 0xFE
TK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_INXACT = 0x04
DONE_COUNT = 0x10
DONE_ATTN = 0x20
DONE_RPCINBATCH = 0x80
DONE_SRVERROR = 0x100
DONE_BITS = {"more": DONE_MORE, "error": DONE_ERROR, "inxact": DONE_INXACT, "count": DONE_COUNT,
             "attn": DONE_ATTN, "rpc_in_batch": DONE_RPCINBATCH, "srverror": DONE_SRVERROR}

CMD_SELECT = 0xC1
CMD_EXECUTE = 0xE0

ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_CHARSET = 3
ENV_PACKETSIZE = 4
ENV_UNICODE_LCID = 5
ENV_UNICODE_FLAGS = 6
ENV_COLLATION = 7
ENV_BEGIN_TRAN = 8
ENV_COMMIT_TRAN = 9
ENV_ROLLBACK_TRAN = 10
ENV_ENLIST_DTC = 11
ENV_DEFECT_TRAN = 12
ENV_MIRROR_PARTNER = 13
ENV_PROMOTE_TRAN = 15
ENV_TRAN_MANAGER_ADDRESS = 16
ENV_TRAN_ENDED = 17
ENV_RESET_ACK = 18
ENV_USER_INSTANCE = 19
ENV_ROUTING = 20
ENV_NAMES = {"database": 1, "language": 2, "charset": 3, "packet_size": 4, "unicode_lcid": 5,
             "unicode_flags": 6, "collation": 7, "begin_transaction": 8,
             "commit_transaction": 9, "rollback_transaction": 10, "enlist_dtc": 11,
             "defect_transaction": 12, "mirror_partner": 13, "promote_transaction": 15,
             "transaction_manager_address": 16, "transaction_ended": 17, "reset_ack": 18,
             "user_instance": 19, "routing": 20}

FLAG_NULLABLE = 0x0001
# Column flag bits as TDS defines them (least significant bit first: fNullable, fCaseSen,
# usUpdateable (2 bits), fIdentity, fComputed, 2 reserved, fFixedLenCLRType, reserved,
# fSparseColumnSet, fEncrypted, reserved, fHidden, fKey, fNullableUnknown).
FLAG_BITS = {"nullable": 0x0001, "case_sensitive": 0x0002, "updateable_read_write": 0x0004,
             "updateable_unknown": 0x0008, "identity": 0x0010, "computed": 0x0020,
             "reserved_odbc_1": 0x0040, "reserved_odbc_2": 0x0080, "fixed_len_clr_type": 0x0100,
             "reserved_9": 0x0200, "sparse_column_set": 0x0400, "encrypted": 0x0800,
             "reserved_12": 0x1000, "hidden": 0x2000, "key": 0x4000, "nullable_unknown": 0x8000}


def _bits(value, table):
    if value is None:
        return 0
    if isinstance(value, int):
        return value
    out = 0
    for name in value:
        out |= table[name] if isinstance(name, str) else int(name)
    return out


# ---------------------------------------------------------------- builders

def done(status=0, cmd=0, count=0, token=TK_DONE):
    return struct.pack("<BHHQ", token, status, cmd, count)


def done_proc(status=0, cmd=CMD_EXECUTE, count=0):
    return done(status, cmd, count, TK_DONEPROC)


def done_in_proc(status=0, cmd=CMD_SELECT, count=0):
    return done(status, cmd, count, TK_DONEINPROC)


def returnstatus(value):
    return struct.pack("<Bi", TK_RETURNSTATUS, value)


def message(token, number, state, cls, text, server="", procedure="", line=1):
    body = struct.pack("<IBB", number, state, cls) + us_varchar(text) + b_varchar(server) + \
        b_varchar(procedure) + struct.pack("<I", line)
    return struct.pack("<BH", token, len(body)) + body


def error(number, text, state=1, cls=16, server="standin", procedure="", line=1):
    return message(TK_ERROR, number, state, cls, text, server, procedure, line)


def info(number, text, state=1, cls=0, server="standin", procedure="", line=1):
    return message(TK_INFO, number, state, cls, text, server, procedure, line)


def loginack(tds_version=0x74000004, program="Microsoft SQL Server", version=(16, 0, 1000),
             interface=1):
    major, minor, build = version
    body = bytes([interface]) + struct.pack(">I", tds_version) + b_varchar(program) + \
        bytes([major, minor, build >> 8, build & 0xFF])
    return struct.pack("<BH", TK_LOGINACK, len(body)) + body


def envchange_value(value):
    return struct.pack("<BH", TK_ENVCHANGE, len(value)) + value


def b_varbyte(data):
    if len(data) > 255:
        raise ValueError("B_VARBYTE longer than 255 bytes")
    return bytes([len(data)]) + data


def envchange(etype, new=None, old=None):
    """ENVCHANGE with the value layout TDS gives each type; `new`/`old` are texts for the
    string types and bytes for the binary ones."""
    if etype in (ENV_DATABASE, ENV_LANGUAGE, ENV_CHARSET, ENV_PACKETSIZE, ENV_UNICODE_LCID,
                 ENV_UNICODE_FLAGS):
        value = b_varchar(str(new or "")) + b_varchar(str(old or ""))
    elif etype == ENV_COLLATION:
        value = b_varbyte(new or b"") + b_varbyte(old or b"")
    elif etype == ENV_BEGIN_TRAN:
        value = b_varbyte(new or b"") + b"\x00"
    elif etype in (ENV_COMMIT_TRAN, ENV_ROLLBACK_TRAN, ENV_ENLIST_DTC, ENV_DEFECT_TRAN,
                   ENV_TRAN_ENDED):
        value = b"\x00" + b_varbyte(old or b"")
    elif etype in (ENV_MIRROR_PARTNER, ENV_USER_INSTANCE):
        value = b_varchar(str(new or "")) + b"\x00"
    elif etype == ENV_PROMOTE_TRAN:
        data = new or b""
        value = struct.pack("<I", len(data)) + data + b"\x00"
    elif etype == ENV_TRAN_MANAGER_ADDRESS:
        value = b_varbyte(new or b"") + b"\x00"
    elif etype == ENV_RESET_ACK:
        value = b"\x00\x00"
    else:
        raise ValueError(f"no layout known for ENVCHANGE type {etype}; give value_hex")
    return envchange_value(bytes([etype]) + value)


def routing(host, port, protocol=0):
    data = bytes([protocol]) + struct.pack("<H", port) + us_varchar(host)
    return envchange_value(bytes([ENV_ROUTING]) + struct.pack("<H", len(data)) + data + b"\x00\x00")


def order(columns):
    return struct.pack("<BH", TK_ORDER, 2 * len(columns)) + b"".join(struct.pack("<H", c) for c in columns)


def featureextack(features):
    out = bytearray([TK_FEATUREEXTACK])
    for fid, data in features:
        out += bytes([fid]) + struct.pack("<I", len(data)) + data
    out.append(0xFF)
    return bytes(out)


def sspi(data):
    return struct.pack("<BH", TK_SSPI, len(data)) + data


class Column:
    def __init__(self, name, ctype, flags=FLAG_NULLABLE, usertype=0, table=None,
                 plp_chunks=None, plp_known_length=True):
        self.name = name
        self.type = ctype
        self.flags = flags
        self.usertype = usertype
        self.table = table
        self.plp_chunks = plp_chunks
        self.plp_known_length = plp_known_length

    @classmethod
    def from_json(cls, spec):
        ct = T.parse_type(spec["type"], spec.get("collation"), spec.get("xml_schema"), spec.get("udt"))
        default_flags = 0 if ct.tds in T.FIXED_WIDTH and ct.tds != T.NULLTYPE else FLAG_NULLABLE
        flags = _bits(spec.get("flags", default_flags), FLAG_BITS)
        table = spec.get("table")
        if table is None and ct.tds in (T.TEXT, T.NTEXT, T.IMAGE):
            table = ["dbo", "t"]
        return cls(spec.get("name", ""), ct, flags, spec.get("usertype", 0), table,
                   spec.get("plp_chunk"), spec.get("plp_known_length", True))

    def metadata(self):
        out = struct.pack("<IH", self.usertype, self.flags) + self.type.type_info()
        if self.type.tds in (T.TEXT, T.NTEXT, T.IMAGE):
            parts = self.table or []
            out += bytes([len(parts)]) + b"".join(us_varchar(p) for p in parts)
        return out + b_varchar(self.name)

    def value(self, v):
        return T.encode_value(self.type, v, self.plp_chunks, self.plp_known_length)


def colmetadata(columns):
    if columns is None:
        return struct.pack("<BH", TK_COLMETADATA, 0xFFFF)
    return struct.pack("<BH", TK_COLMETADATA, len(columns)) + b"".join(c.metadata() for c in columns)


def row(columns, values):
    if len(values) != len(columns):
        raise ValueError(f"row has {len(values)} values for {len(columns)} columns")
    return bytes([TK_ROW]) + b"".join(c.value(v) for c, v in zip(columns, values))


def nbcrow(columns, values):
    if len(values) != len(columns):
        raise ValueError(f"row has {len(values)} values for {len(columns)} columns")
    bitmap = bytearray((len(columns) + 7) // 8)
    body = bytearray()
    for i, (c, v) in enumerate(zip(columns, values)):
        if v is None:
            bitmap[i // 8] |= 1 << (i % 8)
        else:
            body += c.value(v)
    return bytes([TK_NBCROW]) + bytes(bitmap) + bytes(body)


def returnvalue(ordinal, name, column, value, status=0x01):
    return struct.pack("<BH", TK_RETURNVALUE, ordinal) + b_varchar(name) + bytes([status]) + \
        struct.pack("<IH", column.usertype, column.flags) + column.type.type_info() + column.value(value)


# ---------------------------------------------------------------- JSON scripts

class ScriptState:
    """What a token script needs between tokens: the columns of the last COLMETADATA."""

    def __init__(self):
        self.columns = None


def build_script(script, state=None):
    """Turn a scenario token list into bytes."""
    state = state or ScriptState()
    out = bytearray()
    for tok in script:
        out += build_one(tok, state)
    return bytes(out)


def _msg_fields(tok, default_class):
    return dict(number=int(tok.get("number", 50000)), text=tok.get("message", ""),
                state=int(tok.get("state", 1)), cls=int(tok.get("class", default_class)),
                server=tok.get("server", "standin"), procedure=tok.get("procedure", ""),
                line=int(tok.get("line", 1)))


def _env_bytes(tok, key):
    if f"{key}_hex" in tok:
        return from_hex(tok[f"{key}_hex"])
    return tok.get(key)


def build_one(tok, state):
    t = tok["t"]
    if t == "raw":
        return from_hex(tok["hex"])
    if t == "colmetadata":
        cols = tok.get("columns")
        state.columns = None if cols is None else [Column.from_json(c) for c in cols]
        return colmetadata(state.columns)
    if t in ("row", "nbcrow", "rows"):
        if state.columns is None:
            raise ValueError(f"{t} before any colmetadata in the script")
        if t == "rows":
            return b"".join(row(state.columns, v) for v in tok["values"])
        return (row if t == "row" else nbcrow)(state.columns, tok["values"])
    if t in ("done", "doneproc", "doneinproc"):
        count = tok.get("count")
        status = _bits(tok.get("status"), DONE_BITS) if "status" in tok else (DONE_COUNT if count is not None else 0)
        cmd = int(tok.get("cmd", {"done": CMD_SELECT, "doneproc": CMD_EXECUTE, "doneinproc": CMD_SELECT}[t]
                          if count is not None or t != "done" else 0))
        token = {"done": TK_DONE, "doneproc": TK_DONEPROC, "doneinproc": TK_DONEINPROC}[t]
        return done(status, cmd, int(count or 0), token)
    if t == "info":
        return message(TK_INFO, **_msg_fields(tok, 0))
    if t == "error":
        return message(TK_ERROR, **_msg_fields(tok, 16))
    if t == "returnstatus":
        return returnstatus(int(tok.get("value", 0)))
    if t == "returnvalue":
        col = Column.from_json({"type": tok["type"], "flags": tok.get("flags", FLAG_NULLABLE),
                                "collation": tok.get("collation")})
        return returnvalue(int(tok.get("ordinal", 1)), tok.get("name", ""), col, tok.get("value"),
                           int(tok.get("status", 1)))
    if t == "order":
        return order([int(c) for c in tok["columns"]])
    if t == "loginack":
        ver = tok.get("tds_version", 0x74000004)
        if isinstance(ver, str):
            ver = int(ver, 16)
        pv = [int(x) for x in str(tok.get("version", "16.0.1000")).split(".")][:3]
        return loginack(ver, tok.get("program", "Microsoft SQL Server"), tuple(pv), int(tok.get("interface", 1)))
    if t == "featureextack":
        return featureextack([(int(f["id"]), from_hex(f.get("hex", ""))) for f in tok.get("features", [])])
    if t == "sspi":
        return sspi(from_hex(tok.get("hex", "")))
    if t == "envchange":
        etype = tok["type"]
        etype = ENV_NAMES.get(etype, etype) if isinstance(etype, str) else int(etype)
        if "value_hex" in tok:
            return envchange_value(bytes([etype]) + from_hex(tok["value_hex"]))
        if etype == ENV_ROUTING:
            return routing(tok.get("host", ""), int(tok.get("port", 1433)), int(tok.get("protocol", 0)))
        if etype == ENV_COLLATION:
            new = tok.get("new")
            new = T.collation(new).wire() if isinstance(new, str) and "new_hex" not in tok else _env_bytes(tok, "new")
            old = tok.get("old")
            old = T.collation(old).wire() if isinstance(old, str) and "old_hex" not in tok else _env_bytes(tok, "old")
            return envchange(etype, new, old)
        return envchange(etype, _env_bytes(tok, "new"), _env_bytes(tok, "old"))
    raise ValueError(f"unknown token kind {t!r}")


# ---------------------------------------------------------------- reading (tests)

def read_tokens(data, columns=None):
    """Decode a response into a list of dicts (a test helper: every field it reads is
    checked against the bytes left, so a builder mistake shows as an exception)."""
    r = Reader(data)
    out = []
    while not r.at_end():
        tk = r.u8("token")
        if tk in (TK_DONE, TK_DONEPROC, TK_DONEINPROC):
            status, cmd, count = struct.unpack("<HHQ", r.take(12, "done"))
            out.append({"t": {TK_DONE: "done", TK_DONEPROC: "doneproc", TK_DONEINPROC: "doneinproc"}[tk],
                        "status": status, "cmd": cmd, "count": count})
        elif tk == TK_RETURNSTATUS:
            out.append({"t": "returnstatus", "value": struct.unpack("<i", r.take(4))[0]})
        elif tk in (TK_ERROR, TK_INFO):
            n = r.u16()
            sub = Reader(r.take(n, "message token"))
            d = {"t": "error" if tk == TK_ERROR else "info", "number": sub.u32(), "state": sub.u8(),
                 "class": sub.u8(), "message": sub.us_varchar(), "server": sub.b_varchar(),
                 "procedure": sub.b_varchar(), "line": sub.u32()}
            if not sub.at_end():
                raise ProtocolViolation("message token longer than its fields")
            out.append(d)
        elif tk == TK_LOGINACK:
            sub = Reader(r.take(r.u16(), "loginack"))
            d = {"t": "loginack", "interface": sub.u8(), "tds_version": sub.u32be(),
                 "program": sub.b_varchar(), "version": list(sub.take(4))}
            if not sub.at_end():
                raise ProtocolViolation("LOGINACK longer than its fields")
            out.append(d)
        elif tk == TK_ENVCHANGE:
            sub = Reader(r.take(r.u16(), "envchange"))
            etype = sub.u8()
            d = {"t": "envchange", "type": etype}
            if etype in (1, 2, 3, 4, 5, 6):
                d["new"], d["old"] = sub.b_varchar(), sub.b_varchar()
            elif etype == ENV_ROUTING:
                vl = sub.u16()
                inner = Reader(sub.take(vl))
                d["protocol"], d["port"], d["host"] = inner.u8(), inner.u16(), inner.us_varchar()
                d["old_length"] = sub.u16()
            else:
                d["value"] = sub.take(sub.remaining()).hex()
            if not sub.at_end():
                raise ProtocolViolation("ENVCHANGE longer than its fields")
            out.append(d)
        elif tk == TK_ORDER:
            n = r.u16()
            out.append({"t": "order", "columns": [r.u16() for _ in range(n // 2)]})
        elif tk == TK_FEATUREEXTACK:
            feats = []
            while True:
                fid = r.u8()
                if fid == 0xFF:
                    break
                feats.append({"id": fid, "hex": r.take(r.u32()).hex()})
            out.append({"t": "featureextack", "features": feats})
        elif tk == TK_COLMETADATA:
            count = r.u16()
            cols = []
            if count != 0xFFFF:
                for _ in range(count):
                    usertype, flags = r.u32(), r.u16()
                    ct = T.read_type_info(r)
                    table = None
                    if ct.tds in (T.TEXT, T.NTEXT, T.IMAGE):
                        table = [r.us_varchar() for _ in range(r.u8())]
                    cols.append(Column(r.b_varchar(), ct, flags, usertype, table))
            columns = cols
            out.append({"t": "colmetadata", "columns": [
                {"name": c.name, "type": c.type.name(), "flags": c.flags} for c in cols]})
        elif tk in (TK_ROW, TK_NBCROW):
            if columns is None:
                raise ProtocolViolation("row before colmetadata")
            nulls = set()
            if tk == TK_NBCROW:
                bm = r.take((len(columns) + 7) // 8)
                nulls = {i for i in range(len(columns)) if bm[i // 8] >> (i % 8) & 1}
            vals = [None if i in nulls else T.read_value(r, c.type) for i, c in enumerate(columns)]
            out.append({"t": "row" if tk == TK_ROW else "nbcrow", "values": vals})
        elif tk == TK_RETURNVALUE:
            d = {"t": "returnvalue", "ordinal": r.u16(), "name": r.b_varchar(), "status": r.u8()}
            r.u32(), r.u16()
            ct = T.read_type_info(r)
            d["type"] = ct.name()
            d["value"] = T.read_value(r, ct)
            out.append(d)
        elif tk == TK_SSPI:
            out.append({"t": "sspi", "hex": r.take(r.u16()).hex()})
        else:
            raise ProtocolViolation(f"unknown token 0x{tk:02x}")
    return out
