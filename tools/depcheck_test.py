#!/usr/bin/env python3
"""Cases of tools/depcheck.py on small scratch trees: each case writes a tree
(DEPS files and sources) and tells whether the check must pass and, when it
fails, a text its report must hold."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "depcheck.py")

# A program root: app above low; low includes the libraries only.
BASE = {
    "zolt-manager/src/app/DEPS": "allow libVelmor low\n",
    "zolt-manager/src/app/A.cpp": '#include "app/A.h"\n#include "low/L.h"\n#include <libVelmor/CObject.h>\n',
    "zolt-manager/src/low/DEPS": "allow libVelmor\n",
    "zolt-manager/src/low/L.h": "#include <string>\n",
    # A library: its public headers belong to the folder of their .cpp.
    "libVelmor/src/base/DEPS": "allow\n",
    "libVelmor/src/base/CObject.cpp": "#include <libVelmor/CObject.h>\n",
    "libVelmor/src/top/DEPS": "allow base\n",
    "libVelmor/src/top/CThread.cpp": "#include <libVelmor/CThread.h>\n",
    "libVelmor/include/libVelmor/CObject.h": "#pragma once\n",
    "libVelmor/include/libVelmor/CThread.h": "#include <libVelmor/CObject.h>\n",
}

CASES = [
    ("the base tree keeps its rules", {}, True, "every include within"),
    ("an include beyond the folder's rules", {"zolt-manager/src/low/L.cpp": '#include "app/A.h"\n'}, False,
     "zolt-manager/src/low/L.cpp:1: includes app/A.h (app), which zolt-manager/src/low/DEPS does not allow"),
    ("a library header of a folder not allowed",
     {"zolt-manager/src/low/L.cpp": "#include <libDataModel/CBootNotificationRequest.h>\n"}, False,
     "(libZOLT), which zolt-manager/src/low/DEPS does not allow"),
    ("rules that loop", {"zolt-manager/src/low/DEPS": "allow libVelmor app\n"}, False,
     "the DEPS files allow a loop: app -> low -> app"),
    ("a loop both folders name", {"zolt-manager/src/low/DEPS": "allow libVelmor app\nloop app kept\n",
                                  "zolt-manager/src/app/DEPS": "allow libVelmor low\nloop low kept\n"}, True, ""),
    ("a loop only one folder names", {"zolt-manager/src/low/DEPS": "allow libVelmor app\nloop app kept\n"}, False,
     "loop with app not named in zolt-manager/src/app/DEPS"),
    ("a folder without rules", {"zolt-manager/src/new/N.cpp": "\n"}, False, "zolt-manager/src/new: no DEPS file"),
    ("an unknown component", {"zolt-manager/src/low/DEPS": "allow libVelmor nowhere\n"}, False,
     "unknown component nowhere"),
    ("a line that is no rule", {"zolt-manager/src/low/DEPS": "permit app\n"}, False, "not a rule: permit app"),
    ("a quoted include of no folder", {"zolt-manager/src/low/L.cpp": '#include "other/X.h"\n'}, False,
     "includes other/X.h, which is no folder of zolt-manager/src"),
    ("a public header including upward in its library",
     {"libVelmor/include/libVelmor/CObject.h": "#include <libVelmor/CThread.h>\n"}, False,
     "libVelmor/include/libVelmor/CObject.h:1: includes libVelmor/CThread.h (top)"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(root, "libZOLT/src"), exist_ok=True)
        os.makedirs(os.path.join(root, "libZOLT/include/libDataModel"), exist_ok=True)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class DepcheckCases(unittest.TestCase):
    def test_cases(self):
        for name, change, passes, text in CASES:
            with self.subTest(name):
                files = dict(BASE)
                files.update(change)
                code, report = run(files)
                self.assertEqual(0 if passes else 1, code, report)
                self.assertIn(text, report)


if __name__ == "__main__":
    unittest.main()
