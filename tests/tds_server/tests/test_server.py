"""The stand-in as a process: encryption modes, certificates, login answers, the engine,
fault injection, violation reports and replay, driven through its control socket."""

import os
import socket
import ssl
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

from miniclient import Mini, connect  # noqa: E402
from standin import catalog as C, engine as E, login7, prelogin as P, tokens as K, wire as W  # noqa: E402
from standin.control import Control, StandIn  # noqa: E402


class StandInCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.si = StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.si.stop()

    def use(self, scenario):
        self.si.clear()
        self.si.scenario(scenario)

    def conn_log(self, closed=0, requests=0):
        log = self.si.log(wait={"closed": closed, "requests": requests, "timeout_ms": 5000})
        self.assertTrue(log["connections"], "no connection logged")
        return log["connections"][-1]

    def kinds(self, toks):
        return [t["t"] for t in toks]


class Encryption(StandInCase):
    def test_modes_follow_the_two_prelogin_answers(self):
        for client, server, mode in [(P.ENCRYPT_ON, None, "full"), (P.ENCRYPT_REQ, "on", "full"),
                                     (P.ENCRYPT_OFF, "required", "full"), (P.ENCRYPT_OFF, "off", "login_only"),
                                     (P.ENCRYPT_NOT_SUP, "not_supported", "none")]:
            with self.subTest(client=client, server=server):
                self.use({"prelogin": {"encryption": server}} if server else {})
                m, toks = connect(self.si.port, client, self.si.ca)
                self.assertIn("loginack", self.kinds(toks))
                self.assertEqual(toks[-1]["t"], "done")
                m.batch("SELECT 1")
                self.assertEqual(m.result()[1]["values"], [1])
                m.close()
                c = self.conn_log(closed=1)
                self.assertEqual(c["encryption"], mode)
                self.assertEqual(c["login"]["over_tls"], mode != "none")
                self.assertEqual(c["violations"], [])

    def test_certificates_and_versions(self):
        ok_cases = [("localhost", {"max_version": "1.3"}, "localhost", "TLSv1.3"),
                    ("localhost", {}, "localhost", "TLSv1.2"),
                    ("ip", {"max_version": "1.3"}, "127.0.0.1", "TLSv1.3")]
        for cert, versions, name, want in ok_cases:
            with self.subTest(cert=cert, versions=versions):
                self.use({"tls": dict(versions, cert=cert)})
                m = Mini(self.si.port)
                m.prelogin(P.ENCRYPT_ON)
                self.assertEqual(m.handshake(self.si.ca, server_hostname=name), want)
                m.login()
                self.assertIn("loginack", self.kinds(m.login_response()))
                m.close()
        for cert, name in [("wrong_name", "localhost"), ("self_signed", "localhost"), ("localhost", "127.0.0.2")]:
            with self.subTest(cert=cert, name=name):
                self.use({"tls": {"cert": cert}})
                m = Mini(self.si.port)
                m.prelogin(P.ENCRYPT_ON)
                with self.assertRaises(ssl.SSLCertVerificationError):
                    m.handshake(self.si.ca, server_hostname=name)
                m.close()

    def test_handshake_flights_split_into_small_packets_and_writes(self):
        for version in ("1.2", "1.3"):
            with self.subTest(version=version):
                self.use({"tls": {"max_version": version, "delivery": {"packet_payload": 50, "write_sizes": 7}}})
                m = Mini(self.si.port)
                m.prelogin(P.ENCRYPT_ON)
                self.assertEqual(m.handshake(self.si.ca), f"TLSv{version}")
                m.close()

    def test_handshake_without_negotiated_encryption_is_a_violation(self):
        self.use({"prelogin": {"encryption": "not_supported"}})
        m = Mini(self.si.port)
        m.prelogin(P.ENCRYPT_NOT_SUP)
        with self.assertRaises((ssl.SSLError, EOFError, ConnectionError)):
            m.handshake()
        m.close()
        c = self.conn_log(closed=1)
        self.assertTrue(any("TLS handshake" in v for v in c["violations"]))


class Login(StandInCase):
    def test_login_answers(self):
        cases = [
            ("wrong password", {"login": {"accept": {"user": "sa", "password": "right"}}},
             lambda t: t[0]["t"] == "error" and t[0]["number"] == 18456 and t[-1]["status"] & K.DONE_ERROR),
            ("routing", {"login": {"routing": {"host": "elsewhere.invalid", "port": 11433}}},
             lambda t: any(x["t"] == "envchange" and x["type"] == 20 and x["port"] == 11433 for x in t)),
            ("no done", {"login": {"no_done": True}}, lambda t: t[-1]["t"] != "done"),
            ("packet size", {"login": {"packet_size": 8192}},
             lambda t: any(x["t"] == "envchange" and x["type"] == 4 and x["new"] == "8192" for x in t)),
            ("scripted", {"login": {"tokens": [{"t": "info", "number": 1, "message": "hi"}, {"t": "done"}]}},
             lambda t: self.kinds(t) == ["info", "done"]),
        ]
        for label, sc, ok in cases:
            with self.subTest(label):
                self.use(sc)
                m, toks = connect(self.si.port, P.ENCRYPT_ON, self.si.ca, password="pw")
                self.assertTrue(ok(toks), toks)
                m.close()
        c = self.conn_log()
        self.assertNotIn("password", c["login"])

    def test_fedauth_echo_and_nonce_are_checked(self):
        nonce = bytes(range(0x40, 0x60))
        self.use({"prelogin": {"fedauth_required": 1, "nonce": nonce.hex()}, "login": {"token": "tok-1"}})
        m = Mini(self.si.port)
        ans = m.prelogin(P.ENCRYPT_ON, fedauth=True)
        self.assertEqual((ans["fedauth_required"], ans["nonce"]), (1, nonce.hex()))
        m.handshake(self.si.ca)
        m.login(user="", password="", features=[login7.fedauth_feature("tok-1", True, nonce)])
        toks = m.login_response()
        self.assertIn("featureextack", self.kinds(toks))
        self.assertNotEqual(toks[0]["t"], "error")
        m.close()
        fed = self.conn_log(closed=1)["login"]["features"][0]
        self.assertEqual((fed["echo_matches"], fed["nonce_matches"], fed["token_matches"]), (True, True, True))
        self.assertNotIn("token", fed)


class Engine(StandInCase):
    def session(self, scenario=None):
        self.use(scenario or {})
        m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
        return m

    def test_statements(self):
        m = self.session({"replies": [{"sql": "EXEC app.routines", "tokens": [
            {"t": "colmetadata", "columns": [{"name": "name", "type": "nvarchar(20)"}]},
            {"t": "row", "values": ["r1"]}, {"t": "done", "count": 1}]}],
            "schema": [{"schema": "s", "table": "t", "columns": [{"name": "c", "type": "int", "nullable": False}]}],
            "routines": [{"schema": "s", "name": "p2", "type": "P "}, {"schema": "a", "name": "f1", "type": "FN"}]})
        cases = [
            ("SELECT 1", lambda t: t[1]["values"] == [1] and t[2]["count"] == 1),
            ("SELECT 'a' AS x, N'ü', 1.50, NULL, 0x0aff, CAST(3 AS tinyint) AS t",
             lambda t: t[0]["columns"][0]["name"] == "x" and t[1]["values"] == ["a", "ü", "1.50", None, {"hex": "0aff"}, 3]
             and t[0]["columns"][5]["type"] == "tinyint"),
            ("USE otherdb", lambda t: t[0]["t"] == "envchange" and t[0]["new"] == "otherdb" and t[1]["number"] == 5701),
            ("SELECT DB_NAME() AS d", lambda t: t[1]["values"] == ["otherdb"]),
            (E.CATALOGUE_QUERY, lambda t: [c["name"] for c in t[0]["columns"]] ==
             ["schema_name", "table_name", "column_name", "data_type", "nullable"] and t[1]["values"] == ["s", "t", "c", "int", False]),
            (E.ROUTINE_QUERY, lambda t: [c["name"] for c in t[0]["columns"]] == ["routine_schema", "routine_name", "routine_kind"]
             and [t[1]["values"], t[2]["values"], t[3]["count"]] == [["a", "f1", "FN"], ["s", "p2", "P "], 2]),
            (E.ROUTINE_QUERY.replace("\n", " "), lambda t: t[0]["t"] == "error" and t[0]["number"] == E.NO_ANSWER),
            ("EXEC app.routines", lambda t: t[1]["values"] == ["r1"]),
            ("PRINT 'note'", lambda t: t[0]["t"] == "info" and t[0]["message"] == "note"),
            ("RAISERROR('bad', 16, 3)", lambda t: t[0]["t"] == "error" and t[0]["state"] == 3 and t[1]["status"] & K.DONE_ERROR),
            ("SELECT 1; SELECT 2", lambda t: self.kinds(t) == ["colmetadata", "row", "done", "colmetadata", "row", "done"]
             and t[2]["status"] & K.DONE_MORE and not t[5]["status"] & K.DONE_MORE),
            ("no such thing", lambda t: t[0]["t"] == "error" and t[0]["number"] == E.NO_ANSWER),
        ]
        for sql, ok in cases:
            with self.subTest(sql=sql):
                m.batch(sql)
                toks = m.result()
                self.assertTrue(ok(toks), toks)
        m.close()
        c = self.conn_log(closed=1)
        self.assertEqual([r["answered"] for r in c["requests"]][-1], False)

    def test_showplan_in_batches_and_under_sp_executesql(self):
        m = self.session()
        m.batch("SET SHOWPLAN_ALL ON")
        self.assertEqual(self.kinds(m.result()), ["done"])
        m.batch("SELECT a FROM dbo.t")
        toks = m.result()
        names = [c["name"] for c in toks[0]["columns"]]
        self.assertIn("PhysicalOp", names)
        ops = [r["values"][names.index("PhysicalOp")] for r in toks if r["t"] == "row"]
        self.assertEqual(ops, [None, "Table Scan"])
        m.rpc_executesql("SELECT a FROM dbo.t")
        self.assertEqual(self.kinds(m.result()), ["doneinproc", "returnstatus", "doneproc"])
        m.batch("SET SHOWPLAN_ALL OFF")
        m.result()
        m.batch("SELECT 5")
        self.assertEqual(m.result()[1]["values"], [5])
        m.close()

    def test_a_scenario_plan_answers_its_own_operators_each_time(self):
        stmt = "SELECT * FROM dbo.Big"
        for ops in (["Hash Match", "Index Scan"], ["Sort"]):
            plan = [{"NodeId": i + 2, "Parent": 1, "PhysicalOp": op, "LogicalOp": op, "EstimateRows": 1.0}
                    for i, op in enumerate(ops)]
            m = self.session({"plans": {stmt: plan}})
            m.batch("SET SHOWPLAN_ALL ON")
            m.result()
            for _ in range(2):
                m.batch(stmt)
                toks = m.result()
                names = [c["name"] for c in toks[0]["columns"]]
                rows = [r["values"] for r in toks if r["t"] == "row"]
                self.assertEqual([r[names.index("PhysicalOp")] for r in rows], [None] + ops)
                self.assertEqual([r[names.index("StmtText")] for r in rows], [stmt] + [""] * len(ops))
                self.assertEqual([r[names.index("Type")] for r in rows], ["SELECT"] + ["PLAN_ROW"] * len(ops))
            m.close()

    def test_sp_executesql_answer_and_decoded_parameters(self):
        m = self.session()
        m.rpc_executesql("SELECT 1 AS one")
        toks = m.result()
        self.assertEqual(self.kinds(toks), ["colmetadata", "row", "doneinproc", "returnstatus", "doneproc"])
        self.assertTrue(toks[2]["status"] & K.DONE_MORE and toks[2]["status"] & K.DONE_COUNT)
        m.close()
        req = self.conn_log(closed=1)["requests"][-1]
        self.assertEqual((req["kind"], req["proc_id"], req["proc_name"]), ("rpc", 10, "sp_executesql"))
        self.assertEqual([(p["name"], p["value"], p["type"]) for p in req["params"]],
                         [("stmt", "SELECT 1 AS one", "nvarchar(4000)"), ("params", "", "nvarchar(4000)")])

    def test_transaction_descriptor_is_checked(self):
        m = self.session()
        m.batch("BEGIN TRAN")
        env = m.result()[0]
        self.assertEqual(env["type"], 8)
        desc = bytes.fromhex(env["value"])[1:9]
        m.batch("SELECT 1", descriptor=desc)
        m.result()
        m.batch("SELECT 1")  # zero descriptor inside the transaction
        m.result()
        m.batch("COMMIT", descriptor=desc)
        self.assertEqual(m.result()[0]["type"], 9)
        m.close()
        v = self.conn_log(closed=1)["violations"]
        self.assertEqual(len(v), 1)
        self.assertIn("transaction descriptor 0000000000000000", v[0])


ORDERS = {"schema": "dbo", "table": "Orders", "columns": [
    {"name": "id", "type": "int", "nullable": False, "identity": {"seed": 1000, "increment": 10}},
    {"name": "customer_id", "type": "int", "nullable": False},
    {"name": "total", "type": "decimal(10,2)", "nullable": False, "default": {"name": "DF_Orders_total", "definition": "((0))"}},
    {"name": "note", "type": "nvarchar(max)", "default": {"definition": "(N'')"}},
    {"name": "double_total", "type": "decimal(21,2)", "computed": "([total]*(2))", "persisted": True}],
    "keys": [{"name": "UQ_Orders_note", "type": "UQ", "columns": [{"name": "customer_id", "descending": True}, "id"]},
             {"name": "PK_Orders", "type": "PK", "columns": ["id"]}],
    "indexes": [{"name": "IX_Orders_customer", "columns": ["customer_id", {"name": "id", "descending": True}],
                 "include": ["total"], "filter": "([total]>(0))"},
                {"name": "IX_A", "type_desc": "CLUSTERED", "unique": True, "columns": ["total"]}],
    "foreign_keys": [{"name": "FK_Orders_Customers", "columns": ["customer_id", "id"], "ref_table": "Customers",
                      "ref_columns": ["id", "n"], "on_delete": "CASCADE"}],
    "checks": [{"name": "CK_Orders_total", "definition": "([total]>=(0))"}]}


class Catalogue(StandInCase):
    """OBJECT_DEFINITION and the table-script catalogue queries, answered from the scenario."""

    def sets(self, toks):
        out, names = [], None
        for t in toks:
            if t["t"] == "colmetadata":
                names = [c["name"] for c in t["columns"]]
                out.append((names, []))
            elif t["t"] == "row":
                out[-1][1].append(t["values"])
        return out

    def test_definitions_and_table_script_sets(self):
        self.use({"schema": [ORDERS], "views": [{"schema": "sales", "name": "v_orders", "definition": "CREATE VIEW sales.v_orders AS SELECT 1 AS one"}],
                  "routines": [{"schema": "dbo", "name": "O'Brien", "type": "P ", "definition": "CREATE PROCEDURE [O'Brien] AS SELECT 1"},
                               {"schema": "dbo", "name": "no_text", "type": "FN"}]})
        m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
        definition = "SELECT OBJECT_DEFINITION(OBJECT_ID(N'{}')) AS definition"
        for ref, expected in [("[dbo].[O''Brien]", "CREATE PROCEDURE [O'Brien] AS SELECT 1"), ("O''Brien", "CREATE PROCEDURE [O'Brien] AS SELECT 1"),
                              ("shop.SALES.V_ORDERS", "CREATE VIEW sales.v_orders AS SELECT 1 AS one"), ("[dbo].[Orders]", None),
                              ("[dbo].[no_text]", None), ("[sales].[O''Brien]", None), ("[dbo].[missing]", None)]:
            with self.subTest(ref=ref):
                m.batch(definition.format(ref))
                self.assertEqual(self.sets(m.result()), [(["definition"], [[expected]])])
        queries = [q.replace("{R}", "OBJECT_ID(N'[dbo].[Orders]')") for q in C.TABLE_QUERIES]
        m.batch(";\n".join(queries) + ";")
        toks = m.result()
        dones = [t for t in toks if t["t"] == "done"]
        self.assertEqual([bool(d["status"] & K.DONE_MORE) for d in dones], [True, True, True, True, False])
        columns, keys, indexes, fks, checks = self.sets(toks)
        self.assertEqual(columns[0][:8], ["column_id", "name", "type_name", "max_length", "precision", "scale", "is_nullable", "is_identity"])
        self.assertEqual(columns[1], [
            [1, "id", "int", 4, 10, 0, False, True, "1000", "10", False, None, None, None, None],
            [2, "customer_id", "int", 4, 10, 0, False, False, None, None, False, None, None, None, None],
            [3, "total", "decimal", 9, 10, 2, False, False, None, None, False, None, None, "DF_Orders_total", "((0))"],
            [4, "note", "nvarchar", -1, 0, 0, True, False, None, None, False, None, None, None, "(N'')"],
            [5, "double_total", "decimal", 13, 21, 2, True, False, None, None, True, True, "([total]*(2))", None, None]])
        self.assertEqual(keys[1], [["PK_Orders", "PK", "CLUSTERED", 1, "id", False],
                                   ["UQ_Orders_note", "UQ", "NONCLUSTERED", 1, "customer_id", True],
                                   ["UQ_Orders_note", "UQ", "NONCLUSTERED", 2, "id", False]])
        self.assertEqual(indexes[1], [["IX_A", "CLUSTERED", True, False, None, 1, False, "total", False],
                                      ["IX_Orders_customer", "NONCLUSTERED", False, True, "([total]>(0))", 0, True, "total", False],
                                      ["IX_Orders_customer", "NONCLUSTERED", False, True, "([total]>(0))", 1, False, "customer_id", False],
                                      ["IX_Orders_customer", "NONCLUSTERED", False, True, "([total]>(0))", 2, False, "id", True]])
        self.assertEqual(fks[1], [["FK_Orders_Customers", "customer_id", "dbo", "Customers", "id", 1, "CASCADE", "NO_ACTION"],
                                  ["FK_Orders_Customers", "id", "dbo", "Customers", "n", 2, "CASCADE", "NO_ACTION"]])
        self.assertEqual(checks, (["name", "definition"], [["CK_Orders_total", "([total]>=(0))"]]))
        # Not a table: every set comes back empty, with its columns.
        m.batch(";\n".join(q.replace("{R}", "OBJECT_ID(N'sales.v_orders')") for q in C.TABLE_QUERIES))
        self.assertEqual([len(names) for names, rows in self.sets(m.result()) if not rows], [15, 6, 9, 8, 2])
        m.close()
        self.assertEqual(self.conn_log(closed=1)["violations"], [])


class Faults(StandInCase):
    SCRIPT = [{"t": "colmetadata", "columns": [{"name": "v", "type": "nvarchar(max)", "plp_chunk": 3}]},
              {"t": "row", "values": ["split me into many pieces"]}, {"t": "done", "count": 1}]

    def reply(self, delivery):
        self.use({"replies": [{"sql": "SELECT v", "tokens": self.SCRIPT, "delivery": delivery}]})
        m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
        m.batch("SELECT v")
        return m

    def test_splits_still_carry_the_same_tokens(self):
        want = K.read_tokens(K.build_script(self.SCRIPT))
        for delivery in [{"write_sizes": 1, "pause_ms": 1}, {"packet_payload": [1, 2, 5]}, {"write_sizes": [7, 3]},
                         {"packet_payload": 4, "write_sizes": 5}]:
            with self.subTest(delivery=delivery):
                m = self.reply(delivery)
                headers, payload = m.read_message()
                self.assertEqual(K.read_tokens(payload), want)
                if "packet_payload" in delivery:
                    sizes = delivery["packet_payload"]
                    limit = max(sizes) if isinstance(sizes, list) else sizes
                    self.assertTrue(all(h["length"] - 8 <= limit for h in headers))
                    self.assertEqual([h["status"] for h in headers], [0] * (len(headers) - 1) + [1])
                m.close()

    def test_stop_close_stall(self):
        m = self.reply({"stop_after": 20})
        got = b""
        with self.assertRaises(EOFError):
            while True:
                got += m.read_exact(1)
        self.assertEqual(len(got), 20)
        m.close()
        for delivery in [{"stall": True}, {"no_eom": True}, {"stop_after": 11, "then": "stall"}]:
            with self.subTest(delivery=delivery):
                m = self.reply(delivery)
                m.sock.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    m.read_message()
                m.close()
        m = self.reply({"close": True})
        with self.assertRaises((EOFError, ConnectionError, ssl.SSLError)):
            m.read_message()
        m.close()


class Violations(StandInCase):
    def test_client_faults_are_reported(self):
        self.use({})
        m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
        m.batch("SELECT '" + "x" * 5000 + "'", size=5000)  # one packet larger than 4096
        m.result()
        m.batch("SELECT 12", size=10)  # short packets before the last one
        m.result()
        m.close()
        v = self.conn_log(closed=1)["violations"]
        self.assertTrue(any("exceeds the negotiated packet size" in x for x in v))
        self.assertTrue(any("is not full" in x for x in v))

    def test_close_inside_a_packet(self):
        self.use({})
        m, _ = connect(self.si.port, P.ENCRYPT_NOT_SUP)
        m._send(W.packet_header(W.PT_SQL_BATCH, W.ST_EOM, 100) + b"abc")
        m.close()
        self.assertIn("client closed the connection inside a packet", self.conn_log(closed=1)["violations"])


class Attention(StandInCase):
    """ATTENTION stops the running batch: the response ends with DONE carrying the attention
    bit, what the batch had not reached never happens, and the session (its transaction
    included) stays."""

    SLOW_COMMIT = {"sql": "COMMIT", "tokens": [{"t": "sleep", "seconds": 30},
                                                {"t": "envchange", "type": "commit_transaction", "old_hex": ""},
                                                {"t": "done"}], "session": {"transaction": None}}

    def until_acknowledged(self, m):
        """Every token up to the attention acknowledgement, over as many messages as it takes."""
        toks = []
        while not (toks and toks[-1]["t"] == "done" and toks[-1]["status"] & K.DONE_ATTN):
            toks += m.result()
        return toks

    def begin(self, m):
        m.batch("BEGIN TRAN")
        return bytes.fromhex(m.result()[0]["value"])[1:9]

    def test_cases(self):
        # (what runs, whether a transaction is open first, what the stand-in is told)
        cases = [
            ("WAITFOR DELAY '00:00:30'", False, {}),
            ("SELECT 1 AS a; WAITFOR DELAY '00:00:30'; SELECT 2 AS b", True, {}),
            ("COMMIT", True, {"replies": [self.SLOW_COMMIT]}),
        ]
        for sql, in_tran, scenario in cases:
            with self.subTest(sql=sql):
                self.use(scenario)
                m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
                desc = self.begin(m) if in_tran else b"\0" * 8
                m.batch(sql, descriptor=desc)
                self.si.log(wait={"requests": 2 if in_tran else 1, "timeout_ms": 5000})
                m.send_message(W.PT_ATTENTION, b"")
                toks = self.until_acknowledged(m)
                self.assertNotIn("b", [c["name"] for t in toks if t["t"] == "colmetadata" for c in t["columns"]])
                # The session goes on as before: the same transaction, the same @@SPID.
                m.batch("SELECT @@SPID AS spid", descriptor=desc)
                spid = [t["values"] for t in m.result() if t["t"] == "row"]
                m.close()
                c = self.conn_log(closed=1)
                self.assertEqual(c["violations"], [])
                self.assertEqual(spid, [[50 + c["id"]]])
                cancelled = [r for r in c["requests"] if r.get("sql") == sql]
                self.assertEqual(cancelled[0].get("cancelled"), True)
                self.assertEqual([r.get("acknowledged") for r in c["requests"] if r["kind"] == "attention"],
                                 ["response stopped"])

    def test_attention_after_the_response(self):
        self.use({})
        m, _ = connect(self.si.port, P.ENCRYPT_NOT_SUP)
        m.batch("SELECT 1 AS a")
        self.assertEqual(m.result()[-1]["status"] & K.DONE_ATTN, 0)
        m.send_message(W.PT_ATTENTION, b"")
        toks = m.result()
        self.assertEqual([(t["t"], t["status"] & K.DONE_ATTN) for t in toks], [("done", K.DONE_ATTN)])
        m.close()
        c = self.conn_log(closed=1)
        self.assertEqual(c["violations"], [])
        self.assertEqual([r.get("acknowledged") for r in c["requests"] if r["kind"] == "attention"],
                         ["response complete"])

    def test_ignored_attention(self):
        self.use({"replies": [{"sql": "SELECT 'slow' AS s", "delivery": {"ignore_attention": True},
                               "tokens": [{"t": "sleep", "seconds": 0.2},
                                          {"t": "colmetadata", "columns": [{"name": "s", "type": "varchar(4)"}]},
                                          {"t": "row", "values": ["slow"]}, {"t": "done"}]}]})
        m, _ = connect(self.si.port, P.ENCRYPT_NOT_SUP)
        m.batch("SELECT 'slow' AS s")
        self.si.log(wait={"requests": 1})
        m.send_message(W.PT_ATTENTION, b"")
        self.assertIn("row", self.kinds(m.result()))  # the whole answer, then the late acknowledgement
        self.assertTrue(m.result()[0]["status"] & K.DONE_ATTN)
        m.close()
        self.assertEqual(self.conn_log(closed=1)["violations"], [])

class Replay(StandInCase):
    def test_large_response_from_memory(self):
        n = 20000
        self.use({"replay": {"sql": "SELECT * FROM big", "rows": n, "counter": 0,
                             "columns": [{"name": "id", "type": "int"}, {"name": "t", "type": "varchar(8)"}],
                             "row": [0, "row"]}})
        m, _ = connect(self.si.port, P.ENCRYPT_ON, self.si.ca)
        m.batch("SELECT * FROM big")
        toks = m.result()
        rows = [t["values"] for t in toks if t["t"] == "row"]
        self.assertEqual(len(rows), n)
        self.assertEqual(rows[0], [1, "row"])
        self.assertEqual(rows[-1], [n, "row"])
        self.assertEqual(toks[-1]["count"], n)
        m.close()


class ControlSocket(StandInCase):
    def test_bad_requests_get_error_lines(self):
        c = Control(self.si.control_port)
        for req in [{"op": "nope"}, {"op": "scenario", "scenario": {"no_such_key": 1}},
                    {"op": "scenario", "scenario": {"tls": {"cert": "elsewhere"}}}]:
            with self.subTest(req=req):
                with self.assertRaises(RuntimeError):
                    c.call(**req)
        c.sock.sendall(b"not json\n")
        self.assertIn('"ok": false', c.file.readline())
        self.assertTrue(c.call("ping")["ok"])
        c.close()


if __name__ == "__main__":
    unittest.main()
