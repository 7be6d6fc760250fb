#!/usr/bin/env python3
"""Checks the stand-in with two clients that are not ours: FreeTDS tsql and tedious.

    python3 tests/tds_server/checks/peer_checks.py [tsql] [tedious]

Starts the stand-in, runs the clients against it, compares what they read with
expected.py and what the stand-in decoded of them with the values they sent, and ends with
"N passed, N failed". Exit status 1 when anything failed.
"""

import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, ROOT)

import expected as X  # noqa: E402
from standin import catalog  # noqa: E402
from standin.control import StandIn  # noqa: E402

RESULTS = []


def check(name, ok, detail=""):
    RESULTS.append((name, bool(ok)))
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""), flush=True)
    return ok


def compare_table(label, table, columns, rows, client):
    names, want_rows = X.tables(client)[table]
    if not check(f"{label}: {table} columns", columns == names, f"got {columns}"):
        return
    if not check(f"{label}: {table} row count", len(rows) == len(want_rows), f"got {len(rows)} rows"):
        return
    bad = []
    for r, (want, got) in enumerate(zip(want_rows, rows)):
        for name, w, g in zip(names, want, got):
            if not X.same(w, g):
                bad.append(f"row {r + 1} {name}: expected {w!r}, got {g!r}")
    check(f"{label}: {table} values", not bad, "; ".join(bad[:8]))


def no_violations(label, conn):
    check(f"{label}: no protocol violations", not conn["violations"], "; ".join(conn["violations"]))


# ---------------------------------------------------------------- tsql

TSQL_QUERIES = ["SELECT * FROM all_types", "SELECT * FROM variant_and_udt", "SELECT * FROM code_pages",
                "USE tempdb", "SELECT DB_NAME() AS db",
                catalog.COLUMNS_QUERY.replace("{R}", "OBJECT_ID(N'[dbo].[Orders]')"),
                catalog.DEFINITION_QUERY.replace("{R}", "OBJECT_ID(N'[dbo].[v_ü]')")]
COL_SEP, ROW_SEP = "|~|", "|#|"


def run_tsql(work, port, password, encryption, ca):
    conf = os.path.join(work, "freetds.conf")
    with open(conf, "w") as f:
        f.write(f"[global]\n\ttds version = 7.4\n[standin]\n\thost = localhost\n\tport = {port}\n"
                f"\ttds version = 7.4\n\tencryption = {encryption}\n\tca file = {ca}\n"
                f"\tcheck certificate hostname = yes\n")
    sql = "".join(f"{q}\ngo\n" for q in TSQL_QUERIES)
    env = dict(os.environ, FREETDSCONF=conf, LC_ALL="C.UTF-8")
    cmd = ["tsql", "-S", "standin", "-U", "sa", "-P", password, "-o", "q", "-t", COL_SEP, "-r", ROW_SEP + "\n"]
    # tsql reads its date format only from /etc/freetds/locales.conf; give it one in a
    # private mount namespace so the dates show all their digits.
    etc = os.path.join(work, "etc-freetds")
    os.makedirs(etc, exist_ok=True)
    with open(os.path.join(etc, "locales.conf"), "w") as f:
        f.write("[default]\n\tdate format = %Y-%m-%d %H:%M:%S.%z\n")
    if os.path.exists("/etc/freetds/freetds.conf"):
        shutil.copy("/etc/freetds/freetds.conf", etc)
    script = f"mount --bind {etc} /etc/freetds && exec \"$@\""
    full = ["unshare", "-m", "sh", "-c", script, "sh"] + cmd
    p = subprocess.run(full, input=sql, capture_output=True, text=True, env=env, timeout=60)
    return p


HEADER_STARTS = {"c_null", "v_int", "c_cp1250", "db", "column_id", "definition"}


def parse_tsql(out):
    """tsql output -> list of (columns, rows). Each row and header ends with ROW_SEP."""
    sets = []
    for rec in out.split(ROW_SEP + "\n"):
        rec = rec.strip("\n")
        if not rec:
            continue
        cells = rec.split(COL_SEP)
        if cells[0] in HEADER_STARTS:
            sets.append((cells, []))
        elif sets:
            sets[-1][1].append(cells)
    return sets


def tsql_checks(si, work, password):
    if not shutil.which("tsql"):
        check("tsql is installed (freetds-bin)", False)
        return
    for mode, encryption, prelogin in [("full", "require", {}), ("login_only", "request", {"encryption": "off"})]:
        label = f"tsql {mode} encryption"
        si.clear()
        si.scenario({"prelogin": prelogin, "login": {"accept": {"user": "sa", "password": password}}, **CATALOGUE_SCENARIO})
        p = run_tsql(work, si.port, password, encryption, si.ca)
        if not check(f"{label}: tsql ran", p.returncode == 0 and "Msg " not in p.stdout,
                     (p.stderr or p.stdout)[-600:]):
            continue
        sets = parse_tsql(p.stdout)
        by_first = {s[0][0]: s for s in sets if s[0]}
        for table, first in [("all_types", "c_null"), ("variant_and_udt", "v_int"), ("code_pages", "c_cp1250")]:
            s = by_first.get(first)
            if check(f"{label}: {table} result arrived", s is not None, f"sets: {[x[0][:2] for x in sets]}"):
                compare_table(label, table, s[0], s[1], "tsql")
        db = by_first.get("db")
        check(f"{label}: USE changes the database", db is not None and db[1] == [["tempdb"]], f"got {db}")
        columns = by_first.get("column_id")
        check(f"{label}: the catalogue's column set", columns is not None and columns[1] == TSQL_CATALOGUE_COLUMNS, f"got {columns}")
        definition = by_first.get("definition")
        check(f"{label}: OBJECT_DEFINITION of a view", definition is not None
              and definition[1] == [["CREATE VIEW dbo.[v_ü] AS SELECT 1 AS one"]], f"got {definition}")
        log = si.log(wait={"closed": 1, "timeout_ms": 10000})
        conns = log["connections"]
        if not check(f"{label}: one connection logged", len(conns) == 1, f"{len(conns)} connections"):
            continue
        c = conns[0]
        check(f"{label}: encryption mode", c["encryption"] == mode, f"got {c['encryption']}")
        check(f"{label}: TLS 1.2 handshake in PRELOGIN packets",
              (c["tls"] or {}).get("version") == "TLSv1.2", f"got {c['tls']}")
        lg = c["login"] or {}
        check(f"{label}: LOGIN7 decoded", lg.get("username") == "sa" and lg.get("password_matches") is True
              and lg.get("tds_version") == 0x74000004, f"got {lg}")
        check(f"{label}: LOGIN7 travelled inside TLS", lg.get("over_tls") is True)
        sent = [r.get("sql", "").strip() for r in c["requests"]]
        check(f"{label}: SQL batches decoded", sent == TSQL_QUERIES, f"got {sent}")
        no_violations(label, c)


# ---------------------------------------------------------------- tedious

def tedious_checks(si, password):
    label = "tedious"
    if not os.path.isdir(os.path.join(ROOT, "node_modules", "tedious")):
        check("tedious is installed (npm ci in tests/tds_server)", False)
        return
    si.clear()
    si.scenario({"login": {"accept": {"user": "sa", "password": password}}, **CATALOGUE_SCENARIO})
    p = subprocess.run(["node", os.path.join(HERE, "tedious_client.js"), str(si.port), si.ca, "sa", password,
                        json.dumps(CATALOGUE_REQUESTS)], capture_output=True, text=True, timeout=120)
    try:
        out = json.loads(p.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        check(f"{label}: client ran", False, (p.stderr or p.stdout)[-800:])
        return
    if not check(f"{label}: login with encryption", out.get("connected"), out.get("connect_error", "")):
        return
    res = out["results"]
    errors = [f"{r['sql']}: {r['error']}" for r in res if r["error"]]
    check(f"{label}: every request answered without error", not errors, "; ".join(errors))
    first = res[0]["sets"]
    check(f"{label}: SQL batch result", first and first[0]["rows"] == [["1", "tedious"]]
          and [c["name"] for c in first[0]["columns"]] == ["one", "name"], f"got {first}")
    rpc = res[1]["sets"]
    check(f"{label}: sp_executesql RPC result", rpc and rpc[0]["rows"] == [["5", "ünï", "12.5"]], f"got {rpc}")
    fixed, extra = res[:len(res) - len(CATALOGUE_REQUESTS)], res[len(res) - len(CATALOGUE_REQUESTS):]
    catalogue_checks(label, extra)
    for r in fixed[2:]:
        table = r["sql"].split()[-1]
        for s in r["sets"][:1]:
            compare_table(f"{label} ({'rpc' if r['kind'] == 'rpc' else 'batch'})", table,
                          [c["name"] for c in s["columns"]], s["rows"], "tedious")
    log = si.log(wait={"closed": 1, "timeout_ms": 10000})
    conns = log["connections"]
    if not check(f"{label}: one connection logged", len(conns) == 1, f"{len(conns)} connections"):
        return
    c = conns[0]
    check(f"{label}: full encryption", c["encryption"] == "full" and (c["tls"] or {}).get("version"),
          f"got {c['encryption']} {c['tls']}")
    lg = c["login"] or {}
    check(f"{label}: LOGIN7 decoded", lg.get("username") == "sa" and lg.get("password_matches") is True
          and lg.get("database") == "master", f"got {lg}")
    rpcs = [r for r in c["requests"] if r.get("kind") == "rpc"]
    ok = False
    if rpcs:
        params = {p["name"]: p for p in rpcs[0]["params"]}
        ok = (rpcs[0]["proc_id"] == 10 and params.get("@statement", {}).get("value") == "SELECT @a AS a, @b AS b, @c AS c"
              and params.get("@a", {}).get("value") == 5 and params["@a"]["type"] == "int"
              and params.get("@b", {}).get("value") == "ünï" and params.get("@c", {}).get("value") == "12.50"
              and params["@c"]["type"] == "decimal(5,2)")
    check(f"{label}: RPC parameters decoded", ok, f"got {rpcs[:1]}")
    cancel = out.get("cancel") or {}
    check(f"{label}: a cancelled batch ends with tedious's cancel", cancel.get("code") == "ECANCEL", f"got {cancel}")
    attentions = [r for r in c["requests"] if r.get("kind") == "attention"]
    waited = [r for r in c["requests"] if "WAITFOR" in (r.get("sql") or "")]
    check(f"{label}: the stand-in acknowledged the attention inside the stopped response",
          [a.get("acknowledged") for a in attentions] == ["response stopped"]
          and waited and waited[0].get("cancelled") is True, f"got {attentions} {waited}")
    after = (out.get("after_cancel") or {}).get("sets") or [{}]
    check(f"{label}: the session answers after the cancel", after[0].get("rows") == [[str(50 + c["id"])]],
          f"got {out.get('after_cancel')}")
    no_violations(label, c)


# The catalogue answers a client scripts a table from, and OBJECT_DEFINITION.
CATALOGUE_SCENARIO = {
    "schema": [{"schema": "dbo", "table": "Orders", "columns": [
        {"name": "id", "type": "int", "nullable": False, "identity": {"seed": 1000, "increment": 10}},
        {"name": "note", "type": "nvarchar(max)", "default": {"name": "DF_note", "definition": "(N'')"}},
        {"name": "total", "type": "decimal(10,2)", "computed": "([id]*(2))", "persisted": True}],
        "keys": [{"name": "PK_Orders", "type": "PK", "columns": ["id"]}],
        "indexes": [{"name": "IX_note", "columns": [{"name": "total", "descending": True}], "include": ["note"]}],
        "foreign_keys": [{"name": "FK_self", "columns": ["id"], "ref_table": "Orders", "ref_columns": ["id"],
                          "on_delete": "SET_NULL"}],
        "checks": [{"name": "CK_id", "definition": "([id]>(0))"}]}],
    "views": [{"schema": "dbo", "name": "v_ü", "definition": "CREATE VIEW dbo.[v_ü] AS SELECT 1 AS one"}],
}
CATALOGUE_REQUESTS = [
    ["batch", ";\n".join(q.replace("{R}", "OBJECT_ID(N'[dbo].[Orders]')") for q in catalog.TABLE_QUERIES) + ";"],
    ["rpc", catalog.DEFINITION_QUERY.replace("{R}", "OBJECT_ID(N'[dbo].[v_ü]')")],
    ["rpc", catalog.DEFINITION_QUERY.replace("{R}", "OBJECT_ID(N'[dbo].[Orders]')")],
]
CATALOGUE_ROWS = [
    [["1", "id", "int", "4", "10", "0", "false", "true", "1000", "10", "false", None, None, None, None],
     ["2", "note", "nvarchar", "-1", "0", "0", "true", "false", None, None, "false", None, None, "DF_note", "(N'')"],
     ["3", "total", "decimal", "9", "10", "2", "true", "false", None, None, "true", "true", "([id]*(2))", None, None]],
    [["PK_Orders", "PK", "CLUSTERED", "1", "id", "false"]],
    [["IX_note", "NONCLUSTERED", "false", "false", None, "0", "true", "note", "false"],
     ["IX_note", "NONCLUSTERED", "false", "false", None, "1", "false", "total", "true"]],
    [["FK_self", "id", "dbo", "Orders", "id", "1", "SET_NULL", "NO_ACTION"]],
    [["CK_id", "([id]>(0))"]],
]


# tsql shows bits as 0 and 1 and NULL as NULL.
TSQL_CATALOGUE_COLUMNS = [[{"true": "1", "false": "0", None: "NULL"}.get(v, v) for v in r] for r in CATALOGUE_ROWS[0]]


def catalogue_checks(label, res):
    table, view, not_routine = res
    got = [s["rows"] for s in table["sets"]]
    check(f"{label}: the five table-script catalogue sets", got == CATALOGUE_ROWS, f"got {got}")
    check(f"{label}: catalogue column names", [s["columns"][0]["name"] for s in table["sets"]]
          == ["column_id", "constraint_name", "index_name", "fk_name", "name"], f"got {table['sets']}")
    check(f"{label}: OBJECT_DEFINITION of a view", view["sets"] and view["sets"][0]["rows"]
          == [["CREATE VIEW dbo.[v_ü] AS SELECT 1 AS one"]], f"got {view}")
    check(f"{label}: OBJECT_DEFINITION of a table is NULL", not_routine["sets"] and not_routine["sets"][0]["rows"] == [[None]],
          f"got {not_routine}")


def main():
    which = set(sys.argv[1:]) or {"tsql", "tedious"}
    work = tempfile.mkdtemp(prefix="tds-standin-check-")
    password = "pw-" + secrets.token_hex(6)
    try:
        with StandIn(cert_dir=os.path.join(work, "certs")) as si:
            if "tsql" in which:
                tsql_checks(si, work, password)
            if "tedious" in which:
                tedious_checks(si, password)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    passed = sum(1 for _, ok in RESULTS if ok)
    failed = len(RESULTS) - passed
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or not RESULTS else 0)


if __name__ == "__main__":
    main()
