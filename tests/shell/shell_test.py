"""The real executable under Xvfb: start-up, the page served from app://, the
bridge, the file dialogs, navigation, downloads and the window.

Needs DISPLAY (an Xvfb without window manager), OSTRAFEL_BUILD_DIR (a test
build, whose executable honours the automation switch) and, for screenshots,
OSTRAFEL_ARTIFACTS.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
import xdisplay  # noqa: E402

BUILD_DIR = os.environ["OSTRAFEL_BUILD_DIR"]
ICONS = os.path.join(os.path.dirname(__file__), "..", "..", "data", "icons", "hicolor")
ICON_SIZES = (16, 32, 48, 64, 128, 256)
EXE = os.path.join(BUILD_DIR, "src", "ostrafel")
ARTIFACTS = os.environ.get("OSTRAFEL_ARTIFACTS") or tempfile.mkdtemp(prefix="ostrafel-artifacts.")
EXTRA_ARGS = ["--help", "--gapplication-service", "/etc/passwd", "--display=:12345"]
PAGE = "app://main/index.html"
WAIT = 60  # seconds before a wait gives up; no test asserts on how long anything takes

# The content-security policy of src/platform/embedded/content_policy.hpp.
with open(os.path.join(os.path.dirname(__file__), "..", "..", "src", "platform", "embedded",
                       "content_policy.hpp"), encoding="utf-8") as f:
    _header = f.read()
CSP = "".join(part for part in _header.split("kContentSecurityPolicy =", 1)[1].split(";\n", 1)[0].split('"')[1::2])


def wait_for(what, probe, timeout=WAIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(interval)


def private_home():
    """A throw-away home with its own XDG folders, so nothing touches the real user's."""
    home = tempfile.mkdtemp(prefix="ostrafel-shell-home.")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    return home, env


# Posts one message through the bridge and settles with the reply text, or
# with {rejected: text} when the promise itself rejects.
POST = """
window.webkit.messageHandlers.bridge.postMessage(arguments[0])
  .then(reply => done(reply), error => done({rejected: String(error)}));
"""


# Seconds without a script message after which WebKit drops the script
# context that messages arrive in (a fixed figure of WebKit's).
WEBKIT_MESSAGE_CONTEXT_IDLE = 10


class HoldingListener:
    """A loopback server that accepts connections and says nothing until it is
    closed, when it drops every connection it holds."""

    def __init__(self):
        self._server = socket.create_server(("127.0.0.1", 0), backlog=1024)
        self.port = self._server.getsockname()[1]
        self._held = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            with self._lock:
                self._held.append(conn)

    def held(self):
        with self._lock:
            return len(self._held)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        self._server.close()
        self._thread.join()
        with self._lock:
            for conn in self._held:
                conn.close()
        return False


class StartupTests(unittest.TestCase):
    def test_without_a_display_it_fails_with_status_101(self):
        _, env = private_home()
        cases = [
            ("no DISPLAY", {k: v for k, v in env.items() if k != "DISPLAY"}),
            ("a display that does not exist", dict(env, DISPLAY=":31999")),
        ]
        for label, case_env in cases:
            for args in ([], EXTRA_ARGS):
                with self.subTest(label, args=args):
                    run = subprocess.run([EXE, *args], env=case_env, capture_output=True, text=True, timeout=WAIT)
                    self.assertEqual(run.returncode, 101)
                    self.assertEqual(run.stderr, "error while running Ostrafel: cannot open display\n")

    @unittest.skipUnless(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "one window per configuration needs a session bus")
    def test_a_second_start_on_the_same_configuration_ends_and_leaves_the_first_window(self):
        _, env = private_home()
        display = xdisplay.Display()
        first = subprocess.Popen([EXE], env=env)
        try:
            def windows():
                return {w.pid: w for w in display.top_levels() if w.is_app}

            found = wait_for("the first window", lambda: windows() if first.pid in windows() else None)
            self.assertEqual((found[first.pid].width, found[first.pid].height), default_window_size(display))
            second = subprocess.run([EXE, *EXTRA_ARGS], env=env, timeout=WAIT)
            self.assertEqual(second.returncode, 0)
            self.assertEqual(list(windows()), [first.pid])
            # Closing the window ends the program normally.
            display.request_close(found[first.pid])
            self.assertEqual(first.wait(timeout=WAIT), 0)
        finally:
            if first.poll() is None:
                first.send_signal(signal.SIGTERM)
                first.wait()


class PageTests(unittest.TestCase):
    """One window driven through WebKitWebDriver for all the page-side cases."""

    @classmethod
    def setUpClass(cls):
        cls.home, env = private_home()
        # The user's Downloads folder, as the XDG user-dirs file names it.
        os.makedirs(os.path.join(cls.home, ".config"))
        with open(os.path.join(cls.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        cls.downloads = os.path.join(cls.home, "Fetched")
        cls.driver = webdriver.Driver(dict(env, OSTRAFEL_TEST_AUTOMATION="1"),
                                      os.path.join(ARTIFACTS, "shell-page-tests.log"))
        try:
            cls.session = cls.driver.new_session(EXE, EXTRA_ARGS)
        except Exception:
            cls.driver.stop()
            raise
        cls.display = xdisplay.Display()
        cls.work = tempfile.mkdtemp(prefix="ostrafel-shell-work.")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        if self.session.url() != PAGE:
            self.session.navigate(PAGE)
        # The page's start-up ends after the editor library has arrived, and
        # applies the theme again then: cases start once it is over.
        wait_for("the page's start-up", lambda: self.session.execute(
            "return document.querySelector('.app')?.inert === false"))

    # -- helpers

    def post(self, message):
        """The reply to one bridge message, decoded from its envelope text."""
        reply = self.session.execute_async(POST, message)
        self.assertIsInstance(reply, str, f"the bridge promise rejected: {reply}")
        return json.loads(reply)

    def call(self, cmd, **args):
        return self.post(json.dumps({"cmd": cmd, "args": args}))

    def assert_page_unchanged(self):
        self.assertEqual(self.session.url(), PAGE)
        self.assertEqual(self.session.execute("return window.__marker"), "still here")

    def start_dialog(self, cmd, options):
        """Starts a dialog command; the answer lands in window.__dialog."""
        self.session.execute(
            "window.__dialog = undefined;"
            "window.webkit.messageHandlers.bridge.postMessage(arguments[0])"
            "  .then(r => { window.__dialog = JSON.parse(r); }, e => { window.__dialog = {rejected: String(e)}; });",
            json.dumps({"cmd": cmd, "args": {"options": options}}))

    def dialog_answer(self):
        return wait_for("the dialog's answer", lambda: self.session.execute(
            "return window.__dialog === undefined ? null : {answer: window.__dialog}"))["answer"]

    def wait_for_window(self, title):
        window = wait_for(f"the window {title!r}",
                          lambda: next((w for w in self.display.top_levels()
                                        if w.name == title or (title == "Ostrafel" and w.is_app)), None))
        self.display.focus(window)
        return window

    def type_location(self, window, path):
        """Types `path` into the open dialog's location bar and accepts it.
        The dialog fills its file list after it appears and may reset the bar
        meanwhile, so typing is repeated, more slowly, until the dialog goes."""
        for settle in (0.3, 1.0, 3.0):
            self.display.focus(window)
            self.display.press("Control_L", "l")
            time.sleep(settle)
            self.display.press("Control_L", "a")
            self.display.type_text(path)
            self.display.press("Return")
            try:
                wait_for("the dialog to take the path", lambda: self.session.execute(
                    "return window.__dialog !== undefined"), timeout=10)
                return
            except AssertionError:
                continue

    def wait_for_only_main_window(self):
        try:
            wait_for("the dialog to go", lambda: [w.is_app for w in self.display.top_levels()] == [True])
        except AssertionError:
            raise AssertionError(f"windows left: {self.display.top_levels()}") from None

    # -- the page and its scheme

    def test_page_is_served_from_app_with_type_and_policy(self):
        self.assertEqual(self.session.url(), PAGE)
        # The page's title names the active tab, if there is one, before the program's name.
        self.assertRegex(self.session.execute("return document.title"), r"^(.+ \u2014 )?Ostrafel$")
        self.assertTrue(self.session.execute("return window.isSecureContext"))
        head = self.session.execute_async("""
            fetch('app://main/index.html').then(r => done({status: r.status,
                type: r.headers.get('Content-Type'), csp: r.headers.get('Content-Security-Policy')}),
              e => done({failed: String(e)}));""")
        self.assertEqual(head, {"status": 200, "type": "text/html; charset=utf-8", "csp": CSP})
        # The policy is in force: an inline script does not run.
        blocked = self.session.execute_async("""
            document.addEventListener('securitypolicyviolation', e => done(e.violatedDirective), {once: true});
            const s = document.createElement('script');
            s.textContent = 'window.__inline = true';
            document.head.append(s);""")
        self.assertTrue(blocked.startswith("script-src"), blocked)
        self.assertIsNone(self.session.execute("return window.__inline"))

    def test_unknown_and_refused_page_paths_get_a_fixed_answer_with_the_policy(self):
        fetch = """fetch(arguments[0]).then(r => r.text().then(t => done([r.status, t,
            r.headers.get('Content-Security-Policy')])), e => done('failed'))"""
        for path in ["app://main/nothing-here.js", "app://main/index.html%00", "app://main/assets%2f..%2findex.html",
                     "app://main/index.html/"]:
            with self.subTest(path):
                self.assertEqual(self.session.execute_async(fetch, path), [404, "Not found", CSP])
        self.assertEqual(self.session.execute_async(fetch, "app://main/%69ndex.html")[0], 200)

    # -- the bridge

    def test_list_dir_through_the_bridge_shows_the_answer(self):
        folder = os.path.join(self.work, "listed")
        os.makedirs(os.path.join(folder, "queries"))
        with open(os.path.join(folder, "report.sql"), "w") as f:
            f.write("select 1;\n")
        reply = self.call("list_dir", path=folder)
        self.assertTrue(reply["ok"], reply)
        self.assertCountEqual(reply["value"], [
            {"name": "queries", "path": folder + "/queries", "isDir": True},
            {"name": "report.sql", "path": folder + "/report.sql", "isDir": False},
        ])
        # The page shows what it got, and the picture is kept.
        shown = self.session.execute_async("""
            window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({cmd: 'list_dir', args: {path: arguments[0]}}))
              .then(text => {
                const out = document.createElement('pre');
                out.id = 'list-dir-answer';
                out.textContent = JSON.stringify(JSON.parse(text).value.map(e => e.name).sort());
                document.body.append(out);
                done(out.textContent);
              });""", folder)
        self.assertEqual(json.loads(shown), ["queries", "report.sql"])
        self.session.screenshot(os.path.join(ARTIFACTS, "shell-list-dir.png"))

    def test_malformed_messages_are_refused_and_the_page_keeps_working(self):
        cases = [
            ("not JSON", "list_dir please", "bridge message is not valid JSON"),
            ("cut short", '{"cmd":"dialog_open"', "bridge message is not valid JSON"),
            ("not an object", "[1, 2]", "bridge message must be a JSON object"),
            ("no command name", "{}", "bridge message has no command name"),
            ("a number as name", '{"cmd": 5}', "bridge message has no command name"),
            ("arguments not an object", '{"cmd":"list_dir","args":[1]}',
             "arguments of command list_dir must be a JSON object"),
            ("dialog arguments not an object", '{"cmd":"dialog_open","args":5}',
             "arguments of command dialog_open must be a JSON object"),
            ("name in another case", '{"cmd":"List_Dir","args":{}}', "Command List_Dir not found"),
            ("missing key", '{"cmd":"list_dir","args":{}}',
             "invalid args `path` for command `list_dir`: command list_dir missing required key path"),
            ("dialog without options", '{"cmd":"dialog_save","args":{}}',
             "invalid args `options` for command `dialog_save`: command dialog_save missing required key options"),
            ("dialog with filters that are not a list", '{"cmd":"dialog_save","args":{"options":{"filters":"sql"}}}',
             "invalid args `options` for command `dialog_save`: `filters` must be a list"),
            ("several files asked for", '{"cmd":"dialog_open","args":{"options":{"multiple":true}}}',
             "invalid args `options` for command `dialog_open`: choosing several files is not supported"),
        ]
        for label, message, error in cases:
            with self.subTest(label):
                self.assertEqual(self.post(message), {"ok": False, "error": error})
        with self.subTest("a value that is not a text"):
            reply = self.session.execute_async(POST.replace("arguments[0]", "{cmd: 'list_dir'}"))
            self.assertEqual(json.loads(reply), {"ok": False, "error": "bridge message must be a JSON text"})
        with self.subTest("the command name after the arguments, and repeated: the last one counts"):
            reply = self.post('{"args":{"path":%s},"cmd":"dialog_open","cmd":"list_dir"}' % json.dumps(self.work))
            self.assertTrue(reply["ok"], reply)
        self.assertEqual([w.is_app for w in self.display.top_levels()], [True])
        self.assertTrue(self.call("list_dir", path=self.work)["ok"])

    def test_calls_in_flight_together_each_get_their_own_answer(self):
        folders = []
        for i in range(8):
            folder = os.path.join(self.work, f"many-{i}")
            os.makedirs(folder)
            open(os.path.join(folder, f"only-{i}.sql"), "w").close()
            folders.append(folder)
        names = self.session.execute_async("""
            const bridge = window.webkit.messageHandlers.bridge;
            const calls = [];
            for (let round = 0; round < 5; round++)
              for (const path of arguments[0])
                calls.push(bridge.postMessage(JSON.stringify({cmd: 'list_dir', args: {path}}))
                  .then(text => JSON.parse(text).value.map(e => e.name).join()));
            Promise.all(calls).then(done);""", folders)
        self.assertEqual(names, [f"only-{i}.sql" for i in range(8)] * 5)

    def test_hundreds_of_late_answers_with_dialogs_meanwhile_all_arrive(self):
        # Waves of connection tests against a server that accepts and then
        # says nothing: each wave waits until the listener lets go, about when
        # WebKit drops the script context its messages arrived in (it does
        # after a pause without messages), and then all its answers arrive at
        # once. Between the waves a dialog opens and closes.
        sizes = [1, 50, 1, 100, 1, 147]
        self.session.execute("window.__late = [];")
        for wave, calls in enumerate(sizes):
            with HoldingListener() as listener:
                request = {"name": "held", "kind": "sqlserver", "host": "127.0.0.1", "port": listener.port,
                           "database": "", "username": "sa", "password": "secret", "encrypt": False,
                           "authMethod": "sql", "tenantId": "", "clientId": "", "color": None, "filePath": None}
                self.session.execute("""
                    const bridge = window.webkit.messageHandlers.bridge;
                    for (let i = 0; i < arguments[1]; i++)
                      bridge.postMessage(JSON.stringify({cmd: 'test_connection_params', args: {req: arguments[0]}}))
                        .then(text => window.__late.push(JSON.parse(text)),
                              e => window.__late.push({rejected: String(e)}));""", request, calls)
                wait_for("the wave to reach the listener", lambda: listener.held() >= calls)
                # Nothing reaches the bridge meanwhile; each wave lets go a little later.
                time.sleep(WEBKIT_MESSAGE_CONTEXT_IDLE - 0.2 + 0.3 * wave)
            expected = sum(sizes[:wave + 1])
            wait_for(f"wave {wave}'s answers", lambda: self.session.execute(
                "return window.__late.length") >= expected)
            if wave % 2 == 1:
                self.start_dialog("dialog_open", {"directory": True, "multiple": False})
                self.wait_for_window("Open Folder")
                self.display.press("Escape")
                self.assertEqual(self.dialog_answer(), {"ok": True, "value": None})
                self.wait_for_only_main_window()
        answers = self.session.execute("return window.__late")
        self.assertEqual(len(answers), sum(sizes))
        for answer in answers:
            self.assertEqual(answer.get("ok"), False, answer)
            self.assertTrue(answer["error"], answer)
        self.assertEqual(len(self.display.top_levels()), 1)
        self.assertTrue(self.call("list_dir", path=self.work)["ok"])

    def test_a_large_file_goes_through_the_bridge_intact(self):
        path = os.path.join(self.work, "large.sql")
        answer = self.session.execute_async("""
            const bridge = window.webkit.messageHandlers.bridge;
            const line = 'select \\u00e9t\\u00e9, \\u{1F600} from t; -- "quoted" \\\\ back\\n';
            const times = Math.ceil(6e6 / line.length);
            const content = line.repeat(times);
            bridge.postMessage(JSON.stringify({cmd: 'write_text_file', args: {path: arguments[0], content}}))
              // The answer is large: the page's own bridge reads it as the shell hands it over, in pieces
              // (its test hooks are there once the page's script has started).
              .then(async () => {
                while (!window.ostrafelTest) await new Promise(wait => setTimeout(wait, 50));
                return window.ostrafelTest.invoke('read_text_file', {path: arguments[0]});
              })
              .then(text => done({same: text === content, line, times}), error => done({error: String(error)}));""", path)
        self.assertTrue(answer.get("same"), answer.get("error"))
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), answer["line"] * answer["times"])

    # -- the window

    def test_window_size_and_minimum(self):
        rect = self.session.window_rect()
        expected = default_window_size(self.display)
        self.assertEqual((rect["width"], rect["height"]), expected)
        try:
            self.session.set_window_rect(500, 300)
            rect = self.session.window_rect()
            self.assertGreaterEqual(rect["width"], 900)
            self.assertGreaterEqual(rect["height"], 600)
        finally:
            self.session.set_window_rect(*expected)

    def test_the_window_shows_the_program_icon_in_every_size(self):
        window = next(w for w in self.display.top_levels() if w.is_app)
        # Every value, comma-separated, however long the property.
        done = subprocess.run(["xprop", "-notype", "-len", str(1 << 24), "-id", hex(window.xid),
                               "-f", "_NET_WM_ICON", "32c", " = $0+", "_NET_WM_ICON"],
                              capture_output=True, text=True, timeout=WAIT, check=True)
        name, _, values = done.stdout.partition(" = ")
        self.assertEqual(name, "_NET_WM_ICON", done.stdout[:200])
        cardinals = [int(v) for v in values.split(",")]
        # Width, height, then that many ARGB pixels, for each size.
        icons = {}
        while cardinals:
            width, height = cardinals[0], cardinals[1]
            icons[(width, height)] = cardinals[2:2 + width * height]
            del cardinals[:2 + width * height]
        self.assertEqual(sorted(icons), [(n, n) for n in ICON_SIZES])
        for size in ICON_SIZES:
            with self.subTest(size=size):
                png = os.path.join(ICONS, f"{size}x{size}", "apps", "com.velno.ostrafel.png")
                self.assertTrue(icons[(size, size)] == png_argb(png), "the window's icon is not the program's")

    # -- navigation

    def test_navigation_stays_on_app_and_new_windows_are_refused(self):
        self.session.execute("window.__marker = 'still here'")
        for target in ["https://example.com/", "file:///etc/passwd", "about:blank", "app://elsewhere/index.html",
                       "app://main/nothing-here.html", "app://main/index.html?second"]:
            with self.subTest(target):
                self.session.execute("location.href = arguments[0]", target)
                # A round trip through the UI process: the navigation has been decided by then.
                self.assertTrue(self.call("list_dir", path=self.work)["ok"])
                self.assert_page_unchanged()
        opened = self.session.execute("return [window.open('app://main/index.html'), window.open('https://example.com/')]")
        self.assertEqual(opened, [None, None])
        self.assertEqual(len(self.session.window_handles()), 1)
        self.assert_page_unchanged()

    def round_trip(self):
        """A bridge call there and back: whatever the page asked of the UI process before is handled by then."""
        self.assertTrue(self.session.execute_async(
            "setTimeout(() => window.webkit.messageHandlers.bridge.postMessage("
            "JSON.stringify({cmd: 'list_dir', args: {path: arguments[0]}})).then(done), 0)", self.work))

    def test_reload_and_history_steps_are_refused_from_script_and_keys(self):
        self.session.execute("window.__marker = 'still here'")
        self.session.execute("location.reload()")
        self.round_trip()
        self.assert_page_unchanged()
        window = self.wait_for_window("Ostrafel")
        for keys in [("F5",), ("Control_L", "r"), ("Control_L", "Shift_L", "r"), ("Alt_L", "Left"), ("BackSpace",),
                     ("XF86Reload",), ("XF86Back",)]:
            with self.subTest(keys=keys):
                self.display.focus(window)
                self.display.press(*keys)
                self.round_trip()
                self.assert_page_unchanged()
        # A second document in the history: going back to the first is refused too.
        self.session.navigate(PAGE)
        self.session.execute("window.__marker = 'still here'")
        for step in ["history.back()", "history.go(-1)"]:
            with self.subTest(step):
                self.session.execute(step)
                self.round_trip()
                self.assert_page_unchanged()

    def test_the_window_follows_the_page_background_for_the_next_start(self):
        kept = os.path.join(self.home, ".config", "ostrafel", "window-background")

        def kept_colour():
            try:
                with open(kept, encoding="utf-8") as f:
                    return f.read().strip()
            except FileNotFoundError:
                return None
        shown = self.session.execute(
            "return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()")
        self.assertEqual(shown, "#1e1f22")  # the default settings' shade
        wait_for("the page's colour kept", lambda: kept_colour() == shown)
        try:
            self.session.execute("document.documentElement.style.setProperty('--bg', '#121316')")
            wait_for("the shade kept", lambda: kept_colour() == "#121316")
            # What is not a colour is not kept.
            self.session.execute("document.documentElement.style.setProperty('--bg', 'url(x)')")
            self.session.execute("window.webkit.messageHandlers.ostrafelBackground.postMessage('#12131')")
            self.round_trip()
            self.assertEqual(kept_colour(), "#121316")
        finally:
            self.session.execute("document.documentElement.style.setProperty('--bg', arguments[0])", shown)
        wait_for("the page's colour kept again", lambda: kept_colour() == shown)

    def test_form_controls_are_drawn_dark_in_the_dialogs(self):
        """The connection dialog and Settings in the real window: selects,
        checkboxes and number inputs drawn by the page, not natively light."""
        probe = """
            const style = getComputedStyle(document.querySelector(arguments[0]));
            return {appearance: style.webkitAppearance || style.appearance, background: style.backgroundColor,
                    color: style.color, scheme: getComputedStyle(document.documentElement).colorScheme};"""
        wait_for("the workbench", lambda: self.session.execute(
            "return document.getElementById('add-conn') !== null && !document.querySelector('.app').inert"))
        self.session.execute("document.getElementById('add-conn').click()")
        wait_for("the dialog", lambda: self.session.execute("return document.getElementById('conn-dialog').open"))
        try:
            cases = [("#conn-kind", "none"), ("#conn-auth", "none"), ("#conn-encrypt", "none"), ("#conn-port", "textfield")]
            for selector, appearance in cases:
                with self.subTest(selector):
                    style = self.session.execute(probe, selector)
                    self.assertEqual(style["appearance"], appearance)
                    self.assertEqual(style["scheme"], "dark")
                    self.assertIn(style["background"], ["rgb(69, 73, 74)"])
                    if selector != "#conn-encrypt":
                        self.assertEqual(style["color"], "rgb(187, 187, 187)")
            box = self.session.execute("const r = document.getElementById('conn-encrypt').getBoundingClientRect();"
                                       " return [r.width, r.height]")
            self.assertEqual(box, [15, 15])
            self.session.execute("document.getElementById('conn-encrypt').checked = true")
            self.assertEqual(self.session.execute(probe, "#conn-encrypt")["background"], "rgb(54, 88, 128)")
            self.shoot("shell-connection-dialog.png")
        finally:
            self.session.execute("document.getElementById('conn-cancel').click()")
        self.session.execute("document.getElementById('settings-btn').click()")
        wait_for("Settings", lambda: self.session.execute(
            "return document.getElementById('settings-dialog')?.open === true"))
        try:
            for selector in ["#settings-theme", "#settings-shade"]:
                with self.subTest(selector):
                    style = self.session.execute(probe, selector)
                    self.assertEqual(style["appearance"], "none")
                    self.assertEqual(style["color"], "rgb(187, 187, 187)")
            self.shoot("shell-settings-dialog.png")
        finally:
            self.session.execute("document.getElementById('settings-cancel').click()")

    def shoot(self, name):
        """The whole X screen, as the user sees the window, once the page has drawn its last change."""
        self.session.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))")
        self.round_trip()
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=True, timeout=WAIT)
        # And as the web view draws it.
        self.session.screenshot(os.path.join(ARTIFACTS, name.replace(".png", "-view.png")))

    # -- downloads

    def download(self, href_script, name):
        self.session.execute(f"""
            const a = document.createElement('a');
            a.href = {href_script};
            a.download = arguments[0];
            document.body.append(a);
            a.click();
            a.remove();""", name)

    def wait_for_file(self, path, content):
        def done():
            try:
                with open(path, "rb") as f:
                    return f.read() == content
            except FileNotFoundError:
                return False
        wait_for(path, done)

    def test_downloads_get_names_of_their_own_and_failures_reach_the_page(self):
        self.session.execute("window.__marker = 'still here'")
        blob = "URL.createObjectURL(new Blob(['a,b\\n1,2\\n'], {type: 'text/csv'}))"
        self.download(blob, "result.csv")
        self.wait_for_file(os.path.join(self.downloads, "result.csv"), b"a,b\n1,2\n")
        self.download(blob, "result.csv")
        self.wait_for_file(os.path.join(self.downloads, "result (1).csv"), b"a,b\n1,2\n")
        self.download(blob, "../../escape.csv")
        self.wait_for_file(os.path.join(self.downloads, "escape.csv"), b"a,b\n1,2\n")
        # A data: address is neither saved nor shown: not as a link with a
        # file name, a place the page goes to, or a new window.
        self.download("'data:text/plain,plain%20text'", "note.txt")
        self.session.execute("location.href = 'data:text/html,<p>elsewhere</p>'")
        self.session.execute("window.open('data:text/plain,opened')")
        self.round_trip()
        self.assert_page_unchanged()
        # Downloads are saved in turn: once one of the page's own, offered
        # after them, is saved, any of theirs would have been too.
        self.download(blob, "after.csv")
        self.wait_for_file(os.path.join(self.downloads, "after.csv"), b"a,b\n1,2\n")
        saved = set(os.listdir(self.downloads))
        self.assertEqual(saved, {"escape.csv", "result (1).csv", "result.csv", "after.csv"})
        self.assertEqual(len(self.session.window_handles()), 1)

        # The folder cannot be made: the page hears of it.
        self.session.execute("window.__failed = [];"
                             "addEventListener('ostrafel-download-failed', e => __failed.push(e.detail));")
        os.rename(self.downloads, self.downloads + ".done")
        open(self.downloads, "w").close()
        try:
            self.download(blob, "result.csv")
            failed = wait_for("the failure event", lambda: self.session.execute("return __failed"))
        finally:
            os.remove(self.downloads)
            os.rename(self.downloads + ".done", self.downloads)
        self.assertEqual(len(failed), 1)
        self.assertEqual(failed[0]["fileName"], "result.csv")
        self.assertTrue(failed[0]["error"].startswith(f"cannot create the folder {self.downloads}: "), failed[0])
        self.assert_page_unchanged()

    # -- the file dialogs

    def test_open_dialog_answers_the_chosen_file_or_null(self):
        with open(os.path.join(self.work, "data.SQLite3"), "w") as f:
            f.write("")
        sqlite_filter = {"multiple": False, "filters": [{"name": "SQLite database",
                                                          "extensions": ["db", "sqlite", "sqlite3"]}]}
        with self.subTest("a file typed into the location bar"):
            self.start_dialog("dialog_open", sqlite_filter)
            window = self.wait_for_window("Open File")
            self.type_location(window, os.path.join(self.work, "data.SQLite3"))
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": os.path.join(self.work, "data.SQLite3")})
            self.wait_for_only_main_window()
        with self.subTest("cancelled with Escape"):
            self.start_dialog("dialog_open", {"directory": True, "multiple": False})
            self.wait_for_window("Open Folder")
            self.display.press("Escape")
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": None})
            self.wait_for_only_main_window()
        with self.subTest("closed by the window's close button"):
            self.start_dialog("dialog_open", {"directory": True, "multiple": False})
            window = self.wait_for_window("Open Folder")
            self.display.request_close(window)
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": None})
            self.wait_for_only_main_window()
        self.assertTrue(self.call("list_dir", path=self.work)["ok"])

    def test_save_dialog_proposes_the_name_and_confirms_overwriting(self):
        sql_filter = [{"name": "SQL", "extensions": ["sql"]}]
        new_path = os.path.join(self.work, "new query.sql")
        with self.subTest("a new file"):
            self.start_dialog("dialog_save", {"defaultPath": new_path, "filters": sql_filter})
            self.wait_for_window("Save File")
            self.display.press("Return")
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": new_path})
            self.wait_for_only_main_window()
        with self.subTest("an existing file: replaced only after confirming"):
            existing = os.path.join(self.work, "existing.sql")
            with open(existing, "w") as f:
                f.write("select 1;\n")
            self.start_dialog("dialog_save", {"defaultPath": existing, "filters": sql_filter})
            self.wait_for_window("Save File")
            self.display.press("Return")
            question = wait_for("the overwrite question", lambda: next(
                (w for w in self.display.top_levels() if w.name == ""), None))
            self.assertIsNone(self.session.execute("return window.__dialog === undefined ? null : window.__dialog"))
            subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "shell-save-overwrite.png")],
                           check=False, timeout=WAIT)
            self.display.focus(question)
            self.display.press("Return")  # "Replace" is the default
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": existing})
            self.wait_for_only_main_window()
        with self.subTest("cancelled"):
            self.start_dialog("dialog_save", {"defaultPath": "query.sql"})
            self.wait_for_window("Save File")
            self.display.press("Escape")
            self.assertEqual(self.dialog_answer(), {"ok": True, "value": None})
            self.wait_for_only_main_window()


def png_argb(path):
    """The pixels of an 8-bit RGBA PNG without interlacing, as 0xAARRGGBB numbers row by row."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert (body[8], body[9], body[12]) == (8, 6, 0), f"{path}: not 8-bit RGBA without interlacing"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append(line)
        previous = line
    return [(line[i + 3] << 24) | (line[i] << 16) | (line[i + 1] << 8) | line[i + 2]
            for line in rows for i in range(0, stride, 4)]


def dominant_colour(png):
    """The colour that covers most of a screenshot, as (r, g, b)."""
    out = subprocess.run(["convert", png, "-sample", "340x215!", "-format", "%c", "histogram:info:-"],
                         capture_output=True, text=True, check=True, timeout=WAIT).stdout
    best = max((line for line in out.splitlines() if ":" in line), key=lambda line: int(line.split(":")[0]))
    rgb = best.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
    return tuple(int(float(c)) for c in rgb)


class FirstFrameTests(unittest.TestCase):
    """Screenshots of the window from its first frame until the page has drawn
    itself: none is lighter than the dark theme's background."""

    # The brightest channel a frame's main colour may have: that of the
    # page's sidebar (#313335), the lightest of its large surfaces.
    BRIGHTEST = 0x35

    def test_no_light_frame_before_the_page_draws(self):
        cases = [
            ("nothing kept: the default", None, (0x1e, 0x1f, 0x22)),
            ("the darkest shade kept", "#121316\n", (0x12, 0x13, 0x16)),
            ("a kept file that holds no colour", "light grey\n", (0x1e, 0x1f, 0x22)),
        ]
        display = xdisplay.Display()
        for label, kept, shell_colour in cases:
            with self.subTest(label):
                home, env = private_home()
                try:
                    if kept is not None:
                        os.makedirs(os.path.join(home, ".config", "ostrafel"))
                        with open(os.path.join(home, ".config", "ostrafel", "window-background"), "w") as f:
                            f.write(kept)
                    frames = self.capture_start(display, env, home, label)
                    self.assertTrue(frames, "no frame was captured")
                    for frame in frames:
                        colour = dominant_colour(frame)
                        self.assertLessEqual(max(colour), self.BRIGHTEST, f"{frame}: {colour}")
                        # The shell's colour until the page draws, then the page's own;
                        # black is a window the toolkit has not drawn yet (there is no
                        # compositor), caught when the machine is slow.
                        self.assertIn(colour, [(0, 0, 0), shell_colour, (0x1e, 0x1f, 0x22)], frame)
                finally:
                    shutil.rmtree(home, ignore_errors=True)

    def test_a_saved_darker_shade_is_the_only_colour_from_the_first_frame(self):
        """A user who chose the darkest shade: the shell's colour, the page's
        frames before its script runs and its drawn workbench are all that shade."""
        home, env = private_home()
        try:
            driver = webdriver.Driver(dict(env, OSTRAFEL_TEST_AUTOMATION="1"),
                                      os.path.join(ARTIFACTS, "shell-first-frame-shade.log"))
            try:
                session = driver.new_session(EXE)
                try:
                    session.execute("localStorage.setItem('ostrafel.settings.v1', '{\"surfaceShade\":\"darkest\"}')")
                finally:
                    session.close()
            finally:
                driver.stop()
            kept = os.path.join(home, ".config", "ostrafel", "window-background")
            os.makedirs(os.path.dirname(kept), exist_ok=True)
            with open(kept, "w") as f:
                f.write("#121316\n")
            frames = self.capture_start(xdisplay.Display(), env, home, "the darkest shade chosen")
            self.assertTrue(frames, "no frame was captured")
            for frame in frames:
                self.assertIn(dominant_colour(frame), [(0, 0, 0), (0x12, 0x13, 0x16)], frame)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def capture_start(self, display, env, home, label):
        """Starts the program, screenshots its window until the page's first frame, and returns the files."""
        folder = os.path.join(ARTIFACTS, "first-frames", label.replace(" ", "-").replace(":", ""))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        proc = subprocess.Popen([EXE], env=dict(env, OSTRAFEL_TEST_FIRST_PAINT="1"), stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        frames = []
        try:
            while proc.poll() is None:
                window = next((w for w in display.top_levels() if w.pid == proc.pid), None)
                if window is None:
                    time.sleep(0.02)
                    continue
                path = os.path.join(folder, f"frame-{len(frames):03d}.png")
                try:
                    shot = subprocess.run(["import", "-window", hex(window.xid), path], capture_output=True, timeout=10)
                except subprocess.TimeoutExpired:
                    continue  # the window went while it was read
                if shot.returncode == 0 and os.path.exists(path):
                    frames.append(path)
            self.assertEqual(proc.stdout.read(), "first-paint\n")
            self.assertEqual(proc.wait(timeout=WAIT), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return frames


class ContextMenuTests(unittest.TestCase):
    """Right-clicks from the X display on a window that no driver controls
    (under automation the web view shows no menu of its own at all)."""

    def test_a_right_click_outside_editable_fields_shows_no_menu(self):
        home, env = private_home()
        display = xdisplay.Display()
        kept = os.path.join(home, ".config", "ostrafel", "window-background")
        proc = subprocess.Popen([EXE], env=env)
        try:
            window = wait_for("the window", lambda: next((w for w in display.top_levels() if w.pid == proc.pid), None))

            def page_ready():
                try:
                    with open(kept, encoding="utf-8") as f:
                        return f.read().strip() == "#1e1f22"  # the page has applied its theme
                except FileNotFoundError:
                    return False
            wait_for("the page", page_ready)
            self.assertEqual(display.top_levels(popups=True), [])
            # Below the empty list's text in the sidebar, and in the empty workbench.
            for label, (x, y) in [("the empty sidebar", (120, 500)), ("the empty workbench", (800, 600))]:
                with self.subTest(label):
                    display.focus(window)
                    display.click(x, y, button=3)  # the window sits at the screen's corner
                    time.sleep(2)  # a menu would be up by now; its absence cannot be waited for
                    self.assertEqual(display.top_levels(popups=True), [])
            subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "shell-right-click.png")],
                           check=False, timeout=WAIT)
        finally:
            proc.terminate()
            proc.wait(timeout=WAIT)
            shutil.rmtree(home, ignore_errors=True)


    def test_a_right_click_in_an_input_keeps_cut_copy_and_paste(self):
        home, env = private_home()
        spots = self.dialog_spots(env)
        display = xdisplay.Display()
        proc = subprocess.Popen([EXE], env=env)
        try:
            window = wait_for("the window", lambda: next((w for w in display.top_levels() if w.pid == proc.pid), None))
            wait_for("the started page drawn", lambda: drawn(spots["add"]) and drawn(spots["empty"]))
            display.focus(window)
            display.click(*centre(spots["add"]))
            # The dialog opens with its name field focused. Each step waits
            # until the window shows it.
            wait_for("the dialog drawn", lambda: drawn(spots["name"]))
            empty = screen_part(spots["name"])
            display.focus(window)
            display.type_text("copied text")
            wait_for("the typed text", lambda: screen_part(spots["name"]) != empty)
            typed = screen_part(spots["name"])
            display.press("Control_L", "a")
            # The web view sends clicks on ahead of keys it has not handled
            # yet: the click waits until the selection shows.
            wait_for("the selection", lambda: colours(screen_part(spots["name"])) - colours(typed) - colours(empty))
            # On the selected text itself, as a user does: a right click past
            # the text's end is outside the selection.
            x, y, _, height = spots["name"]
            display.click(int(x + 30), int(y + height / 2), button=3)
            menus = wait_for("the native menu", display.menus)
            subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "shell-input-menu.png")],
                           check=False, timeout=WAIT)
            # Cut, Copy and Paste, and nothing else: three entries high, the
            # second of them copies.
            self.assertEqual(len(menus), 1, menus)
            self.assertLess(menus[0].height, 4 * 24, menus)
            display.press("Down")
            display.press("Down")
            display.press("Return")
            wait_for("the copied text", lambda: subprocess.run(
                ["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                timeout=WAIT).stdout == "copied text")
        finally:
            proc.terminate()
            proc.wait(timeout=WAIT)
            shutil.rmtree(home, ignore_errors=True)

    def dialog_spots(self, env):
        """Where the sidebar's add button and the connection dialog's name
        field sit, measured under a driver in a window of the same size."""
        rect = "const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height];"
        _, measuring = private_home()
        driver = webdriver.Driver(dict(measuring, OSTRAFEL_TEST_AUTOMATION="1"),
                                  os.path.join(ARTIFACTS, "shell-context-menu-tests.log"))
        try:
            session = driver.new_session(EXE)
            try:
                wait_for("the sidebar", lambda: session.execute("return document.getElementById('add-conn') !== null"))
                add = session.execute(rect.replace("arguments[0]", "document.getElementById('add-conn')"))
                # The list is filled once the page has started, so its text
                # on the screen says the page takes clicks.
                wait_for("the empty list", lambda: session.execute(
                    "return document.querySelector('#connection-list .sidebar-empty') !== null"))
                empty = session.execute(rect.replace("arguments[0]",
                                                     "document.querySelector('#connection-list .sidebar-empty')"))
                session.execute("document.getElementById('add-conn').click()")
                wait_for("the dialog", lambda: session.execute("return document.getElementById('conn-dialog').open"))
                name = session.execute(rect.replace("arguments[0]", "document.getElementById('conn-name')"))
            finally:
                session.close()
        finally:
            driver.stop()
        return {"add": add, "empty": empty, "name": name}


def centre(box):
    x, y, width, height = box
    return int(x + width / 2), int(y + height / 2)


def default_window_size(display):
    """1360 by 860, cut to the screen less the window's frame (32 by 48); with no
    window manager the work area is the whole screen."""
    width, height = display.screen_size()
    return min(1360, width - 32), min(860, height - 48)


def screen_part(box):
    """The pixels of `box` of the screen (the window sits at its corner)."""
    x, y, width, height = (int(v) for v in box)
    shot = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=WAIT)
    return shot.stdout if shot.returncode == 0 else None


def colours(pixels):
    return {pixels[i:i + 3] for i in range(0, len(pixels or b""), 3)}


def drawn(box):
    """Whether the page has drawn something in `box`: more than one colour in it."""
    return len(colours(screen_part(box))) > 1


class RestartTests(unittest.TestCase):
    def test_page_storage_survives_a_restart(self):
        home, env = private_home()
        driver = webdriver.Driver(dict(env, OSTRAFEL_TEST_AUTOMATION="1"),
                                  os.path.join(ARTIFACTS, "shell-restart-tests.log"))
        try:
            for step in ("write", "read"):
                session = driver.new_session(EXE)
                try:
                    if step == "write":
                        session.execute("localStorage.setItem('ostrafel.settings.v1', '{\"theme\":\"dark\"}')")
                    else:
                        self.assertEqual(session.execute("return localStorage.getItem('ostrafel.settings.v1')"),
                                         '{"theme":"dark"}')
                finally:
                    session.close()
        finally:
            driver.stop()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
