#!/usr/bin/python3
"""End-to-end tests: the real launcher process against the real check server process.

Runs on an X server with a window manager and a tray host (scripts/xsession --tray), presses
keys as a player would (dockgate-xdriver) and checks everything from outside: the requests and
report bytes that reached the server, the repaired game files, the stand-in game's command
line, and the launcher's own process.
"""
import argparse
import hashlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = None  # set from the command line

USER = "demo"
PASSWORD = "gate-demo-2005"
FLPARAM = "-s demo.server"


def md5(path):
    return hashlib.md5(pathlib.Path(path).read_bytes()).hexdigest()


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def window_geometry(title):
    """(x, y, width, height) of the top-level window with that title, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.search(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + r'":.*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m:
            return int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))
    return None


def windows_titled(title):
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return len(re.findall(r'^\s*0x[0-9a-f]+ "' + re.escape(title) + r'":', out, re.M))


def xdriver(*args):
    subprocess.run([str(BUILD / "dockgate-xdriver"), *args], check=True, timeout=30)


class Installation:
    """A demo installation, a running check server and, once started, the launcher."""

    def __init__(self, *server_args):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="dockgate-e2e-"))
        subprocess.run([str(ROOT / "scripts/make-demo-install"), str(BUILD), str(self.tmp / "demo")],
                       check=True, stdout=subprocess.DEVNULL)
        self.demo = self.tmp / "demo"
        self.game = self.demo / "game"
        self.exe = self.game / "EXE"
        self.requests = self.tmp / "requests"
        self.game_record = self.tmp / "game-args.txt"
        self.game_quit = self.tmp / "game-quit"
        self.server_log = open(self.tmp / "server.log", "w+")
        self.server = subprocess.Popen(
            [str(BUILD / "dockgate-checkserver"), "--reference", str(self.demo / "reference"),
             "--listen", "127.0.0.1:0", "--user", USER, "--password", PASSWORD, "--auth", "digest",
             "--flparam", FLPARAM, "--record-dir", str(self.requests), *server_args],
            stdout=self.server_log, stderr=subprocess.STDOUT)
        self.url = wait_for(self._server_url, 20)
        if not self.url:
            raise RuntimeError("check server did not start: " + self._log())
        import base64
        credentials = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        (self.exe / "dockgate.ini").write_text(
            f"; written by the end-to-end test\ncheckServerUrl={self.url}/dockgate/checkclient.exe\n"
            f"checkServerCredentials={credentials}\n")
        self.launcher = None

    def _log(self):
        self.server_log.flush()
        return (self.tmp / "server.log").read_text()

    def _server_url(self):
        m = re.search(r"listening on (http://127\.0\.0\.1:\d+)", self._log())
        return m.group(1) if m else None

    def environment(self):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.demo / "prefix")
        env["DOCKGATE_TESTGAME_RECORD"] = str(self.game_record)
        env["DOCKGATE_TESTGAME_QUIT"] = str(self.game_quit)
        # Named mutexes live in the runtime folder: a private one keeps this test's launcher and
        # game apart from those of tests running beside it.
        runtime = self.tmp / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        return env

    def start_launcher(self):
        with open(self.tmp / "launcher.err", "a") as errors:
            process = subprocess.Popen([str(self.exe / "dockgate")], cwd=str(self.exe), env=self.environment(),
                                       stdout=subprocess.DEVNULL, stderr=errors)
        if self.launcher is None:
            self.launcher = process
        return process

    def wait_for_window(self):
        geometry = wait_for(lambda: window_geometry("Dockgate"), 20)
        if not geometry:
            raise RuntimeError("the launcher's window did not appear")
        time.sleep(0.5)  # let the window manager give it the focus
        return geometry

    def recorded(self):
        """The requests that reached the server, oldest first: (number, request text)."""
        if not self.requests.is_dir():
            return []
        found = []
        for path in sorted(self.requests.glob("*-request.txt")):
            found.append((path.name.split("-")[0], path.read_text(errors="replace")))
        return found

    def requests_matching(self, pattern):
        return [(n, r) for n, r in self.recorded() if re.match(pattern, r)]

    def close(self):
        if self.launcher and self.launcher.poll() is None:
            self.launcher.terminate()
            try:
                self.launcher.wait(5)
            except subprocess.TimeoutExpired:
                self.launcher.kill()
        self.game_quit.touch()
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
        self.server_log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class CheckCourse(unittest.TestCase):
    """A damaged installation: Start, the failed check, the repair, the passed check at the
    next tick, the game started, and the series ending after the game ends."""

    def test_whole_course(self):
        inst = Installation()
        self.addCleanup(inst.close)
        damaged = inst.game / "DATA/EQUIPMENT/weapon_equip.ini"
        reference = inst.demo / "reference/DATA/EQUIPMENT/weapon_equip.ini"
        self.assertNotEqual(md5(damaged), md5(reference))
        launcher_md5 = md5(inst.exe / "dockgate")
        listed = ["DATA\\EQUIPMENT\\weapon_equip.ini", "DATA\\SHIPS\\shiparch.ini", "EXE\\freelancer.exe"]
        before = {rel: md5(inst.game / rel.replace("\\", "/")) for rel in listed}

        inst.start_launcher()
        inst.wait_for_window()
        self.assertEqual(inst.recorded(), [], "nothing may be sent before Start")
        xdriver("key", "return")

        # First run: check list, report, verdict "failed", one download.
        self.assertTrue(wait_for(lambda: inst.requests_matching(r"GET /files/"), 30), inst._log())
        gets = inst.requests_matching(r"GET /dockgate/checkclient\.exe\?")
        self.assertTrue(gets)
        first_get = gets[0][1]
        self.assertRegex(first_get.splitlines()[0],
                         r"^GET /dockgate/checkclient\.exe\?7D2C9E4A1B5F8036DA2E7C41B9F05E3A8C1&wxp HTTP/1\.1$")
        self.assertRegex(first_get, r"(?im)^User-Agent: dockgate-agent/1\.0\r?$")
        self.assertRegex(first_get, r"(?im)^Accept-Encoding: gzip,\s*deflate\r?$")

        posts = inst.requests_matching(r"POST /dockgate/checkclient\.exe ")
        self.assertEqual(len(posts), 1)
        report = (inst.requests / f"{posts[0][0]}-report.xml").read_text()
        # The report is the check list with the fingerprints written in.
        self.assertIn(f'<hashlist loaderver="{launcher_md5}">', report)
        for rel in listed:
            self.assertIn(f'<file hash="{before[rel]}">{rel}</file>', report)

        # The download repairs the damaged file in place.
        self.assertTrue(wait_for(lambda: md5(damaged) == md5(reference), 20))
        self.assertFalse((damaged.parent / (damaged.name + ".part")).exists())

        # The next tick checks again, passes and starts the game with -w and the flparam.
        self.assertTrue(wait_for(lambda: inst.game_record.exists() and inst.game_record.read_text().strip(), 45),
                        "the game was not started")
        lines = inst.game_record.read_text().splitlines()
        self.assertEqual(pathlib.Path(lines[0]).resolve(), inst.exe.resolve())  # the launcher's working folder
        self.assertEqual(lines[1:], ["-w"] + FLPARAM.split())
        self.assertEqual(len(inst.requests_matching(r"POST ")), 2)

        time.sleep(1.0)
        geometry = window_geometry("Dockgate")
        shots = BUILD / "screenshots"
        shots.mkdir(exist_ok=True)
        if geometry:
            xdriver("screenshot", str(shots / "e2e-course.png"), *map(str, geometry))

        # The game ends; the next run stops the series: no request after it.
        inst.game_quit.touch()
        count_after_game = len(inst.recorded())
        time.sleep(30 + 3)   # the tick that finds the game gone
        count_at_stop = len(inst.recorded())
        time.sleep(30 + 2)   # and one more: the timer is stopped
        self.assertEqual(len(inst.recorded()), count_at_stop)
        self.assertEqual(count_at_stop, count_after_game)
        self.assertIsNone(inst.launcher.poll(), "the launcher stays open")

        xdriver("key", "escape")
        self.assertEqual(inst.launcher.wait(10), 0)


class SingleInstance(unittest.TestCase):
    def test_second_launcher_is_refused(self):
        inst = Installation()
        self.addCleanup(inst.close)
        first = inst.start_launcher()
        inst.wait_for_window()
        second = inst.start_launcher()
        self.assertEqual(second.wait(10), 0)
        time.sleep(0.5)
        self.assertEqual(windows_titled("Dockgate"), 1)
        self.assertIsNone(first.poll())
        xdriver("key", "escape")
        self.assertEqual(first.wait(10), 0)


class CancelDuringCheck(unittest.TestCase):
    def test_cancel_while_the_server_is_slow(self):
        inst = Installation("--fault-delay-ms", "20000", "--fault-on", "get")
        self.addCleanup(inst.close)
        launcher = inst.start_launcher()
        inst.wait_for_window()
        xdriver("key", "return")
        self.assertTrue(wait_for(lambda: inst.requests_matching(r"GET /dockgate/"), 20))
        time.sleep(0.5)
        started = time.monotonic()
        xdriver("key", "escape")
        self.assertEqual(launcher.wait(10), 0)
        self.assertLess(time.monotonic() - started, 3.0, "the launcher must end promptly")


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = pathlib.Path(args.build).resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
