#!/usr/bin/python3
"""The folder-cycle check on small trees: which includes make a cycle, and which do not."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_folder_cycles.py"

# (what the tree shows, its files, the exit status, lines the report must hold)
CASES = [
    ("a parent and its child including each other",
     {"Sources/Lib/Facade.cpp": '#include "Lib/Part/Piece.hpp"\n',
      "Sources/Lib/Error.hpp": "#pragma once\n",
      "Sources/Lib/Part/Piece.hpp": '#pragma once\n#include "Lib/Error.hpp"\n'},
     1, ["Sources/Lib/Part", '-> Sources/Lib   (Sources/Lib/Part/Piece.hpp:2 includes "Lib/Error.hpp")']),
    ("a cycle through three folders, one edge an include beside the file, one from textnorm",
     {"Sources/A/a.hpp": '#include "B/b.hpp"\n',
      "Sources/B/b.hpp": '#include "../C/c.hpp"\n',
      "Sources/C/c.hpp": '#include "x/x.hpp"\n',
      "textnorm/src/x/x.hpp": '#  include "A/a.hpp"\n'},
     1, ["cycle 1: 4 folders", "-> Sources/C   (Sources/B/b.hpp:1 includes \"../C/c.hpp\")"]),
    ("layers that only include downwards, inside one folder, or what the tree does not hold",
     {"Sources/Top/t.cpp": '#include "Low/l.hpp"\n#include "Top/t.hpp"\n#include "generated-protocol.h"\n',
      "Sources/Top/t.hpp": "#pragma once\n#include <vector>\n",
      "Sources/Low/l.hpp": '#pragma once\n// #include "Top/t.hpp" in a comment line is no include\n'},
     0, ["no folder cycles among 2 folders"]),
]


class FolderCyclesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                for path, text in files.items():
                    (root / path).parent.mkdir(parents=True, exist_ok=True)
                    (root / path).write_text(text)
                run = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                for line in expected:
                    self.assertIn(line, run.stdout)


if __name__ == "__main__":
    unittest.main()
