#!/usr/bin/env python3
"""The include check on a tree of two libraries: it finds an include of a library that is not
linked, however spelled, and passes once the library is linked."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


class IncludeCheck(unittest.TestCase):
    def run_check(self, including, links, spelling):
        with tempfile.TemporaryDirectory() as root:
            for folder in ("src/base", "src/feature"):
                os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, "src/base/base.h"), "w") as f:
                f.write("#pragma once\n")
            with open(os.path.join(root, "src/feature/feature.cpp"), "w") as f:
                f.write(f'#include "{spelling}"\n')
            inc = os.path.join(root, "build/include")

            def target(name, folder, sources, target_links):
                includes = [os.path.join(inc, name)] + [os.path.join(inc, t) for t in target_links]
                return {"name": name, "type": "STATIC_LIBRARY", "dir": os.path.join(root, folder),
                        "sources": ";".join(sources), "links": ";".join(target_links),
                        "interface": ";".join(target_links), "includes": ";".join(includes)}

            os.makedirs(os.path.join(inc, "base_lib", "base"))
            os.symlink(os.path.join(root, "src/base/base.h"),
                       os.path.join(inc, "base_lib", "base", "base.h"))
            targets = [target("base_lib", "src/base", ["base.h"], []),
                       target(including, "src/feature", ["feature.cpp"], links)]
            path = os.path.join(root, "build/targets.json")
            with open(path, "w") as f:
                json.dump(targets, f)
            return subprocess.run([sys.executable, CHECK, path, root], capture_output=True,
                                  text=True)

    def test_undeclared_include_fails_however_spelled(self):
        for spelling in ("base/base.h", "../base/base.h"):
            with self.subTest(spelling=spelling):
                result = self.run_check("feature_lib", [], spelling)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn('feature_lib: src/feature/feature.cpp includes "' + spelling +
                              '" of base_lib, which feature_lib does not link', result.stdout)

    def test_linked_library_passes(self):
        result = self.run_check("feature_lib", ["base_lib"], "base/base.h")
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
