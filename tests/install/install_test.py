"""`cmake --install` into a temporary prefix: the executable, a desktop entry
that desktop-file-validate accepts and that names them, and the icon in
every hicolor size.

Usage: install_test.py <build folder>
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("OSTRAFEL_BUILD_DIR", "build")
ENTRY = "share/applications/com.velno.ostrafel.desktop"
SIZES = (16, 32, 48, 64, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(path):
    """(width, height, colour type) from a PNG's IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    width, height, _depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, colour


class InstallTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ostrafel-install.")
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(os.path.join(cls.prefix, ENTRY), encoding="utf-8")
        cls.entry = entry["Desktop Entry"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_the_entry_validates_without_a_remark(self):
        validator = shutil.which("desktop-file-validate")
        self.assertIsNotNone(validator, "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)")
        done = subprocess.run([validator, os.path.join(self.prefix, ENTRY)], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_the_entry_names_the_program(self):
        e = self.entry
        self.assertEqual((e["Type"], e["Name"], e["Comment"]),
                         ("Application", "Ostrafel", "Lightweight cross-platform SQL query editor"))
        self.assertEqual([c for c in e["Categories"].split(";") if c], ["Development", "Database"])
        self.assertEqual(e.get("Terminal"), "false")
        # The class GTK gives the window (its program name, capitalised), so that the shell ties them.
        self.assertEqual(e.get("StartupWMClass"), "Ostrafel")

    def test_the_entry_starts_the_installed_executable(self):
        program = self.entry["Exec"].split()[0]
        installed = os.path.join(self.prefix, "bin", program)
        self.assertTrue(os.path.isfile(installed) and os.access(installed, os.X_OK), installed)
        # The executable built, not something else of that name.
        with open(installed, "rb") as a, open(os.path.join(BUILD_DIR, "src", "ostrafel"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the installed executable differs from the build's")

    def test_the_icon_is_there_in_every_size(self):
        name = self.entry["Icon"]
        self.assertEqual(name, "com.velno.ostrafel")
        hicolor = os.path.join(self.prefix, "share", "icons", "hicolor")
        for size in SIZES:
            with self.subTest(size=size):
                width, height, colour = png_header(os.path.join(hicolor, f"{size}x{size}", "apps", f"{name}.png"))
                self.assertEqual((width, height), (size, size))
                self.assertEqual(colour, 6, "RGBA, so that the corners are transparent")
        svg = ET.parse(os.path.join(hicolor, "scalable", "apps", f"{name}.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")


if __name__ == "__main__":
    unittest.main(verbosity=2)
