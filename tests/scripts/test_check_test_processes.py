#!/usr/bin/python3
"""The process check of scripts/test: a run fails, naming them, when processes it started outlive it."""

import os
import pathlib
import shutil
import subprocess
import sys
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_test_processes.py"


def check(command):
    return subprocess.run([sys.executable, str(SCRIPT), "sh", "-c", command], capture_output=True, text=True,
                          timeout=120)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class TestProcessCheckTest(unittest.TestCase):
    def test_a_clean_run_keeps_its_status(self):
        # (the command, the status of the check): a child that ends within the grace is not a leftover.
        for command, status in [("exit 0", 0), ("exit 3", 3), ("(sleep 1 &) ; exit 0", 0), ("kill -KILL $$", 137)]:
            with self.subTest(command):
                result = check(command)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("left", result.stderr)

    def test_processes_left_running_fail_the_run_and_are_ended(self):
        # A daemon in a session of its own, and one that ignores SIGTERM, whose starters have both ended.
        result = check("setsid sleep 300 & echo $!; sh -c 'trap \"\" TERM; echo $$; exec sleep 301' & sleep 0.5")
        self.assertEqual(result.returncode, 1, result.stderr)
        pids = result.stdout.split()
        self.assertEqual(len(pids), 2, result.stdout)
        for pid, command in zip(pids, ["sleep 300", "sleep 301"]):
            self.assertIn(f"  {pid} (parent ", result.stderr)
            self.assertIn(command, result.stderr)
            self.assertFalse(running(pid), f"{pid} still runs")
        self.assertIn("in " + os.getcwd(), result.stderr)

    @unittest.skipUnless(shutil.which("dbus-run-session"), "dbus-run-session is not installed")
    def test_the_bus_an_ended_dbus_run_session_leaves(self):
        result = check("dbus-run-session -- sleep 300 & sleep 1; kill $!; wait")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("dbus-daemon", result.stderr)

    def test_processes_outside_the_run_are_not_taken_for_its_own(self):
        # Same folder, same home, started just before: the user's own program is none of the run's business.
        outside = subprocess.Popen(["sleep", "300"])
        try:
            result = check("exit 0")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(running(outside.pid))
        finally:
            outside.kill()
            outside.wait()


if __name__ == "__main__":
    unittest.main()
