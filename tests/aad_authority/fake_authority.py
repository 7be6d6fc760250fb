#!/usr/bin/env python3
"""A loopback stand-in for the Microsoft Entra authorize and token endpoints.

Started by the sign-in tests. Prints "PORT n" (and "TLS_PORT n" with --cert)
on its first lines, then serves until stdin closes or it is killed.

  GET  /{tenant}/oauth2/v2.0/authorize?...  checks the query's order and
       encoding, then redirects (302) to the redirect URI with a code and the
       state, or with an error when the "authorize" knob says so.
  POST /{tenant}/oauth2/v2.0/token          checks the form's encoding; for a
       code: PKCE (base64url(SHA-256(verifier)) == challenge), redirect URI
       and client id; for a refresh token: that it was issued here.
  POST /_control  JSON knobs, merged into the current ones (see KNOBS)
  POST /_reset    forget knobs, codes, tokens and the log
  GET  /_log      JSON list of what the endpoints received, in order; a token
                  call that issued tokens carries the access token as "issued"
"""
import argparse
import base64
import hashlib
import json
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KNOBS = {
    "authorize": "code",        # "code" | "error": redirect with error=access_denied and the state
    "token": "ok",              # "ok" | "error" | "html500" | "hang" | "huge" | "redirect"
    "refresh": "ok",            # "ok" | "refuse": 400 invalid_grant for refresh grants
    "status": 400,              # status of the "error" reply
    "location": "",             # target of the "redirect" reply (307)
    "hang_seconds": 5,          # how long "hang" waits before it closes unanswered
    "expires_in": 3600,
    "refresh_token_size": 0,    # pad issued refresh tokens to this many characters
    "omit_refresh_token": False,
}
EXPECTED_AUTHORIZE_KEYS = ["client_id", "response_type", "redirect_uri", "response_mode", "scope", "state",
                           "code_challenge", "code_challenge_method"]
UNRESERVED = re.compile(r"[A-Za-z0-9\-._~]")
FORM_SAFE = re.compile(r"[A-Za-z0-9*\-._]")

lock = threading.Lock()
state = {"knobs": dict(KNOBS), "codes": {}, "refresh_tokens": set(), "log": [], "issued": 0}


def rfc3986(text):
    return "".join(c if UNRESERVED.fullmatch(c) else "".join("%%%02X" % b for b in c.encode()) for c in text)


def form_encode(text):
    out = []
    for c in text:
        if FORM_SAFE.fullmatch(c):
            out.append(c)
        elif c == " ":
            out.append("+")
        else:
            out.append("".join("%%%02X" % b for b in c.encode()))
    return "".join(out)


def split_pairs(raw):
    pairs = []
    for piece in raw.split("&"):
        key, _, value = piece.partition("=")
        pairs.append((key, value))
    return pairs


def b64url_sha256(text):
    return base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def record(self, entry):
        with lock:
            state["log"].append(entry)

    # --- control -----------------------------------------------------------
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_log":
            with lock:
                return self.reply(200, json.dumps(state["log"]))
        m = re.fullmatch(r"/([^/]+)/oauth2/v2\.0/authorize", url.path)
        if not m:
            return self.reply(404, "{}")
        return self.authorize(m.group(1), url.query)

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_control":
            with lock:
                state["knobs"].update(json.loads(body))
            return self.reply(200, "{}")
        if path == "/_reset":
            with lock:
                state.update({"knobs": dict(KNOBS), "codes": {}, "refresh_tokens": set(), "log": [], "issued": 0})
            return self.reply(200, "{}")
        m = re.fullmatch(r"/([^/]+)/oauth2/v2\.0/token", path)
        if not m:
            return self.reply(404, "{}")
        return self.token(m.group(1), body)

    # --- authorize ---------------------------------------------------------
    def authorize(self, tenant, query):
        pairs = split_pairs(query)
        keys = [k for k, _ in pairs]
        values = {k: urllib.parse.unquote(v) for k, v in pairs}
        problems = []
        expected = EXPECTED_AUTHORIZE_KEYS + (["login_hint"] if "login_hint" in keys else [])
        if keys != expected:
            problems.append("keys %s" % keys)
        for key, raw in pairs:
            if raw != rfc3986(urllib.parse.unquote(raw)):
                problems.append("%s not encoded canonically: %s" % (key, raw))
        if values.get("response_type") != "code" or values.get("response_mode") != "query":
            problems.append("response type or mode")
        if values.get("code_challenge_method") != "S256":
            problems.append("challenge method")
        if not re.fullmatch(r"http://localhost:[1-9][0-9]*", values.get("redirect_uri", "")):
            problems.append("redirect uri %r" % values.get("redirect_uri"))
        if not re.fullmatch(r"[A-Za-z0-9_-]{43}", values.get("code_challenge", "")):
            problems.append("challenge")
        self.record({"endpoint": "authorize", "tenant": urllib.parse.unquote(tenant), "query": query,
                     "pairs": [[k, values.get(k)] for k in keys], "problems": problems})
        if problems:
            return self.reply(400, "bad authorize request: " + "; ".join(problems), "text/plain")
        with lock:
            mode = state["knobs"]["authorize"]
        target = values["redirect_uri"] + "/?"
        if mode == "error":
            target += "error=access_denied&error_description=" + urllib.parse.quote("The user said <no>") + \
                "&state=" + urllib.parse.quote(values["state"])
        else:
            # A code with characters that must survive the redirect's decoding.
            code = "code+" + secrets.token_urlsafe(12) + "/="
            with lock:
                state["codes"][code] = {"challenge": values["code_challenge"], "redirect_uri": values["redirect_uri"],
                                        "client_id": values["client_id"], "scope": values["scope"]}
            target += "code=" + urllib.parse.quote(code, safe="") + "&state=" + urllib.parse.quote(values["state"])
        self.send_response(302)
        self.send_header("location", target)
        self.send_header("content-length", "0")
        self.end_headers()

    # --- token -------------------------------------------------------------
    def token(self, tenant, body):
        pairs = split_pairs(body)
        form = [(k, urllib.parse.unquote_plus(v)) for k, v in pairs]
        values = dict(form)
        problems = []
        if self.headers.get("content-type") != "application/x-www-form-urlencoded":
            problems.append("content type %r" % self.headers.get("content-type"))
        for key, raw in pairs:
            if raw != form_encode(urllib.parse.unquote_plus(raw)):
                problems.append("%s not form-encoded canonically: %s" % (key, raw))
        entry = {"endpoint": "token", "tenant": urllib.parse.unquote(tenant), "body": body, "form": form,
                 "problems": problems}
        with lock:
            knobs = dict(state["knobs"])
        grant = values.get("grant_type")
        if grant == "authorization_code":
            with lock:
                issued = state["codes"].pop(values.get("code", ""), None)
            if issued is None:
                problems.append("unknown code")
            else:
                if b64url_sha256(values.get("code_verifier", "")) != issued["challenge"]:
                    problems.append("PKCE verifier does not match the challenge")
                if values.get("redirect_uri") != issued["redirect_uri"]:
                    problems.append("redirect uri differs")
                if values.get("client_id") != issued["client_id"]:
                    problems.append("client id differs")
                if values.get("scope") != issued["scope"]:
                    problems.append("scope differs")
        elif grant == "refresh_token":
            with lock:
                known = values.get("refresh_token") in state["refresh_tokens"]
            if not known:
                problems.append("unknown refresh token")
        else:
            problems.append("grant type %r" % grant)
        self.record(entry)

        # The HTTPS port is where redirects lead: it always answers.
        mode = "ok" if getattr(self.server, "tls", False) else knobs["token"]
        if mode == "hang":
            time.sleep(float(knobs["hang_seconds"]))
            self.close_connection = True
            return
        if mode == "huge":
            return self.reply(200, '{"access_token":"' + "x" * (2 << 20) + '"}')
        if mode == "html500":
            return self.reply(500, "<html><body>oops</body></html>", "text/html")
        if mode == "redirect":
            return self.reply(307, "", "text/plain", [("location", knobs["location"])])
        if mode == "error":
            return self.reply(int(knobs["status"]),
                              json.dumps({"error": "invalid_request", "error_description": "AADSTS900144: bad"}))
        if problems:
            return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "; ".join(problems)}))
        if grant == "refresh_token" and knobs["refresh"] == "refuse":
            return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "AADSTS70008: expired"}))
        with lock:
            state["issued"] += 1
            n = state["issued"]
            entry["issued"] = "at-%d" % n  # the access token of this reply, for the log
        reply = {"token_type": "Bearer", "scope": values.get("scope"), "expires_in": knobs["expires_in"],
                 "access_token": "at-%d" % n}
        if not knobs["omit_refresh_token"]:
            refresh = "rt-%d-" % n
            refresh += "r" * max(0, int(knobs["refresh_token_size"]) - len(refresh))
            with lock:
                state["refresh_tokens"].add(refresh)
            reply["refresh_token"] = refresh
        return self.reply(200, json.dumps(reply))


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up, or a refused TLS handshake


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="PEM certificate and key for a second, HTTPS port")
    args = parser.parse_args()
    servers = [QuietServer(("127.0.0.1", 0), Handler)]
    print("PORT %d" % servers[0].server_address[1], flush=True)
    if args.cert:
        tls = QuietServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        tls.tls = True
        servers.append(tls)
        print("TLS_PORT %d" % tls.server_address[1], flush=True)
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with its parent: the tests keep stdin open while they need it.
    sys.stdin.read()


if __name__ == "__main__":
    main()
