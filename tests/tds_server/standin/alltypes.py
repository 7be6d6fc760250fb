"""The typed demo result sets: one column per wire type, with values and NULLs.

all_types: every type of the client's decoders. Row 1 (ROW) holds values; row 2 (NBCROW)
holds only NULLs; row 3 (ROW) holds NULLs written inline for every nullable type, and a
second value for the fixed-length types (which have no inline NULL).

variant_and_udt: sql_variant columns of several base types and CLR UDT columns.

code_pages: varchar columns in every code page family.
"""

from . import tokens as K

# (name, type, row 1 value, row 3 value, extra column options)
ALL_TYPES = [
    ("c_null", "null", None, None, {}),
    ("c_tinyint_nn", "tinyint not null", 255, 0, {}),
    ("c_bit_nn", "bit not null", True, False, {}),
    ("c_smallint_nn", "smallint not null", -32768, 32767, {}),
    ("c_int_nn", "int not null", -2147483648, 2147483647, {}),
    ("c_bigint_nn", "bigint not null", -9223372036854775808, 9223372036854775807, {}),
    ("c_real_nn", "real not null", 1.5, -0.25, {}),
    ("c_float_nn", "float not null", 1234.5, -0.125, {}),
    ("c_money_nn", "money not null", "922337203685477.5807", "-922337203685477.5808", {}),
    ("c_smallmoney_nn", "smallmoney not null", "214748.3647", "-214748.3648", {}),
    ("c_datetime_nn", "datetime not null", "2024-02-29 13:45:30.997", "1753-01-01 00:00:00.000", {}),
    ("c_smalldatetime_nn", "smalldatetime not null", "2079-06-06 23:59:00", "1900-01-01 00:00:00", {}),
    ("c_tinyint", "tinyint", 7, None, {}),
    ("c_smallint", "smallint", -2, None, {}),
    ("c_int", "int", 42, None, {}),
    ("c_bigint", "bigint", 9007199254740993, None, {}),
    ("c_bit", "bit", True, None, {}),
    ("c_real", "real", 0.5, None, {}),
    ("c_float", "float", 2.75, None, {}),
    ("c_money", "money", "12.3456", None, {}),
    ("c_smallmoney", "smallmoney", "-0.0001", None, {}),
    ("c_datetime", "datetime", "1900-01-01 00:00:00.003", None, {}),
    ("c_smalldatetime", "smalldatetime", "2000-01-01 12:30:00", None, {}),
    ("c_guid", "uniqueidentifier", "6F9619FF-8B86-D011-B42D-00C04FC964FF", None, {}),
    ("c_decimal_38_0", "decimal(38,0)", "99999999999999999999999999999999999999", None, {}),
    ("c_decimal_38_37", "decimal(38,37)", "-9.1234567890123456789012345678901234567", None, {}),
    ("c_numeric_10_2", "numeric(10,2)", "-12345678.90", None, {}),
    ("c_decimal_5_2", "decimal(5,2)", "123.45", None, {}),
    ("c_decimal_28_10", "decimal(28,10)", "123456789012345678.0123456789", None, {}),
    ("c_date_min", "date", "0001-01-01", None, {}),
    ("c_date_max", "date", "9999-12-31", None, {}),
    ("c_time_0", "time(0)", "23:59:59", None, {}),
    ("c_time_3", "time(3)", "12:34:56.789", None, {}),
    ("c_time_7", "time(7)", "01:02:03.1234567", None, {}),
    ("c_datetime2_0", "datetime2(0)", "2024-01-02 03:04:05", None, {}),
    ("c_datetime2_7", "datetime2(7)", "9999-12-31 23:59:59.9999999", None, {}),
    ("c_dto_0", "datetimeoffset(0)", "2024-01-02 03:04:05 +00:00", None, {}),
    ("c_dto_7", "datetimeoffset(7)", "2024-06-30 23:30:00.1234567 -05:30", None, {}),
    ("c_varbinary", "varbinary(16)", {"hex": "00ff10"}, None, {}),
    ("c_varbinary_max", "varbinary(max)", {"hex": "0102030405060708090a"}, None, {"plp_chunk": 3}),
    ("c_binary", "binary(4)", {"hex": "dead"}, None, {}),
    ("c_varchar", "varchar(50)", "plain ascii", None, {}),
    ("c_varchar_1252", "varchar(20)", "café crème", None, {"collation": "Latin1_General_CI_AS"}),
    ("c_varchar_1251", "varchar(20)", "Привет", None, {"collation": "Cyrillic_General_CI_AS"}),
    ("c_varchar_932", "varchar(20)", "日本語", None, {"collation": "Japanese_CI_AS"}),
    ("c_varchar_max", "varchar(max)", "a longer varchar(max) value in chunks", None, {"plp_chunk": 5}),
    ("c_char", "char(5)", "ab", None, {}),
    ("c_nvarchar", "nvarchar(40)", "Grüße, 世界 \U0001F600", None, {}),
    ("c_nvarchar_max", "nvarchar(max)", "nvarchar(max) ünïcödé text", None,
     {"plp_chunk": 7, "plp_known_length": False}),
    ("c_nchar", "nchar(4)", "xy", None, {}),
    ("c_xml", "xml", "<a b=\"1\">x</a>", None, {"plp_chunk": 6}),
    ("c_text", "text", "legacy text", None, {}),
    ("c_ntext", "ntext", "legacy ntext ü", None, {}),
    ("c_image", "image", {"hex": "89504e47"}, None, {}),
]

VARIANT_AND_UDT = [
    ("v_int", "sql_variant", {"type": "int", "value": 5}, {}),
    ("v_nvarchar", "sql_variant", {"type": "nvarchar(10)", "value": "hé"}, {}),
    ("v_decimal", "sql_variant", {"type": "decimal(10,3)", "value": "-1.250"}, {}),
    ("v_datetime2", "sql_variant", {"type": "datetime2(3)", "value": "2024-01-02 03:04:05.678"}, {}),
    ("v_varbinary", "sql_variant", {"type": "varbinary(8)", "value": {"hex": "0a0b"}}, {}),
    ("v_money", "sql_variant", {"type": "money", "value": "922337203685477.5807"}, {}),
    ("v_smallmoney", "sql_variant", {"type": "smallmoney", "value": "-214748.3648"}, {}),
    ("v_bit", "sql_variant", {"type": "bit", "value": True}, {}),
    ("v_float", "sql_variant", {"type": "float", "value": 2.5}, {}),
    ("v_guid", "sql_variant", {"type": "uniqueidentifier", "value": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {}),
    ("v_date", "sql_variant", {"type": "date", "value": "2024-02-29"}, {}),
    ("v_varchar", "sql_variant", {"type": "varchar(10)", "value": "café", "collation": "Latin1_General_CI_AS"}, {}),
    ("v_null", "sql_variant", None, {}),
    ("u_hierarchyid", "hierarchyid", {"hex": "58"}, {"udt": {"type": "hierarchyid", "schema": "sys",
                                                            "assembly": "Microsoft.SqlServer.Types.SqlHierarchyId, Microsoft.SqlServer.Types, Version=11.0.0.0, Culture=neutral, PublicKeyToken=89845dcd8080cc91"}}),
    ("u_geometry", "geometry", {"hex": "00000000010c000000000000f03f0000000000000040"},
     {"udt": {"type": "geometry", "schema": "sys",
              "assembly": "Microsoft.SqlServer.Types.SqlGeometry, Microsoft.SqlServer.Types, Version=11.0.0.0, Culture=neutral, PublicKeyToken=89845dcd8080cc91"}}),
    ("u_null", "hierarchyid", None, {}),
]

CODE_PAGES = [
    ("cp1250", "Czech_CI_AS", "Łódź žluťoučký"),
    ("cp1251", "Cyrillic_General_CI_AS", "Съешь же ещё"),
    ("cp1252", "SQL_Latin1_General_CP1_CI_AS", "Ærø façade €"),
    ("cp1253", "Greek_CI_AS", "Ελλάδα"),
    ("cp1254", "Turkish_CI_AS", "İstanbul ğş"),
    ("cp1255", "Hebrew_CI_AS", "שלום"),
    ("cp1256", "Arabic_CI_AS", "مرحبا"),
    ("cp1257", "Lithuanian_CI_AS", "Ąžuolas ėė"),
    ("cp1258", "Vietnamese_CI_AS", "ĐƠƯ đơư"),
    ("cp874", "Thai_CI_AS", "สวัสดี"),
    ("cp932", "Japanese_CI_AS", "こんにちは"),
    ("cp936", "Chinese_PRC_CI_AS", "中文简体"),
    ("cp949", "Korean_Wansung_CI_AS", "한국어"),
    ("cp950", "Chinese_Taiwan_Stroke_CI_AS", "中文繁體"),
]


def all_types():
    cols = [K.Column.from_json(dict(opts, name=n, type=t)) for n, t, _, _, opts in ALL_TYPES]
    rows = [("row", [v1 for _, _, v1, _, _ in ALL_TYPES]),
            ("nbcrow", [None] * len(ALL_TYPES)),
            ("row", [v3 for _, _, _, v3, _ in ALL_TYPES])]
    return cols, rows


def variant_and_udt():
    cols = [K.Column.from_json(dict(opts, name=n, type=t)) for n, t, _, opts in VARIANT_AND_UDT]
    return cols, [("row", [v for _, _, v, _ in VARIANT_AND_UDT])]


def code_pages():
    cols = [K.Column.from_json({"name": f"c_{cp}", "type": "varchar(40)", "collation": coll})
            for cp, coll, _ in CODE_PAGES]
    return cols, [("row", [text for _, _, text in CODE_PAGES])]


TABLES = {"all_types": all_types, "variant_and_udt": variant_and_udt, "code_pages": code_pages}


def encode(cols, rows):
    out = bytearray(K.colmetadata(cols))
    for kind, values in rows:
        out += (K.row if kind == "row" else K.nbcrow)(cols, values)
    return bytes(out)
