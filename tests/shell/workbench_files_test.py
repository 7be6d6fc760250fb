"""The workbench's files and session in the real window under Xvfb: Save As
through the GTK dialog, Save of a tab without a file as a download named by
the shell, the session written on the window's close, and a kill -9 while
typing that loses at most the last five seconds.

Needs what shell_test.py needs (DISPLAY, OSTRAFEL_BUILD_DIR, OSTRAFEL_ARTIFACTS).
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
import xdisplay  # noqa: E402
from shell_test import ARTIFACTS, EXE, WAIT, private_home, wait_for  # noqa: E402

# A session tab is written at the latest this long after the first change not yet written.
LATEST_WRITE_S = 5
# What the write itself may add on a loaded machine.
WRITE_SLACK_S = 3
# Between two typed words.
TYPING_PAUSE_S = 0.15


def screenshot(name):
    """The whole X screen (the GTK dialogs included); the web view may show a frame behind."""
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False, timeout=WAIT)


class Workbench:
    """One start of the application on a private home, driven by WebKitWebDriver and the X display."""

    def __init__(self, home, env, log_name):
        self.display = xdisplay.Display()
        # A window of an earlier start may still be going away: ours is the one that was not there.
        self.earlier = {w.pid for w in self.display.top_levels()}
        self.pid = None
        self.driver = webdriver.Driver(dict(env, OSTRAFEL_TEST_AUTOMATION="1"), os.path.join(ARTIFACTS, log_name))
        try:
            self.session = self.driver.new_session(EXE)
        except Exception:
            self.driver.stop()
            raise
        self.home = home
        self.wait_for_workbench()

    def wait_for_workbench(self):
        """Until the page's workbench takes input: it takes none while its start-up runs."""
        wait_for("the workbench", lambda: self.session.execute(
            "return document.getElementById('status-left') !== null && document.getElementById('tabs') !== null"
            " && document.querySelector('.app')?.inert === false"))

    def main_window(self):
        window = wait_for("the main window", lambda: next(
            (w for w in self.display.top_levels() if w.is_app and w.pid not in self.earlier), None))
        self.pid = window.pid
        return window

    def gone(self):
        return all(w.pid != self.pid for w in self.display.top_levels())

    def toast(self):
        return self.session.execute("return document.getElementById('toast').textContent")

    def clear_toast(self):
        self.session.execute("document.getElementById('toast').textContent = ''")

    def wait_for_toast(self, pattern):
        return wait_for(f"a toast matching {pattern!r}", lambda: re.fullmatch(pattern, self.toast()) and self.toast())

    def tab_labels(self):
        return self.session.execute(
            "return Array.from(document.querySelectorAll('#tabs .tab .tab-label')).map(el => el.textContent)")

    def editor_text(self):
        """The active tab's text as Monaco shows it (the lines it has drawn)."""
        return self.session.execute(
            "return Array.from(document.querySelectorAll('#editor-container .view-line'))"
            ".sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))"
            ".map(l => l.textContent.replace(/\\u00a0/g, ' ')).join('\\n')")

    def new_scratch_tab(self):
        count = len(self.tab_labels())
        self.session.execute("document.getElementById('new-tab').click()")
        wait_for("the + New menu", lambda: self.session.execute("return document.querySelector('.menu > button') !== null"))
        self.session.execute("document.querySelector('.menu > button').click()")
        wait_for("the scratch tab", lambda: len(self.tab_labels()) == count + 1)

    def focus_editor_end(self):
        """Focuses the editor, its whole text selected, so what is typed next replaces it."""
        self.display.focus(self.main_window())
        self.session.execute("document.querySelector('#editor-container textarea.inputarea').focus()")
        wait_for("the editor's focus", lambda: self.session.execute(
            "return document.activeElement && document.activeElement.classList.contains('inputarea')"))
        self.display.press("Control_L", "a")

    def stop(self):
        if self.pid is None:
            self.main_window()
        self.session.close()
        self.driver.stop()
        wait_for("the window to go", self.gone)


class FilesInTheWindowTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home, env = private_home()
        os.makedirs(os.path.join(cls.home, ".config"))
        with open(os.path.join(cls.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        cls.downloads = os.path.join(cls.home, "Fetched")
        cls.work = os.path.join(cls.home, "work")
        os.makedirs(cls.work)
        cls.app = Workbench(cls.home, env, "shell-files-tests.log")

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def type_into_dialog(self, title, path):
        """Types `path` into the name field of the GTK dialog `title` and accepts it. The dialog fills
        its file list after it appears and may reset its field meanwhile, so
        typing is repeated, more slowly, until the dialog goes."""
        app = self.app
        dialog = wait_for(f"the dialog {title!r}", lambda: next(
            (w for w in app.display.top_levels() if w.name == title), None))
        for settle in (0.3, 1.0, 3.0):
            app.display.focus(dialog)
            time.sleep(settle)
            app.display.press("Control_L", "a")
            app.display.type_text(path)
            app.display.press("Return")
            try:
                wait_for("the dialog to go", lambda: all(w.name != title for w in app.display.top_levels()), timeout=10)
                return
            except AssertionError:
                continue

    def test_the_explorer_lists_a_stored_folder_through_the_bridge_and_opens_a_file(self):
        app = self.app
        folder = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(folder, "nested"))
        for name in ("report.sql", "notes.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("select 1;\n")
        app.session.execute("localStorage.setItem('ostrafel.fileExplorer.v1', JSON.stringify("
                            "{rootPath: arguments[0], expanded: [arguments[0]], collapsed: false})); location.assign(location.href);",
                            folder)
        rows = wait_for("the tree", lambda: app.session.execute(
            "const rows = Array.from(document.querySelectorAll('#file-explorer .fe-row')).map(r => r.textContent);"
            "return rows.length > 1 ? rows : null"))
        self.assertEqual(rows, ["▾📁tree", "▸📁nested", "📄notes.txt", "📄report.sql"])
        app.wait_for_workbench()  # the page was loaded again: a click during its start-up is dropped
        app.session.execute("document.querySelector('#file-explorer .fe-row[data-path$=\"/report.sql\"]').click()")
        wait_for("the file's tab", lambda: "report.sql" in app.tab_labels())
        try:
            wait_for("the highlighted row", lambda: app.session.execute(
                "return document.querySelector('#file-explorer .fe-row.active')?.textContent === '📄report.sql'"))
        except AssertionError:
            state = app.session.execute(
                "const t = window.ostrafelTest?.tabs();"
                "return {tabs: t ? t.all.map(x => [x.filePath, x === t.active]) : null,"
                " rows: Array.from(document.querySelectorAll('#file-explorer .fe-row')).map(r => r.className + ' ' + r.dataset.path)}")
            raise AssertionError(f"no highlighted row for report.sql: {state}") from None
        app.session.screenshot(os.path.join(ARTIFACTS, "shell-explorer.png"))

    def test_save_as_through_the_gtk_dialog_writes_the_typed_path(self):
        app = self.app
        app.new_scratch_tab()
        app.focus_editor_end()
        app.display.type_text("select 42")
        wait_for("the typed text", lambda: app.editor_text() == "select 42")
        app.clear_toast()
        app.session.execute("document.getElementById('save-file-as').click()")
        wait_for("the save dialog", lambda: any(w.name == "Save File" for w in app.display.top_levels()))
        screenshot("shell-save-as-dialog.png")
        target = os.path.join(self.work, "saved_as.sql")
        self.type_into_dialog("Save File", target)
        self.assertEqual(app.wait_for_toast(r"Saved saved_as\.sql"), "Saved saved_as.sql")
        with open(target, encoding="utf-8") as f:
            self.assertEqual(f.read(), "select 42")
        self.assertEqual(app.tab_labels()[-1], "saved_as.sql")
        app.session.screenshot(os.path.join(ARTIFACTS, "shell-save-as-saved.png"))

    def test_open_through_the_gtk_dialog_then_save_writes_the_opened_file_and_save_as_starts_beside_it(self):
        app = self.app
        folder = os.path.join(self.work, "picked")
        os.makedirs(folder)
        opened = os.path.join(folder, "opened.sql")
        with open(opened, "w", encoding="utf-8") as f:
            f.write("select 1")
        app.session.execute("document.getElementById('open-file').click()")
        self.type_into_dialog("Open File", opened)
        wait_for("the opened tab", lambda: app.tab_labels()[-1:] == ["opened.sql"])
        app.focus_editor_end()
        app.display.type_text("select 2")
        wait_for("the unsaved mark", lambda: app.tab_labels()[-1:] == ["• opened.sql"])
        app.clear_toast()
        app.display.press("Control_L", "s")
        self.assertEqual(app.wait_for_toast(r"Saved opened\.sql"), "Saved opened.sql")
        with open(opened, encoding="utf-8") as f:
            self.assertEqual(f.read(), "select 2")
        # Save As starts in the folder of the tab's file: a bare name lands there.
        app.session.execute("document.getElementById('save-file-as').click()")
        self.type_into_dialog("Save File", "copy.sql")
        self.assertEqual(app.wait_for_toast(r"Saved copy\.sql"), "Saved copy.sql")
        with open(os.path.join(folder, "copy.sql"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "select 2")

    def test_save_of_a_tab_without_a_file_downloads_it_and_names_the_file_written(self):
        app = self.app
        app.new_scratch_tab()
        app.focus_editor_end()
        app.display.type_text("select 7")
        wait_for("the typed text", lambda: app.editor_text() == "select 7")
        self.assertEqual(app.tab_labels()[-1], "• Scratch")
        written = []
        for _ in range(2):
            before = set(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else set()
            app.clear_toast()
            app.session.execute("document.getElementById('save-file').click()")
            toast = app.wait_for_toast(r"Downloaded .+ — use Open to load it back")
            new = set(os.listdir(self.downloads)) - before
            self.assertEqual(len(new), 1, new)
            name = new.pop()
            self.assertRegex(name, r"^query-\d{4}-\d\d-\d\d-\d{4}( \(\d+\))?\.sql$")
            self.assertEqual(toast, f"Downloaded {name} — use Open to load it back")
            with open(os.path.join(self.downloads, name), encoding="utf-8") as f:
                self.assertEqual(f.read(), "select 7")
            self.assertEqual(app.tab_labels()[-1], "Scratch")
            written.append(name)
        self.assertNotEqual(written[0], written[1])
        app.session.screenshot(os.path.join(ARTIFACTS, "shell-download-saved.png"))


class SessionInTheWindowTests(unittest.TestCase):
    def setUp(self):
        self.home, self.env = private_home()

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def stored_texts(self):
        with open(os.path.join(self.home, ".config", "ostrafel", "session.json"), encoding="utf-8") as f:
            return [tab["content"] for tab in json.load(f)["tabs"]]

    def restored_text(self):
        """The tab labels and the active tab's text after a new start (the stored text, as drawn)."""
        [stored] = self.stored_texts()
        app = Workbench(self.home, self.env, "shell-session-tests.log")
        try:
            try:
                wait_for("the restored tab", lambda: app.tab_labels() != [] and app.editor_text().rstrip() == stored.rstrip())
            except AssertionError:
                raise AssertionError(f"restored {app.editor_text()!r}, stored {stored!r}") from None
            text = app.editor_text()
            app.session.screenshot(os.path.join(ARTIFACTS, "shell-session-restored.png"))
            return app.tab_labels(), text
        finally:
            app.stop()

    def test_closing_the_window_writes_what_was_typed_just_before(self):
        app = Workbench(self.home, self.env, "shell-session-tests.log")
        try:
            app.new_scratch_tab()
            app.focus_editor_end()
            app.display.type_text("select 1 from typed_before_close")
            wait_for("the typed text", lambda: app.editor_text() == "select 1 from typed_before_close")
            window = app.main_window()
            app.display.request_close(window)
            wait_for("the window to close", app.gone)
        finally:
            app.stop()
        self.assertEqual(self.restored_text(), (["• Scratch"], "select 1 from typed_before_close"))

    def test_kill_while_typing_loses_at_most_the_last_seconds(self):
        app = Workbench(self.home, self.env, "shell-session-tests.log")
        marks = []  # (time, text typed by then)
        try:
            app.new_scratch_tab()
            app.focus_editor_end()
            pid = app.main_window().pid
            self.assertIsNotNone(pid)
            typed = ""
            started = time.monotonic()
            # Steady typing, a fast typist's pace with no pause of a second: only the
            # latest-write rule can store it. Each mark is what the page itself had then.
            while time.monotonic() - started < 3 * LATEST_WRITE_S:
                word = f"w{len(marks)} "
                app.display.type_text(word)
                typed += word
                time.sleep(TYPING_PAUSE_S)
                marks.append((time.monotonic(), app.editor_text()))
            os.kill(pid, signal.SIGKILL)
            killed = time.monotonic()
        finally:
            app.stop()
        labels, text = self.restored_text()
        self.assertEqual(labels, ["• Scratch"])
        self.assertTrue(typed.startswith(text.rstrip()), (text, typed))
        must_have = [t for at, t in marks if at <= killed - LATEST_WRITE_S - WRITE_SLACK_S]
        self.assertTrue(must_have, "typed for too short a time")
        self.assertTrue(text.startswith(must_have[-1].rstrip()), (text, must_have[-1]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
