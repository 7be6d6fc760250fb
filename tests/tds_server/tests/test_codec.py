"""Parsers and builders of the stand-in against the protocol's own byte examples and
hand-worked encodings."""

import json
import os
import struct
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from standin import alltypes, login7, prelogin, requests, tokens as K, types as T, wire as W  # noqa: E402
from standin.wire import from_hex  # noqa: E402


def example(name):
    with open(os.path.join(ROOT, "testdata", "protocol_examples.json")) as f:
        for e in json.load(f)["examples"]:
            if e["name"].startswith(name):
                raw = from_hex(e["hex"])
                return W.parse_packet_header(raw), raw[8:], raw
    raise KeyError(name)


class ProtocolExamples(unittest.TestCase):
    def test_prelogin_request_decodes_and_rebuilds(self):
        h, payload, raw = example("pre-login")
        self.assertEqual((h["type"], h["status"], h["length"], h["packet_id"]), (0x12, 1, 47, 1))
        rec = prelogin.parse(payload)
        self.assertEqual((rec["version"], rec["subbuild"], rec["encryption"]), (0x09000000, 0, 1))
        self.assertEqual((rec["instance"], rec["thread_id"], rec["mars"]), ("", 0xB80D0000, 1))
        rebuilt = prelogin.build([(o["token"], bytes.fromhex(o["data"])) for o in rec["options"]])
        self.assertEqual(rebuilt, payload)
        self.assertEqual(W.build_packets(0x12, rebuilt, 4088)[0], raw)

    def test_login_request_decodes_and_rebuilds(self):
        h, payload, raw = example("login")
        rec, violations = login7.parse(payload)
        self.assertEqual(violations, [])
        self.assertEqual(rec["tds_version"], 0x72090002)
        self.assertEqual((rec["packet_size"], rec["client_prog_ver"], rec["client_pid"]), (4096, 0x07000000, 0x100))
        self.assertEqual((rec["option_flags1"], rec["option_flags2"], rec["type_flags"], rec["option_flags3"]),
                         (0xE0, 0x03, 0, 0))
        self.assertEqual(rec["client_lcid"], 0x409)
        self.assertEqual((rec["hostname"], rec["username"], rec["password"], rec["appname"]),
                         ("skostov1", "sa", "", "OSQL-32"))
        self.assertEqual((rec["servername"], rec["clt_int_name"], rec["database"]), ("", "ODBC", ""))
        self.assertEqual(rec["client_id"], "00508be2b78f")
        self.assertEqual(login7.build(rec), payload)

    def test_sql_batch_request_decodes_and_rebuilds(self):
        h, payload, raw = example("SQL batch")
        req, violations = requests.parse_sql_batch(payload)
        self.assertEqual(violations, [])
        self.assertEqual(req["sql"], "\nselect 'foo' as 'bar'\n        ")
        # The example carries descriptor bytes 00..00 01 and an outstanding-request count of 0.
        self.assertEqual((req["transaction_descriptor"], req["outstanding_requests"]), ("0000000000000001", 0))
        self.assertEqual(requests.build_sql_batch(req["sql"], bytes.fromhex("0000000000000001"), 0), payload)

    def test_rpc_request_decodes_and_rebuilds(self):
        h, payload, raw = example("RPC")
        req, violations = requests.parse_rpc(payload)
        self.assertEqual(violations, [])
        self.assertEqual((req["proc_name"], req["proc_id"], req["option_flags"]), ("foo3", None, 0))
        self.assertEqual(len(req["params"]), 1)
        p = req["params"][0]
        self.assertEqual((p["name"], p["status"], p["type"], p["value"]), ("", 0x02, "smallint", None))
        self.assertEqual(req["transaction_descriptor"], "0000000000000001")
        built = requests.build_rpc("foo3", [("", 2, T.parse_type("smallint"), None)],
                                   bytes.fromhex("0000000000000001"), outstanding=0)
        self.assertEqual(built, payload)

    def test_bulk_load_token_stream_decodes_and_rebuilds(self):
        h, payload, raw = example("bulk load")
        toks = K.read_tokens(payload)
        self.assertEqual(toks[0], {"t": "colmetadata", "columns": [{"name": "c1", "type": "bit not null", "flags": 5}]})
        self.assertEqual(toks[1], {"t": "row", "values": [False]})
        self.assertEqual(toks[2], {"t": "done", "status": 0, "cmd": 0, "count": 0})
        col = K.Column("c1", T.parse_type("bit not null"), flags=5)
        self.assertEqual(K.colmetadata([col]) + K.row([col], [False]) + K.done(), payload)


class Values(unittest.TestCase):
    """Value bytes worked out by hand from the type descriptions."""

    CASES = [
        ("int", 1, "04 01000000"),
        ("int", None, "00"),
        ("int not null", -2, "feffffff"),
        ("tinyint", 255, "01 ff"),
        ("bigint", -1, "08 ffffffffffffffff"),
        ("bit", True, "01 01"),
        ("real", 1.5, "04 0000c03f"),
        ("float not null", -2.0, "00000000000000c0"),
        # money: the 64-bit count of 1/10000 units, high 32 bits first.
        ("money", "1.0000", "08 00000000 10270000"),
        ("money not null", "-0.0001", "ffffffff ffffffff"),
        ("smallmoney", "-1", "04 f0d8ffff"),
        # datetime: days since 1900-01-01, then 1/300 s since midnight.
        ("datetime", "1900-01-01 00:00:00.003", "08 00000000 01000000"),
        ("datetime not null", "1899-12-31 00:00:00", "ffffffff 00000000"),
        ("smalldatetime", "1900-01-02 00:01:00", "04 0100 0100"),
        ("uniqueidentifier", "00112233-4455-6677-8899-AABBCCDDEEFF", "10 33221100 5544 7766 8899aabbccddeeff"),
        ("decimal(5,2)", "-123.45", "05 00 39300000"),
        ("numeric(38,0)", "1", "11 01 01000000000000000000000000000000"),
        ("date", "0001-01-02", "03 010000"),
        ("time(7)", "12:00:00", "05 00e0349564"),
        ("time(0)", "00:00:01", "03 010000"),
        ("datetime2(3)", "0001-01-01 00:00:00.001", "07 01000000 000000"),
        # datetimeoffset: UTC time and date, then the offset in minutes.
        ("datetimeoffset(0)", "0001-01-01 01:00:00 +01:00", "08 000000 000000 3c00"),
        ("varchar(10)", "é", "0100 e9"),
        ("varchar(10)", None, "ffff"),
        ("char(3)", "a", "0300 612020"),
        ("nvarchar(10)", "\U0001F600", "0400 3dd800de"),
        ("nchar(2)", "a", "0400 61002000"),
        ("binary(3)", {"hex": "01"}, "0300 010000"),
        ("varbinary(max)", {"hex": "0102"}, "0200000000000000 02000000 0102 00000000"),
        ("varbinary(max)", None, "ffffffffffffffff"),
        ("nvarchar(max)", "", "0000000000000000 00000000"),
        ("text", "ab", "10 0102030405060708090a0b0c0d0e0f10 0000000000000001 02000000 6162"),
        ("image", None, "00"),
        ("sql_variant", {"type": "int", "value": 7}, "06000000 38 00 07000000"),
        ("sql_variant", {"type": "nvarchar(4)", "value": "a"},
         "0b000000 e7 07 0904d00034 0800 6100"),
        ("sql_variant", None, "00000000"),
    ]

    def test_value_bytes(self):
        for sql, value, want in self.CASES:
            with self.subTest(type=sql, value=value):
                ct = T.parse_type(sql)
                got = T.encode_value(ct, value)
                self.assertEqual(got.hex(), "".join(want.split()))

    def test_plp_chunks_and_unknown_length(self):
        ct = T.parse_type("nvarchar(max)")
        got = T.encode_value(ct, "abc", plp_chunks=[1, 4], plp_known_length=False)
        want = "feffffffffffffff 01000000 61 04000000 00620063 01000000 00 00000000"
        self.assertEqual(got.hex(), "".join(want.split()))
        r = W.Reader(got)
        self.assertEqual(T.read_value(r, ct), "abc")
        self.assertTrue(r.at_end())

    def test_type_info_bytes(self):
        for sql, want in [("int", "26 04"), ("int not null", "38"), ("decimal(38,10)", "6a 11 26 0a"),
                          ("datetime2(7)", "2a 07"), ("date", "28"), ("nvarchar(max)", "e7 ffff 0904d00034"),
                          ("varbinary(20)", "a5 1400"), ("text", "23 ffffff7f 0904d00034"),
                          ("xml", "f1 00"), ("sql_variant", "62 491f0000")]:
            with self.subTest(type=sql):
                self.assertEqual(T.parse_type(sql).type_info().hex(), "".join(want.split()))

    def test_out_of_range_values_are_refused(self):
        for sql, value in [("tinyint not null", None), ("decimal(3,1)", "123.4"), ("varchar(2)", "abc"),
                           ("decimal(5,1)", "1.25"), ("time(7)", "24:00:00")]:
            with self.subTest(type=sql, value=value):
                with self.assertRaises(ValueError):
                    T.encode_value(T.parse_type(sql), value)


class TokenStreams(unittest.TestCase):
    def test_demo_tables_read_back(self):
        for name, make in alltypes.TABLES.items():
            with self.subTest(table=name):
                cols, rows = make()
                toks = K.read_tokens(alltypes.encode(cols, rows))
                self.assertEqual(toks[0]["t"], "colmetadata")
                self.assertEqual(len(toks), 1 + len(rows))
                for (kind, values), tok in zip(rows, toks[1:]):
                    self.assertEqual(tok["t"], kind)
                    for c, want, got in zip(cols, values, tok["values"]):
                        self.assertTrue(_same_value(c.type, want, got), f"{c.name}: {want!r} -> {got!r}")

    def test_scripted_tokens(self):
        script = [
            {"t": "envchange", "type": "database", "new": "db2", "old": "master"},
            {"t": "envchange", "type": "packet_size", "new": "8192", "old": "4096"},
            {"t": "envchange", "type": "routing", "host": "other.example", "port": 1444},
            {"t": "info", "number": 5701, "message": "hello", "class": 0},
            {"t": "colmetadata", "columns": [{"name": "a", "type": "int"}, {"name": "b", "type": "nvarchar(5)"}]},
            {"t": "row", "values": [1, "x"]},
            {"t": "nbcrow", "values": [None, "y"]},
            {"t": "order", "columns": [1]},
            {"t": "done", "status": ["more", "count"], "count": 2},
            {"t": "error", "number": 208, "message": "Invalid object name 't'.", "class": 16},
            {"t": "returnstatus", "value": -6},
            {"t": "returnvalue", "name": "@o", "type": "int", "value": 9},
            {"t": "doneproc", "status": ["error"]},
            {"t": "loginack", "tds_version": "74000004", "program": "X", "version": "16.0.1000"},
            {"t": "featureextack", "features": [{"id": 2, "hex": ""}]},
        ]
        toks = K.read_tokens(K.build_script(script))
        self.assertEqual([t["t"] for t in toks], [s["t"] for s in script])
        self.assertEqual((toks[0]["new"], toks[0]["old"]), ("db2", "master"))
        self.assertEqual((toks[2]["host"], toks[2]["port"], toks[2]["old_length"]), ("other.example", 1444, 0))
        self.assertEqual(toks[5]["values"], [1, "x"])
        self.assertEqual(toks[6]["values"], [None, "y"])
        self.assertEqual(toks[8], {"t": "done", "status": 0x11, "cmd": 0xC1, "count": 2})
        self.assertEqual(toks[9]["message"], "Invalid object name 't'.")
        self.assertEqual(toks[10]["value"], -6)
        self.assertEqual((toks[11]["name"], toks[11]["value"]), ("@o", 9))
        self.assertEqual(toks[13]["tds_version"], 0x74000004)

    def test_nbcrow_bitmap_covers_nine_columns(self):
        cols = [K.Column(f"c{i}", T.parse_type("int")) for i in range(9)]
        raw = K.nbcrow(cols, [None, 1, 2, 3, 4, 5, 6, 7, None])
        self.assertEqual(raw[:3].hex(), "d20101")


class Malformed(unittest.TestCase):
    def test_prelogin_tables_that_break_the_rules(self):
        for label, hexs in [("no terminator", "00 0006 0006"), ("entry cut short", "00 00"),
                            ("data past the end", "00 0006 0010 ff"), ("empty", ""),
                            ("threadid of 3 bytes", "03 0006 0003 ff 000000")]:
            with self.subTest(label):
                with self.assertRaises(W.ProtocolViolation):
                    prelogin.parse(from_hex(hexs))

    def test_login7_reports_a_wrong_length_field(self):
        payload = bytearray(login7.build({"username": "u", "password": "p", "appname": "a"}))
        struct.pack_into("<I", payload, 0, len(payload) + 4)
        rec, violations = login7.parse(bytes(payload))
        self.assertTrue(any("length field" in v for v in violations))
        self.assertEqual((rec["username"], rec["password"]), ("u", "p"))

    def test_login7_offsets_outside_the_message_are_refused(self):
        payload = bytearray(login7.build({"username": "user"}))
        struct.pack_into("<H", payload, 40, 5000)
        with self.assertRaises(W.ProtocolViolation):
            login7.parse(bytes(payload))

    def test_login7_fedauth_feature(self):
        nonce = bytes(range(32))
        payload = login7.build({"appname": "app", "features": [login7.fedauth_feature("tok", True, nonce)]})
        rec, violations = login7.parse(payload)
        self.assertEqual(violations, [])
        self.assertEqual(rec["option_flags3"] & 0x10, 0x10)
        fed = rec["features"][0]
        self.assertEqual((fed["library"], fed["echo"], fed["token"], fed["nonce"]), (1, 1, "tok", nonce.hex()))

    def test_password_scrambling(self):
        # 'a' is 61 00: nibbles swapped 16 00, XOR A5 -> B3 A5.
        self.assertEqual(login7.obfuscate_password("a".encode("utf-16-le")).hex(), "b3a5")
        self.assertEqual(login7.deobfuscate_password(bytes.fromhex("b3a5")), b"a\0")

    def test_all_headers_without_transaction_descriptor(self):
        payload = struct.pack("<IIH", 10, 6, 1) + "x".encode("utf-16-le")
        req, violations = requests.parse_sql_batch(payload)
        self.assertEqual(req["sql"], "x")
        self.assertTrue(violations)

    def test_packet_splitting(self):
        pk = W.build_packets(W.PT_TABULAR_RESULT, b"abcdefg", [2, 3], packet_id=5)
        self.assertEqual([len(p) - 8 for p in pk], [2, 3, 2])
        self.assertEqual([p[1] for p in pk], [0, 0, 1])
        self.assertEqual([p[6] for p in pk], [5, 6, 7])
        self.assertEqual(len(W.build_packets(W.PT_TABULAR_RESULT, b"", 10)), 1)


def _same_value(ct, want, got):
    if want is None or got is None:
        return want is got
    if isinstance(want, float):
        return abs(want - got) < 1e-9
    if ct.tds in (T.BIGBINARY,):
        return got["hex"].startswith(want["hex"])
    if isinstance(want, dict) and "type" in want:
        return got["value"] == want["value"] or str(T.as_decimal(got["value"])) == str(T.as_decimal(want["value"]))
    if ct.tds in (T.BIGCHAR, T.NCHAR):
        return got.rstrip() == want
    if ct.tds in (T.MONEY, T.MONEY4, T.MONEYN, T.DECIMALN, T.NUMERICN):
        return T.as_decimal(got) == T.as_decimal(want)
    if ct.tds in (T.DATETIM4, T.DATETIMN) and ct.size == 4 or ct.tds == T.DATETIM4:
        return got == want
    if ct.tds in (T.DATETIME, T.DATETIMN):
        return got.startswith(want[:19])
    return got == want or got.rstrip("0").rstrip(".") == want.rstrip("0").rstrip(".")


if __name__ == "__main__":
    unittest.main()
