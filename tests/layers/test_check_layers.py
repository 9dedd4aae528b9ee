"""The layer check itself: it passes on a clean tree and on the product, and fails on a planted upward include or on
a product file that includes a testing header."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"
FIXTURE = pathlib.Path(__file__).resolve().parent / "fixture"


def run(root):
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return result.returncode, result.stderr


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tree = pathlib.Path(tempfile.mkdtemp()) / "tree"
        shutil.copytree(FIXTURE, self.tree)
        self.addCleanup(shutil.rmtree, self.tree.parent)

    def plant(self, relative, include):
        path = self.tree / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        with path.open("a") as file:
            file.write(f'#include "{include}"\n')
        return sum(1 for _ in path.open())

    def test_clean_fixture_passes(self):
        self.assertEqual(run(self.tree), (0, ""))

    def test_product_tree_passes(self):
        code, errors = run(ROOT)
        self.assertEqual(code, 0, errors)

    def test_planted_upward_include_fails_with_its_place(self):
        cases = [
            ("common/Log.h", "state/Registry.h", "common/ may not include state/"),
            ("platform/Text.h", "common/Log.h", "platform/ may not include common/"),
            ("state/Registry.cpp", "core/Settings.h", "state/ may not include core/"),
            # Side by side is not below: ui/ and net/ never include each other.
            ("ui/Form.cpp", "net/Loop.h", "ui/ may not include net/"),
            ("host/Events.cpp", "tests/Fake.h", "tests/ is not a product layer"),
        ]
        for relative, include, why in cases:
            with self.subTest(file=relative, include=include):
                self.setUp()
                line = self.plant(relative, include)
                code, errors = run(self.tree)
                self.assertEqual(code, 1)
                self.assertIn(f'{relative}:{line}: #include "{include}": {why}', errors)

    def test_a_product_file_including_a_testing_header_fails(self):
        cases = [
            ("state/Registry.cpp", "state/Registry_testing.h"),
            # Below its own layer, or found beside the file without a folder: still a testing header.
            ("core/Init.cpp", "state/Registry_testing.h"),
            ("state/Registry.h", "Registry_testing.h"),
        ]
        for relative, include in cases:
            with self.subTest(file=relative, include=include):
                self.setUp()
                line = self.plant(relative, include)
                code, errors = run(self.tree)
                self.assertEqual(code, 1)
                self.assertIn(f'{relative}:{line}: #include "{include}": product code may not include a testing header',
                              errors)

    def test_testing_companions_may_include_each_other(self):
        self.plant("state/Registry_testing.cpp", "state/Registry_testing.h")
        self.plant("state/Other_testing.h", "Registry_testing.h")
        self.assertEqual(run(self.tree), (0, ""))

    def test_downward_and_system_includes_pass(self):
        self.plant("core/Init.cpp", "platform/Text.h")
        self.plant("ui/Form.cpp", "state/Registry.h")
        (self.tree / "state" / "Registry.cpp").open("a").write("#include <vector>\n")
        self.assertEqual(run(self.tree)[0], 0)


if __name__ == "__main__":
    unittest.main()
