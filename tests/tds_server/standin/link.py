"""The byte pipe of one client: TCP, TLS over TCP (ssl.MemoryBIO, server side), the TLS
handshake carried in PRELOGIN packets, and the fault-injecting message writer."""

import asyncio
import ssl

from . import tokens as K
from . import wire as W


class ClientClosed(Exception):
    """The client closed the connection; `partial` says it did so inside a packet."""

    def __init__(self, partial=False):
        super().__init__("client closed the connection" + (" inside a packet" if partial else ""))
        self.partial = partial


def tls_context(cert_path, key_path, min_version=None, max_version=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    versions = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
    ctx.minimum_version = versions[min_version or "1.2"]
    ctx.maximum_version = versions[max_version or "1.2"]
    # No session tickets: in TLS 1.3 they would follow the handshake as bare records,
    # after the client has already left the PRELOGIN wrapping.
    ctx.num_tickets = 0
    ctx.options |= ssl.OP_NO_TICKET
    return ctx


async def _pause(seconds, attention):
    """Sleeps; True when the attention came first."""
    if attention is None:
        await asyncio.sleep(seconds)
        return False
    try:
        await asyncio.wait_for(attention.wait(), seconds)
        return True
    except asyncio.TimeoutError:
        return False


class Link:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.tls = None
        self._plain = bytearray()
        self.bytes_in = 0
        self.bytes_out = 0

    # ------------------------------------------------------------ reading
    async def _raw(self, n):
        data = await self.reader.read(n)
        self.bytes_in += len(data)
        return data

    async def read_exact(self, n, inside_packet=False):
        if self.tls is None:
            try:
                data = await self.reader.readexactly(n)
            except asyncio.IncompleteReadError as e:
                raise ClientClosed(inside_packet or bool(e.partial)) from None
            self.bytes_in += n
            return data
        obj, inbio, _ = self.tls
        while len(self._plain) < n:
            try:
                chunk = obj.read(65536)
                if not chunk:
                    raise ClientClosed(inside_packet or bool(self._plain))
                self._plain += chunk
                continue
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLZeroReturnError:
                raise ClientClosed(inside_packet or bool(self._plain)) from None
            raw = await self._raw(65536)
            if not raw:
                raise ClientClosed(inside_packet or bool(self._plain))
            inbio.write(raw)
        data = bytes(self._plain[:n])
        del self._plain[:n]
        return data

    async def read_packet(self):
        head = await self.read_exact(W.HEADER_LEN)
        h = W.parse_packet_header(head)
        if h["length"] < W.HEADER_LEN:
            raise W.ProtocolViolation(f"packet length {h['length']} below 8")
        payload = await self.read_exact(h["length"] - W.HEADER_LEN, inside_packet=True)
        return h, payload

    def tls_leftover(self):
        """Plaintext or ciphertext the client sent that TLS has not handed out yet."""
        if self.tls is None:
            return 0
        return len(self._plain) + self.tls[1].pending

    # ------------------------------------------------------------ TLS
    async def tls_handshake(self, ctx, on_packet, delivery=None):
        """Run the server side of a handshake whose records travel in PRELOGIN packets.
        `delivery` may set packet_payload, write_sizes and pause_ms for the server's flights."""
        d = delivery or {}
        inbio, outbio = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(inbio, outbio, server_side=True)
        while True:
            try:
                obj.do_handshake()
                finished = True
            except ssl.SSLWantReadError:
                finished = False
            out = outbio.read()
            if out:
                packets = W.build_packets(W.PT_PRELOGIN, out, d.get("packet_payload") or 4096 - W.HEADER_LEN,
                                          packet_id=1)
                await self._write_split(b"".join(packets), d)
            if finished:
                break
            h, payload = await self.read_packet()
            on_packet(h, payload)
            if h["type"] != W.PT_PRELOGIN:
                raise W.ProtocolViolation(
                    f"packet of type 0x{h['type']:02x} during the TLS handshake (expected PRELOGIN 0x12)")
            inbio.write(payload)
        self.tls = (obj, inbio, outbio)
        return {"version": obj.version(), "cipher": obj.cipher()[0] if obj.cipher() else None}

    def drop_tls(self):
        self.tls = None
        self._plain.clear()

    def encrypt(self, data):
        obj, _, outbio = self.tls
        obj.write(data)
        return outbio.read()

    # ------------------------------------------------------------ writing
    async def write_raw(self, data):
        # Large writes go in slices: the transport's buffer is cheap to drain only when small.
        view = memoryview(data)
        for pos in range(0, len(view), 1 << 18):
            self.writer.write(view[pos:pos + (1 << 18)])
            await self.writer.drain()
        if not view:
            await self.writer.drain()
        self.bytes_out += len(data)

    async def send_wire(self, data):
        """Write ready-made packets in one go (replay mode). Under TLS they are encrypted and
        written a slice at a time: one write of a large buffer into the memory BIO takes time
        that grows with the square of its size, and the client can read while we encrypt."""
        if not self.tls:
            await self.write_raw(data)
            return
        view = memoryview(data)
        for pos in range(0, len(view), 1 << 18):
            await self.write_raw(self.encrypt(view[pos:pos + (1 << 18)]))

    async def send(self, ptype, segments, packet_size, delivery=None, packet_id=1, attention=None):
        """Send one server message. `segments`: bytes, pause objects (with .seconds) and
        session marks (with .state, handed to `delivery["on_mark"]` once the bytes before them
        are out).

        delivery (all optional):
          packet_payload  int or list: payload bytes per packet (default packet_size - 8)
          write_sizes     int or list: bytes per socket write (after TLS)
          pause_ms        pause after every socket write
          delay_ms        pause before the first byte
          stop_after      send only this many bytes of the message (headers included)
          then            after stop_after: "close" (default) or "stall"
          no_eom          the last packet lacks the end-of-message bit (then silence)
          packet_type     type byte of the packets (default: the message's own)
          close / stall   close at once / never answer
          ignore_attention  an attention does not stop the message
        `attention`: an asyncio.Event set when the client's ATTENTION arrives. The message
        then stops at the next pause (or before its next part) and DONE with the attention
        bit follows; what was not sent, and the session marks in it, never happen.
        Returns "sent", "attention", "closed" or "stalled"."""
        d = delivery or {}
        if d.get("close"):
            return "closed"
        if d.get("stall"):
            return "stalled"
        if d.get("ignore_attention"):
            attention = None
        on_mark = d.get("on_mark")
        if d.get("delay_ms"):
            if await _pause(d["delay_ms"] / 1000, attention):
                return await self._acknowledge(ptype, packet_size, d, packet_id, False)
        sizes = d.get("packet_payload") or (packet_size - W.HEADER_LEN)
        ptype = d.get("packet_type", ptype)
        runs = []  # (bytes, marks reached at its end) and pauses
        cur = bytearray()
        marks = []
        for seg in segments:
            if isinstance(seg, (bytes, bytearray)):
                cur += seg
            elif hasattr(seg, "state"):
                marks.append(seg)
            else:
                runs.append((bytes(cur), marks))
                runs.append(seg)
                cur = bytearray()
                marks = []
        runs.append((bytes(cur), marks))
        budget = d.get("stop_after")
        pid = packet_id
        for i, run in enumerate(runs):
            if not isinstance(run, tuple):
                if await _pause(run.seconds, attention):
                    return await self._acknowledge(ptype, packet_size, d, pid, pid != packet_id)
                continue
            if attention is not None and attention.is_set():
                return await self._acknowledge(ptype, packet_size, d, pid, pid != packet_id)
            run, run_marks = run
            final = i == len(runs) - 1
            if run or final:
                last_status = W.ST_EOM if final and not d.get("no_eom") else W.ST_NORMAL
                packets = W.build_packets(ptype, run, sizes, packet_id=pid, last_status=last_status)
                pid = (pid + len(packets)) & 0xFF
                out = bytearray()
                for pkt in packets:
                    if budget is not None:
                        pkt = pkt[:budget]
                        budget -= len(pkt)
                    if pkt:
                        out += self.encrypt(pkt) if self.tls else pkt
                    if budget is not None and budget <= 0:
                        break
                await self._write_split(bytes(out), d)
                if budget is not None and budget <= 0:
                    return "stalled" if d.get("then") == "stall" else "closed"
            for mark in run_marks:
                if on_mark:
                    on_mark(mark.state)
        if d.get("no_eom"):
            return "stalled"
        return "sent"

    async def _acknowledge(self, ptype, packet_size, d, pid, started):
        """Ends a message cut short by an attention: a message already under way ends with
        an empty end-of-message packet, and DONE with the attention bit follows as a
        message of its own, as SQL Server sends it."""
        ptype = d.get("packet_type", ptype)
        out = b""
        if started:
            out += W.packet_header(ptype, W.ST_EOM, W.HEADER_LEN, 0, pid & 0xFF)
        out += b"".join(W.build_packets(ptype, K.done(K.DONE_ATTN), packet_size - W.HEADER_LEN, packet_id=1))
        await self._write_split(self.encrypt(out) if self.tls else out, d)
        return "attention"

    async def _write_split(self, data, d):
        sizes = d.get("write_sizes")
        pause = d.get("pause_ms", 0) / 1000
        if not sizes:
            await self.write_raw(data)
            if pause:
                await asyncio.sleep(pause)
            return
        if isinstance(sizes, int):
            sizes = [sizes]
        pos = i = 0
        while pos < len(data):
            n = max(1, sizes[min(i, len(sizes) - 1)])
            await self.write_raw(data[pos:pos + n])
            pos += n
            i += 1
            if pause:
                await asyncio.sleep(pause)

    async def close(self):
        try:
            self.writer.close()
            await self.writer.wait_closed()
        except (ConnectionError, OSError):
            pass
