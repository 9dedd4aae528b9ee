"""The devhost loads the plug-in library through its exports, gets its title, and the plug-in creates its folders
and survives being stopped and started again and again."""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_path(path, wrapper):
    """The path as the devhost sees it: a Windows path on drive Z: under Wine."""
    if wrapper:
        return "Z:" + path.replace("/", "\\") + "\\"
    return path + "/"


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="murmurel-e2e-")
        self.port = free_port()
        command = ([ARGS.wrapper] if ARGS.wrapper else []) + [
            ARGS.devhost, "--plugin", ARGS.plugin, "--home", host_path(self.home, ARGS.wrapper),
            "--control-port", str(self.port)]
        env = dict(os.environ, WINEDEBUG="-all")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True)
        self.title = self.process.stdout.readline().strip()
        self.control = None
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                self.control = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                break
            except OSError:
                time.sleep(0.2)
        self.assertIsNotNone(self.control, "the control port never opened")
        self.reader = self.control.makefile("r", encoding="utf-8")

    def tearDown(self):
        try:
            if self.control:
                self.call({"op": "quit"})
                self.control.close()
            self.process.wait(timeout=30)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()
            self.process.stdin.close()
            shutil.rmtree(self.home, ignore_errors=True)

    def call(self, request):
        self.control.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.reader.readline())

    def test_loads_titles_creates_folders_and_survives_restarts(self):
        self.assertEqual(self.title, "CommFort Murmurel 2.00")
        self.assertTrue(os.path.isdir(os.path.join(self.home, "Murmurel", "logs")))
        for _ in range(10):
            self.assertEqual(self.call({"op": "plugin_stop"}), {"ok": True})
            self.assertEqual(self.call({"op": "plugin_start"}), {"ok": True})
        self.assertTrue(self.call({"op": "state"})["ok"])
        commands = self.call({"op": "commands"})["commands"]
        host_dir = [c for c in commands if c["kind"] == "data" and c["id"] == 2010]
        self.assertTrue(host_dir, "the plug-in never asked for the host directory")
        self.assertTrue(all(c["host_thread"] for c in commands if c["kind"] == "data"))

    def test_bad_control_input_gets_an_error_reply(self):
        for line in ["not json", "[1,2]", '{"op":"no_such_op"}', '{"nop":1}', '{"op":"commands","since":"x"}']:
            self.control.sendall((line + "\n").encode())
            reply = json.loads(self.reader.readline())
            self.assertFalse(reply["ok"], line)
            self.assertIsInstance(reply["error"], str)
        self.assertTrue(self.call({"op": "state"})["ok"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--devhost", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--wrapper", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
