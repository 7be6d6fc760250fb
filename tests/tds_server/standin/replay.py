"""Replay mode: one large pre-built response, built once and then written from memory.

Scenario section:
  "replay": {"sql": "SELECT * FROM replay", "rows": 1000000,
             "columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar(40)"}, ...],
             "row": [0, "some text", ...],       # the values of every row
             "counter": 0,                      # index of an int/bigint column that counts rows from 1
             "delivery": {...}}
The token body is cached per replay section, so the first request pays for building it.
"""

import json
import struct

from . import tokens as K
from . import types as T
from . import wire as W


def wire(hub, spec, rpc, packet_size):
    """The whole response as packets, cached: sending it is one socket write."""
    key = (json.dumps(spec, sort_keys=True), rpc, packet_size)
    data = hub.replays.get(key)
    if data is None:
        body = build(hub, spec, rpc)
        data = b"".join(W.build_packets(W.PT_TABULAR_RESULT, body, packet_size - W.HEADER_LEN))
        hub.replays[key] = data
    return data


def prepare(hub):
    """Build the replay of the current scenario now, so that no request pays for it."""
    spec = (hub.scenario or {}).get("replay")
    if not spec:
        return
    size = int(((hub.scenario or {}).get("login") or {}).get("packet_size") or 4096)
    for rpc in (False, True):
        wire(hub, spec, rpc, size)


def build(hub, spec, rpc):
    key = json.dumps(spec, sort_keys=True)
    core = hub.replays.get(key)
    if core is None:
        core = hub.replays[key] = _core(spec)
    rows = int(spec.get("rows", 1000))
    done = K.done_in_proc if rpc else K.done
    tail = done(K.DONE_COUNT | (K.DONE_MORE if rpc else 0), K.CMD_SELECT, rows)
    if rpc:
        tail += K.returnstatus(0) + K.done_proc(0, K.CMD_EXECUTE)
    return core + tail


def _core(spec):
    cols = [K.Column.from_json(c) for c in spec.get("columns", [{"name": "id", "type": "int"},
                                                                {"name": "label", "type": "nvarchar(32)"},
                                                                {"name": "amount", "type": "float"}])]
    values = spec.get("row", [0, "replayed row value", 12.5])
    rows = int(spec.get("rows", 1000))
    counter = spec.get("counter", 0)
    template = K.row(cols, values)
    out = bytearray(K.colmetadata(cols))
    if counter is None:
        out += template * rows
    else:
        ct = cols[counter].type
        if ct.tds == T.INTN and ct.size in (4, 8):
            width, fmt, skip = ct.size, "<i" if ct.size == 4 else "<q", 1
        elif ct.tds in (T.INT4, T.INT8):
            width, fmt, skip = (4, "<i", 0) if ct.tds == T.INT4 else (8, "<q", 0)
        else:
            raise ValueError("replay counter column must be int or bigint")
        # Byte offset of the counter value inside the row template.
        off = 1 + sum(len(c.value(v)) for c, v in zip(cols[:counter], values[:counter])) + skip
        rows_at = len(out)
        out += template * rows
        pack_into = struct.Struct(fmt).pack_into
        step = len(template)
        for i in range(rows):
            pack_into(out, rows_at + i * step + off, i + 1)
    return bytes(out)
