#!/usr/bin/python3
"""The public-header check on a small tree: two libraries side by side in one folder and a consumer."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "public_headers.py"

# Base owns Sources/Base but Base/Inner, which is the library Inner. App uses Base's Api (which needs Detail) and
# Inner's Core; Hidden and Private are used by no one outside their library.
FILES = {
    "Sources/Base/CMakeLists.txt": 'quendel_library(Base FOLDERS . EXCLUDE "/Base/Inner/")\n'
                                   "quendel_library(Inner FOLDERS Inner PUBLIC_LIBS Base)\n",
    "Sources/Base/Api.hpp": '#pragma once\n#include "Base/Detail.hpp"\n',
    "Sources/Base/Detail.hpp": "#pragma once\n",
    "Sources/Base/Hidden.hpp": "#pragma once\n",
    "Sources/Base/Api.cpp": '#include "Base/Api.hpp"\n#include "Base/Hidden.hpp"\n',
    "Sources/Base/Inner/Core.hpp": '#pragma once\n#include "Private.hpp"\n',
    "Sources/Base/Inner/Private.hpp": "#pragma once\n",
    "Sources/Base/Inner/Core.cpp": '#include "Base/Inner/Core.hpp"\n',
    "Sources/App/CMakeLists.txt": "quendel_library(App\n  FOLDERS . # the whole folder\n  PUBLIC_LIBS Base Inner)\n",
    "Sources/App/Main.cpp": '#include "Base/Api.hpp"\n#include "Base/Inner/Core.hpp"\n#include <vector>\n',
    "textnorm/CMakeLists.txt": "",
}


class PublicHeadersTest(unittest.TestCase):
    def setUp(self):
        self.make_tree()

    def make_tree(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = pathlib.Path(folder.name)
        for name, text in FILES.items():
            self.write(name, text)

    def write(self, name, text):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def run_script(self, *options):
        return subprocess.run([sys.executable, str(SCRIPT), "--root", str(self.root), *options],
                              capture_output=True, text=True, timeout=60)

    def lines(self, name):
        text = (self.root / name).read_text()
        return [line for line in text.splitlines() if line and not line.startswith("#")]

    def test_written_lists_hold_what_others_include_and_what_that_includes(self):
        self.assertEqual(self.run_script("--write").returncode, 0)
        self.assertEqual(self.lines("Sources/Base/Base.public-headers"), ["Base/Api.hpp", "Base/Detail.hpp"])
        # Core includes its sibling by a path relative to itself; the sibling is public with it.
        self.assertEqual(self.lines("Sources/Base/Inner.public-headers"), ["Base/Inner/**"])
        self.assertFalse((self.root / "Sources/App/App.public-headers").exists())
        checked = self.run_script()
        self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        report = self.run_script("--report").stdout
        self.assertRegex(report, r"Base\s+2\s+3\n")
        self.assertIn("App: Base 1, Inner 1", report)

    def test_faults(self):
        cases = [
            ("a consumer includes a private header",
             {"Sources/App/Main.cpp": '#include "Base/Api.hpp"\n\n#include "Base/Hidden.hpp"\n'},
             "Sources/App/Main.cpp:3: includes Base/Hidden.hpp, private to Base"),
            ("a public header includes a private one of its library",
             {"Sources/Base/Base.public-headers": "Base/Api.hpp\n"},
             "Base/Detail.hpp is included by a public header of Base"),
            ("a folder entry does not reach into the library beside it",
             {"Sources/Base/Base.public-headers": "Base/**\n", "Sources/Base/Inner.public-headers": "Base/Inner/Core.hpp\n"},
             "Base/Inner/Private.hpp is included by a public header of Inner"),
            ("an entry names no header of its library",
             {"Sources/Base/Base.public-headers": "Base/Api.hpp\nBase/Detail.hpp\nBase/Gone*.hpp\n"},
             'Sources/Base/Base.public-headers:3: "Base/Gone*.hpp" names no header of Base'),
            ("an include of a header no library owns",
             {"Sources/Loose/Loose.hpp": "#pragma once\n", "Sources/App/Extra.cpp": '#include "Loose/Loose.hpp"\n'},
             "Sources/App/Extra.cpp:1: includes Loose/Loose.hpp, which belongs to no library"),
        ]
        for name, changes, fault in cases:
            with self.subTest(name):
                self.make_tree()
                self.assertEqual(self.run_script("--write").returncode, 0)
                for path, text in changes.items():
                    self.write(path, text)
                checked = self.run_script()
                self.assertEqual(checked.returncode, 1, checked.stdout)
                self.assertIn(fault, checked.stdout)


if __name__ == "__main__":
    unittest.main()
