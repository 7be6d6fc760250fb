"""Column and parameter types: TYPE_INFO, collations and value encodings.

A type is named in scenarios by its SQL name ("int", "nvarchar(20)", "decimal(38,10)",
"datetime2(7)", "varbinary(max)", "sql_variant", ...). SQL names of nullable columns map
to the nullable TDS forms (INTN, FLTN, ...); "<name> not null" picks the fixed-length forms
where TDS has one ("int not null" -> INT4); "null" is NULLTYPE.

Values in JSON: integers, booleans, floats as numbers; money and decimal as strings (or
numbers); dates and times as ISO-like text; binary as {"hex": "..."}; text as strings;
sql_variant as {"type": "<sql type>", "value": ...}; UDT as {"hex": ...}.
"""

import decimal
import re
import struct
import uuid

from . import values as V
from .wire import ProtocolViolation, Reader, Truncated, b_varchar, us_varchar, utf16

NULLTYPE = 0x1F
INT1 = 0x30
BIT = 0x32
INT2 = 0x34
INT4 = 0x38
DATETIM4 = 0x3A
FLT4 = 0x3B
MONEY = 0x3C
DATETIME = 0x3D
FLT8 = 0x3E
MONEY4 = 0x7A
INT8 = 0x7F
GUID = 0x24
INTN = 0x26
DATEN = 0x28
TIMEN = 0x29
DATETIME2N = 0x2A
DATETIMEOFFSETN = 0x2B
BITN = 0x68
DECIMALN = 0x6A
NUMERICN = 0x6C
FLTN = 0x6D
MONEYN = 0x6E
DATETIMN = 0x6F
BIGVARBIN = 0xA5
BIGVARCHR = 0xA7
BIGBINARY = 0xAD
BIGCHAR = 0xAF
NVARCHAR = 0xE7
NCHAR = 0xEF
XML = 0xF1
UDT = 0xF0
TEXT = 0x23
IMAGE = 0x22
NTEXT = 0x63
SSVARIANT = 0x62

FIXED_WIDTH = {NULLTYPE: 0, INT1: 1, BIT: 1, INT2: 2, INT4: 4, DATETIM4: 4, FLT4: 4,
               MONEY: 8, DATETIME: 8, FLT8: 8, MONEY4: 4, INT8: 8}
BYTELEN = {GUID, INTN, BITN, FLTN, MONEYN, DATETIMN, DECIMALN, NUMERICN}
SCALED = {TIMEN, DATETIME2N, DATETIMEOFFSETN}
USHORTLEN = {BIGVARBIN, BIGVARCHR, BIGBINARY, BIGCHAR, NVARCHAR, NCHAR}
LONGLEN = {TEXT, IMAGE, NTEXT, SSVARIANT}
COLLATED = {BIGVARCHR, BIGCHAR, NVARCHAR, NCHAR, TEXT, NTEXT}
MAX = 0xFFFF
PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_UNKNOWN = 0xFFFFFFFFFFFFFFFE

# ---------------------------------------------------------------- collations

# Collation names the scenarios may use: (LCID with flags, sort id, Python codec).
COLLATIONS = {
    "SQL_Latin1_General_CP1_CI_AS": (0x00D00409, 52, "cp1252"),
    "SQL_Latin1_General_CP1_CS_AS": (0x00C00409, 51, "cp1252"),
    "Latin1_General_CI_AS": (0x00D00409, 0, "cp1252"),
    "Latin1_General_BIN2": (0x02000409, 0, "cp1252"),
    "Latin1_General_100_CI_AS_SC_UTF8": (0x04F00409, 0, "utf-8"),
    "Czech_CI_AS": (0x00D00405, 0, "cp1250"),
    "Polish_CI_AS": (0x00D00415, 0, "cp1250"),
    "Cyrillic_General_CI_AS": (0x00D00419, 0, "cp1251"),
    "Greek_CI_AS": (0x00D00408, 0, "cp1253"),
    "Turkish_CI_AS": (0x00D0041F, 0, "cp1254"),
    "Hebrew_CI_AS": (0x00D0040D, 0, "cp1255"),
    "Arabic_CI_AS": (0x00D00401, 0, "cp1256"),
    "Lithuanian_CI_AS": (0x00D00427, 0, "cp1257"),
    "Vietnamese_CI_AS": (0x00D0042A, 0, "cp1258"),
    "Thai_CI_AS": (0x00D0041E, 0, "cp874"),
    "Japanese_CI_AS": (0x00D00411, 0, "cp932"),
    "Chinese_PRC_CI_AS": (0x00D00804, 0, "gbk"),
    "Korean_Wansung_CI_AS": (0x00D00412, 0, "cp949"),
    "Chinese_Taiwan_Stroke_CI_AS": (0x00D00404, 0, "cp950"),
    "SQL_Latin1_General_CP1250_CI_AS": (0x00D00405, 82, "cp1250"),
    "SQL_Latin1_General_CP1251_CI_AS": (0x00D00419, 106, "cp1251"),
}
DEFAULT_COLLATION = "SQL_Latin1_General_CP1_CI_AS"

# Windows code page of a locale (the low 16 bits of the LCID).
LCID_CODEPAGE = {
    0x0409: "cp1252", 0x0809: "cp1252", 0x0407: "cp1252", 0x040C: "cp1252", 0x0410: "cp1252",
    0x0C0A: "cp1252", 0x0413: "cp1252", 0x0416: "cp1252", 0x041D: "cp1252", 0x0406: "cp1252",
    0x0405: "cp1250", 0x040E: "cp1250", 0x0415: "cp1250", 0x0418: "cp1250", 0x041A: "cp1250",
    0x041B: "cp1250", 0x0424: "cp1250", 0x0419: "cp1251", 0x0402: "cp1251", 0x0422: "cp1251",
    0x0408: "cp1253", 0x041F: "cp1254", 0x040D: "cp1255", 0x0401: "cp1256", 0x0425: "cp1257",
    0x0426: "cp1257", 0x0427: "cp1257", 0x042A: "cp1258", 0x041E: "cp874", 0x0411: "cp932",
    0x0804: "gbk", 0x1004: "gbk", 0x0412: "cp949", 0x0404: "cp950", 0x0C04: "cp950",
}
# Code page of a SQL Server "SQL_" collation by its sort id.
SORTID_CODEPAGE = {}
for _lo, _hi, _cp in [(30, 61, "cp1252"), (71, 75, "cp1252"), (80, 98, "cp1250"),
                      (104, 108, "cp1251"), (112, 124, "cp1253"), (128, 130, "cp1254"),
                      (136, 138, "cp1255"), (144, 146, "cp1256"), (152, 160, "cp1257"),
                      (183, 186, "cp1252"), (192, 193, "cp932"), (194, 195, "cp949"),
                      (196, 197, "cp950"), (198, 199, "gbk"), (200, 200, "cp932"),
                      (201, 202, "cp950"), (203, 203, "gbk"), (204, 206, "cp874"),
                      (210, 217, "cp1252")]:
    for _s in range(_lo, _hi + 1):
        SORTID_CODEPAGE[_s] = _cp

UTF8_FLAG = 0x04000000


class Collation:
    def __init__(self, info, sort_id, encoding=None):
        self.info = info & 0xFFFFFFFF
        self.sort_id = sort_id & 0xFF
        self.encoding = encoding or guess_encoding(self.info, self.sort_id)

    def wire(self):
        return struct.pack("<IB", self.info, self.sort_id)

    @classmethod
    def from_wire(cls, raw):
        info, sort_id = struct.unpack("<IB", raw)
        return cls(info, sort_id)

    def describe(self):
        return {"lcid": self.info & 0xFFFFF, "info": self.info, "sort_id": self.sort_id,
                "encoding": self.encoding}


def guess_encoding(info, sort_id):
    if info & UTF8_FLAG:
        return "utf-8"
    if sort_id:
        return SORTID_CODEPAGE.get(sort_id)
    return LCID_CODEPAGE.get(info & 0xFFFF)


def collation(spec):
    if spec is None:
        spec = DEFAULT_COLLATION
    if isinstance(spec, Collation):
        return spec
    if isinstance(spec, str):
        if spec in COLLATIONS:
            info, sort_id, enc = COLLATIONS[spec]
            return Collation(info, sort_id, enc)
        raw = bytes.fromhex(spec)
        if len(raw) != 5:
            raise ValueError(f"unknown collation {spec!r}")
        return Collation.from_wire(raw)
    info = spec.get("info")
    if info is None:
        info = spec.get("lcid", 0x0409) | spec.get("flags", 0) << 20 | spec.get("version", 0) << 28
    return Collation(info, spec.get("sort_id", 0), spec.get("encoding"))


# ---------------------------------------------------------------- type model

class ColType:
    """One TYPE_INFO: the type byte and what follows it."""

    def __init__(self, tds, size=None, precision=None, scale=None, coll=None, sql=None,
                 xml_schema=None, udt=None):
        self.tds = tds
        self.size = size
        self.precision = precision
        self.scale = scale
        self.collation = coll
        self.sql = sql
        self.xml_schema = xml_schema
        self.udt = udt

    @property
    def is_plp(self):
        return self.tds in (XML, UDT) or (self.tds in USHORTLEN and self.size == MAX)

    def name(self):
        return self.sql or f"type_0x{self.tds:02x}"

    def type_info(self):
        t = self.tds
        out = bytes([t])
        if t in FIXED_WIDTH:
            return out
        if t in (DECIMALN, NUMERICN):
            return out + bytes([self.size, self.precision, self.scale])
        if t in BYTELEN:
            return out + bytes([self.size])
        if t == DATEN:
            return out
        if t in SCALED:
            return out + bytes([self.scale])
        if t in USHORTLEN:
            out += struct.pack("<H", self.size)
        elif t in LONGLEN:
            out += struct.pack("<I", self.size)
        elif t == XML:
            s = self.xml_schema
            if not s:
                return out + b"\x00"
            return out + b"\x01" + b_varchar(s.get("db", "")) + b_varchar(s.get("owner", "")) + \
                us_varchar(s.get("collection", ""))
        elif t == UDT:
            u = self.udt or {}
            return out + struct.pack("<H", u.get("max_size", 0xFFFF)) + b_varchar(u.get("db", "")) + \
                b_varchar(u.get("schema", "sys")) + b_varchar(u.get("type", "hierarchyid")) + \
                us_varchar(u.get("assembly", "Microsoft.SqlServer.Types.SqlHierarchyId"))
        if t in COLLATED:
            out += self.collation.wire()
        return out

    def describe(self):
        d = {"sql": self.name(), "tds": self.tds}
        for k in ("size", "precision", "scale"):
            if getattr(self, k) is not None:
                d[k] = getattr(self, k)
        if self.collation:
            d["collation"] = self.collation.describe()
        return d


_SQL_RE = re.compile(r"^\s*([a-z_0-9]+)\s*(?:\(\s*([^)]*)\s*\))?\s*(not\s+null)?\s*$", re.I)

_FIXED_SQL = {"tinyint": INT1, "bit": BIT, "smallint": INT2, "int": INT4, "bigint": INT8,
              "real": FLT4, "float": FLT8, "money": MONEY, "smallmoney": MONEY4,
              "datetime": DATETIME, "smalldatetime": DATETIM4}
_NULLABLE_SQL = {"tinyint": (INTN, 1), "smallint": (INTN, 2), "int": (INTN, 4),
                 "bigint": (INTN, 8), "bit": (BITN, 1), "real": (FLTN, 4), "float": (FLTN, 8),
                 "money": (MONEYN, 8), "smallmoney": (MONEYN, 4), "datetime": (DATETIMN, 8),
                 "smalldatetime": (DATETIMN, 4), "uniqueidentifier": (GUID, 16)}


def decimal_size(precision):
    if not 1 <= precision <= 38:
        raise ValueError(f"precision {precision} out of range 1..38")
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def parse_type(spec, coll=None, xml_schema=None, udt=None):
    """A SQL type name (see the module text) -> ColType."""
    if isinstance(spec, ColType):
        return spec
    m = _SQL_RE.match(spec)
    if not m:
        raise ValueError(f"cannot read type {spec!r}")
    name, args, notnull = m[1].lower(), m[2], bool(m[3])
    argv = [a.strip().lower() for a in args.split(",")] if args else []
    sql = spec.strip()
    if name == "null":
        return ColType(NULLTYPE, sql="null")
    if notnull:
        if name not in _FIXED_SQL:
            raise ValueError(f"{name} has no fixed-length form")
        return ColType(_FIXED_SQL[name], sql=sql)
    if name in _NULLABLE_SQL:
        t, size = _NULLABLE_SQL[name]
        if name == "float" and argv:
            size = 4 if int(argv[0]) <= 24 else 8
        return ColType(t, size=size, sql=sql)
    if name in ("intn", "floatn", "moneyn", "datetimen", "bitn"):
        # Raw nullable forms with any declared length, for malformed-metadata scenarios.
        t = {"intn": INTN, "floatn": FLTN, "moneyn": MONEYN, "datetimen": DATETIMN, "bitn": BITN}[name]
        return ColType(t, size=int(argv[0]), sql=sql)
    if name in ("decimal", "numeric"):
        p = int(argv[0]) if argv else 18
        s = int(argv[1]) if len(argv) > 1 else 0
        if s > p:
            raise ValueError("scale larger than precision")
        return ColType(DECIMALN if name == "decimal" else NUMERICN, size=decimal_size(p),
                       precision=p, scale=s, sql=sql)
    if name == "date":
        return ColType(DATEN, sql=sql)
    if name in ("time", "datetime2", "datetimeoffset"):
        s = int(argv[0]) if argv else 7
        V.time_length(s)
        return ColType({"time": TIMEN, "datetime2": DATETIME2N, "datetimeoffset": DATETIMEOFFSETN}[name],
                       scale=s, sql=sql)
    if name in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
        wide = name.startswith("n")
        if argv and argv[0] == "max":
            if name in ("char", "nchar", "binary"):
                raise ValueError(f"{name}(max) does not exist")
            size = MAX
        else:
            n = int(argv[0]) if argv else 1
            size = n * 2 if wide else n
            if size > 8000:
                raise ValueError(f"{spec}: more than 8000 bytes")
        t = {"varchar": BIGVARCHR, "char": BIGCHAR, "nvarchar": NVARCHAR, "nchar": NCHAR,
             "varbinary": BIGVARBIN, "binary": BIGBINARY}[name]
        return ColType(t, size=size, coll=collation(coll) if t in COLLATED else None, sql=sql)
    if name in ("text", "ntext", "image"):
        t = {"text": TEXT, "ntext": NTEXT, "image": IMAGE}[name]
        size = 0x7FFFFFFF if t != NTEXT else 0x7FFFFFFE
        return ColType(t, size=size, coll=collation(coll) if t in COLLATED else None, sql=sql)
    if name == "xml":
        return ColType(XML, sql=sql, xml_schema=xml_schema)
    if name == "sql_variant":
        return ColType(SSVARIANT, size=8009, sql=sql)
    if name in ("udt", "hierarchyid", "geometry", "geography"):
        return ColType(UDT, sql=sql, udt=udt or ({"type": name} if name != "udt" else None))
    raise ValueError(f"unknown type {spec!r}")


# ---------------------------------------------------------------- value encoding

def _hex(v, what):
    if isinstance(v, dict) and "hex" in v:
        return bytes.fromhex(v["hex"])
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    raise ValueError(f"{what} value must be {{\"hex\": ...}}")


def _money_units(v):
    return V.decimal_to_scaled(v, 4)


def _datetime_parts(text, small=False):
    days, units, _ = V.split_datetime(text)
    d1900 = days - V.BASE_1900
    if small:
        minutes = (units + 300_000_000) // 600_000_000  # round to the minute
        if minutes == 1440:
            d1900, minutes = d1900 + 1, 0
        return d1900, minutes
    ticks = V.datetime_ticks(units)
    if ticks >= 300 * 86400:
        d1900, ticks = d1900 + 1, ticks - 300 * 86400
    return d1900, ticks


def _time_bytes(units, scale):
    n = V.scale_units(units, scale)
    length = V.time_length(scale)
    if n >= 86400 * 10 ** scale:
        raise ValueError("time rounds up to the next day")
    return n.to_bytes(length, "little")


def _dt2_bytes(text, scale, want_offset):
    days, units, offset = V.split_datetime(text)
    if want_offset:
        offset = offset or 0
        # The wire carries UTC; the text is local time at `offset`.
        total = days * V.DAY_UNITS + units - offset * 60 * 10_000_000
        days, units = divmod(total, V.DAY_UNITS)
    n = V.scale_units(units, scale)
    if n >= 86400 * 10 ** scale:
        days, n = days + 1, n - 86400 * 10 ** scale
    out = n.to_bytes(V.time_length(scale), "little") + days.to_bytes(3, "little")
    if want_offset:
        out += struct.pack("<h", offset)
    return out


def encode_text(ct, v):
    if ct.tds in (NVARCHAR, NCHAR, NTEXT, XML):
        return utf16(v)
    enc = ct.collation.encoding if ct.collation else None
    if not enc:
        raise ValueError("collation without a known code page; give its \"encoding\"")
    return v.encode(enc)


def plp(data, chunks=None, known_length=True):
    """PLP body: total length (or 'unknown'), the chunks, then a zero chunk."""
    if data is None:
        return struct.pack("<Q", PLP_NULL)
    out = bytearray(struct.pack("<Q", len(data) if known_length else PLP_UNKNOWN))
    if data:
        sizes = chunks or [len(data)]
        if isinstance(sizes, int):
            sizes = [sizes]
        pos = i = 0
        while pos < len(data):
            n = max(1, sizes[min(i, len(sizes) - 1)])
            part = data[pos:pos + n]
            out += struct.pack("<I", len(part)) + part
            pos += n
            i += 1
    out += b"\0\0\0\0"
    return bytes(out)


TEXTPTR = bytes(range(1, 17))
TEXT_TIMESTAMP = b"\x00\x00\x00\x00\x00\x00\x00\x01"


def encode_value(ct, v, plp_chunks=None, plp_known_length=True):
    """Value bytes of one column in a ROW token (also the value part of a parameter)."""
    t = ct.tds
    if t == NULLTYPE:
        if v is not None:
            raise ValueError("NULLTYPE column can hold only NULL")
        return b""
    if t in FIXED_WIDTH:
        if v is None:
            raise ValueError(f"{ct.name()} is a fixed-length type; it has no NULL in a ROW (use NBCROW)")
        return _fixed_bytes(t, v)
    if t in (INTN, BITN, FLTN, MONEYN, DATETIMN, GUID):
        if v is None:
            return b"\x00"
        fixed = {INTN: {1: INT1, 2: INT2, 4: INT4, 8: INT8}, BITN: {1: BIT},
                 FLTN: {4: FLT4, 8: FLT8}, MONEYN: {4: MONEY4, 8: MONEY},
                 DATETIMN: {4: DATETIM4, 8: DATETIME}, GUID: {16: GUID}}[t].get(ct.size)
        if fixed is None:
            raise ValueError(f"{ct.name()}: declared length {ct.size} cannot carry a value")
        data = _fixed_bytes(fixed, v) if fixed != GUID else uuid.UUID(str(v)).bytes_le
        return bytes([len(data)]) + data
    if t in (DECIMALN, NUMERICN):
        if v is None:
            return b"\x00"
        n = V.decimal_to_scaled(v, ct.scale)
        if len(str(abs(n))) > ct.precision:
            raise ValueError(f"{v} does not fit {ct.name()}")
        mag = abs(n).to_bytes(ct.size - 1, "little")
        return bytes([ct.size, 0 if n < 0 else 1]) + mag
    if t == DATEN:
        if v is None:
            return b"\x00"
        return b"\x03" + V.parse_date(v).to_bytes(3, "little")
    if t == TIMEN:
        if v is None:
            return b"\x00"
        data = _time_bytes(V.parse_time(v), ct.scale)
        return bytes([len(data)]) + data
    if t in (DATETIME2N, DATETIMEOFFSETN):
        if v is None:
            return b"\x00"
        data = _dt2_bytes(v, ct.scale, t == DATETIMEOFFSETN)
        return bytes([len(data)]) + data
    if t in USHORTLEN or t == XML or t == UDT:
        if v is None:
            data = None
        elif t in (BIGVARBIN, BIGBINARY, UDT):
            data = _hex(v, ct.name())
        else:
            data = encode_text(ct, v)
        if data is not None and t in (BIGCHAR, NCHAR, BIGBINARY):
            pad = b" " if t == BIGCHAR else (b" \0" if t == NCHAR else b"\0")
            if len(data) < ct.size:
                data += pad * ((ct.size - len(data)) // len(pad))
        if ct.is_plp:
            return plp(data, plp_chunks, plp_known_length)
        if data is None:
            return b"\xff\xff"
        if len(data) > ct.size:
            raise ValueError(f"{len(data)} bytes do not fit {ct.name()}")
        return struct.pack("<H", len(data)) + data
    if t in (TEXT, NTEXT, IMAGE):
        if v is None:
            return b"\x00"
        data = _hex(v, ct.name()) if t == IMAGE else encode_text(ct, v)
        return bytes([len(TEXTPTR)]) + TEXTPTR + TEXT_TIMESTAMP + struct.pack("<I", len(data)) + data
    if t == SSVARIANT:
        if v is None:
            return b"\x00\x00\x00\x00"
        inner = encode_variant(v)
        return struct.pack("<I", len(inner)) + inner
    raise ValueError(f"cannot encode values of type 0x{t:02x}")


def _fixed_bytes(t, v):
    if t == INT1:
        return struct.pack("<B", int(v))
    if t == BIT:
        return b"\x01" if v else b"\x00"
    if t == INT2:
        return struct.pack("<h", int(v))
    if t == INT4:
        return struct.pack("<i", int(v))
    if t == INT8:
        return struct.pack("<q", int(v))
    if t == FLT4:
        return struct.pack("<f", float(v))
    if t == FLT8:
        return struct.pack("<d", float(v))
    if t == MONEY:
        n = _money_units(v)
        return struct.pack("<iI", n >> 32, n & 0xFFFFFFFF)
    if t == MONEY4:
        return struct.pack("<i", _money_units(v))
    if t == DATETIME:
        d, ticks = _datetime_parts(v)
        return struct.pack("<iI", d, ticks)
    if t == DATETIM4:
        d, minutes = _datetime_parts(v, small=True)
        return struct.pack("<HH", d, minutes)
    raise ValueError(f"not a fixed type 0x{t:02x}")


def encode_variant(v):
    """SSVARIANT_INSTANCE: base type, property bytes, properties, then the bare value."""
    if not isinstance(v, dict) or "type" not in v:
        raise ValueError('sql_variant value must be {"type": ..., "value": ...}')
    ct = parse_type(v["type"], v.get("collation"))
    val = v.get("value")
    if val is None:
        raise ValueError("a sql_variant holds no typed NULL; make the variant itself null")
    t = ct.tds
    if t in FIXED_WIDTH:
        return bytes([t, 0]) + _fixed_bytes(t, val)
    if t in (INTN, BITN, FLTN, MONEYN, DATETIMN):
        fixed = {INTN: {1: INT1, 2: INT2, 4: INT4, 8: INT8}, BITN: {1: BIT},
                 FLTN: {4: FLT4, 8: FLT8}, MONEYN: {4: MONEY4, 8: MONEY},
                 DATETIMN: {4: DATETIM4, 8: DATETIME}}[t][ct.size]
        return bytes([fixed, 0]) + _fixed_bytes(fixed, val)
    if t == GUID:
        return bytes([GUID, 0]) + uuid.UUID(str(val)).bytes_le
    if t == DATEN:
        return bytes([DATEN, 0]) + V.parse_date(val).to_bytes(3, "little")
    if t == TIMEN:
        return bytes([TIMEN, 1, ct.scale]) + _time_bytes(V.parse_time(val), ct.scale)
    if t in (DATETIME2N, DATETIMEOFFSETN):
        return bytes([t, 1, ct.scale]) + _dt2_bytes(val, ct.scale, t == DATETIMEOFFSETN)
    if t in (DECIMALN, NUMERICN):
        n = V.decimal_to_scaled(val, ct.scale)
        return bytes([t, 2, ct.precision, ct.scale, 0 if n < 0 else 1]) + abs(n).to_bytes(ct.size - 1, "little")
    if t in (BIGVARBIN, BIGBINARY):
        data = _hex(val, "variant binary")
        return bytes([t, 2]) + struct.pack("<H", ct.size) + data
    if t in (BIGVARCHR, BIGCHAR, NVARCHAR, NCHAR):
        data = encode_text(ct, val)
        return bytes([t, 7]) + ct.collation.wire() + struct.pack("<H", ct.size) + data
    raise ValueError(f"{ct.name()} cannot live inside a sql_variant")


# ---------------------------------------------------------------- decoding

def read_type_info(r):
    """Read a TYPE_INFO (as in COLMETADATA and RPC parameters)."""
    t = r.u8("type")
    if t in FIXED_WIDTH:
        return ColType(t, sql=_fixed_name(t))
    if t in (DECIMALN, NUMERICN):
        size, p, s = r.u8("size"), r.u8("precision"), r.u8("scale")
        return ColType(t, size=size, precision=p, scale=s,
                       sql=f"{'decimal' if t == DECIMALN else 'numeric'}({p},{s})")
    if t in BYTELEN:
        size = r.u8("size")
        return ColType(t, size=size, sql=_bytelen_name(t, size))
    if t == DATEN:
        return ColType(t, sql="date")
    if t in SCALED:
        s = r.u8("scale")
        return ColType(t, scale=s, sql={TIMEN: "time", DATETIME2N: "datetime2",
                                         DATETIMEOFFSETN: "datetimeoffset"}[t] + f"({s})")
    if t in USHORTLEN:
        size = r.u16("size")
        coll = Collation.from_wire(r.take(5, "collation")) if t in COLLATED else None
        base = {BIGVARBIN: "varbinary", BIGVARCHR: "varchar", BIGBINARY: "binary",
                BIGCHAR: "char", NVARCHAR: "nvarchar", NCHAR: "nchar"}[t]
        n = "max" if size == MAX else (size // 2 if t in (NVARCHAR, NCHAR) else size)
        return ColType(t, size=size, coll=coll, sql=f"{base}({n})")
    if t in LONGLEN:
        size = r.u32("size")
        coll = Collation.from_wire(r.take(5, "collation")) if t in COLLATED else None
        return ColType(t, size=size, coll=coll, sql={TEXT: "text", NTEXT: "ntext", IMAGE: "image",
                                                       SSVARIANT: "sql_variant"}[t])
    if t == XML:
        schema = None
        if r.u8("xml schema present"):
            schema = {"db": r.b_varchar(), "owner": r.b_varchar(), "collection": r.us_varchar()}
        return ColType(t, sql="xml", xml_schema=schema)
    if t == UDT:
        udt = {"max_size": r.u16(), "db": r.b_varchar(), "schema": r.b_varchar(),
               "type": r.b_varchar(), "assembly": r.us_varchar()}
        return ColType(t, sql="udt", udt=udt)
    raise ProtocolViolation(f"unknown TYPE_INFO type byte 0x{t:02x}")


def _fixed_name(t):
    return {NULLTYPE: "null", INT1: "tinyint not null", BIT: "bit not null", INT2: "smallint not null",
            INT4: "int not null", DATETIM4: "smalldatetime not null", FLT4: "real not null",
            MONEY: "money not null", DATETIME: "datetime not null", FLT8: "float not null",
            MONEY4: "smallmoney not null", INT8: "bigint not null"}[t]


def _bytelen_name(t, size):
    names = {INTN: {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}, BITN: {1: "bit"},
             FLTN: {4: "real", 8: "float"}, MONEYN: {4: "smallmoney", 8: "money"},
             DATETIMN: {4: "smalldatetime", 8: "datetime"}, GUID: {16: "uniqueidentifier"}}
    return names.get(t, {}).get(size, f"type_0x{t:02x}({size})")


def read_plp(r, what="plp"):
    total = r.u64(f"{what} length")
    if total == PLP_NULL:
        return None, []
    out = bytearray()
    chunks = []
    while True:
        n = r.u32(f"{what} chunk length")
        if n == 0:
            break
        out += r.take(n, f"{what} chunk")
        chunks.append(n)
    if total != PLP_UNKNOWN and total != len(out):
        raise ProtocolViolation(f"{what}: announced {total} bytes, chunks hold {len(out)}")
    return bytes(out), chunks


def decode_text(ct, raw):
    if ct.tds in (NVARCHAR, NCHAR, NTEXT, XML):
        if len(raw) % 2:
            raise ProtocolViolation(f"{ct.name()}: odd number of bytes in UTF-16 text")
        return raw.decode("utf-16-le", "surrogatepass")
    enc = ct.collation.encoding if ct.collation else None
    if not enc:
        raise ProtocolViolation(f"{ct.name()}: collation {ct.collation.describe()} has no known code page")
    return raw.decode(enc)


def read_value(r, ct):
    """Decode one value in the JSON form described at the top of this module."""
    t = ct.tds
    if t == NULLTYPE:
        return None
    if t in FIXED_WIDTH:
        return _fixed_value(t, r.take(FIXED_WIDTH[t], ct.name()))
    if t in (INTN, BITN, FLTN, MONEYN, DATETIMN, GUID):
        n = r.u8("value length")
        if n == 0:
            return None
        raw = r.take(n, ct.name())
        if t == GUID:
            if n != 16:
                raise ProtocolViolation(f"uniqueidentifier of {n} bytes")
            return str(uuid.UUID(bytes_le=raw)).upper()
        fixed = {INTN: {1: INT1, 2: INT2, 4: INT4, 8: INT8}, BITN: {1: BIT},
                 FLTN: {4: FLT4, 8: FLT8}, MONEYN: {4: MONEY4, 8: MONEY},
                 DATETIMN: {4: DATETIM4, 8: DATETIME}}[t].get(n)
        if fixed is None:
            raise ProtocolViolation(f"{ct.name()} value of {n} bytes")
        return _fixed_value(fixed, raw)
    if t in (DECIMALN, NUMERICN):
        n = r.u8("value length")
        if n == 0:
            return None
        raw = r.take(n, ct.name())
        if raw[0] not in (0, 1):
            raise ProtocolViolation("decimal sign byte is neither 0 nor 1")
        mag = int.from_bytes(raw[1:], "little")
        return V.scaled_to_text(mag if raw[0] else -mag, ct.scale)
    if t == DATEN:
        n = r.u8("value length")
        if n == 0:
            return None
        if n != 3:
            raise ProtocolViolation(f"date of {n} bytes")
        return V.format_date(int.from_bytes(r.take(3), "little"))
    if t == TIMEN:
        n = r.u8("value length")
        if n == 0:
            return None
        if n != V.time_length(ct.scale):
            raise ProtocolViolation(f"time({ct.scale}) of {n} bytes")
        return V.format_time(V.unscale(int.from_bytes(r.take(n), "little"), ct.scale), ct.scale)
    if t in (DATETIME2N, DATETIMEOFFSETN):
        n = r.u8("value length")
        if n == 0:
            return None
        tl = V.time_length(ct.scale)
        if n != tl + 3 + (2 if t == DATETIMEOFFSETN else 0):
            raise ProtocolViolation(f"{ct.name()} of {n} bytes")
        units = V.unscale(int.from_bytes(r.take(tl), "little"), ct.scale)
        days = int.from_bytes(r.take(3), "little")
        if t == DATETIME2N:
            return f"{V.format_date(days)} {V.format_time(units, ct.scale)}".rstrip(".")
        off = struct.unpack("<h", r.take(2))[0]
        total = days * V.DAY_UNITS + units + off * 60 * 10_000_000
        ld, lu = divmod(total, V.DAY_UNITS)
        sign = "-" if off < 0 else "+"
        return f"{V.format_date(ld)} {V.format_time(lu, ct.scale)} {sign}{abs(off) // 60:02d}:{abs(off) % 60:02d}"
    if ct.is_plp:
        data, _ = read_plp(r, ct.name())
        if data is None:
            return None
        return {"hex": data.hex()} if t in (BIGVARBIN, UDT) else decode_text(ct, data)
    if t in USHORTLEN:
        n = r.u16("value length")
        if n == 0xFFFF:
            return None
        raw = r.take(n, ct.name())
        return {"hex": raw.hex()} if t in (BIGVARBIN, BIGBINARY) else decode_text(ct, raw)
    if t in (TEXT, NTEXT, IMAGE):
        ptr = r.u8("text pointer length")
        if ptr == 0:
            return None
        r.take(ptr + 8, "text pointer and timestamp")
        raw = r.take(r.u32("text length"), ct.name())
        return {"hex": raw.hex()} if t == IMAGE else decode_text(ct, raw)
    if t == SSVARIANT:
        n = r.u32("variant length")
        if n == 0:
            return None
        return read_variant(Reader(r.take(n, "sql_variant")))
    raise ProtocolViolation(f"cannot decode type 0x{t:02x}")


def _fixed_value(t, raw):
    if t == INT1:
        return raw[0]
    if t == BIT:
        return raw[0] != 0
    if t == INT2:
        return struct.unpack("<h", raw)[0]
    if t == INT4:
        return struct.unpack("<i", raw)[0]
    if t == INT8:
        return struct.unpack("<q", raw)[0]
    if t == FLT4:
        return struct.unpack("<f", raw)[0]
    if t == FLT8:
        return struct.unpack("<d", raw)[0]
    if t == MONEY:
        hi, lo = struct.unpack("<iI", raw)
        return V.scaled_to_text((hi << 32) | lo, 4)
    if t == MONEY4:
        return V.scaled_to_text(struct.unpack("<i", raw)[0], 4)
    if t == DATETIME:
        d, ticks = struct.unpack("<iI", raw)
        return V.format_datetime_ticks(d, ticks)
    if t == DATETIM4:
        d, minutes = struct.unpack("<HH", raw)
        return f"{V.format_date(V.BASE_1900 + d)} {minutes // 60:02d}:{minutes % 60:02d}:00"
    raise ProtocolViolation(f"not a fixed type 0x{t:02x}")


def read_variant(r):
    base = r.u8("variant base type")
    nprop = r.u8("variant property bytes")
    props = Reader(r.take(nprop, "variant properties"))
    if base in FIXED_WIDTH:
        ct = ColType(base, sql=_fixed_name(base).replace(" not null", ""))
        return {"type": ct.sql, "value": _fixed_value(base, r.take(FIXED_WIDTH[base]))}
    if base == GUID:
        return {"type": "uniqueidentifier", "value": str(uuid.UUID(bytes_le=r.take(16))).upper()}
    if base == DATEN:
        return {"type": "date", "value": V.format_date(int.from_bytes(r.take(3), "little"))}
    if base in SCALED:
        scale = props.u8()
        ct = ColType(base, scale=scale)
        data = r.take(r.remaining())
        inner = Reader(bytes([len(data)]) + data)
        val = read_value(inner, ct)
        name = {TIMEN: "time", DATETIME2N: "datetime2", DATETIMEOFFSETN: "datetimeoffset"}[base]
        return {"type": f"{name}({scale})", "value": val}
    if base in (DECIMALN, NUMERICN):
        p, s = props.u8(), props.u8()
        data = r.take(r.remaining())
        val = read_value(Reader(bytes([len(data)]) + data), ColType(base, size=len(data), precision=p, scale=s))
        return {"type": f"{'decimal' if base == DECIMALN else 'numeric'}({p},{s})", "value": val}
    if base in (BIGVARBIN, BIGBINARY):
        size = props.u16()
        return {"type": f"{'varbinary' if base == BIGVARBIN else 'binary'}({size})",
                "value": {"hex": r.take(r.remaining()).hex()}}
    if base in (BIGVARCHR, BIGCHAR, NVARCHAR, NCHAR):
        coll = Collation.from_wire(props.take(5))
        size = props.u16()
        ct = ColType(base, size=size, coll=coll)
        base_name = {BIGVARCHR: "varchar", BIGCHAR: "char", NVARCHAR: "nvarchar", NCHAR: "nchar"}[base]
        n = size // 2 if base in (NVARCHAR, NCHAR) else size
        return {"type": f"{base_name}({n})", "value": decode_text(ct, r.take(r.remaining()))}
    raise ProtocolViolation(f"sql_variant base type 0x{base:02x} not allowed")


def json_float_safe(v):
    if isinstance(v, float) and v != v:
        return "NaN"
    return v


def as_decimal(v):
    return decimal.Decimal(str(v))
