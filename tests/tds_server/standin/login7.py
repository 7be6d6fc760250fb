"""LOGIN7: the fixed part, the offset/length table, the variable data and FeatureExt."""

import struct

from .wire import ProtocolViolation, Truncated, decode_utf16, utf16

FIXED_LEN = 94  # fixed fields (36) + offset table (58)

# (name, offset of the 2-byte offset field); each length field follows its offset field.
TEXT_FIELDS = [
    ("hostname", 36), ("username", 40), ("password", 44), ("appname", 48),
    ("servername", 52), ("extension", 56), ("clt_int_name", 60), ("language", 64),
    ("database", 68),
]
# After the client id (72..77): SSPI (78/80, length in bytes), attach db file (82/84),
# change password (86/88), then a 4-byte long SSPI length (90).
BYTE_FIELDS = [("sspi", 78)]
TEXT_FIELDS_2 = [("attach_db_file", 82), ("change_password", 86)]

FEATURE_SESSIONRECOVERY = 0x01
FEATURE_FEDAUTH = 0x02
FEATURE_COLUMNENCRYPTION = 0x04
FEATURE_GLOBALTRANSACTIONS = 0x05
FEATURE_AZURESQLSUPPORT = 0x08
FEATURE_DATACLASSIFICATION = 0x09
FEATURE_UTF8_SUPPORT = 0x0A
FEATURE_AZURESQLDNSCACHING = 0x0B
FEATURE_TERMINATOR = 0xFF

FEDAUTH_LIB_LIVEID = 0x00
FEDAUTH_LIB_SECURITYTOKEN = 0x01
FEDAUTH_LIB_ADAL = 0x02


def deobfuscate_password(raw):
    """Undo the LOGIN7 password scrambling: XOR 0xA5, then swap the two nibbles."""
    out = bytearray()
    for b in raw:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


def obfuscate_password(raw):
    out = bytearray()
    for b in raw:
        b = ((b & 0x0F) << 4) | (b >> 4)
        out.append(b ^ 0xA5)
    return bytes(out)


def parse(payload):
    """Decode a LOGIN7 message. Returns (record, violations): record is a dict; violations
    lists what the message does that the protocol does not allow but that still leaves it
    readable. Unreadable messages raise ProtocolViolation."""
    violations = []
    if len(payload) < FIXED_LEN:
        raise Truncated(f"LOGIN7 shorter than its {FIXED_LEN}-byte fixed part")
    (length, tds_version, packet_size, prog_ver, pid, conn_id) = struct.unpack_from("<IIIIII", payload, 0)
    of1, of2, tf, of3 = payload[24], payload[25], payload[26], payload[27]
    tz, lcid = struct.unpack_from("<iI", payload, 28)
    if length != len(payload):
        violations.append(f"LOGIN7 length field {length} but message has {len(payload)} bytes")
    rec = {
        "length": length, "tds_version": tds_version, "packet_size": packet_size,
        "client_prog_ver": prog_ver, "client_pid": pid, "connection_id": conn_id,
        "option_flags1": of1, "option_flags2": of2, "type_flags": tf, "option_flags3": of3,
        "client_timezone": tz, "client_lcid": lcid,
        "client_id": payload[72:78].hex(),
    }
    offsets = {}

    def entry(name, off):
        ib, cch = struct.unpack_from("<HH", payload, off)
        offsets[name] = [ib, cch]
        return ib, cch

    for name, off in TEXT_FIELDS + TEXT_FIELDS_2:
        ib, cch = entry(name, off)
        if name == "extension":
            continue
        if cch and (ib < FIXED_LEN or ib + 2 * cch > len(payload)):
            raise ProtocolViolation(f"LOGIN7 {name} (offset {ib}, {cch} chars) lies outside the message")
        raw = payload[ib:ib + 2 * cch]
        if name == "password":
            rec["password_raw"] = raw.hex()
            raw = deobfuscate_password(raw)
        rec[name] = decode_utf16(raw, f"LOGIN7 {name}")
    ib, cb = entry("sspi", 78)
    if cb and (ib < FIXED_LEN or ib + cb > len(payload)):
        raise ProtocolViolation("LOGIN7 SSPI data lies outside the message")
    rec["sspi"] = payload[ib:ib + cb].hex()
    rec["sspi_long"] = struct.unpack_from("<I", payload, 90)[0]
    if offsets["hostname"][0] == 0:
        violations.append("LOGIN7 ibHostName is 0 (it marks the start of the variable part)")
    rec["offsets"] = offsets
    rec["features"] = []
    ib_ext, cb_ext = offsets["extension"]
    if of3 & 0x10:
        if cb_ext != 4:
            violations.append(f"LOGIN7 extension length is {cb_ext}, expected 4 (an offset)")
        if ib_ext + 4 > len(payload) or ib_ext < FIXED_LEN:
            raise ProtocolViolation("LOGIN7 extension offset lies outside the message")
        feat_off = struct.unpack_from("<I", payload, ib_ext)[0]
        rec["feature_ext_offset"] = feat_off
        rec["features"], fv = parse_feature_ext(payload, feat_off)
        violations += fv
    elif cb_ext:
        violations.append("LOGIN7 extension present but OptionFlags3 bit 0x10 is clear")
    return rec, violations


def parse_feature_ext(payload, pos):
    violations = []
    features = []
    if pos < FIXED_LEN or pos > len(payload):
        raise ProtocolViolation(f"LOGIN7 FeatureExt offset {pos} lies outside the message")
    while True:
        if pos >= len(payload):
            raise Truncated("LOGIN7 FeatureExt has no terminator")
        fid = payload[pos]
        pos += 1
        if fid == FEATURE_TERMINATOR:
            break
        if pos + 4 > len(payload):
            raise Truncated("LOGIN7 feature length cut short")
        flen = struct.unpack_from("<I", payload, pos)[0]
        pos += 4
        if pos + flen > len(payload):
            raise Truncated(f"LOGIN7 feature {fid} data runs past the message")
        data = payload[pos:pos + flen]
        pos += flen
        feat = {"id": fid, "length": flen, "data": data.hex()}
        if fid == FEATURE_FEDAUTH:
            feat.update(parse_fedauth(data, violations))
        features.append(feat)
    if pos != len(payload):
        violations.append(f"LOGIN7 has {len(payload) - pos} bytes after the FeatureExt terminator")
    return features, violations


def parse_fedauth(data, violations):
    if not data:
        raise Truncated("FEDAUTH feature data is empty")
    opts = data[0]
    out = {"name": "fedauth", "library": opts >> 1, "echo": opts & 1}
    if out["library"] == FEDAUTH_LIB_SECURITYTOKEN:
        if len(data) < 5:
            raise Truncated("FEDAUTH security token length cut short")
        tlen = struct.unpack_from("<I", data, 1)[0]
        if 5 + tlen > len(data):
            raise Truncated("FEDAUTH token runs past the feature data")
        token = data[5:5 + tlen]
        rest = data[5 + tlen:]
        out["token"] = decode_utf16(token, "FEDAUTH token")
        out["token_bytes"] = tlen
        if len(rest) == 32:
            out["nonce"] = rest.hex()
        elif rest:
            violations.append(f"FEDAUTH has {len(rest)} bytes after the token (a nonce is 32)")
    elif out["library"] == FEDAUTH_LIB_ADAL:
        out["workflow"] = data[1] if len(data) > 1 else None
    return out


def build(fields):
    """Encode a LOGIN7 message (used by the tests and the example round trip).

    fields: the names returned by parse(); texts are plain, the password is scrambled here;
    'features' is a list of (id, bytes); 'client_id' hex; 'sspi' hex."""
    var = bytearray()
    table = bytearray(58)
    pos = FIXED_LEN

    def put(slot, data, count):
        nonlocal pos
        struct.pack_into("<HH", table, slot - 36, pos, count)
        var.extend(data)
        pos += len(data)

    features = fields.get("features") or []
    for name, slot in TEXT_FIELDS:
        if name == "extension":
            if features:
                struct.pack_into("<HH", table, slot - 36, pos, 4)
                var.extend(b"\0\0\0\0")  # patched below
                ext_at = len(var) - 4
                pos += 4
            else:
                struct.pack_into("<HH", table, slot - 36, pos, 0)
            continue
        raw = utf16(fields.get(name, ""))
        if name == "password":
            raw = obfuscate_password(raw)
        put(slot, raw, len(raw) // 2)
    table[72 - 36:78 - 36] = bytes.fromhex(fields.get("client_id", "000000000000"))
    sspi = bytes.fromhex(fields.get("sspi", ""))
    put(78, sspi, len(sspi))
    for name, slot in TEXT_FIELDS_2:
        raw = utf16(fields.get(name, ""))
        put(slot, raw, len(raw) // 2)
    struct.pack_into("<I", table, 90 - 36, fields.get("sspi_long", 0))
    if features:
        struct.pack_into("<I", var, ext_at, pos)
        for fid, data in features:
            var += bytes([fid]) + struct.pack("<I", len(data)) + data
        var.append(FEATURE_TERMINATOR)
    of3 = fields.get("option_flags3", 0) | (0x10 if features else 0)
    fixed = struct.pack(
        "<IIIIIIBBBBiI", FIXED_LEN + len(var), fields.get("tds_version", 0x74000004),
        fields.get("packet_size", 4096), fields.get("client_prog_ver", 0),
        fields.get("client_pid", 0), fields.get("connection_id", 0),
        fields.get("option_flags1", 0), fields.get("option_flags2", 0),
        fields.get("type_flags", 0), of3, fields.get("client_timezone", 0),
        fields.get("client_lcid", 0))
    return fixed + bytes(table) + bytes(var)


def fedauth_feature(token, echo, nonce=None):
    data = bytes([(FEDAUTH_LIB_SECURITYTOKEN << 1) | (1 if echo else 0)])
    raw = utf16(token)
    data += struct.pack("<I", len(raw)) + raw
    if nonce:
        data += nonce
    return (FEATURE_FEDAUTH, data)
