"""The two example clients (examples/http_client.py over HTTP long polling, examples/tcp_client.py over raw TCP)
run against the devhost at the same time: each logs in, joins a channel, prints the actions it receives (an
ordinary user's message, its own and the other example's message) and leaves."""

import os
import subprocess
import sys
import time
import unittest

import devhost_fixture as fx
from rpc_clients import HTTP_PORT, TCP_PORT, port_open, wait_for_ports

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


class Examples(unittest.TestCase):
    def test_both_examples_chat_and_leave(self):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            self.skipTest("the product ports are held by another program")
        with fx.Devhost(no_start=True) as h:
            h.ok("channel_add", name="main", topic="examples")
            for name in ("webby", "rawly"):
                h.ok("user_add", name=name, password="pw")
            h.ok("user_add", name="carol")
            h.ok("enter", name="carol")
            h.ok("join", name="carol", channel="main")
            h.ok("plugin_start")
            wait_for_ports()

            # Each example listens for 6 s, scaled, once in the channel: the other one's join and message and the
            # line said below must come within that, however slow the lane.
            def run(script, nick):
                return subprocess.Popen(
                    [sys.executable, os.path.join(EXAMPLES, script), "--nick", nick, "--password", "pw",
                     "--channel", "main", "--message", "hi from " + nick,
                     "--seconds", "%.1f" % (6 * fx.timing_factor())],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

            clients = {"webby": run("http_client.py", "webby"), "rawly": run("tcp_client.py", "rawly")}
            try:
                h.wait_for(lambda: {"webby", "rawly"} <= set(h.state()["memberships"].get("main", [])),
                           what="both examples in the channel")
                h.ok("say", name="carol", channel="main", text="hello examples")
                outputs = {}
                for nick, process in clients.items():
                    out, _ = process.communicate(timeout=60 * fx.timing_factor())
                    outputs[nick] = out.decode("utf-8")
                    self.assertEqual(process.returncode, 0, outputs[nick])
            finally:
                for process in clients.values():
                    if process.poll() is None:
                        process.kill()
            for nick, text in outputs.items():
                self.assertIn('action user_auth_state 9', text, text)
                self.assertIn('action virtual_user_channel_connect', text, text)
                self.assertIn('"message": "hello examples"', text, text)
                self.assertIn('"message": "hi from %s"' % nick, text, text)
                self.assertTrue(text.rstrip().endswith("closed"), text)
            h.wait_for(lambda: not {"webby", "rawly"} & set(h.state()["online"]), what="both to leave the chat")


if __name__ == "__main__":
    fx.main()
