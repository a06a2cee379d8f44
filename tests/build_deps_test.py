"""The install script against the build it serves, and the Makefile's set-up as a newcomer meets it.

- Every pkg_check_modules module, find_package package, find_program and find_library of the
  CMake files has its row in tools/install-deps --modules, and that row's Debian package is in
  the build list (--list --build) when the CMake file requires it, else in the whole list.
  Where this machine has the module's pkg-config file, dpkg says which package holds it, and
  that must be the row's package.
- make on a machine that lacks a build package: as root the package is installed (apt-get, here
  a stand-in that records its arguments) before CMake runs; as another user the run stops
  before CMake with the apt-get line to give. dpkg-query, id and apt-get are stand-ins on PATH,
  so nothing on this machine is changed.
- A configure that failed does not trap the next make: it configures again and builds.

usage: build_deps_test.py SOURCE_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.getcwd()
WORK = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.gettempdir()
SCRIPT = os.path.join(SOURCE, "tools", "install-deps")


def script(*args):
    return subprocess.run([SCRIPT, *args], check=True, capture_output=True, text=True).stdout


def cmake_files():
    skip = {".git"}
    for root, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in skip and not d.startswith("build")]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(root, name)


# (what is asked for, whether the build fails without it), from each call in the CMake files.
def wanted_by_cmake():
    wanted = []
    for path in cmake_files():
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for call, args in re.findall(
            r"\b(pkg_check_modules|find_package|find_program|find_library)\s*\(([^)]*)\)", text
        ):
            words = args.split()
            required = "REQUIRED" in words
            if call == "pkg_check_modules":
                names = [w for w in words[1:] if w not in ("REQUIRED", "QUIET", "IMPORTED_TARGET")]
            elif call == "find_package":
                names = [words[0]]
            else:  # find_program(VAR name ...) / find_library(VAR name ...)
                names = [words[1]]
            wanted += [(name, required, os.path.relpath(path, SOURCE)) for name in names]
    return wanted


class ScriptAgainstTheBuild(unittest.TestCase):
    def test_every_module_the_build_asks_for_has_its_package_in_the_list(self):
        table = dict(line.split() for line in script("--modules").splitlines())
        build = set(script("--list", "--build").split())
        everything = set(script("--list").split())
        wanted = wanted_by_cmake()
        self.assertTrue(any(name == "libtiff-4" for name, _, _ in wanted), wanted)
        for name, required, path in wanted:
            with self.subTest(name=name, file=path):
                self.assertIn(name, table, f"{path} asks for {name}: no row in install-deps")
                packages = build if required else everything
                self.assertIn(table[name], packages,
                              f"{path} requires {name}, whose package {table[name]} is not listed")

    def test_each_pkg_config_module_comes_from_its_package(self):
        table = dict(line.split() for line in script("--modules").splitlines())
        checked = 0
        for name, _, _ in wanted_by_cmake():
            found = subprocess.run(["pkg-config", "--path", name], capture_output=True, text=True)
            if found.returncode != 0:
                continue  # not a pkg-config module, or not on this machine
            pc = os.path.realpath(found.stdout.strip())
            owner = subprocess.run(["dpkg", "-S", pc], capture_output=True, text=True)
            if owner.returncode != 0:
                continue
            package = owner.stdout.split(":")[0]
            with self.subTest(module=name):
                self.assertEqual(package, table[name], f"{pc} belongs to {package}")
            checked += 1
        self.assertGreater(checked, 0, "no pkg-config module of the build could be looked up")


STAND_INS = {
    # dpkg-query -W -f=... PACKAGE: every package is installed but the one in LACKING.
    "dpkg-query": '#!/bin/sh\nfor a; do p=$a; done\n'
    '[ "$p" = "$LACKING" ] && exit 1\nprintf "install ok installed"\n',
    "id": '#!/bin/sh\necho "$FAKE_UID"\n',
    "apt-get": '#!/bin/sh\necho "$*" >>"$APT_LOG"\n',
    # cmake must not be reached in the user's case; where it is, it says so and fails.
    "cmake": '#!/bin/sh\necho "cmake ran" >>"$APT_LOG"\nexit 1\n',
}


class MakeOnAMachineThatLacksAPackage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=WORK)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        for name, text in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.apt_log = os.path.join(self.dir, "apt.log")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def make(self, uid, target="run"):
        env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], LACKING="libtiff-dev",
                   FAKE_UID=str(uid), APT_LOG=self.apt_log)
        for var in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
            env.pop(var, None)
        build = os.path.join(self.dir, "build")
        return subprocess.run(["make", "-C", SOURCE, target, f"BUILD={build}"], env=env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)

    def log(self):
        if not os.path.exists(self.apt_log):
            return ""
        with open(self.apt_log) as f:
            return f.read()

    def test_another_user_gets_the_apt_get_line_and_no_cmake(self):
        result = self.make(1000)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("As root, run:\n    apt-get install libtiff-dev\n", result.stderr)
        self.assertEqual(self.log(), "")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "build")))

    def test_root_installs_the_package_before_cmake(self):
        result = self.make(0)
        lines = self.log().splitlines()
        self.assertGreaterEqual(len(lines), 3, result.stdout + result.stderr)
        self.assertEqual(lines[0], "update -q")
        self.assertEqual(lines[1], "install -y -q --no-install-recommends libtiff-dev")
        self.assertEqual(lines[2], "cmake ran")


class AConfigureThatFailed(unittest.TestCase):
    def test_the_next_make_run_configures_again_and_reaches_the_first_question(self):
        build = tempfile.mkdtemp(dir=WORK)
        try:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
            jobs = os.environ.get("BUILD_DEPS_TEST_JOBS", "4")
            command = ["make", "-C", SOURCE, "run", f"BUILD={build}", f"JOBS={jobs}"]
            # pkg-config finding nothing stands for a package that is not installed yet.
            failed = subprocess.run(command, env=dict(env, PKG_CONFIG_LIBDIR=build + "/none"),
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=300)
            self.assertNotEqual(failed.returncode, 0)
            self.assertTrue(os.path.exists(os.path.join(build, "CMakeCache.txt")))
            # The program in plain mode: no standard input ends it at its first question.
            again = subprocess.run(command, env=env, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=900)
            self.assertEqual(again.returncode, 0, again.stdout[-2000:] + again.stderr[-2000:])
            self.assertIn("configuring again", again.stdout)
            self.assertIn("Enter Scope Address (1-30): ?", again.stdout)
        finally:
            shutil.rmtree(build)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
