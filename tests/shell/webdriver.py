"""A small W3C WebDriver client for WebKitWebDriver, standard library only."""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """WebKitWebDriver on a loopback port; it starts the browser binary itself."""

    def __init__(self, env, log_path=os.devnull):
        """The driver's output, and the browser's it starts, go to `log_path`."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        with open(log_path, "ab") as log:
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                         stdout=log, stderr=log)
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None

    def new_session(self, binary, args=(), page_load_strategy=None):
        """`page_load_strategy` "none": a navigation returns once asked for, not once loaded."""
        always = {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        if page_load_strategy:
            always["pageLoadStrategy"] = page_load_strategy
        caps = {"capabilities": {"alwaysMatch": always}}
        value = self.request("POST", "/session", caps)
        return Session(self, value["sessionId"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.prefix = f"/session/{sid}"

    def _call(self, method, path, body=None, timeout=120):
        return self.driver.request(method, self.prefix + path, body, timeout)

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url})

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling done(value); done is its last argument."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + script
        return self._call("POST", "/execute/async", {"script": wrapped, "args": list(args)})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def right_click(self, x, y):
        """A right-click at (x, y) of the page's viewport, through the driver's pointer actions."""
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport"},
            {"type": "pointerDown", "button": 2},
            {"type": "pointerUp", "button": 2},
        ]}
        self._call("POST", "/actions", {"actions": [pointer]})
        self._call("DELETE", "/actions")

    def screenshot(self, path):
        png = base64.b64decode(self._call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def set_script_timeout(self, ms):
        self._call("POST", "/timeouts", {"script": ms})

    def close(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (WebDriverError, urllib.error.URLError, OSError):
            pass
