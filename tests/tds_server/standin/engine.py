"""The statement engine: what the stand-in answers to SQL text.

Order of lookup for each request: a scenario reply whose text matches the whole request;
then, statement by statement, a scenario reply for the statement, then the built-in
statements below. Anything else gets an ERROR so a test sees at once what was not
understood.

Built-in statements (case-insensitive):
  SELECT <literals or CAST(literal AS type) or @param> [AS alias], ...
  SELECT @@VERSION | DB_NAME() | @@SPID
  SELECT * FROM all_types | variant_and_udt   (the typed demo result sets, alltypes.py)
  the SQL Server catalogue query (CATALOGUE_QUERY) answered from the scenario's schema
  the routine list query (ROUTINE_QUERY, matched byte for byte) answered from the scenario's routines
  SELECT OBJECT_DEFINITION(OBJECT_ID(N'...')) and the table-script catalogue queries (catalog.py)
  USE <db>                       ENVCHANGE database + INFO 5701
  SET SHOWPLAN_ALL ON | OFF      in a SQL batch, later statements return their plan
  SET <anything else>            accepted, no rows
  PRINT 'text'                   INFO
  RAISERROR('text', class, state) / THROW number, 'text', state   ERROR
  WAITFOR DELAY 'hh:mm:ss[.fff]' answers after that pause
  BEGIN TRAN[SACTION] / COMMIT / ROLLBACK   ENVCHANGE 8 / 9 / 10
"""

import copy
import re
import struct

from . import alltypes
from . import catalog
from . import tokens as K
from . import types as T

CATALOGUE_QUERY = (
    "SELECT s.name AS schema_name, t.name AS table_name, c.name AS column_name, "
    "ty.name AS data_type, c.is_nullable AS nullable FROM sys.tables t "
    "JOIN sys.schemas s ON s.schema_id = t.schema_id JOIN sys.columns c ON c.object_id = t.object_id "
    "JOIN sys.types ty ON ty.user_type_id = c.user_type_id ORDER BY s.name, t.name, c.column_id")

ROUTINE_QUERY = "\n".join([
    "SELECT TOP 500 s.name AS routine_schema, o.name AS routine_name, o.type AS routine_kind",
    "FROM sys.objects o",
    "JOIN sys.schemas s ON s.schema_id = o.schema_id",
    "WHERE o.type IN ('FN','IF','TF','FS','FT','P','PC')",
    "ORDER BY s.name, o.name"])

# sys.objects.type is char(2): a procedure's code comes padded ("P ").
DEFAULT_ROUTINES = [
    {"schema": "dbo", "name": "usp_refresh_totals", "type": "P "},
    {"schema": "dbo", "name": "ufn_order_total", "type": "FN"},
    {"schema": "sales", "name": "ufn_items_of", "type": "IF"},
]

DEFAULT_SCHEMA = [
    {"schema": "dbo", "table": "customers", "columns": [
        {"name": "id", "type": "int", "nullable": False},
        {"name": "name", "type": "nvarchar", "nullable": False},
        {"name": "email", "type": "varchar", "nullable": True}]},
    {"schema": "dbo", "table": "orders", "columns": [
        {"name": "id", "type": "bigint", "nullable": False},
        {"name": "customer_id", "type": "int", "nullable": False},
        {"name": "total", "type": "decimal", "nullable": True},
        {"name": "placed_at", "type": "datetime2", "nullable": True}]},
    {"schema": "sales", "table": "items", "columns": [
        {"name": "sku", "type": "nchar", "nullable": False},
        {"name": "price", "type": "money", "nullable": True}]},
]

VERSION_TEXT = ("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)\n"
                "\tTDS stand-in for tests")

PLAN_COLUMNS = [
    ("StmtText", "nvarchar(max)"), ("StmtId", "int"), ("NodeId", "int"), ("Parent", "int"),
    ("PhysicalOp", "nvarchar(30)"), ("LogicalOp", "nvarchar(30)"), ("Argument", "nvarchar(max)"),
    ("DefinedValues", "nvarchar(max)"), ("EstimateRows", "real"), ("EstimateIO", "real"),
    ("EstimateCPU", "real"), ("AvgRowSize", "int"), ("TotalSubtreeCost", "real"),
    ("OutputList", "nvarchar(max)"), ("Warnings", "nvarchar(max)"), ("Type", "nvarchar(30)"),
    ("Parallel", "bit"), ("EstimateExecutions", "real")]


NO_ANSWER = 50999  # error number of a statement the engine does not know


class Sleep:
    def __init__(self, seconds):
        self.seconds = seconds


class StateMark:
    """Where a statement's effect on the session is reached in its response: the sender
    applies it once every byte before it has gone out, so a batch stopped by an attention
    leaves the session as its last completed statement left it."""

    def __init__(self, state):
        self.state = state


class Reply:
    """A response: token bytes and pauses, plus how to deliver it (faults)."""

    def __init__(self, parts=None, delivery=None, answered=True):
        self.parts = parts or []
        self.delivery = delivery or {}
        self.answered = answered


class StatementError(Exception):
    def __init__(self, number, text, cls=16, state=1):
        super().__init__(text)
        self.number, self.text, self.cls, self.state = number, text, cls, state


def normalize(sql):
    s = sql.strip()
    while s.endswith(";"):
        s = s[:-1].rstrip()
    return s


def squash(sql):
    return re.sub(r"\s+", " ", normalize(sql))


def split_statements(sql):
    """Split at top-level semicolons; a piece made only of SET lines splits per line."""
    pieces, cur, i, n = [], [], 0, len(sql)
    while i < n:
        ch = sql[i]
        if ch in "'\"[":
            close = "]" if ch == "[" else ch
            j = i + 1
            while j < n:
                if sql[j] == close:
                    if j + 1 < n and sql[j + 1] == close:
                        j += 2
                        continue
                    break
                j += 1
            cur.append(sql[i:j + 1])
            i = j + 1
            continue
        if ch == "-" and sql.startswith("--", i):
            j = sql.find("\n", i)
            i = n if j < 0 else j
            continue
        if ch == ";":
            pieces.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
        i += 1
    pieces.append("".join(cur))
    out = []
    for p in pieces:
        lines = [ln.strip() for ln in p.splitlines() if ln.strip()]
        if len(lines) > 1 and all(ln.upper().startswith("SET ") for ln in lines):
            out.extend(lines)
        elif p.strip():
            out.append(p.strip())
    return out


# ---------------------------------------------------------------- literals

_TOKEN_RE = re.compile(r"""\s*(?:
    (?P<nstr>N'(?:[^']|'')*') |
    (?P<str>'(?:[^']|'')*') |
    (?P<hex>0x[0-9A-Fa-f]*) |
    (?P<num>[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?) |
    (?P<param>@@?\w+) |
    (?P<word>[A-Za-z_][\w.]*(?:\s*\(\s*(?:\w+(?:\s*,\s*\w+)?)?\s*\))?) |
    (?P<br>\[(?:[^\]]|\]\])*\]) |
    (?P<punct>[(),*])
)""", re.X)


def _tokenize(expr):
    pos, out = 0, []
    while pos < len(expr):
        if expr[pos:].strip() == "":
            break
        m = _TOKEN_RE.match(expr, pos)
        if not m:
            raise StatementError(102, f"Incorrect syntax near '{expr[pos:pos + 10].strip()}'.", 15)
        kind = m.lastgroup
        out.append((kind, m.group(kind)))
        pos = m.end()
    return out


def _split_top(tokens, sep=","):
    parts, cur, depth = [], [], 0
    for tk in tokens:
        if tk == ("punct", "("):
            depth += 1
        elif tk == ("punct", ")"):
            depth -= 1
        if tk == ("punct", sep) and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(tk)
    parts.append(cur)
    return parts


def literal(tok, params):
    """One literal token -> (SQL type, JSON value)."""
    kind, text = tok
    if kind == "nstr":
        s = text[2:-1].replace("''", "'")
        return f"nvarchar({max(1, len(s))})", s
    if kind == "str":
        s = text[1:-1].replace("''", "'")
        return f"varchar({max(1, len(s.encode('cp1252', 'replace')))})", s
    if kind == "hex":
        h = text[2:]
        if len(h) % 2:
            h = "0" + h
        return f"varbinary({max(1, len(h) // 2)})", {"hex": h}
    if kind == "num":
        if re.search(r"[eE]", text):
            return "float", float(text)
        if "." in text:
            digits = text.lstrip("+-")
            ip, fp = digits.split(".")
            ip = ip.lstrip("0")
            p = max(1, len(ip) + len(fp))
            return f"numeric({p},{len(fp)})", text
        if len(text.lstrip("+-").lstrip("0")) > 38:
            raise StatementError(1007, f"The number '{text[:40]}...' is out of the range for numeric representation (maximum precision 38).", 15)
        v = int(text)
        if -2**31 <= v < 2**31:
            return "int", v
        digits = len(str(abs(v)))
        if digits > 38:
            raise StatementError(1007, f"The number '{text}' is out of the range for numeric representation (maximum precision 38).", 15)
        return f"numeric({digits},0)", str(v)
    if kind == "word" and text.upper() == "NULL":
        return "int", None
    if kind == "word" and re.fullmatch(r"DB_NAME\s*\(\s*\)", text, re.I):
        return "nvarchar(128)", params.get("db_name()", "master")
    if kind == "param":
        if text.upper() == "@@VERSION":
            return "nvarchar(300)", VERSION_TEXT
        if text.upper() == "@@SPID":
            return "smallint", params.get("@@spid", 51)
        p = params.get(text.lower())
        if p is None:
            raise StatementError(137, f"Must declare the scalar variable \"{text}\".", 15, 2)
        return p
    raise StatementError(102, f"Incorrect syntax near '{text}'.", 15)


def cast_value(sqltype, value):
    """Convert a literal's JSON value to what `sqltype` holds."""
    if value is None:
        return None
    ct = T.parse_type(sqltype)
    t = ct.tds
    v = value["hex"] if isinstance(value, dict) else value
    if t in (T.INTN, T.INT1, T.INT2, T.INT4, T.INT8):
        return int(float(v))
    if t in (T.BITN, T.BIT):
        return bool(int(float(v)))
    if t in (T.FLTN, T.FLT4, T.FLT8):
        return float(v)
    if t in (T.BIGVARBIN, T.BIGBINARY, T.IMAGE, T.UDT):
        if isinstance(value, dict):
            return value
        return {"hex": str(value).encode("cp1252").hex()}
    if t == T.SSVARIANT:
        return value
    return str(v)


class Engine:
    def __init__(self, scenario, session):
        self.scenario = scenario
        self.session = session

    # --- lookup of scenario replies
    def _find_reply(self, text, kind):
        for rep in self.scenario.get("replies", []):
            if rep.get("kind") and rep["kind"] != kind:
                continue
            if "sql" in rep and normalize(rep["sql"]) == normalize(text):
                return rep
            if "sql_regex" in rep and re.fullmatch(rep["sql_regex"], text.strip(), re.S | re.I):
                return rep
        return None

    def answer(self, request):
        """request: decoded sql_batch or rpc dict -> Reply."""
        if request["kind"] == "rpc":
            return self._answer_rpc(request)
        return self._answer_text(request["sql"], "sql_batch", {})

    def _answer_rpc(self, req):
        name = (req.get("proc_name") or "").lower()
        if req.get("proc_id") != 10 and name not in ("sp_executesql", "sys.sp_executesql"):
            rep = self._find_reply(req.get("proc_name") or f"proc {req.get('proc_id')}", "rpc")
            if rep:
                return self._scripted(rep, rpc=True)
            return Reply([K.error(2812, f"Could not find stored procedure '{req.get('proc_name') or req.get('proc_id')}'.",
                                  62, 16) + K.done_proc(K.DONE_ERROR)], answered=False)
        params = req["params"]
        if not params or not isinstance(params[0]["value"], str):
            return Reply([K.error(214, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'.", 2, 16)
                          + K.done_proc(K.DONE_ERROR)], answered=False)
        stmt = params[0]["value"]
        bound = {}
        for p in params[2:]:
            nm = p["name"].lower()
            if not nm.startswith("@"):
                nm = "@" + nm
            bound[nm] = (p["type"], p["value"])
        return self._answer_text(stmt, "rpc", bound)

    def _answer_text(self, sql, kind, bound):
        rpc = kind == "rpc"
        rep = self._find_reply(sql, kind) or self._find_reply(sql, None)
        if rep:
            return self._scripted(rep, rpc)
        parts = []
        answered = True
        stmts = split_statements(sql)
        results = []  # list of token-bytes-lists per statement, each ends with a done marker
        for stmt in stmts:
            srep = self._find_reply(stmt, kind) or self._find_reply(stmt, None)
            try:
                if srep:
                    results.append(("script", srep))
                    continue
                segs = self._statement(stmt, rpc, bound)
                results.append(("tokens", segs + [StateMark(copy.deepcopy(self.session))]))
            except StatementError as e:
                results.append(("error", e))
                break
        if not stmts:
            results.append(("tokens", [(b"", 0, 0, 0)]))
        for n, (what, item) in enumerate(results):
            last = n == len(results) - 1
            if what == "script":
                parts += self._scripted(item, rpc).parts
                parts.append(StateMark(copy.deepcopy(self.session)))
                continue
            if what == "error":
                e = item
                parts.append(K.error(e.number, e.text, e.state, e.cls, procedure=""))
                bits = K.DONE_ERROR | (0 if last else K.DONE_MORE)
                parts.append(K.done_in_proc(bits, 0) if rpc else K.done(bits, 0))
                continue
            last_seg = max(m for m, seg in enumerate(item) if not isinstance(seg, StateMark)) if item else -1
            for m, seg in enumerate(item):
                if isinstance(seg, (Sleep, StateMark)):
                    parts.append(seg)
                    continue
                body, status, cmd, count = seg
                parts.append(body)
                if status is None:
                    continue
                more = 0 if (last and m == last_seg) else K.DONE_MORE
                parts.append((K.done_in_proc if rpc else K.done)(status | more, cmd, count))
        if rpc:
            # Every DONEINPROC before the final DONEPROC carries "more".
            parts.append(K.returnstatus(0 if all(w != "error" for w, _ in results) else 1))
            parts.append(K.done_proc(0, K.CMD_EXECUTE))
            parts = _mark_more_inproc(parts)
        if any(w == "error" and item.number == NO_ANSWER for w, item in results):
            answered = False
        return Reply(parts, self.scenario.get("reply_delivery"), answered)

    def _scripted(self, rep, rpc):
        state = K.ScriptState()
        delivery = rep.get("delivery") or self.scenario.get("reply_delivery")
        if rep.get("stall"):
            delivery = dict(delivery or {}, stall=True)
        script = rep.get("tokens", [])
        if rpc and not rep.get("exact"):
            script = [dict(t, t="doneinproc") if t.get("t") == "done" else t for t in script]
            script = script + [{"t": "returnstatus", "value": 0}, {"t": "doneproc", "status": 0}]
        parts = []
        for tok in script:
            if tok.get("t") == "sleep":
                parts.append(Sleep(float(tok.get("seconds", 0))))
            else:
                parts.append(K.build_one(tok, state))
        for k, v in rep.get("session", {}).items():
            if v is None:
                self.session.pop(k, None)
            else:
                self.session[k] = v
        return Reply(parts, delivery)

    # --- built-in statements
    def _statement(self, stmt, rpc, bound):
        """-> list of (token bytes, done status or None, cmd, count) / Sleep."""
        s = squash(stmt)
        u = s.upper()
        if self.session.get("showplan_all") and not u.startswith("SET "):
            if rpc:
                return [(b"", 0, 0, 0)]
            return [self._plan(stmt)]
        if u == squash(CATALOGUE_QUERY).upper():
            return [self._catalogue()]
        if normalize(stmt) == ROUTINE_QUERY:
            return [self._routines()]
        found = catalog.Catalog(self.scenario, DEFAULT_SCHEMA, DEFAULT_ROUTINES).answer(s)
        if found:
            body, count = found
            return [(body, K.DONE_COUNT, K.CMD_SELECT, count)]
        m = re.fullmatch(r"USE\s+(\[(?:[^\]]|\]\])+\]|\"[^\"]+\"|\w+)", s, re.I)
        if m:
            return [self._use(m[1])]
        m = re.fullmatch(r"SET\s+SHOWPLAN_ALL\s+(ON|OFF)", s, re.I)
        if m:
            self.session["showplan_all"] = m[1].upper() == "ON"
            return [(b"", 0, 0, 0)]
        if u.startswith("SET "):
            return [(b"", 0, 0, 0)]
        m = re.fullmatch(r"PRINT\s+N?'((?:[^']|'')*)'", s, re.I | re.S)
        if m:
            return [(K.info(0, m[1].replace("''", "'"), 1, 0), 0, 0, 0)]
        m = re.fullmatch(r"RAISERROR\s*\(\s*N?'((?:[^']|'')*)'\s*,\s*(\d+)\s*,\s*(\d+)\s*\)", s, re.I | re.S)
        if m:
            cls = int(m[2])
            text = m[1].replace("''", "'")
            if cls <= 10:
                return [(K.info(50000, text, int(m[3]), cls), 0, 0, 0)]
            raise StatementError(50000, text, cls, int(m[3]))
        m = re.fullmatch(r"THROW\s+(\d+)\s*,\s*N?'((?:[^']|'')*)'\s*,\s*(\d+)", s, re.I | re.S)
        if m:
            raise StatementError(int(m[1]), m[2].replace("''", "'"), 16, int(m[3]))
        m = re.fullmatch(r"WAITFOR\s+DELAY\s+'(\d+):(\d+):(\d+(?:\.\d+)?)'", s, re.I)
        if m:
            secs = int(m[1]) * 3600 + int(m[2]) * 60 + float(m[3])
            return [Sleep(secs), (b"", 0, 0, 0)]
        if re.fullmatch(r"BEGIN\s+TRAN(SACTION)?(\s+\w+)?", s, re.I):
            self.session["tran_counter"] = self.session.get("tran_counter", 0) + 1
            desc = struct.pack("<Q", 0x0100000000000000 + self.session["tran_counter"])
            self.session["transaction"] = desc
            return [(K.envchange(K.ENV_BEGIN_TRAN, desc), 0, 0, 0)]
        m = re.fullmatch(r"(COMMIT|ROLLBACK)(\s+TRAN(SACTION)?)?(\s+\w+)?", s, re.I)
        if m:
            desc = self.session.pop("transaction", None)
            if desc is None:
                raise StatementError(3902 if m[1].upper() == "COMMIT" else 3903,
                                     f"The {m[1].upper()} TRANSACTION request has no corresponding BEGIN TRANSACTION.")
            etype = K.ENV_COMMIT_TRAN if m[1].upper() == "COMMIT" else K.ENV_ROLLBACK_TRAN
            return [(K.envchange(etype, None, desc), 0, 0, 0)]
        m = re.fullmatch(r"SELECT\s+\*\s+FROM\s+(\w+)", s, re.I)
        if m and m[1].lower() in alltypes.TABLES:
            cols, rows = alltypes.TABLES[m[1].lower()]()
            return [(alltypes.encode(cols, rows), K.DONE_COUNT, K.CMD_SELECT, len(rows))]
        if u.startswith("SELECT ") and " FROM " not in u:
            return [self._select(self._select_list(s[7:], bound))]
        raise StatementError(NO_ANSWER, f"The TDS stand-in has no answer for: {stmt}")

    def _select_list(self, text, bound):
        out = []
        params = dict(bound)
        params["db_name()"] = self.session.get("database", "master")
        params["@@spid"] = self.session.get("@@spid", 51)
        for item in _split_top(_tokenize(text)):
            if not item:
                raise StatementError(102, "Incorrect syntax near ','.", 15)
            alias = ""
            # trailing "AS name" or bare "name"
            if len(item) >= 3 and item[-2][0] == "word" and item[-2][1].upper() == "AS":
                alias = _ident(item[-1])
                item = item[:-2]
            elif len(item) == 2 and item[1][0] in ("word", "br", "str") and item[0][0] != "word":
                alias = _ident(item[1])
                item = item[:1]
            if len(item) == 1:
                sqltype, value = literal(item[0], params)
            elif item[0][0] == "word" and item[0][1].upper() == "CAST":
                # CAST ( literal AS type )
                inner = item[2:-1] if item[1] == ("punct", "(") and item[-1] == ("punct", ")") else None
                if not inner or len(inner) < 3 or inner[1][1].upper() != "AS":
                    raise StatementError(102, "Incorrect syntax near 'CAST'.", 15)
                _, value = literal(inner[0], params)
                sqltype = " ".join(t for _, t in inner[2:])
                try:
                    value = cast_value(sqltype, value)
                    T.parse_type(sqltype)
                except ValueError as e:
                    raise StatementError(243, f"Type {sqltype} is not supported here: {e}", 16) from None
            else:
                raise StatementError(102, f"Incorrect syntax near '{item[0][1]}'.", 15)
            out.append((alias, sqltype, value))
        return out

    def _select(self, items):
        cols = [K.Column(alias, T.parse_type(sqltype, None)) for alias, sqltype, _ in items]
        try:
            body = K.colmetadata(cols) + K.row(cols, [v for _, _, v in items])
        except ValueError as e:
            raise StatementError(8114, f"Error converting a value: {e}") from None
        return (body, K.DONE_COUNT, K.CMD_SELECT, 1)

    def _use(self, name):
        db = name.strip("[]\"").replace("]]", "]")
        known = self.scenario.get("databases")
        if known is not None and db not in known:
            raise StatementError(911, f"Database '{db}' does not exist. Make sure that the name is entered correctly.", 16, 1)
        old = self.session.get("database", "master")
        self.session["database"] = db
        return (K.envchange(K.ENV_DATABASE, db, old) +
                K.info(5701, f"Changed database context to '{db}'.", 2, 0), 0, 0, 0)

    def _catalogue(self):
        schema = self.scenario.get("schema", DEFAULT_SCHEMA)
        cols = [K.Column(n, T.parse_type(t)) for n, t in [
            ("schema_name", "nvarchar(128)"), ("table_name", "nvarchar(128)"),
            ("column_name", "nvarchar(128)"), ("data_type", "nvarchar(128)"), ("nullable", "bit")]]
        body = bytearray(K.colmetadata(cols))
        n = 0
        for table in schema:
            for c in table["columns"]:
                body += K.row(cols, [table["schema"], table["table"], c["name"], catalog.type_name(c["type"]),
                                     bool(c.get("nullable", True))])
                n += 1
        return (bytes(body), K.DONE_COUNT, K.CMD_SELECT, n)

    def _routines(self):
        routines = sorted(self.scenario.get("routines", DEFAULT_ROUTINES), key=lambda r: (r["schema"], r["name"]))[:500]
        cols = [K.Column(n, T.parse_type(t)) for n, t in [
            ("routine_schema", "nvarchar(128)"), ("routine_name", "nvarchar(128)"), ("routine_kind", "char(2)")]]
        body = bytearray(K.colmetadata(cols))
        for r in routines:
            body += K.row(cols, [r["schema"], r["name"], r["type"]])
        return (bytes(body), K.DONE_COUNT, K.CMD_SELECT, len(routines))

    def _plan(self, stmt):
        cols = [K.Column(n, T.parse_type(t)) for n, t in PLAN_COLUMNS]
        plans = self.scenario.get("plans", {})
        rows = None
        for text, prow in plans.items():
            if normalize(text) == normalize(stmt):
                rows = prow
        from_scenario = rows is not None
        if rows is None:
            m = re.search(r"\bFROM\s+([\w.\[\]]+)", stmt, re.I)
            if m:
                rows = [{"NodeId": 2, "Parent": 1, "PhysicalOp": "Table Scan", "LogicalOp": "Table Scan",
                         "Argument": f"OBJECT:({m[1]})", "EstimateRows": 100.0, "EstimateIO": 0.0032035,
                         "EstimateCPU": 0.000267, "AvgRowSize": 20, "TotalSubtreeCost": 0.0034705}]
            else:
                rows = [{"NodeId": 2, "Parent": 1, "PhysicalOp": "Constant Scan", "LogicalOp": "Constant Scan",
                         "EstimateRows": 1.0, "EstimateIO": 0.0, "EstimateCPU": 1.157e-06,
                         "AvgRowSize": 11, "TotalSubtreeCost": 1.157e-06}]
        total = rows[0].get("TotalSubtreeCost", 0.0) if rows else 0.0
        first = {"StmtText": stmt.strip(), "StmtId": 1, "NodeId": 1, "Parent": 0,
                 "EstimateRows": rows[0].get("EstimateRows") if rows else None,
                 "TotalSubtreeCost": total, "Type": "SELECT", "Parallel": False,
                 "EstimateExecutions": None}
        body = bytearray(K.colmetadata(cols))
        body += K.row(cols, [first.get(n) for n, _ in PLAN_COLUMNS])
        body += _plan_rows(cols, rows, keep=from_scenario)
        return (bytes(body), K.DONE_COUNT, K.CMD_SELECT, len(rows) + 1)


# The operator rows of a scenario's plan, encoded once: a server knows its
# plan, and a plan of many thousand operators would otherwise cost the
# stand-in far more time than the client that reads it.
_encoded_plans = {}


def _plan_rows(cols, rows, keep):
    if keep:
        kept = _encoded_plans.get(id(rows))
        if kept is not None and kept[0] is rows:
            return kept[1]
    encoded = b"".join(K.row(cols, [r.get(n) for n, _ in PLAN_COLUMNS])
                       for r in ({"StmtText": "", "StmtId": 1, "Type": "PLAN_ROW", "Parallel": False,
                                  "EstimateExecutions": 1.0, **r} for r in rows))
    if keep:
        if len(_encoded_plans) >= 16:
            _encoded_plans.clear()  # plans of scenarios long replaced
        _encoded_plans[id(rows)] = (rows, encoded)
    return encoded


def _ident(tok):
    kind, text = tok
    if kind == "br":
        return text[1:-1].replace("]]", "]")
    if kind == "str":
        return text[1:-1].replace("''", "'")
    return text


def _mark_more_inproc(parts):
    """Set DONE_MORE on every DONEINPROC that is followed by more results."""
    out = list(parts)
    for i, p in enumerate(out):
        if isinstance(p, bytes) and len(p) == 13 and p[0] == K.TK_DONEINPROC:
            status = struct.unpack_from("<H", p, 1)[0] | K.DONE_MORE
            out[i] = p[:1] + struct.pack("<H", status) + p[3:]
    return out
