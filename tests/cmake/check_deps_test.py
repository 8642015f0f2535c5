#!/usr/bin/env python3
"""The dependency check on a small tree of its own: two C++ modules that are
QML modules as well, and a program. An include or a QML import of a module
that is not on the link list fails with its place; on the list it passes."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "check_deps.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class DependencyCheck(unittest.TestCase):
    def run_check(self, files, links, qml_uris=None, program_links=None):
        """Writes `files` under a temporary root (feature folders "shell",
        "perform", "prep" and the program "tool/main.cpp") and runs the check
        with the given link lists. Returns (exit code, output lines)."""
        qml_uris = qml_uris or {}
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                write(os.path.join(root, rel), text)
            targets = []
            for name in ("shell", "perform", "prep"):
                targets.append({
                    "name": name, "directory": os.path.join(root, name), "transitive": False,
                    "qml_uri": qml_uris.get(name, ""), "sources": [], "links": links.get(name, []),
                    "interface_links": links.get(name, []), "include_dirs": [root]})
            targets.append({
                "name": "tool", "directory": "", "transitive": True, "qml_uri": "",
                "sources": [os.path.join(root, "tool", "main.cpp")], "links": program_links or [],
                "interface_links": [], "include_dirs": [root]})
            manifest = os.path.join(root, "manifest.json")
            write(manifest, json.dumps({"root": root, "targets": targets}))
            done = subprocess.run([sys.executable, CHECK, manifest], capture_output=True, text=True)
            return done.returncode, done.stdout.splitlines()

    BASE = {
        "shell/theme.h": "#pragma once\n",
        "prep/prep_model.h": "#pragma once\n",
        "perform/deck.h": '#pragma once\n#include "shell/theme.h"\n',
        "perform/qml/Deck.qml": "import QtQuick\nimport Ours.Shell\nItem {}\n",
        "tool/main.cpp": '#include "perform/deck.h"\n',
    }
    URIS = {"shell": "Ours.Shell", "perform": "Ours.Perform", "prep": "Ours.Prep"}

    def test_includes_and_imports_on_the_link_list_pass(self):
        code, out = self.run_check(self.BASE, {"perform": ["shell"]}, self.URIS, ["perform"])
        self.assertEqual(code, 0, out)
        self.assertIn("no fault", out[-1])

    def test_an_include_of_a_module_off_the_list_fails_with_its_place(self):
        files = dict(self.BASE)
        files["perform/deck.cpp"] = '#include "perform/deck.h"\n\n#include "prep/prep_model.h"\n'
        code, out = self.run_check(files, {"perform": ["shell"]}, self.URIS, ["perform"])
        self.assertEqual(code, 1)
        self.assertEqual(out, ['perform/deck.cpp:3: perform includes "prep/prep_model.h" of prep, '
                               'which is not on its link list'])

    def test_an_import_of_a_qml_module_off_the_list_fails_and_other_imports_are_ignored(self):
        files = dict(self.BASE)
        files["perform/qml/Mixer.qml"] = "import QtQuick\nimport QtQuick.Controls\nimport Ours.Prep\nItem {}\n"
        code, out = self.run_check(files, {"perform": ["shell"]}, self.URIS, ["perform"])
        self.assertEqual(code, 1)
        self.assertEqual(out, ["perform/qml/Mixer.qml:3: perform imports Ours.Prep of prep, "
                               "which is not on its link list"])
        # Declared, the same import passes.
        code, out = self.run_check(files, {"perform": ["shell", "prep"]}, self.URIS, ["perform"])
        self.assertEqual(code, 0, out)

    def test_a_module_may_not_lean_on_what_its_links_bring_but_a_program_may(self):
        files = dict(self.BASE)
        files["perform/deck.h"] = '#pragma once\n#include "prep/prep_model.h"\n'
        files["tool/main.cpp"] = '#include "prep/prep_model.h"\n'
        code, out = self.run_check(files, {"perform": ["shell"], "shell": ["prep"]}, self.URIS, ["perform"])
        self.assertEqual(code, 1)
        self.assertEqual(out, ['perform/deck.h:2: perform includes "prep/prep_model.h" of prep, '
                               'which is not on its link list'])


if __name__ == "__main__":
    unittest.main()
