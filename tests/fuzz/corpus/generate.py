#!/usr/bin/env python3
"""Writes the seed corpus of the TDS fuzz targets from small response fixtures.

    python3 tests/fuzz/corpus/generate.py

tokens/: one response payload per file, after one byte that picks the packet
size the target feeds it in. packets/: the same payloads framed as packets.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def u64(v): return struct.pack('<Q', v)
def utf16(s): return s.encode('utf-16-le')
def b_varchar(s): return bytes([len(s)]) + utf16(s)
def us_varchar(s): return u16(len(s)) + utf16(s)

LATIN1 = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])


def done(kind=0xFD, status=0x10, cmd=0xC1, count=1):
    return bytes([kind]) + u16(status) + u16(cmd) + u64(count)


def message(token, code, text, server='srv', proc='', line=1, state=1, cls=16):
    body = u32(code) + bytes([state, cls]) + us_varchar(text) + b_varchar(server) + b_varchar(proc) + u32(line)
    return bytes([token]) + u16(len(body)) + body


def envchange(value):
    return b'\xE3' + u16(len(value)) + value


def loginack():
    body = b'\x01' + bytes([0x74, 0, 0, 4]) + b_varchar('Microsoft SQL Server') + bytes([16, 0, 0x10, 0x7D])
    return b'\xAD' + u16(len(body)) + body


def colmeta(cols):
    out = b'\x81' + u16(len(cols))
    for flags, typeinfo, name in cols:
        out += u32(0) + u16(flags) + typeinfo + b_varchar(name)
    return out


def plp(data, chunks):
    out = u64(0xFFFFFFFFFFFFFFFE)
    at = 0
    for n in chunks:
        out += u32(n) + data[at:at + n]
        at += n
    return out + u32(0)


fixtures = {}

# The documentation's SQL batch response: varchar(3) 'foo' named bar.
fixtures['sql_batch_response'] = bytes.fromhex(
    '81 01 00 00 00 00 00 20 00 A7 03 00 09 04 D0 00 34 03 62 00 61 00 72 00 '
    'D1 03 00 66 6F 6F FD 10 00 C1 00 01 00 00 00 00 00 00 00')

fixtures['login_response'] = (
    envchange(b'\x01' + b_varchar('master') + b_varchar('')) +
    message(0xAB, 5701, "Changed database context to 'master'.") +
    envchange(b'\x07\x05' + LATIN1 + b'\x00') +
    loginack() +
    envchange(b'\x04' + b_varchar('8000') + b_varchar('4096')) +
    done(status=0, cmd=0, count=0))

fixtures['rpc_response'] = (
    colmeta([(1, b'\x26\x04', 'n')]) + b'\xD1\x04' + u32(7) + done(0xFF, 0x11, 0xC1, 1) +
    b'\x79' + u32(0) +
    b'\xAC' + u16(1) + b_varchar('@out') + b'\x01' + u32(0) + u16(1) + b'\x26\x04' + b'\x04' + u32(42) +
    done(0xFE, 0, 0xE0, 0))

all_types = [
    (1, b'\x38', 'int4'), (1, b'\x7F', 'int8'), (1, b'\x26\x08', 'intn'), (1, b'\x68\x01', 'bitn'),
    (1, b'\x6D\x08', 'floatn'), (1, b'\x6E\x08', 'money'), (1, b'\x6F\x08', 'datetimen'),
    (1, b'\x24\x10', 'guid'), (1, b'\x28', 'date'), (1, b'\x29\x07', 'time'), (1, b'\x2A\x07', 'dt2'),
    (1, b'\x2B\x07', 'dto'), (1, b'\x6A\x11\x26\x02', 'dec'), (1, b'\xA5\x40\x1F', 'vb'),
    (1, b'\xA7\x40\x1F' + LATIN1, 'vc'), (1, b'\xE7\xFF\xFF' + LATIN1, 'nvmax'), (1, b'\xF1\x00', 'xml'),
    (1, b'\x63' + u32(0x7FFFFFFE) + LATIN1 + b'\x01' + us_varchar('t'), 'ntext'),
]
row = (u32(5) + u64(2**63 - 1) + b'\x08' + u64(3) + b'\x01\x01' + b'\x08' + struct.pack('<d', 1.5) +
       b'\x08' + u32(0) + u32(10000) + b'\x08' + u32(0) + u32(300) + b'\x10' + bytes(range(16)) +
       b'\x03\x01\x00\x00' + b'\x05' + bytes([0, 0xE0, 0x34, 0x95, 0x64]) +
       b'\x08' + bytes([0, 0xE0, 0x34, 0x95, 0x64]) + b'\x01\x00\x00' +
       b'\x0A' + bytes([0, 0xE0, 0x34, 0x95, 0x64]) + b'\x01\x00\x00' + u16(120) +
       b'\x11\x01' + (12345).to_bytes(16, 'little') + u16(3) + b'\x00\xFF\x10' + u16(2) + b'\xE9a' +
       plp(utf16('hello'), [4, 6]) + plp(utf16('<a/>'), [8]) +
       b'\x10' + bytes(16) + bytes(8) + u32(4) + utf16('hi'))
nulls = b'\xD2' + bytes([0xFF, 0xFF, 0x03])
fixtures['all_types'] = colmeta(all_types) + b'\xD1' + row + nulls + done()
fixtures['error_response'] = (message(0xAA, 208, "Invalid object name 'x'.") + done(status=2, count=0) +
                              message(0xAA, 102, 'second') + done(status=2, count=0))
fixtures['order_sspi_feature'] = (b'\xA9' + u16(6) + u16(1) + u16(2) + u16(3) + b'\xED' + u16(3) + b'abc' +
                                  b'\xAE\x02' + u32(32) + bytes(32) + b'\xFF' + done(count=0))
fixtures['transactions'] = (envchange(b'\x08\x08' + bytes(range(1, 9)) + b'\x00') +
                            envchange(b'\x09\x00\x08' + bytes(range(1, 9))) +
                            envchange(b'\x14' + u16(13) + b'\x00' + u16(1433) + u16(4) + utf16('host') + u16(0)) +
                            done(count=0))


def packets(payload, size=512):
    out = b''
    chunks = [payload[i:i + size - 8] for i in range(0, len(payload), size - 8)] or [b'']
    for i, c in enumerate(chunks):
        status = 1 if i == len(chunks) - 1 else 0
        out += bytes([4, status]) + struct.pack('>H', len(c) + 8) + b'\x00\x00\x01\x00' + c
    return out


for name, payload in fixtures.items():
    for selector in (0, 7, 63):
        with open(os.path.join(HERE, 'tokens', f'{name}_{selector}'), 'wb') as f:
            f.write(bytes([selector]) + payload)
    with open(os.path.join(HERE, 'packets', name), 'wb') as f:
        f.write(bytes([13]) + packets(payload, 64 if len(payload) > 100 else 512))
print(f'wrote {len(fixtures)} fixtures')
