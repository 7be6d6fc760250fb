"""Addresses that carry markup, in the real window under Xvfb: an app://
address naming no page file, with an <img onerror> that would write a file
through the bridge, loaded by the driver's navigation and dropped as a link
from another GTK window onto the results pane. No script of it runs: no file
is written, the window stays on the workbench, and the bridge gives nothing
to a document that is not the program's own.

Needs what shell_test.py needs (DISPLAY, OSTRAFEL_BUILD_DIR, OSTRAFEL_ARTIFACTS).
"""

import json
import os
import select
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
import xdisplay  # noqa: E402
from shell_test import ARTIFACTS, BUILD_DIR, EXE, PAGE, WAIT, private_home, wait_for  # noqa: E402

DRAG_SOURCE = os.path.join(BUILD_DIR, "tests", "link_drag_source")


def crafted_address(target):
    """app://main/ and the encoded markup whose onerror writes `target` through the bridge."""
    message = ("JSON.stringify({cmd:'write_text_file',args:{path:'%s',content:'written by a crafted address'}})"
               % target)
    markup = '<img src=x onerror="window.webkit.messageHandlers.bridge.postMessage(%s)">' % message
    return "app://main/" + urllib.parse.quote(markup, safe="")


def next_line(process):
    """The next line the process prints; fails when none comes within WAIT seconds."""
    ready, _, _ = select.select([process.stdout], [], [], WAIT)
    if not ready:
        raise AssertionError("the drag source said nothing")
    return process.stdout.readline().strip()


class CraftedAddressTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home, env = private_home()
        cls.driver = webdriver.Driver(dict(env, OSTRAFEL_TEST_AUTOMATION="1"),
                                      os.path.join(ARTIFACTS, "shell-crafted-address.log"))
        try:
            # A refused navigation never loads: the driver must not wait for its load.
            cls.session = cls.driver.new_session(EXE, page_load_strategy="none")
        except Exception:
            cls.driver.stop()
            raise
        cls.display = xdisplay.Display()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        def workbench_ready():
            try:
                return self.session.execute("return document.getElementById('results-pane') !== null"
                                            " && document.querySelector('.app')?.inert === false")
            except webdriver.WebDriverError:
                return False  # the page is not there yet
        wait_for("the workbench", workbench_ready)
        self.session.execute("window.__marker = 'still here'")

    def assert_still_on_the_workbench(self, target):
        # A bridge call there and back: whatever the view was asked before is decided by then.
        reply = json.loads(self.session.execute_async(
            "window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({cmd: 'list_dir', args: {path: arguments[0]}}))"
            ".then(done, e => done(JSON.stringify({rejected: String(e)})))", self.home))
        self.assertTrue(reply.get("ok"), reply)
        self.assertEqual(self.session.url(), PAGE)
        self.assertEqual(self.session.execute("return window.__marker"), "still here")
        self.assertFalse(os.path.exists(target), "the crafted address wrote its file")

    def test_the_driver_navigating_to_it_leaves_the_workbench_in_place(self):
        target = os.path.join(self.home, "written-by-navigation")
        self.session.navigate(crafted_address(target))
        self.assert_still_on_the_workbench(target)
        # The page asking for it itself: the scheme answers a fixed text, with the policy.
        answer = self.session.execute_async(
            "fetch(arguments[0]).then(r => r.text().then(t => done({status: r.status, text: t,"
            " csp: r.headers.get('Content-Security-Policy') !== null})), e => done({failed: String(e)}))",
            crafted_address(target))
        self.assertEqual(answer, {"status": 404, "text": "Not found", "csp": True})
        self.session.screenshot(os.path.join(ARTIFACTS, "shell-crafted-address-navigated.png"))

    def test_a_link_dropped_on_the_results_pane_is_refused(self):
        target = os.path.join(self.home, "written-by-drop")
        window = wait_for("the window", lambda: next(
            (w for w in self.display.top_levels() if w.is_app), None))
        # The results pane shows with a tab open.
        if not self.session.execute("return document.querySelector('#tabs .tab') !== null"):
            self.session.execute("document.getElementById('new-tab').click()")
            wait_for("the + New menu", lambda: self.session.execute(
                "return document.querySelector('.menu > button') !== null"))
            self.session.execute("document.querySelector('.menu > button').click()")
            wait_for("the scratch tab", lambda: self.session.execute(
                "return document.getElementById('results-pane').getBoundingClientRect().height > 0"))
        x, y, width, height = self.session.execute(
            "const r = document.getElementById('results-pane').getBoundingClientRect();"
            " return [r.x, r.y, r.width, r.height]")
        self.assertGreater(width * height, 0, "the results pane is not shown")
        # The window sits at the screen's corner (no window manager): page and screen coordinates agree.
        # Near the pane's top left corner, which is on the screen however small the screen.
        drop_at = (int(x + min(width, 200) / 2), int(y + min(height, 200) / 2))
        # The drag source goes over the sidebar, above the program's window.
        source = subprocess.Popen([DRAG_SOURCE, crafted_address(target), "20", "200"],
                                  stdout=subprocess.PIPE, text=True, bufsize=1,
                                  env=dict(os.environ, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory"))
        try:
            self.assertEqual(next_line(source), "ready")
            grab_at = (100, 240)
            self.display.move(*grab_at)
            self.display.button(1, True)
            # Past the toolkit's drag threshold, so the drag begins.
            for step in range(1, 6):
                self.display.move(grab_at[0] - 4 * step, grab_at[1] + 4 * step)
            self.assertEqual(next_line(source), "began")
            for step in range(1, 21):
                self.display.move(grab_at[0] + (drop_at[0] - grab_at[0]) * step // 20,
                                  grab_at[1] + (drop_at[1] - grab_at[1]) * step // 20)
            # Let go once the drag is over the program's window (the source says so).
            over_ours = f"over {window.xid:#x}"
            said = [next_line(source)]
            while said[-1] != over_ours:
                said.append(next_line(source))
            self.display.button(1, False)
            while said[-1].startswith("over "):
                said.append(next_line(source))
            source.wait(timeout=WAIT)
        finally:
            if source.poll() is None:
                source.kill()
                source.wait()
            source.stdout.close()
        # The drop on the program's window was not taken.
        self.assertEqual(said[-1], "refused", said)
        self.assert_still_on_the_workbench(target)
        self.session.screenshot(os.path.join(ARTIFACTS, "shell-crafted-address-dropped.png"))


if __name__ == "__main__":
    unittest.main()
