#!/usr/bin/env python3
"""TDS 7.4 stand-in for SQL Server, for tests. See README.md beside this file.

    python3 tests/tds_server/server.py --port 0 [--scenario FILE] [--control-port 0]
                                       [--cert-dir DIR] [--host 127.0.0.1]

Prints one JSON line on stdout once it listens:
    {"port": N, "control": M, "ca": "/path/ca.pem", "cert_dir": "/path"}
and serves until it gets SIGTERM/SIGINT, a "shutdown" control request, or its stdin closes
(with --exit-on-stdin-close), so a test that dies does not leave it behind.
"""

import argparse
import asyncio
import json
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from standin import certs as C  # noqa: E402
from standin import replay  # noqa: E402
from standin.session import Hub, Session  # noqa: E402


def load_scenario(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_scenario(sc):
    """Reject obvious mistakes early, with the key that is wrong."""
    if not isinstance(sc, dict):
        raise ValueError("a scenario is a JSON object")
    known = {"prelogin", "tls", "tls_mode", "login", "replies", "reply_delivery", "delivery", "schema",
             "databases", "plans", "replay", "comment", "routines", "views"}
    unknown = set(sc) - known
    if unknown:
        raise ValueError(f"unknown scenario keys: {', '.join(sorted(unknown))}")
    if "tls" in sc and sc["tls"].get("cert", "localhost") not in C.KINDS:
        raise ValueError(f"tls.cert must be one of {', '.join(C.KINDS)}")
    for r in sc.get("replies", []):
        if "sql" not in r and "sql_regex" not in r:
            raise ValueError("every reply needs \"sql\" or \"sql_regex\"")
    return sc


class Control:
    """JSON lines over a loopback socket: one request object per line, one answer per line."""

    def __init__(self, hub, stop):
        self.hub = hub
        self.stop = stop

    async def handle(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    req = json.loads(line)
                    resp = await self.dispatch(req)
                except Exception as e:  # a bad request gets an error line, never a crash
                    resp = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                writer.write((json.dumps(resp) + "\n").encode())
                await writer.drain()
                if resp.get("bye"):
                    break
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def dispatch(self, req):
        op = req.get("op")
        hub = self.hub
        if op == "ping":
            return {"ok": True}
        if op == "scenario":
            hub.scenario = check_scenario(req.get("scenario") or {})
            replay.prepare(hub)
            return {"ok": True}
        if op == "log":
            wait = req.get("wait") or {}
            timeout = float(wait.get("timeout_ms", 5000)) / 1000

            def ready():
                conns = hub.connections
                if len(conns) < wait.get("connections", 0):
                    return False
                if sum(1 for c in conns if c["closed"]) < wait.get("closed", 0):
                    return False
                if sum(len(c["requests"]) for c in conns) < wait.get("requests", 0):
                    return False
                if wait.get("logins") and sum(1 for c in conns if c["login"]) < wait["logins"]:
                    return False
                return True
            met = await hub.wait(ready, timeout)
            return {"ok": True, "waited": met, "connections": hub.connections, "violations": hub.violations}
        if op == "violations":
            return {"ok": True, "violations": hub.violations}
        if op == "clear":
            hub.clear()
            return {"ok": True}
        if op == "certs":
            return {"ok": True, "ca": hub.certs["ca"], "dir": hub.certs["dir"],
                    "certs": {k: hub.certs[k][0] for k in C.KINDS}}
        if op == "shutdown":
            self.stop.set()
            return {"ok": True, "bye": True}
        raise ValueError(f"unknown op {op!r}")


async def main_async(args):
    scenario = check_scenario(load_scenario(args.scenario))
    cert_dir = args.cert_dir or tempfile.mkdtemp(prefix="tds-standin-certs-")
    certs = C.make(cert_dir)
    hub = Hub(scenario, certs)
    replay.prepare(hub)
    stop = asyncio.Event()
    sessions = set()

    async def on_client(reader, writer):
        s = Session(hub, reader, writer)
        task = asyncio.current_task()
        sessions.add(task)
        try:
            await s.run()
        except asyncio.CancelledError:
            pass  # shutting down
        finally:
            sessions.discard(task)

    server = await asyncio.start_server(on_client, args.host, args.port, limit=1 << 20)
    port = server.sockets[0].getsockname()[1]
    control = Control(hub, stop)
    cserver = await asyncio.start_server(control.handle, args.host, args.control_port)
    cport = cserver.sockets[0].getsockname()[1]
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_on_stdin_close:
        def on_stdin():
            if not os.read(sys.stdin.fileno(), 4096):
                loop.remove_reader(sys.stdin.fileno())
                stop.set()
        loop.add_reader(sys.stdin.fileno(), on_stdin)
    print(json.dumps({"port": port, "control": cport, "ca": certs["ca"], "cert_dir": cert_dir}), flush=True)
    await stop.wait()
    server.close()
    cserver.close()
    for t in list(sessions):
        t.cancel()
    if args.log:
        with open(args.log, "w", encoding="utf-8") as f:
            json.dump({"connections": hub.connections, "violations": hub.violations}, f, indent=1)
    if not args.cert_dir:
        shutil.rmtree(cert_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--control-port", type=int, default=0)
    ap.add_argument("--scenario", help="scenario JSON file (see README.md)")
    ap.add_argument("--cert-dir", help="where the test CA and certificates live (made when missing)")
    ap.add_argument("--log", help="write the session log here as JSON when stopping")
    ap.add_argument("--exit-on-stdin-close", action="store_true")
    args = ap.parse_args()
    try:
        asyncio.run(main_async(args))
    except (ValueError, RuntimeError, OSError) as e:
        print(f"tds stand-in: {e}", file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
