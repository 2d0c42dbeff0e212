#!/usr/bin/python3
"""The home check of scripts/test: the lived-in home, and the caches of the account's own home."""

import contextlib
import importlib.util
import io
import json
import os
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_test_home.py"
spec = importlib.util.spec_from_file_location("check_test_home", SCRIPT)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

SHADER = ".cache/mesa_shader_cache/3f/a1b2c3"

# (what happens during the run, files written into the account's home, programs outside the run drawing through
# Mesa, the status, a line the report must hold)
CASES = [
    ("a test writes Mesa's shader cache into the account's home", [SHADER], [], 1,
     "added: .cache/mesa_shader_cache/3f/a1b2c3"),
    ("the developer's browser writes its own files there", [".mozilla/profile/cookies.sqlite", ".bash_history"], [],
     0, "caches of the account's home"),
    ("a shader cache entry appears while a desktop program draws through Mesa", [SHADER], ["812 gnome-shell"], 0,
     "drawing through Mesa: 812 gnome-shell"),
]


class TestHomeCheckTest(unittest.TestCase):
    def test_account_home(self):
        for name, written, others, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                home, account = os.path.join(folder, "lived-in"), os.path.join(folder, "account")
                check.make(home)
                os.makedirs(os.path.join(account, ".cache", "mesa_shader_cache", "00"))
                state = os.path.join(folder, "state.json")
                with open(state, "w") as file:
                    json.dump(check.snapshot(home, account, users=lambda: []), file)
                for path in written:
                    os.makedirs(os.path.dirname(os.path.join(account, path)), exist_ok=True)
                    pathlib.Path(account, path).write_bytes(b"written during the run")
                report = io.StringIO()
                with contextlib.redirect_stdout(report):
                    self.assertEqual(check.compare(home, state, users=lambda: others), status, report.getvalue())
                self.assertIn(expected, report.getvalue())

    def test_lived_in_home(self):
        with tempfile.TemporaryDirectory() as folder:
            home = os.path.join(folder, "lived-in")
            check.make(home)
            state = os.path.join(folder, "state.json")
            with open(state, "w") as file:
                json.dump(check.snapshot(home, home), file)
            pathlib.Path(home, ".local", "share", "com.quendel.app", "history.json").write_text("[]")
            report = io.StringIO()
            with contextlib.redirect_stdout(report):
                self.assertEqual(check.compare(home, state), 1)
            self.assertIn("changed (mtime, size): .local/share/com.quendel.app/history.json", report.getvalue())
            self.assertNotIn("account", report.getvalue())


if __name__ == "__main__":
    unittest.main()
