"""Text forms of date, time and exact numbers, and their wire counts.

Times are kept as a count of 100-nanosecond units since midnight (seven fractional digits,
the finest scale TDS carries); dates as a day number counted from 0001-01-01 (day 0).
"""

import datetime
import decimal
import re

_DATE_RE = re.compile(r"^(\d{4})-(\d{2})-(\d{2})$")
_TIME_RE = re.compile(r"^(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?$")
_OFFSET_RE = re.compile(r"^([+-])(\d{2}):(\d{2})$")

DAY_UNITS = 86400 * 10_000_000
BASE_1900 = datetime.date(1900, 1, 1).toordinal() - 1  # day number of 1900-01-01


def parse_date(text):
    m = _DATE_RE.match(text)
    if not m:
        raise ValueError(f"not a date: {text!r}")
    d = datetime.date(int(m[1]), int(m[2]), int(m[3]))
    return d.toordinal() - 1


def format_date(days):
    return datetime.date.fromordinal(days + 1).isoformat()


def parse_time(text):
    """'HH:MM[:SS[.fffffff]]' -> 100 ns units since midnight."""
    m = _TIME_RE.match(text)
    if not m:
        raise ValueError(f"not a time: {text!r}")
    h, mi, s = int(m[1]), int(m[2]), int(m[3] or 0)
    if h > 23 or mi > 59 or s > 59:
        raise ValueError(f"time out of range: {text!r}")
    frac = (m[4] or "").ljust(7, "0")
    return ((h * 60 + mi) * 60 + s) * 10_000_000 + int(frac)


def format_time(units, digits=7):
    units %= DAY_UNITS
    secs, frac = divmod(units, 10_000_000)
    h, rem = divmod(secs, 3600)
    mi, s = divmod(rem, 60)
    text = f"{h:02d}:{mi:02d}:{s:02d}"
    if digits:
        text += "." + f"{frac:07d}"[:digits]
    return text


def split_datetime(text):
    """'YYYY-MM-DD[ T]HH:MM:SS.fffffff[ +HH:MM]' -> (days, units, offset minutes or None)."""
    text = text.strip()
    offset = None
    m = re.search(r"\s*([+-]\d{2}:\d{2}|Z)$", text)
    if m and len(text) > 10:
        tz = m[1]
        text = text[:m.start()]
        if tz == "Z":
            offset = 0
        else:
            om = _OFFSET_RE.match(tz)
            offset = (int(om[2]) * 60 + int(om[3])) * (-1 if om[1] == "-" else 1)
    if "T" in text:
        d, t = text.split("T", 1)
    elif " " in text:
        d, t = text.split(" ", 1)
    else:
        d, t = text, "00:00:00"
    return parse_date(d), parse_time(t.strip()), offset


def scale_units(units, scale):
    """100 ns units -> count at `scale` fractional digits (rounded half up)."""
    div = 10 ** (7 - scale)
    return (units + div // 2) // div


def unscale(count, scale):
    return count * 10 ** (7 - scale)


def time_length(scale):
    if not 0 <= scale <= 7:
        raise ValueError(f"time scale {scale} out of range 0..7")
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def datetime_ticks(units):
    """100 ns units since midnight -> 1/300-second ticks (rounded)."""
    return (units * 300 + 5_000_000) // 10_000_000


def format_datetime_ticks(days_1900, ticks):
    """The conventional text of a datetime value: milliseconds, rounded."""
    ms = (ticks * 10 + 1) // 3  # 1/300 s -> ms, rounding to nearest
    day = BASE_1900 + days_1900 + ms // 86_400_000
    ms %= 86_400_000
    return f"{format_date(day)} {format_time(ms * 10_000, 3)}"


CTX = decimal.Context(prec=120)


def parse_decimal(text):
    try:
        d = CTX.create_decimal(str(text))
    except decimal.InvalidOperation:
        raise ValueError(f"not a number: {text!r}") from None
    return d


def decimal_to_scaled(value, scale):
    """Exact decimal -> integer at `scale` (must not lose digits)."""
    d = parse_decimal(value)
    q = d.scaleb(scale, CTX)
    if q != q.to_integral_value():
        raise ValueError(f"{value} has more than {scale} fractional digits")
    return int(q)


def scaled_to_text(n, scale):
    sign = "-" if n < 0 else ""
    n = abs(n)
    if scale == 0:
        return f"{sign}{n}"
    s = str(n).rjust(scale + 1, "0")
    return f"{sign}{s[:-scale]}.{s[-scale:]}"
