"""A deliberately small TDS client for the stand-in's own tests: blocking socket, TLS in
PRELOGIN packets through ssl.MemoryBIO, raw access to every packet."""

import socket
import ssl
import struct

from standin import login7, prelogin, requests, tokens as K, wire as W


class Mini:
    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.tls = None
        self._plain = b""
        self.packet_id = 0

    # ---- raw bytes
    def _send(self, data):
        if self.tls:
            obj, _, out = self.tls
            obj.write(data)
            data = out.read()
        self.sock.sendall(data)

    def _recv_raw(self, n=65536):
        return self.sock.recv(n)

    def read_exact(self, n):
        if not self.tls:
            buf = bytearray()
            while len(buf) < n:
                chunk = self._recv_raw(min(n - len(buf), 1 << 20))
                if not chunk:
                    raise EOFError(f"closed after {len(buf)} of {n} bytes")
                buf += chunk
            return bytes(buf)
        obj, inb, _ = self.tls
        while len(self._plain) < n:
            try:
                self._plain += obj.read(65536)
                continue
            except ssl.SSLWantReadError:
                pass
            chunk = self._recv_raw()
            if not chunk:
                raise EOFError("closed")
            inb.write(chunk)
        data, self._plain = self._plain[:n], self._plain[n:]
        return data

    def read_all_until_close(self):
        out = b""
        while True:
            try:
                chunk = self._recv_raw()
            except (ConnectionError, socket.timeout):
                break
            if not chunk:
                break
            out += chunk
        return out

    # ---- packets
    def send_message(self, ptype, payload, size=4088, status_last=W.ST_EOM):
        for pkt in W.build_packets(ptype, payload, size, packet_id=self.packet_id, last_status=status_last):
            self._send(pkt)
        self.packet_id = (self.packet_id + 1) & 0xFF

    def read_packet(self):
        h = W.parse_packet_header(self.read_exact(8))
        return h, self.read_exact(h["length"] - 8)

    def read_message(self):
        headers, parts = [], []
        while True:
            h, data = self.read_packet()
            headers.append(h)
            parts.append(data)
            if h["status"] & W.ST_EOM:
                return headers, b"".join(parts)

    # ---- conversation
    def prelogin(self, encryption=prelogin.ENCRYPT_ON, fedauth=False):
        opts = [(prelogin.VERSION, bytes(6)), (prelogin.ENCRYPTION, bytes([encryption])),
                (prelogin.THREADID, bytes(4)), (prelogin.MARS, b"\0")]
        if fedauth:
            opts.append((prelogin.FEDAUTHREQUIRED, b"\1"))
        self.send_message(W.PT_PRELOGIN, prelogin.build(opts))
        headers, payload = self.read_message()
        return prelogin.parse(payload)

    def handshake(self, cafile=None, server_hostname="localhost", min_version=None, max_version=None):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        if cafile:
            ctx.load_verify_locations(cafile)
        else:
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
        if min_version:
            ctx.minimum_version = min_version
        if max_version:
            ctx.maximum_version = max_version
        inb, outb = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(inb, outb, server_hostname=server_hostname)
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = outb.read()
            if out:
                self.sock.sendall(W.build_packets(W.PT_PRELOGIN, out, 4088, packet_id=0)[0])
            if done:
                break
            h = W.parse_packet_header(self.read_exact(8))
            if h["type"] != W.PT_PRELOGIN:
                raise AssertionError(f"handshake packet of type {h['type']}")
            inb.write(self.read_exact(h["length"] - 8))
        self.tls = (obj, inb, outb)
        return obj.version()

    def drop_tls(self):
        self.tls = None

    def login(self, user="sa", password="pw", database="", packet_size=4096, features=None):
        payload = login7.build({"tds_version": 0x74000004, "packet_size": packet_size, "option_flags1": 0x60,
                                "option_flags2": 0x03, "option_flags3": 0x08, "username": user,
                                "password": password, "appname": "mini", "database": database,
                                "features": features or []})
        self.send_message(W.PT_LOGIN7, payload)

    def login_response(self):
        return K.read_tokens(self.read_message()[1])

    def batch(self, sql, descriptor=b"\0" * 8, size=4088):
        self.send_message(W.PT_SQL_BATCH, requests.build_sql_batch(sql, descriptor), size)

    def rpc_executesql(self, stmt):
        from standin import types as T
        nv = T.parse_type("nvarchar(4000)")
        self.send_message(W.PT_RPC, requests.build_rpc(10, [("stmt", 0, nv, stmt), ("params", 0, nv, "")]))

    def result(self):
        return K.read_tokens(self.read_message()[1])

    def close(self):
        self.sock.close()


def connect(port, encryption=prelogin.ENCRYPT_ON, cafile=None, user="sa", password="pw", **hs):
    m = Mini(port)
    answer = m.prelogin(encryption)
    mode = prelogin.tls_mode(encryption, answer["encryption"])
    if mode != "none":
        m.handshake(cafile, **hs)
    m.login(user, password)
    if mode == "login_only":
        m.drop_tls()
    return m, m.login_response()


def done_status(tok):
    return struct.unpack("<H", struct.pack("<H", tok["status"]))[0]
