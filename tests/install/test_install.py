#!/usr/bin/python3
"""The program as it is installed and packaged: `cmake --install` of the build tree into a
temporary prefix, the desktop's validators on what it put there, the program started from there,
the .deb CPack makes (Linux) and the ZIP (Windows).

    test_install.py [Class]

The environment names the tree and what to expect: POTOKI_TREE (the build tree), CMAKE_COMMAND,
CPACK_COMMAND, POTOKI_VERSION, POTOKI_APP_ID, POTOKI_PACKAGE_SYSTEM (win32 or win64, for the ZIP).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

TREE = Path(os.environ["POTOKI_TREE"])
VERSION = os.environ["POTOKI_VERSION"]
APP_ID = os.environ["POTOKI_APP_ID"]
ICON_SIZES = (16, 32, 48, 64, 128, 256)  # tools/mkicon's sizes, each installed

# What `cmake --install` of the gtk tree puts under the prefix, files only.
LINUX_FILES = sorted([
    "bin/potoki",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/doc/potoki/LICENSE",
    "share/doc/potoki/README.md",
    *(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
])


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if not p.is_dir())


def run(*command, **options):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, **options)


class Prefix(unittest.TestCase):
    """A fresh `cmake --install` of the tree into a temporary prefix, for the class's tests."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="potoki-install-")
        cls.prefix = Path(cls.scratch.name) / "prefix"
        done = run(os.environ["CMAKE_COMMAND"], "--install", TREE, "--prefix", cls.prefix)
        if done.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class InstalledFiles(Prefix):
    """The files in their standard places, and the program runs from there."""

    def test_file_list(self):
        self.assertEqual(files_under(self.prefix), LINUX_FILES)
        self.assertTrue(os.access(self.prefix / "bin/potoki", os.X_OK))

    def test_icons_at_their_sizes(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                data = (self.prefix / f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png").read_bytes()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", data[16:24]), (size, size))  # IHDR: width, height

    def test_program_runs_from_the_prefix(self):
        """Nothing of the build tree is needed: the form, the icon and the id are linked in. The
        window comes up with its title, its controls and its icon, named after the id."""
        program = self.prefix / "bin/potoki"
        self.assertEqual(run(program, "--version").stdout, f"potoki {VERSION}\n")
        sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e-gtk"))
        from harness import Session  # noqa: E402 - needs the session bus of xsession.py
        with Session("installed", program=str(program)) as s:
            window = s.window_named("Потоки")
            s.main_window()
            self.assertEqual(tuple(window.get_wm_class()), (APP_ID, APP_ID))
            icon = window.get_full_property(s.x.intern_atom("_NET_WM_ICON"), 0)
            self.assertTrue(icon and len(icon.value) > 2, "no _NET_WM_ICON")


class Validators(Prefix):
    """The desktop's own validators pass the installed desktop file and AppStream metadata with
    nothing to say, and the metadata names what the install put there."""

    def validator(self, *command):
        if not shutil.which(command[0]):
            self.fail(f"{command[0]} is missing (scripts/deps.sh installs it)")
        return run(*command)

    def test_desktop_file_validate(self):
        done = self.validator("desktop-file-validate", self.prefix / f"share/applications/{APP_ID}.desktop")
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_appstreamcli_validate(self):
        metainfo = self.prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
        cases = [("validate", metainfo), ("validate-tree", self.prefix)]  # the tree: also the desktop file
        for command, target in cases:
            with self.subTest(command):
                done = self.validator("appstreamcli", command, "--no-net", "--no-color", target)
                output = (done.stdout + done.stderr).strip()
                self.assertEqual(done.returncode, 0, output)
                # Any finding (error, warning, info, pedantic) shows in the summary line's counts.
                self.assertTrue(output.endswith("Validation was successful."), output)

    def test_metadata_names_the_install(self):
        metainfo = ElementTree.parse(self.prefix / f"share/metainfo/{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(metainfo.findtext("id"), APP_ID)
        self.assertEqual(metainfo.findtext("launchable[@type='desktop-id']"), f"{APP_ID}.desktop")
        self.assertEqual([r.get("version") for r in metainfo.iterfind("releases/release")], [VERSION])
        self.assertEqual(metainfo.findtext("provides/binary"), "potoki")
        image = metainfo.findtext("screenshots/screenshot[@type='default']/image")
        self.assertTrue(image and image.startswith("https://") and image.endswith("docs/screenshot.png"), image)
        desktop = dict(line.split("=", 1) for line in
                       (self.prefix / f"share/applications/{APP_ID}.desktop").read_text().splitlines() if "=" in line)
        self.assertEqual((desktop["Exec"], desktop["Icon"]), ("potoki", APP_ID))


class DebianPackage(unittest.TestCase):
    """The .deb CPack makes: the install's files under /usr, the libraries it needs as
    dpkg-shlibdeps found them, and its program runs."""

    @classmethod
    def setUpClass(cls):
        # CPack finds the programs for dpkg-shlibdeps with file.
        missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "file") if not shutil.which(tool)]
        if missing:
            raise unittest.SkipTest(f"{' and '.join(missing)} missing: no .deb here (scripts/deps.sh installs dpkg-dev and file)")
        cls.scratch = tempfile.TemporaryDirectory(prefix="potoki-deb-")
        work = Path(cls.scratch.name)
        done = run(os.environ["CPACK_COMMAND"], "--config", TREE / "CPackConfig.cmake", "-B", work)
        if done.returncode != 0:
            raise AssertionError(f"cpack failed:\n{done.stdout}{done.stderr}")
        arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = work / f"potoki_{VERSION}_{arch}.deb"
        if not cls.deb.exists():
            raise AssertionError(f"no {cls.deb.name}; cpack made {files_under(work)}")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_contents(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = sorted(line.split()[-1].removeprefix("./") for line in listing if not line.startswith("d"))
        self.assertEqual(files, [f"usr/{f}" for f in LINUX_FILES])

    def test_control(self):
        self.assertEqual((self.field("Package"), self.field("Version")), ("potoki", VERSION))
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for package in ("libc6", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "fonts-liberation"):
            with self.subTest(package):
                self.assertIn(package, depends)
        self.assertFalse([d for d in depends if "-dev" in d], depends)

    def test_program_in_the_package_runs(self):
        with tempfile.TemporaryDirectory(prefix="potoki-deb-x-") as root:
            subprocess.run(["dpkg-deb", "-x", str(self.deb), root], check=True)
            self.assertEqual(run(Path(root) / "usr/bin/potoki", "--version").stdout, f"potoki {VERSION}\n")


class WindowsZip(unittest.TestCase):
    """The ZIP of the Windows program: one folder with potoki.exe (the one the tests run), the
    README and the licence; the program's version resource gives the version."""

    def test_zip(self):
        system = os.environ["POTOKI_PACKAGE_SYSTEM"]
        with tempfile.TemporaryDirectory(prefix="potoki-zip-") as work:
            done = run(os.environ["CPACK_COMMAND"], "--config", TREE / "CPackConfig.cmake", "-B", work)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            folder = f"potoki-{VERSION}-{system}"
            path = Path(work) / f"{folder}.zip"
            self.assertTrue(path.exists(), files_under(work))
            with zipfile.ZipFile(path) as archive:
                names = sorted(n for n in archive.namelist() if not n.endswith("/"))
                self.assertEqual(names, [f"{folder}/{n}" for n in ("LICENSE.txt", "README.md", "potoki.exe")])
                exe = archive.read(f"{folder}/potoki.exe")
        self.assertEqual(exe, (TREE / "potoki.exe").read_bytes())
        # VS_FIXEDFILEINFO, found by its signature: file and product version, each as two DWORDs.
        at = exe.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreater(at, 0, "no version resource")
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", exe, at + 8)
        expected = [int(n) for n in VERSION.split(".")] + [0]
        for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            with self.subTest(what):
                self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], expected)
        self.assertIn(f"{VERSION}.0".encode("utf-16-le"), exe)  # FileVersion's text


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings=False)  # no ImportWarnings of the gi modules
