"""One client connection from PRELOGIN to close, and the hub that records every session."""

import asyncio
import copy
import itertools
import time

from . import engine as E
from . import login7 as L
from . import prelogin as P
from . import requests as R
from . import tokens as K
from . import types as T
from . import wire as W
from .link import ClientClosed, Link, tls_context


class Hub:
    """Shared state: the scenario for new connections, the log, waiters."""

    def __init__(self, scenario, certs):
        self.scenario = scenario or {}
        self.certs = certs
        self.connections = []
        self.violations = []
        self.ids = itertools.count(1)
        self.changed = asyncio.Event()
        self.replays = {}

    def notify(self):
        self.changed.set()
        self.changed = asyncio.Event()

    def violation(self, conn, what):
        self.violations.append({"connection": conn["id"] if conn else None, "what": what})
        if conn is not None:
            conn["violations"].append(what)
        self.notify()

    def clear(self):
        self.connections = []
        self.violations = []
        self.notify()

    async def wait(self, cond, timeout):
        deadline = time.monotonic() + timeout
        while not cond():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ev = self.changed
            try:
                await asyncio.wait_for(ev.wait(), left)
            except asyncio.TimeoutError:
                return cond()
        return True


def _client_text(data):
    return {k: v for k, v in data.items() if k not in ("password", "password_raw")}


class Session:
    def __init__(self, hub, reader, writer):
        self.hub = hub
        self.scenario = copy.deepcopy(hub.scenario)
        self.link = Link(reader, writer)
        peer = writer.get_extra_info("peername")
        self.log = {"id": next(hub.ids), "peer": f"{peer[0]}:{peer[1]}" if peer else None,
                    "started": time.time(), "prelogin": None, "encryption": None, "tls": None,
                    "login": None, "requests": [], "attentions": 0, "violations": [],
                    "closed": False, "end": None}
        hub.connections.append(self.log)
        hub.notify()
        self.state = {"database": "master", "@@spid": 50 + self.log["id"]}
        self.packet_size = 4096
        self.faults = self.scenario.get("delivery") or {}

    def violation(self, what):
        self.hub.violation(self.log, what)

    def delivery(self, specific):
        d = dict(self.faults)
        d.update(specific or {})
        return d

    # ------------------------------------------------------------ reading messages
    async def read_message(self, expect=None):
        """Read packets up to end-of-message; check the framing rules a client must keep."""
        payload = bytearray()
        first_type = None
        info = {"packets": 0, "packet_ids": [], "packet_lengths": [], "statuses": []}
        while True:
            h, data = await self.link.read_packet()
            info["packets"] += 1
            info["packet_ids"].append(h["packet_id"])
            info["packet_lengths"].append(h["length"])
            info["statuses"].append(h["status"])
            if h["type"] == W.PT_ATTENTION:
                self.log["attentions"] += 1
                if not h["status"] & W.ST_EOM or data:
                    self.violation("an ATTENTION packet must be one empty packet with end-of-message")
                return W.PT_ATTENTION, bytes(data), info
            if first_type is None:
                first_type = h["type"]
                if h["type"] not in W.PACKET_TYPE_NAMES:
                    self.violation(f"packet of unknown type 0x{h['type']:02x}")
            elif h["type"] != first_type:
                self.violation(f"packet type changed inside a message: 0x{first_type:02x} then 0x{h['type']:02x}")
            if h["length"] > self.packet_size:
                self.violation(f"packet of {h['length']} bytes exceeds the negotiated packet size {self.packet_size}")
            if h["status"] & ~(W.ST_EOM | W.ST_IGNORE | W.ST_RESET_CONNECTION | W.ST_RESET_CONNECTION_SKIP_TRAN):
                self.violation(f"packet status 0x{h['status']:02x} has undefined bits")
            if not h["status"] & W.ST_EOM and len(data) + W.HEADER_LEN < self.packet_size and expect != "handshake":
                self.violation(f"packet of {h['length']} bytes without end-of-message is not full "
                               f"(packet size {self.packet_size})")
            payload += data
            if h["status"] & W.ST_EOM:
                break
        if expect is not None and first_type != expect:
            self.violation(f"expected a {W.PACKET_TYPE_NAMES.get(expect)} message, got type 0x{first_type:02x}")
        return first_type, bytes(payload), info

    # ------------------------------------------------------------ the session
    async def run(self):
        try:
            await self._run()
            self.log["end"] = self.log["end"] or "client closed"
        except ClientClosed as e:
            self.log["end"] = "client closed" + (" inside a packet" if e.partial else "")
            if e.partial:
                self.violation("client closed the connection inside a packet")
        except W.ProtocolViolation as e:
            self.violation(str(e))
            self.log["end"] = f"protocol violation: {e}"
        except (ConnectionError, OSError) as e:
            self.log["end"] = f"socket error: {e}"
        except Exception as e:  # a stand-in bug must show in the log, not vanish
            self.violation(f"stand-in internal error: {type(e).__name__}: {e}")
            self.log["end"] = f"internal error: {e}"
        finally:
            await self.link.close()
            self.log["closed"] = True
            self.log["bytes_in"] = self.link.bytes_in
            self.log["bytes_out"] = self.link.bytes_out
            self.hub.notify()

    async def _stall(self, pending=None):
        """Never answer: keep reading (to notice attention and close) until the client goes."""
        while True:
            if pending is not None:
                t, payload, info = await pending
                pending = None
            else:
                t, payload, info = await self.read_message()
            self.log["requests"].append({"kind": "while_stalled", "type": t, **info})
            self.hub.notify()

    async def _finish(self, outcome, pending=None):
        if outcome == "stalled":
            await self._stall(pending)
        if outcome == "closed":
            self.log["end"] = "stand-in closed the connection (scenario)"
            return True
        return False

    async def _run(self):
        sc = self.scenario
        ptype, payload, info = await self.read_message(expect=W.PT_PRELOGIN)
        if ptype != W.PT_PRELOGIN:
            return
        try:
            pre = P.parse(payload)
        except W.ProtocolViolation as e:
            self.violation(f"PRELOGIN: {e}")
            pre = {"unreadable": payload.hex()}
        pre.update(info)
        self.log["prelogin"] = pre
        self.hub.notify()
        pspec = sc.get("prelogin") or {}
        answer = P.server_answer(pspec, pre)
        outcome = await self.link.send(W.PT_TABULAR_RESULT, [answer], 4096,
                                       self.delivery(pspec.get("delivery")))
        if await self._finish(outcome):
            return
        server_enc = _safe_encryption(answer)
        mode = sc.get("tls_mode") or P.tls_mode(pre.get("encryption", P.ENCRYPT_NOT_SUP), server_enc)
        self.log["encryption"] = mode
        tls_spec = sc.get("tls") or {}

        ptype, payload, info = await self.read_message()
        if ptype == W.PT_PRELOGIN:
            # The client starts TLS.
            if mode == "none" and not tls_spec.get("accept_unexpected"):
                self.violation("client started a TLS handshake although encryption was not negotiated")
                self.log["end"] = "unexpected TLS handshake"
                return
            if mode == "none":
                mode = self.log["encryption"] = "full"
            if tls_spec.get("refuse"):
                self.log["end"] = "stand-in refused TLS (scenario)"
                return
            cert = tls_spec.get("cert", "localhost")
            cert_path, key_path = self.hub.certs[cert]
            ctx = tls_context(cert_path, key_path, tls_spec.get("min_version"), tls_spec.get("max_version"))
            self.link.tls = None
            # Replay the first handshake packet into the handshake loop.
            first = {"payload": payload}
            pending = [first]
            orig_read_packet = self.link.read_packet

            async def read_first_then_rest():
                if pending:
                    pending.pop()
                    return {"type": W.PT_PRELOGIN, "status": W.ST_EOM, "length": len(payload) + 8,
                            "spid": 0, "packet_id": info["packet_ids"][0], "window": 0}, payload
                return await orig_read_packet()
            self.link.read_packet = read_first_then_rest
            hs_packets = []
            try:
                tinfo = await self.link.tls_handshake(ctx, lambda h, p: hs_packets.append(h["length"]),
                                                     tls_spec.get("delivery"))
            except (OSError, ValueError) as e:
                import ssl
                if isinstance(e, ssl.SSLError):
                    self.log["tls"] = {"error": str(e)}
                    self.log["end"] = f"TLS handshake failed: {e}"
                    return
                raise
            finally:
                self.link.read_packet = orig_read_packet
            tinfo["cert"] = cert
            tinfo["handshake_packets_from_client"] = hs_packets
            self.log["tls"] = tinfo
            self.hub.notify()
            ptype, payload, info = await self.read_message()
        elif mode != "none":
            self.violation(f"client sent a {W.PACKET_TYPE_NAMES.get(ptype, hex(ptype))} message instead of "
                           f"starting TLS (encryption {mode})")
        if ptype != W.PT_LOGIN7:
            self.violation(f"expected LOGIN7, got {W.PACKET_TYPE_NAMES.get(ptype, hex(ptype))}")
            self.log["end"] = "no LOGIN7"
            return
        await self._login(payload, info, pre, mode)
        if self.log.get("end"):
            return
        await self._requests()

    async def _login(self, payload, info, pre, mode):
        sc = self.scenario
        lspec = sc.get("login") or {}
        try:
            rec, viol = L.parse(payload)
        except W.ProtocolViolation as e:
            self.violation(f"LOGIN7: {e}")
            self.log["end"] = "unreadable LOGIN7"
            return
        for v in viol:
            self.violation(v)
        rec.update(info)
        rec["over_tls"] = self.link.tls is not None
        accept = lspec.get("accept")
        if accept is not None:
            rec["password_matches"] = rec["password"] == accept.get("password", "")
            rec["user_matches"] = rec["username"] == accept.get("user", "")
        fed = next((f for f in rec["features"] if f["id"] == L.FEATURE_FEDAUTH), None)
        pnonce = P.nonce_bytes(sc.get("prelogin"))
        if fed is not None:
            fed["echo_matches"] = fed["echo"] == int(bool((sc.get("prelogin") or {}).get("fedauth_required")))
            fed["nonce_matches"] = (fed.get("nonce") == pnonce.hex()) if pnonce else ("nonce" not in fed)
            want = lspec.get("token")
            if want is not None:
                fed["token_matches"] = fed.get("token") == want
                fed.pop("token", None)
        self.log["login"] = _client_text(rec)
        self.hub.notify()
        if mode == "login_only":
            if self.link.tls_leftover():
                self.violation("client sent more TLS data after LOGIN7 although TLS covers the login only")
            self.link.drop_tls()
        self.state["database"] = rec.get("database") or lspec.get("database", "master")
        parts = self._login_response(rec, lspec, fed)
        packet_size = self.packet_size
        outcome = await self.link.send(W.PT_TABULAR_RESULT, parts, packet_size,
                                       self.delivery(lspec.get("delivery")))
        self.packet_size = self._new_packet_size
        self._track_packet_size(parts)
        if await self._finish(outcome):
            return
        if self._login_failed:
            self.log["end"] = "login refused"
            return

    def _login_response(self, rec, lspec, fed):
        self._login_failed = False
        self._new_packet_size = self.packet_size
        if "tokens" in lspec:
            state = K.ScriptState()
            return [K.build_one(t, state) for t in lspec["tokens"]]
        accept = lspec.get("accept")
        user_ok = accept is None or (rec["username"] == accept.get("user", "") and rec["password"] == accept.get("password", ""))
        if fed is not None and lspec.get("token") is not None:
            user_ok = fed.get("token_matches", False)
        out = []
        if not user_ok or lspec.get("error"):
            err = lspec.get("error") or {}
            out.append(K.error(int(err.get("number", 18456)),
                               err.get("message", f"Login failed for user '{rec['username']}'."),
                               int(err.get("state", 1)), int(err.get("class", 14)), server=err.get("server", "standin")))
            out.append(K.done(K.DONE_ERROR))
            self._login_failed = True
            return out
        db = rec.get("database") or lspec.get("database", "master")
        known = self.scenario.get("databases")
        if known is not None and db not in known:
            out.append(K.error(4060, f"Cannot open database \"{db}\" requested by the login. The login failed.", 1, 11))
            out.append(K.error(18456, f"Login failed for user '{rec['username']}'.", 1, 14))
            out.append(K.done(K.DONE_ERROR))
            self._login_failed = True
            return out
        out.append(K.envchange(K.ENV_DATABASE, db, "master" if db != "master" else ""))
        out.append(K.info(5701, f"Changed database context to '{db}'.", 2, 0))
        lang = lspec.get("language", "us_english")
        out.append(K.envchange(K.ENV_LANGUAGE, lang, ""))
        out.append(K.info(5703, f"Changed language setting to {lang}.", 1, 0))
        out.append(K.envchange(K.ENV_COLLATION, T.collation(lspec.get("collation")).wire(), b""))
        for extra in lspec.get("info", []):
            out.append(K.build_one(dict(extra, t="info"), K.ScriptState()))
        ps = lspec.get("packet_size")
        if ps is None:
            ps = rec.get("packet_size") or 4096
            if ps == 0:
                ps = 4096
        self._new_packet_size = int(ps)
        out.append(K.envchange(K.ENV_PACKETSIZE, str(ps), str(rec.get("packet_size") or 4096)))
        ack = lspec.get("loginack") or {}
        out.append(K.build_one(dict(ack, t="loginack"), K.ScriptState()))
        if fed is not None or lspec.get("featureextack") is not None:
            fea = lspec.get("featureextack")
            if fea is None:
                fea = [{"id": L.FEATURE_FEDAUTH, "hex": ""}]
            out.append(K.featureextack([(int(f["id"]), W.from_hex(f.get("hex", ""))) for f in fea]))
        if lspec.get("routing"):
            r = lspec["routing"]
            out.append(K.routing(r.get("host", "other.invalid"), int(r.get("port", 1433))))
        if lspec.get("begin_transaction"):
            out.append(K.envchange(K.ENV_BEGIN_TRAN, W.from_hex(lspec["begin_transaction"])))
            self.state["transaction"] = W.from_hex(lspec["begin_transaction"])
        if not lspec.get("no_done"):
            out.append(K.done(0))
        return out

    async def _requests(self):
        # The next message is read while a response goes out, so that an ATTENTION stops it.
        nxt = asyncio.ensure_future(self.read_message())
        try:
            while True:
                ptype, payload, info = await nxt
                nxt = asyncio.ensure_future(self.read_message())
                over, nxt = await self._request(ptype, payload, info, nxt)
                if over:
                    return
        finally:
            nxt.cancel()

    async def _acknowledge_late(self, entry):
        """An ATTENTION after the response had ended: a message of its own acknowledges it."""
        entry["acknowledged"] = "response complete"
        await self.link.send(W.PT_TABULAR_RESULT, [K.done(K.DONE_ATTN)], self.packet_size)
        self.hub.notify()

    async def _request(self, ptype, payload, info, nxt):
        """Answers one client message; True when the session is over."""
        entry = {"type": W.PACKET_TYPE_NAMES.get(ptype, hex(ptype)), **info}
        if ptype == W.PT_ATTENTION:
            entry["kind"] = "attention"
            self.log["requests"].append(entry)
            self.hub.notify()
            await self._acknowledge_late(entry)
            return False, nxt
        try:
            if ptype == W.PT_SQL_BATCH:
                req, viol = R.parse_sql_batch(payload)
            elif ptype == W.PT_RPC:
                req, viol = R.parse_rpc(payload)
            else:
                self.violation(f"unexpected {entry['type']} message after login")
                entry["kind"] = "unexpected"
                entry["payload"] = payload[:256].hex()
                self.log["requests"].append(entry)
                self.hub.notify()
                return False, nxt
        except (W.ProtocolViolation, ValueError) as e:
            self.violation(f"{entry['type']}: {e}")
            entry.update(kind="unreadable", payload=payload[:512].hex())
            self.log["requests"].append(entry)
            self.hub.notify()
            self.log["end"] = "unreadable request"
            return True, nxt
        for v in viol:
            self.violation(v)
        if req.get("transaction_descriptor") is not None:
            want = self.state.get("transaction", b"\0" * 8).hex()
            if req["transaction_descriptor"] != want:
                self.violation(f"request carries transaction descriptor {req['transaction_descriptor']}, "
                               f"the session's is {want}")
        entry.update(req)
        entry.pop("headers", None)
        self.log["requests"].append(entry)
        self.hub.notify()
        replay_reply = self._replay_for(req)
        if replay_reply is not None:
            reply = replay_reply
        else:
            # The statements run on a copy of the session state; each one's effect is taken
            # over when its part of the response has gone out.
            work = copy.deepcopy(self.state)
            reply = E.Engine(self.scenario, work).answer(req)
            reply.parts.append(E.StateMark(work))
        entry["answered"] = reply.answered
        delivery = self.delivery(reply.delivery)
        if getattr(reply, "wire", None) is not None and not delivery:
            await self.link.send_wire(reply.wire)
            return False, nxt
        delivery["on_mark"] = self._take_state
        attention = asyncio.Event()
        send = asyncio.ensure_future(self.link.send(W.PT_TABULAR_RESULT, reply.parts, self.packet_size,
                                                    delivery, attention=attention))
        attentions = []
        try:
            while not send.done():
                await asyncio.wait({send, nxt}, return_when=asyncio.FIRST_COMPLETED)
                if send.done() or not nxt.done():
                    continue
                ptype2, payload2, info2 = nxt.result()  # a closed client ends the session here
                if ptype2 != W.PT_ATTENTION:
                    # The next request waits for its turn, as a server queues it.
                    await send
                    break
                later = {"type": W.PACKET_TYPE_NAMES.get(ptype2, hex(ptype2)), "kind": "attention", **info2}
                attentions.append(later)
                attention.set()
                self.log["requests"].append(later)
                self.hub.notify()
                nxt = asyncio.ensure_future(self.read_message())
        finally:
            if not send.done():
                send.cancel()
        outcome = send.result()
        self._track_packet_size(reply.parts)
        if outcome == "attention":
            entry["cancelled"] = True
            for a in attentions:
                a["acknowledged"] = "response stopped"
        elif attentions:
            # Every byte had gone out before the attention was seen.
            for a in attentions:
                await self._acknowledge_late(a)
        self.hub.notify()
        if await self._finish(outcome, nxt):
            return True, nxt
        return False, nxt

    def _take_state(self, state):
        self.state.clear()
        self.state.update(copy.deepcopy(state))

    def _track_packet_size(self, parts):
        for p in parts:
            if isinstance(p, bytes) and len(p) > 4 and p[0] == K.TK_ENVCHANGE and p[3] == K.ENV_PACKETSIZE:
                try:
                    n = p[4]
                    self.packet_size = int(p[5:5 + 2 * n].decode("utf-16-le"))
                except ValueError:
                    pass

    def _replay_for(self, req):
        rp = self.scenario.get("replay")
        if not rp:
            return None
        text = req.get("sql") if req["kind"] == "sql_batch" else (req["params"][0]["value"] if req.get("params") else None)
        if text is None or E.normalize(text) != E.normalize(rp.get("sql", "SELECT * FROM replay")):
            return None
        from . import replay
        rpc = req["kind"] == "rpc"
        if not self.delivery(rp.get("delivery")):
            reply = E.Reply([], None)
            reply.wire = replay.wire(self.hub, rp, rpc, self.packet_size)
            return reply
        return E.Reply([replay.build(self.hub, rp, rpc)], rp.get("delivery"))


def _safe_encryption(answer):
    try:
        return P.parse(answer).get("encryption", P.ENCRYPT_NOT_SUP)
    except W.ProtocolViolation:
        return P.ENCRYPT_NOT_SUP
