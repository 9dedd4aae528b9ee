"""The client's road through the devhost with real clients, step by step: an HTTP client and a raw TCP client log
virtual users in, join a channel, receive an ordinary user's message through a parked get_actions and as a push,
send a message that comes back as an action, fetch a received image, and leave; a refused login; the methods'
own errors; and an idle HTTP connection swept by the main window's timer with its virtual user taken out of the
chat (on the fast-sweep test build of the plug-in)."""

import base64
import os
import re
import time
import unittest

import devhost_fixture as fx
from rpc_clients import HttpClient, RpcError, TcpClient, port_open, wait_for_ports, TCP_PORT, HTTP_PORT


def prepare(home):
    os.makedirs(os.path.join(home, "Murmurel", "images"), exist_ok=True)


def seed(h):
    h.ok("channel_add", name="main", topic="welcome", greeting="hello there")
    h.ok("channel_add", name="side", topic="")
    for name in ("web", "raw", "late"):
        h.ok("user_add", name=name, password="pw")
    h.ok("user_add", name="bob", ip="10.0.0.9")
    h.ok("enter", name="bob")
    h.ok("join", name="bob", channel="main")
    h.ok("plugin_start")
    wait_for_ports()


def online(h):
    return h.state()["online"]


class Methods(unittest.TestCase):
    """Each test has a devhost and a plug-in of its own, seeded alike, so that no test depends on what another
    one left behind or on the order they run in."""

    def setUp(self):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            raise unittest.SkipTest("the product ports are held by another program")
        self.h = fx.Devhost(no_start=True, prepare=prepare)
        self.addCleanup(self.h.stop)
        seed(self.h)

    def test_the_client_road(self):
        h = self.h
        web = HttpClient()
        self.assertRegex(web.open(), r"^[0-9A-F]{32}$")
        self.assertIsNone(web.call("user_connect", nick="web", **{"pass": "pw"}))
        state9, seen = web.wait_action("user_auth_state", lambda r: r == 9)
        states = [a["result"] for a in seen if a["method"] == "user_auth_state"]
        self.assertEqual(states, [8, 9], "waiting, then in the chat, in that order")
        joined, _ = web.wait_action("user_connect", lambda r: r["name"] == "web")
        self.assertEqual(web.call("get_auth_state"), 9)
        self.assertEqual(web.call("get_own_user_name"), "web")
        self.assertIn("web", online(h))

        self.assertIsNone(web.call("channel_connect", channel="main"))
        channel, _ = web.wait_action("virtual_user_channel_connect")
        self.assertEqual((channel["channel"], channel["greeting"], channel["topic"]), ("main", "hello there", "welcome"))
        self.assertEqual(sorted(channel["users"]), ["bob", "web"])
        self.assertEqual(web.call("get_user_channels"), ["main"])
        self.assertEqual(web.call("get_chnl_users", chnl_name="main"), ["bob", "web"])
        names = [c["name"] for c in web.call("get_chnls_list")]
        self.assertEqual(names[:2], ["main", "side"])
        self.assertEqual([c["name"] for c in web.call("get_chnls_list", user_chnls="1")], ["main"])
        self.assertIn({"name": "bob", "sex": 0, "ip": "10.0.0.9", "state": None},
                      web.call("get_online_users"))

        # An ordinary user's message reaches a parked get_actions. A poll still open after 1.5 s, scaled, is parked
        # (a poll with actions queued is answered at once).
        while True:
            waiting = web.park()
            time.sleep(1.5 * fx.timing_factor())
            if waiting.is_alive():
                break  # parked: nothing was queued
            web.pending.extend(waiting.actions)
        h.ok("say", name="bob", channel="main", text="hi web")
        waiting.join(30 * fx.timing_factor())
        self.assertEqual(len(waiting.actions), 1)
        pushed = waiting.actions[0]
        self.assertTrue(pushed.get("pushed"), "answered the parked request, not from the queue")
        self.assertEqual(pushed["method"], "public_mess")
        self.assertEqual((pushed["result"]["sender"], pushed["result"]["message"]), ("bob", "hi web"))

        # A raw TCP client gets actions pushed.
        raw = TcpClient()
        try:
            raw.open()
            raw.call("user_connect", nick="raw", **{"pass": "pw"})
            self.assertEqual(raw.action("user_auth_state"), 8)
            self.assertEqual(raw.action("user_auth_state"), 9)
            raw.call("channel_connect", channel="main", visible="1", enter_type="0")
            self.assertEqual(sorted(raw.action("virtual_user_channel_connect")["users"]), ["bob", "raw", "web"])
            h.ok("say", name="bob", channel="main", text="hi raw")
            self.assertEqual(raw.action("public_mess")["message"], "hi raw")

            # A client's own message comes back as an action to every client in the channel.
            self.assertIsNone(web.call("send_public_mess", channel="main", message="from web \u00e9\u0436"))
            echoed = raw.action("public_mess", lambda r: r["sender"] == "web")
            self.assertEqual(echoed["message"], "from web \u00e9\u0436")
            mine, _ = web.wait_action("public_mess", lambda r: r["sender"] == "web")
            self.assertEqual(mine["message"], "from web \u00e9\u0436")
            self.assertTrue([c for c in h.commands() if c["id"] == 1020])

            # A received image comes back by its name.
            picture = bytes(range(256)) * 4
            h.ok("say", name="bob", channel="main", text="pic", image_base64=base64.b64encode(picture).decode())
            image = raw.action("public_mess", lambda r: r["message"] == "pic")["image"]
            self.assertRegex(image, r"^[0-9A-F]{32}")
            self.assertEqual(base64.b64decode(web.call("get_image", image_id=image)), picture)

            # conn_close takes the virtual user out of the chat.
            self.assertIsNone(web.call("conn_close"))
            self.assertEqual(raw.action("user_disconnect", lambda r: r["user"] == "web"), {"user": "web"})
            self.assertNotIn("web", online(h))
            checker = HttpClient()
            self.assertFalse(checker.post("check_conn_id", web.conn_id)["result"])
            raw.call("conn_close")
        finally:
            raw.close()
        h.wait_for(lambda: "raw" not in online(h), what="raw to leave the chat")

    def test_a_refused_login_answers_17(self):
        client = HttpClient()
        client.open()
        client.call("user_connect", nick="late", **{"pass": "wrong"})
        _, seen = client.wait_action("user_auth_state", lambda r: r >= 10)
        self.assertEqual([a["result"] for a in seen if a["method"] == "user_auth_state"], [8, 17])
        self.assertEqual(client.call("get_auth_state"), 17)
        self.assertNotIn("late", online(self.h))
        # A refused client may try again.
        client.call("user_connect", nick="late", **{"pass": "pw"})
        client.wait_action("user_auth_state", lambda r: r == 9)
        client.call("conn_close")

    def test_errors(self):
        client = HttpClient()
        client.open()

        def error(method, **params):
            with self.assertRaises(RpcError) as caught:
                client.call(method, **params)
            return caught.exception.code, caught.exception.data

        self.assertEqual(error("send_public_mess", channel="main", message="m"), (-1005, "User isn't in chat"))
        client.call("user_connect", nick="late", **{"pass": "pw"})
        self.assertEqual(error("user_connect", nick="late", **{"pass": "pw"}),
                         (-1002, "You have already connected virtual user"))
        client.wait_action("user_auth_state", lambda r: r == 9)
        self.assertEqual(error("user_reg", nick="x", sex="1", **{"pass": "pw"}),
                         (-1002, "You have already connected virtual user"))
        mark = self.h.commands()[-1]["n"]
        self.assertEqual(error("send_public_mess", channel="side", message="m"),
                         (-1007, "User isn't connected to this channel"))
        self.assertEqual(error("get_chnl_users", chnl_name="main"),
                         (-32001, "Virtual user is not connected to this channel. "
                                  "You must be in this channel to get it's members"))
        self.assertEqual(error("get_image", image_id="0123456789ABCDEF0123456789ABCDEF"),
                         (-1008, "Image with such id doesn't exist"))
        self.assertEqual([c for c in self.h.commands(since=mark) if c["id"] == 1020], [])
        client.call("conn_close")


class Sweep(unittest.TestCase):
    def test_an_idle_http_connection_is_swept_with_its_virtual_user(self):
        plugin = fx.fast_sweep_plugin()
        if not plugin:
            self.skipTest("no fast-sweep build of the plug-in was given")
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            self.skipTest("the product ports are held by another program")

        def no_version_check(home):
            prepare(home)
            # The sweep runs whatever this setting says; only the update countdown depends on it.
            with open(os.path.join(home, "Murmurel", "settings.ini"), "w") as f:
                f.write("[Additional Properties]\nAutoVersionCheck=0\n")

        with fx.Devhost(no_start=True, prepare=no_version_check, plugin=plugin) as h:
            seed(h)
            idle, busy = HttpClient(), HttpClient()
            idle.open()
            busy.open()
            idle.call("user_connect", nick="web", **{"pass": "pw"})
            idle.wait_action("user_auth_state", lambda r: r == 9)
            self.assertIn("web", online(h))
            # The other client keeps asking; the idle one says nothing more.
            deadline = time.time() + 30 * fx.timing_factor()
            while "web" in online(h) and time.time() < deadline:
                busy.call("get_auth_state")
                time.sleep(0.5)
            self.assertNotIn("web", online(h), "the idle connection's user is still in the chat")
            disconnects = [c for c in h.commands() if c["id"] == 1002]
            self.assertEqual([c["fields"] for c in disconnects], [{"name": "web"}])
            checker = HttpClient()
            self.assertFalse(checker.post("check_conn_id", idle.conn_id)["result"])
            self.assertEqual(busy.call("get_auth_state"), 7, "a connection in use stays")


if __name__ == "__main__":
    fx.main()
