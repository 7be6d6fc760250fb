"""Object catalogue answers: OBJECT_DEFINITION and the five catalogue queries a client uses
to script a table (columns, key constraints, other indexes, foreign keys, checks), all for
an object named as OBJECT_ID(N'...'), answered from the scenario's `schema`, `views` and
`routines`.

A table of `schema` may carry, besides `schema`, `table` and `columns`:
  columns[i]: "type" with a length or precision ("nvarchar(50)", "decimal(10,2)", "nvarchar(max)"),
              "identity": true or {"seed": 1000, "increment": 10},
              "computed": "([a]*(2))" with "persisted": true,
              "default": {"name": "DF_t_a", "definition": "((0))"} (the name may be left out)
  "keys":         [{"name", "type": "PK" | "UQ", "index_type": "CLUSTERED" (PK default) | "NONCLUSTERED",
                    "columns": [name | {"name", "descending": true}]}]
  "indexes":      [{"name", "type_desc": "NONCLUSTERED" (default) | "CLUSTERED", "unique": false,
                    "filter": "([a]>(0))", "columns": [name | {"name", "descending"}], "include": [name]}]
  "foreign_keys": [{"name", "columns": [name], "ref_schema": "dbo", "ref_table", "ref_columns": [name],
                    "on_delete": "CASCADE", "on_update": "NO_ACTION"}]
  "checks":       [{"name", "definition"}]
`views` is a list of {"schema", "name", "definition"}; a routine of `routines` may carry a
"definition". Names are compared without regard to letter case, as under the default
collation; an object that is not there gives NULL and empty result sets, as SQL Server does.
"""

import re

from . import tokens as K
from . import types as T

OBJECT_REF = "{R}"

DEFINITION_QUERY = "SELECT OBJECT_DEFINITION({R}) AS definition"

COLUMNS_QUERY = (
    "SELECT c.column_id, c.name, t.name AS type_name, c.max_length, c.precision, c.scale, c.is_nullable, "
    "c.is_identity, CAST(ic.seed_value AS NVARCHAR(128)) AS seed_value, "
    "CAST(ic.increment_value AS NVARCHAR(128)) AS increment_value, c.is_computed, cc.is_persisted, "
    "cc.definition AS computed_definition, dc.name AS default_name, dc.definition AS default_definition "
    "FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id "
    "LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id "
    "LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id "
    "LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id "
    "WHERE c.object_id = {R} ORDER BY c.column_id")

KEYS_QUERY = (
    "SELECT kc.name AS constraint_name, kc.type AS kc_type, i.type_desc AS index_type, ic.key_ordinal, "
    "c.name AS column_name, ic.is_descending_key FROM sys.key_constraints kc "
    "JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id "
    "JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.key_ordinal > 0 "
    "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
    "WHERE kc.parent_object_id = {R} ORDER BY kc.name, ic.key_ordinal")

INDEXES_QUERY = (
    "SELECT i.name AS index_name, i.type_desc, i.is_unique, i.has_filter, i.filter_definition, ic.key_ordinal, "
    "ic.is_included_column, c.name AS column_name, ic.is_descending_key FROM sys.indexes i "
    "JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
    "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
    "WHERE i.object_id = {R} AND i.type IN (1, 2) AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 "
    "ORDER BY i.name, ic.key_ordinal")

FOREIGN_KEYS_QUERY = (
    "SELECT fk.name AS fk_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS parent_column, "
    "SCHEMA_NAME(ro.schema_id) AS ref_schema, ro.name AS ref_table, "
    "COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_column, "
    "fkc.constraint_column_id AS ordinal, fk.delete_referential_action_desc, fk.update_referential_action_desc "
    "FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id "
    "JOIN sys.objects ro ON ro.object_id = fk.referenced_object_id "
    "WHERE fk.parent_object_id = {R} ORDER BY fk.name, fkc.constraint_column_id")

CHECKS_QUERY = "SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = {R} ORDER BY name"

TABLE_QUERIES = [COLUMNS_QUERY, KEYS_QUERY, INDEXES_QUERY, FOREIGN_KEYS_QUERY, CHECKS_QUERY]

SYSNAME = "nvarchar(128)"
DESC = "nvarchar(60)"

# (max_length, precision, scale) of the types without a length; sys.columns reports these.
_FIXED = {
    "bit": (1, 1, 0), "tinyint": (1, 3, 0), "smallint": (2, 5, 0), "int": (4, 10, 0), "bigint": (8, 19, 0),
    "real": (4, 24, 0), "float": (8, 53, 0), "smallmoney": (4, 10, 4), "money": (8, 19, 4),
    "date": (3, 10, 0), "smalldatetime": (4, 16, 0), "datetime": (8, 23, 3), "uniqueidentifier": (16, 0, 0),
    "text": (16, 0, 0), "ntext": (16, 0, 0), "image": (16, 0, 0), "xml": (-1, 0, 0), "sql_variant": (8016, 0, 0),
}
_LENGTHS = {"char": 1, "varchar": 1, "binary": 1, "varbinary": 1, "nchar": 2, "nvarchar": 2}


def type_facts(spec):
    """A column type as written in the scenario -> (type name, max_length, precision, scale)."""
    m = re.fullmatch(r"\s*(\w+)\s*(?:\(\s*(\w+)\s*(?:,\s*(\d+)\s*)?\))?\s*", spec)
    if not m:
        raise ValueError(f"unreadable column type {spec!r}")
    name, arg, arg2 = m[1].lower(), m[2], m[3]
    if name in _LENGTHS:
        if arg is None:
            return name, _LENGTHS[name], 0, 0
        return name, -1 if arg.lower() == "max" else int(arg) * _LENGTHS[name], 0, 0
    if name in ("decimal", "numeric"):
        p, s = int(arg or 18), int(arg2 or 0)
        return name, 5 if p <= 9 else 9 if p <= 19 else 13 if p <= 28 else 17, p, s
    if name in ("datetime2", "datetimeoffset", "time"):
        s = int(arg if arg is not None else 7)
        size = 0 if s <= 2 else 1 if s <= 4 else 2
        base = {"datetime2": (6, 19), "datetimeoffset": (8, 26), "time": (3, 8)}[name]
        return name, base[0] + size, base[1] + (s + 1 if s else 0), s
    if name in _FIXED:
        return (name,) + _FIXED[name]
    raise ValueError(f"unknown column type {spec!r}")


def type_name(spec):
    """The name sys.types gives for a scenario column type: "nvarchar(50)" -> "nvarchar"."""
    return re.sub(r"\(.*", "", spec).strip().lower()


def _name_parts(text):
    """A multi-part name as OBJECT_ID reads it: [bracketed], "quoted" or bare parts joined by "."."""
    parts, cur, i = [], "", 0
    while i < len(text):
        ch = text[i]
        if ch in "[\"":
            close = "]" if ch == "[" else ch
            j = i + 1
            while j < len(text):
                if text[j] == close:
                    if text[j + 1:j + 2] == close:
                        cur += close
                        j += 2
                        continue
                    break
                cur += text[j]
                j += 1
            i = j + 1
        elif ch == ".":
            parts.append(cur.strip())
            cur, i = "", i + 1
        else:
            cur, i = cur + ch, i + 1
    parts.append(cur.strip())
    return parts


class Catalog:
    def __init__(self, scenario, default_schema, default_routines):
        self.tables = scenario.get("schema", default_schema)
        self.views = scenario.get("views", [])
        self.routines = scenario.get("routines", default_routines)

    def answer(self, statement):
        """A statement (white space squashed) -> (token bytes, row count), or None when it is none of these."""
        for query, pattern in _PATTERNS:
            m = pattern.fullmatch(statement)
            if m:
                kind, obj = self._resolve(m[1].replace("''", "'"))
                if query == DEFINITION_QUERY:
                    definition = obj.get("definition") if kind in ("view", "routine") else None
                    return _result([("definition", "nvarchar(max)")], [[definition]])
                return self._table_set(query, obj if kind == "table" else None)
        return None

    def _resolve(self, reference):
        parts = _name_parts(reference)
        if not 1 <= len(parts) <= 3 or not parts[-1]:
            return None, None
        name = parts[-1].lower()
        schema = (parts[-2] if len(parts) > 1 and parts[-2] else "dbo").lower()
        for kind, objects, key in [("table", self.tables, "table"), ("view", self.views, "name"),
                                   ("routine", self.routines, "name")]:
            for obj in objects:
                if obj["schema"].lower() == schema and obj[key].lower() == name:
                    return kind, obj
        return None, None

    def _table_set(self, query, table):
        if query == COLUMNS_QUERY:
            return _result(COLUMN_SET, [_column_row(n, c) for n, c in enumerate(table["columns"] if table else [], 1)])
        if query == KEYS_QUERY:
            rows = []
            for key in _by_name(table, "keys"):
                kind = key.get("type", "PK")
                index_type = key.get("index_type", "CLUSTERED" if kind == "PK" else "NONCLUSTERED")
                for n, col in enumerate(key["columns"], 1):
                    rows.append([key["name"], kind, index_type, n, _col(col), _descending(col)])
            return _result(KEY_SET, rows)
        if query == INDEXES_QUERY:
            rows = []
            for ix in _by_name(table, "indexes"):
                head = [ix["name"], ix.get("type_desc", "NONCLUSTERED"), bool(ix.get("unique")),
                        ix.get("filter") is not None, ix.get("filter")]
                # Included columns have key_ordinal 0, so the ORDER BY puts them first.
                rows += [head + [0, True, name, False] for name in ix.get("include", [])]
                rows += [head + [n, False, _col(col), _descending(col)] for n, col in enumerate(ix["columns"], 1)]
            return _result(INDEX_SET, rows)
        if query == FOREIGN_KEYS_QUERY:
            rows = []
            for fk in _by_name(table, "foreign_keys"):
                for n, (col, ref) in enumerate(zip(fk["columns"], fk["ref_columns"]), 1):
                    rows.append([fk["name"], col, fk.get("ref_schema", "dbo"), fk["ref_table"], ref, n,
                                 fk.get("on_delete", "NO_ACTION"), fk.get("on_update", "NO_ACTION")])
            return _result(FOREIGN_KEY_SET, rows)
        return _result(CHECK_SET, [[ck["name"], ck["definition"]] for ck in _by_name(table, "checks")])


COLUMN_SET = [
    ("column_id", "int"), ("name", SYSNAME), ("type_name", SYSNAME), ("max_length", "smallint"), ("precision", "tinyint"),
    ("scale", "tinyint"), ("is_nullable", "bit"), ("is_identity", "bit"), ("seed_value", "nvarchar(128)"),
    ("increment_value", "nvarchar(128)"), ("is_computed", "bit"), ("is_persisted", "bit"),
    ("computed_definition", "nvarchar(max)"), ("default_name", SYSNAME), ("default_definition", "nvarchar(max)")]
KEY_SET = [("constraint_name", SYSNAME), ("kc_type", "char(2)"), ("index_type", DESC), ("key_ordinal", "tinyint"),
           ("column_name", SYSNAME), ("is_descending_key", "bit")]
INDEX_SET = [("index_name", SYSNAME), ("type_desc", DESC), ("is_unique", "bit"), ("has_filter", "bit"),
             ("filter_definition", "nvarchar(max)"), ("key_ordinal", "tinyint"), ("is_included_column", "bit"),
             ("column_name", SYSNAME), ("is_descending_key", "bit")]
FOREIGN_KEY_SET = [("fk_name", SYSNAME), ("parent_column", SYSNAME), ("ref_schema", SYSNAME), ("ref_table", SYSNAME),
                   ("ref_column", SYSNAME), ("ordinal", "int"), ("delete_referential_action_desc", DESC),
                   ("update_referential_action_desc", DESC)]
CHECK_SET = [("name", SYSNAME), ("definition", "nvarchar(max)")]


def _column_row(column_id, c):
    name, max_length, precision, scale = type_facts(c["type"])
    identity = c.get("identity")
    if identity is True:
        identity = {}
    computed = c.get("computed")
    default = c.get("default") or {}
    return [column_id, c["name"], name, max_length, precision, scale, bool(c.get("nullable", True)),
            identity is not None,
            str(identity.get("seed", 1)) if identity is not None else None,
            str(identity.get("increment", 1)) if identity is not None else None,
            computed is not None, bool(c.get("persisted")) if computed is not None else None, computed,
            default.get("name"), default.get("definition")]


def _by_name(table, key):
    return sorted(table.get(key, []) if table else [], key=lambda o: o["name"].lower())


def _col(col):
    return col["name"] if isinstance(col, dict) else col


def _descending(col):
    return bool(col.get("descending")) if isinstance(col, dict) else False


def _result(columns, rows):
    cols = [K.Column(n, T.parse_type(t)) for n, t in columns]
    body = bytearray(K.colmetadata(cols))
    for r in rows:
        body += K.row(cols, r)
    return bytes(body), len(rows)


def _pattern(query):
    """The query with white space squashed, its object reference capturing the quoted name."""
    text = re.escape(re.sub(r"\s+", " ", query.strip()))
    return re.compile(text.replace(re.escape(OBJECT_REF), r"OBJECT_ID\(N'((?:[^']|'')*)'\)"), re.I)


_PATTERNS = [(q, _pattern(q)) for q in [DEFINITION_QUERY] + TABLE_QUERIES]
