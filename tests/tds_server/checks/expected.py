"""What FreeTDS tsql and tedious must show for the stand-in's typed demo result sets.

Each value is the text the client renders for the value the stand-in sends, written out
by hand from the column's value (see standin/alltypes.py) and the client's display rules:

tsql (dates with the locales.conf format "%Y-%m-%d %H:%M:%S.%z"): bit as 1/0; smalldatetime
and datetime with three fraction digits; date as a date-time at midnight (the year is not
padded); time as a date-time on 1900-01-01 with the column's scale; datetimeoffset as the
local time without its offset; binary as lower-case hex; NULL as "NULL"; a NULLTYPE
column as an empty text.

tedious (values through the test's text()): booleans true/false; bigint as its decimal
text; money and decimal become JavaScript numbers, so the exact values are compared
approximately (a leading "~" means: a float within 1e-15 relative of this value); dates
as ISO instants in UTC, plus " +0.000xxxxs" for the sub-millisecond part tedious keeps in
nanosecondsDelta; datetimeoffset as the UTC instant; time on 1970-01-01.

SKIP marks a value the client cannot render at all (tsql has no text form for CLR UDTs).
"""

SKIP = object()
N = "NULL"

# name: (tsql row 1, tedious row 1, tsql row 3, tedious row 3); row 2 is all NULL.
ALL_TYPES = [
    ("c_null", "", None, "", None),
    ("c_tinyint_nn", "255", "255", "0", "0"),
    ("c_bit_nn", "1", "true", "0", "false"),
    ("c_smallint_nn", "-32768", "-32768", "32767", "32767"),
    ("c_int_nn", "-2147483648", "-2147483648", "2147483647", "2147483647"),
    ("c_bigint_nn", "-9223372036854775808", "-9223372036854775808", "9223372036854775807", "9223372036854775807"),
    ("c_real_nn", "1.5", "1.5", "-0.25", "-0.25"),
    ("c_float_nn", "1234.5", "1234.5", "-0.125", "-0.125"),
    ("c_money_nn", "922337203685477.5807", "~922337203685477.5807", "-922337203685477.5808", "~-922337203685477.5808"),
    ("c_smallmoney_nn", "214748.3647", "214748.3647", "-214748.3648", "-214748.3648"),
    ("c_datetime_nn", "2024-02-29 13:45:30.997", "2024-02-29T13:45:30.997Z", "1753-01-01 00:00:00.000", "1753-01-01T00:00:00.000Z"),
    ("c_smalldatetime_nn", "2079-06-06 23:59:00.000", "2079-06-06T23:59:00.000Z", "1900-01-01 00:00:00.000", "1900-01-01T00:00:00.000Z"),
    ("c_tinyint", "7", "7", N, None),
    ("c_smallint", "-2", "-2", N, None),
    ("c_int", "42", "42", N, None),
    ("c_bigint", "9007199254740993", "9007199254740993", N, None),
    ("c_bit", "1", "true", N, None),
    ("c_real", "0.5", "0.5", N, None),
    ("c_float", "2.75", "2.75", N, None),
    ("c_money", "12.3456", "12.3456", N, None),
    ("c_smallmoney", "-0.0001", "-0.0001", N, None),
    ("c_datetime", "1900-01-01 00:00:00.003", "1900-01-01T00:00:00.003Z", N, None),
    ("c_smalldatetime", "2000-01-01 12:30:00.000", "2000-01-01T12:30:00.000Z", N, None),
    ("c_guid", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF", N, None),
    ("c_decimal_38_0", "99999999999999999999999999999999999999", "~99999999999999999999999999999999999999", N, None),
    ("c_decimal_38_37", "-9.1234567890123456789012345678901234567", "~-9.1234567890123456789012345678901234567", N, None),
    ("c_numeric_10_2", "-12345678.90", "-12345678.9", N, None),
    ("c_decimal_5_2", "123.45", "123.45", N, None),
    ("c_decimal_28_10", "123456789012345678.0123456789", "~123456789012345678.0123456789", N, None),
    ("c_date_min", "1-01-01 00:00:00", "0001-01-01T00:00:00.000Z", N, None),
    ("c_date_max", "9999-12-31 00:00:00", "9999-12-31T00:00:00.000Z", N, None),
    ("c_time_0", "1900-01-01 23:59:59", "1970-01-01T23:59:59.000Z", N, None),
    ("c_time_3", "1900-01-01 12:34:56.789", "1970-01-01T12:34:56.789Z", N, None),
    ("c_time_7", "1900-01-01 01:02:03.1234567", "1970-01-01T01:02:03.123Z +0.0004567s", N, None),
    ("c_datetime2_0", "2024-01-02 03:04:05", "2024-01-02T03:04:05.000Z", N, None),
    ("c_datetime2_7", "9999-12-31 23:59:59.9999999", "9999-12-31T23:59:59.999Z +0.0009999s", N, None),
    ("c_dto_0", "2024-01-02 03:04:05", "2024-01-02T03:04:05.000Z", N, None),
    # 23:30:00.1234567 at -05:30 is 05:00:00.1234567 UTC on the next day.
    ("c_dto_7", "2024-06-30 23:30:00.1234567", "2024-07-01T05:00:00.123Z +0.0004567s", N, None),
    ("c_varbinary", "00ff10", "00ff10", N, None),
    ("c_varbinary_max", "0102030405060708090a", "0102030405060708090a", N, None),
    ("c_binary", "dead0000", "dead0000", N, None),
    ("c_varchar", "plain ascii", "plain ascii", N, None),
    ("c_varchar_1252", "café crème", "café crème", N, None),
    ("c_varchar_1251", "Привет", "Привет", N, None),
    ("c_varchar_932", "日本語", "日本語", N, None),
    ("c_varchar_max", "a longer varchar(max) value in chunks", "a longer varchar(max) value in chunks", N, None),
    ("c_char", "ab   ", "ab   ", N, None),
    ("c_nvarchar", "Grüße, 世界 \U0001F600", "Grüße, 世界 \U0001F600", N, None),
    ("c_nvarchar_max", "nvarchar(max) ünïcödé text", "nvarchar(max) ünïcödé text", N, None),
    ("c_nchar", "xy  ", "xy  ", N, None),
    ("c_xml", "<a b=\"1\">x</a>", "<a b=\"1\">x</a>", N, None),
    ("c_text", "legacy text", "legacy text", N, None),
    ("c_ntext", "legacy ntext ü", "legacy ntext ü", N, None),
    ("c_image", "89504e47", "89504e47", N, None),
]

# name: (tsql, tedious)
VARIANT_AND_UDT = [
    ("v_int", "5", "5"),
    ("v_nvarchar", "hé", "hé"),
    ("v_decimal", "-1.250", "-1.25"),
    ("v_datetime2", "2024-01-02 03:04:05.678", "2024-01-02T03:04:05.678Z"),
    ("v_varbinary", "0a0b", "0a0b"),
    ("v_money", "922337203685477.5807", "~922337203685477.5807"),
    ("v_smallmoney", "-214748.3648", "-214748.3648"),
    ("v_bit", "1", "true"),
    ("v_float", "2.5", "2.5"),
    ("v_guid", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
    ("v_date", "2024-02-29 00:00:00", "2024-02-29T00:00:00.000Z"),
    # tedious reads a variant's varchar bytes without the variant's collation.
    ("v_varchar", "café", SKIP),
    ("v_null", N, None),
    ("u_hierarchyid", SKIP, "58"),
    ("u_geometry", SKIP, "00000000010c000000000000f03f0000000000000040"),
    ("u_null", N, None),
]

CODE_PAGES = [
    ("c_cp1250", "Łódź žluťoučký"), ("c_cp1251", "Съешь же ещё"), ("c_cp1252", "Ærø façade €"),
    ("c_cp1253", "Ελλάδα"), ("c_cp1254", "İstanbul ğş"), ("c_cp1255", "שלום"), ("c_cp1256", "مرحبا"),
    ("c_cp1257", "Ąžuolas ėė"), ("c_cp1258", "ĐƠƯ đơư"), ("c_cp874", "สวัสดี"), ("c_cp932", "こんにちは"),
    ("c_cp936", "中文简体"), ("c_cp949", "한국어"), ("c_cp950", "中文繁體"),
]


def tables(client):
    """{table: (column names, rows)} of the expected text for 'tsql' or 'tedious'."""
    t = client == "tedious"
    null = None if t else N
    out = {}
    names = [c[0] for c in ALL_TYPES]
    r1 = [c[2] if t else c[1] for c in ALL_TYPES]
    r3 = [c[4] if t else c[3] for c in ALL_TYPES]
    r2 = [null] * len(ALL_TYPES)
    if not t:
        r2[0] = N  # the NBCROW marks the NULLTYPE column NULL too
    out["all_types"] = (names, [r1, r2, r3])
    out["variant_and_udt"] = ([c[0] for c in VARIANT_AND_UDT], [[c[2] if t else c[1] for c in VARIANT_AND_UDT]])
    out["code_pages"] = ([c[0] for c in CODE_PAGES], [[c[1] for c in CODE_PAGES]])
    return out


def same(expected, got):
    """Compare one cell: exact text, SKIP, or "~x" for an approximate float."""
    if expected is SKIP:
        return True
    if isinstance(expected, str) and expected.startswith("~"):
        if got is None:
            return False
        try:
            want, have = float(expected[1:]), float(got)
        except ValueError:
            return False
        return abs(want - have) <= 1e-15 * max(abs(want), 1e-300)
    return expected == got
