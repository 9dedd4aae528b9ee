"""The whole road through the devhost and the plug-in's raw TCP port: virtual users join a channel, an ordinary
user's join, message with image, topic, status and icon reach the clients; the image comes back by its name; the
channel stays mirrored after its first virtual user leaves; 1002 reaches the host on its thread.

The test skips itself when another program holds the raw TCP port already."""

import base64
import os
import time
import unittest

import devhost_fixture as fx
import rpc_clients

class Client(rpc_clients.TcpClient):
    """A raw TCP client of the chat road: actions are kept whole, and a login waits for state 9."""

    def action(self, name, timeout=None):
        """timeout: 30 s scaled when not given (the client's default)."""
        return self.wait(lambda m: m.get("method") == name and "id" not in m, timeout, "action " + name)

    def no_action(self, name, seconds=1.0):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self._read_one(0.2)
        return [m for m in self.messages if m.get("method") == name and "id" not in m]

    def open(self, nick):
        super().open()
        self.call("user_connect", nick=nick, **{"pass": "pw"})
        self.wait(lambda m: m.get("method") == "user_auth_state" and m.get("result") == 9, what="state 9")


def prepare(home):
    os.makedirs(os.path.join(home, "Murmurel", "images"), exist_ok=True)


class ChatMirror(unittest.TestCase):
    def test_chat_reaches_clients_and_stays_mirrored_after_the_watcher_leaves(self):
        if rpc_clients.port_open(rpc_clients.TCP_PORT):
            self.skipTest("port %d is held by another program" % rpc_clients.TCP_PORT)
        with fx.Devhost(no_start=True, prepare=prepare) as h:
            h.ok("channel_add", name="main", topic="start", greeting="hello")
            for name in ("v1", "v2"):
                h.ok("user_add", name=name, password="pw")
            h.ok("user_add", name="bob", ip="10.0.0.9")
            h.ok("user_add", name="zed")
            h.ok("enter", name="bob")
            h.ok("join", name="bob", channel="main")
            h.ok("enter", name="zed")
            h.ok("plugin_start")
            rpc_clients.wait_for_ports()
            a, b = Client(), Client()
            try:
                a.open("v1")
                a.call("channel_connect", channel="main")
                joined = a.action("virtual_user_channel_connect")["result"]
                self.assertEqual(joined["greeting"], "hello")
                self.assertEqual(sorted(joined["users"]), ["bob", "v1"])
                b.open("v2")
                b.call("channel_connect", channel="main")
                self.assertEqual(b.action("virtual_user_channel_connect")["result"]["users"], ["bob", "v1", "v2"])
                # The first virtual user hears the second one join.
                self.assertEqual(a.action("user_channel_connect")["result"], {"channel": "main", "user": "v2"})

                # An ordinary user joins: once to each client, though both virtual users hear it from the host.
                h.ok("join", name="zed", channel="main")
                def zed_joined(m):
                    return m.get("method") == "user_channel_connect" and m.get("result", {}).get("user") == "zed"

                for client in (a, b):
                    self.assertEqual(client.wait(zed_joined, what="zed's join")["result"],
                                     {"channel": "main", "user": "zed"})
                    client.no_action("user_channel_connect", 0.5)
                    self.assertEqual([m for m in client.messages if zed_joined(m)], [])

                picture = bytes(range(256)) * 3
                h.ok("say", name="zed", channel="main", text="look", image_base64=base64.b64encode(picture).decode())
                message = a.action("public_mess")["result"]
                self.assertEqual((message["sender"], message["message"], message["mode"]), ("zed", "look", "0"))
                image = message["image"]
                self.assertRegex(image, r"^[0-9A-F]{32}$")
                with open(os.path.join(h.data_folder(), "images", image + ".jpg"), "rb") as f:
                    self.assertEqual(f.read(), picture)
                self.assertEqual(base64.b64decode(b.call("get_image", image_id=image)), picture)
                b.action("public_mess")

                h.ok("topic", name="zed", channel="main", topic="new")
                self.assertEqual(a.action("channel_topic_changed")["result"]["topic"], "new")
                h.ok("status", name="bob", state="away")
                self.assertEqual(a.action("user_state_changed")["result"], {"state": "away", "user": "bob"})
                h.ok("icon", name="bob", sex=1)
                self.assertEqual(b.action("user_sex_changed")["result"], {"sex": "1", "user": "bob"})

                # The watcher leaves the channel: the channel stays mirrored through v2.
                a.call("channel_disconnect", channel="main")
                self.assertEqual(b.action("user_channel_disconnect")["result"], {"channel": "main", "user": "v1"})
                h.ok("say", name="bob", channel="main", text="still mirrored")
                self.assertEqual(b.action("public_mess")["result"]["message"], "still mirrored")
                h.ok("part", name="zed", channel="main")
                self.assertEqual(b.action("user_channel_disconnect")["result"]["user"], "zed")

                # A disconnect started on the listener thread reaches the host on its thread (the main
                # thread is the host thread in the Windows build; the Linux build has a main loop of its own).
                mark = h.commands()[-1]["n"]
                a.call("user_disconnect")
                disconnect = h.wait_for(lambda: [c for c in h.commands(since=mark) if c["id"] == 1002],
                                        what="command 1002")[0]
                self.assertEqual(disconnect["fields"], {"name": "v1"})
                if fx.under_wine():
                    self.assertIs(disconnect["host_thread"], True)
                b.action("user_disconnect")
                self.assertTrue(all(c["host_thread"] for c in h.commands() if c["kind"] == "data"))
            finally:
                a.close()
                b.close()


if __name__ == "__main__":
    fx.main()
