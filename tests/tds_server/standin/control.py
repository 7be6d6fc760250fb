"""Starting the stand-in and talking to its control socket from Python."""

import json
import os
import socket
import subprocess
import sys

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server.py")


class Control:
    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=60)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")

    def call(self, op, **kw):
        self.file.write(json.dumps(dict(kw, op=op)) + "\n")
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise ConnectionError("stand-in control socket closed")
        resp = json.loads(line)
        if not resp.get("ok"):
            raise RuntimeError(resp.get("error", "control request failed"))
        return resp

    def close(self):
        self.file.close()
        self.sock.close()


class StandIn:
    """A stand-in process for one test run: `with StandIn() as si: si.port ...`."""

    def __init__(self, scenario=None, cert_dir=None):
        args = [sys.executable, SERVER, "--port", "0", "--exit-on-stdin-close"]
        if cert_dir:
            args += ["--cert-dir", cert_dir]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(10)
            raise RuntimeError("stand-in did not start")
        info = json.loads(line)
        self.port, self.control_port, self.ca, self.cert_dir = info["port"], info["control"], info["ca"], info["cert_dir"]
        self.ctl = Control(self.control_port)
        if scenario is not None:
            self.scenario(scenario)

    def scenario(self, sc):
        self.ctl.call("scenario", scenario=sc)

    def log(self, wait=None):
        return self.ctl.call("log", wait=wait or {"timeout_ms": 0})

    def clear(self):
        self.ctl.call("clear")

    def stop(self):
        try:
            self.ctl.call("shutdown")
        except (OSError, RuntimeError):
            pass
        self.ctl.close()
        try:
            self.proc.stdin.close()
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
