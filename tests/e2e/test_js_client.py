"""The JavaScript client module (clients/js) under Node's own test runner: its reconnect loop and request checks
against a fake server in memory, then the module against the devhost and the plug-in over WebSocket and HTTP long
polling (chat, reconnection after a stop of the plug-in, resume with since across a new instance). Each class
starts a devhost of its own and runs one file of clients/js/test with `node --test`; the timing factor goes to
Node in MURMUREL_TIMING_FACTOR. Runs in the native lane only: the module is the same whatever build serves it, and
the other lanes run the transports with the Python clients."""

import os
import shutil
import subprocess
import unittest

import devhost_fixture as fx
from rpc_clients import HTTP_PORT, TCP_PORT, port_open, wait_for_ports

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTS = os.path.join(ROOT, "clients", "js", "test")
USERS = ["alice", "carol", "dave", "erin", "frank", "gina"]


def node_major():
    try:
        version = subprocess.run(["node", "--version"], capture_output=True, text=True, timeout=30).stdout
        return int(version.strip().lstrip("v").split(".")[0])
    except (OSError, ValueError, subprocess.TimeoutExpired):
        return 0


def websocket_flags():
    """The options that give Node a global WebSocket: none from Node 22, a flag in Node 20.10 and later; None
    when this Node has none (the WebSocket cases then skip themselves, saying so)."""
    for flags in ([], ["--experimental-websocket"]):
        probe = subprocess.run(["node"] + flags + ["-e", "process.exit(typeof WebSocket === 'function' ? 0 : 1)"],
                               capture_output=True, timeout=60)
        if probe.returncode == 0:
            return flags
    return None


def skip_unless_runnable():
    if fx.args().wrapper or fx.under_wine():
        raise unittest.SkipTest("the module's tests run in the native lane")
    if not shutil.which("node") or node_major() < 18:
        raise unittest.SkipTest("Node 18 or later is not installed (scripts/lib.sh ensure_browser_test installs it)")


def run_node_tests(case, name, devhost=None, limit=300):
    """Runs clients/js/test/NAME.test.js; its output shows on failure."""
    skip_unless_runnable()
    env = dict(os.environ, MURMUREL_TIMING_FACTOR=str(fx.timing_factor()),
               MURMUREL_API="http://127.0.0.1:%d/" % HTTP_PORT)
    if devhost:
        env["CONTROL_PORT"] = str(devhost.port)
    flags = websocket_flags()
    if flags is None:
        print("this Node has no WebSocket: the module's WebSocket cases are skipped")
        flags = []
    result = subprocess.run(["node"] + flags + ["--test", os.path.join(TESTS, name + ".test.js")], env=env,
                            capture_output=True, text=True, timeout=limit * fx.timing_factor(), cwd=TESTS)
    case.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    case.assertRegex(result.stdout, r"# fail 0")


def chat_devhost():
    """A devhost with channels main and side, the module's users (password pw), and bob in main."""
    skip_unless_runnable()
    if port_open(TCP_PORT) or port_open(HTTP_PORT):
        raise unittest.SkipTest("the product ports are held by another program")
    devhost = fx.Devhost(no_start=True)
    try:
        devhost.ok("channel_add", name="main", topic="welcome")
        devhost.ok("channel_add", name="side", topic="")
        for name in USERS:
            devhost.ok("user_add", name=name, password="pw")
        devhost.ok("user_add", name="bob", ip="10.0.0.9")
        devhost.ok("enter", name="bob")
        devhost.ok("join", name="bob", channel="main")
        devhost.ok("plugin_start")
        wait_for_ports()
    except BaseException:
        devhost.stop()
        raise
    return devhost


class JsClientLoop(unittest.TestCase):
    def test_reconnect_loop_and_request_checks(self):
        run_node_tests(self, "loop")


class JsClientChat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devhost = chat_devhost()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def test_chat_over_websocket_and_polling(self):
        run_node_tests(self, "chat", self.devhost)


class JsClientReconnect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devhost = chat_devhost()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def test_reconnection_after_the_plugin_stops_and_starts(self):
        run_node_tests(self, "reconnect", self.devhost)


class JsClientResume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devhost = chat_devhost()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def test_resume_over_polling_and_the_fallback_from_websocket(self):
        run_node_tests(self, "resume", self.devhost)


if __name__ == "__main__":
    fx.main()
