"""A new user's first run, as the README describes it: a fresh host directory (nothing prepared, no --demo), the
plug-in started in the devhost, and real clients. A picture in a message is stored and comes back with
get_image; JSON text keeps its percent signs; hidden channels stay hidden and channel counts stay right; a user
the plug-in's registry does not know yet keeps its name; HTTP clients learn at their next poll that a stop took
their user out of the chat. Also: the devhost keeps only the latest records of a long run."""

import base64
import os
import subprocess
import unittest

import devhost_fixture as fx
from rpc_clients import HttpClient, TcpClient, port_open, wait_for_ports, TCP_PORT, HTTP_PORT


def seed(h):
    h.ok("channel_add", name="main", topic="welcome", greeting="hello")
    h.ok("channel_add", name="staff", topic="secret", visible=False)
    for name in ("web", "raw"):
        h.ok("user_add", name=name, password="pw")
    for name in ("bob", "eve"):
        h.ok("user_add", name=name, ip="10.0.0.9")
        h.ok("enter", name=name)
        h.ok("join", name=name, channel="main")
    h.ok("join", name="eve", channel="staff")


class FirstRun(unittest.TestCase):
    def setUp(self):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            self.skipTest("the product ports are held by another program")

    def test_a_fresh_installation_serves_real_clients(self):
        with fx.Devhost(no_start=True) as h:
            self.assertFalse(os.path.exists(h.data_folder()), "nothing prepared")
            seed(h)
            h.ok("plugin_start")
            wait_for_ports()
            self.assertTrue(os.path.isdir(os.path.join(h.data_folder(), "images")), "made at start")

            web = HttpClient()
            web.open()
            web.call("user_connect", nick="web", **{"pass": "pw"})
            web.wait_action("user_auth_state", lambda r: r == 9)
            # The hidden channel is not listed to a client that is not in it; main counts its members.
            listed = {c["name"]: c for c in web.call("get_chnls_list")}
            self.assertEqual(sorted(listed), ["main"])
            self.assertEqual(listed["main"]["users_online"], 2)
            web.call("channel_connect", channel="main")
            joined, _ = web.wait_action("virtual_user_channel_connect")
            self.assertEqual(sorted(joined["users"]), ["bob", "eve", "web"])
            self.assertEqual(web.call("get_chnls_list")[0]["users_online"], 3, "the join keeps the count")
            h.ok("part", name="eve", channel="main")
            web.wait_action("user_channel_disconnect", lambda r: r["user"] == "eve")
            self.assertEqual(web.call("get_chnls_list")[0]["users_online"], 2)

            # A message with a picture: stored in the images folder, and get_image answers the same bytes.
            picture = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 8
            h.ok("say", name="bob", channel="main", text="look", image_base64=base64.b64encode(picture).decode())
            message, _ = web.wait_action("public_mess", lambda r: r["message"] == "look")
            self.assertIn("image", message, "the picture was not stored:\n" + h.log_text())
            self.assertRegex(message["image"], r"^[0-9A-F]{32}$")
            with open(os.path.join(h.data_folder(), "images", message["image"] + ".jpg"), "rb") as f:
                self.assertEqual(f.read(), picture)
            self.assertEqual(base64.b64decode(web.call("get_image", image_id=message["image"])), picture)

            # JSON text is taken as it is: its percent signs stay.
            text = "100% sure, 5%25 off, %41%42 a+b"
            web.call("send_public_mess", channel="main", message=text)
            echoed, _ = web.wait_action("public_mess", lambda r: r["sender"] == "web")
            self.assertEqual(echoed["message"], text)
            self.assertEqual([c["fields"]["text"] for c in h.commands() if c["id"] == 1020], [text])
            self.assertNotIn("(untranslated)", h.log_text())

    def test_a_user_registered_after_the_start_keeps_its_name(self):
        with fx.Devhost(no_start=True) as h:
            seed(h)
            h.ok("plugin_start")
            wait_for_ports()
            # Registered on the server after the plug-in loaded the chat (no event tells it).
            h.ok("user_add", name="late", password="pw")
            raw = TcpClient()
            try:
                raw.open()
                raw.call("user_connect", nick="late", **{"pass": "pw"})
                self.assertEqual(raw.action("user_auth_state", lambda r: r == 9), 9)
                self.assertEqual(raw.call("get_own_user_name"), "late")
                raw.call("channel_connect", channel="main")
                self.assertIn("late", raw.action("virtual_user_channel_connect")["users"])
                raw.call("send_public_mess", channel="main", message="hello")
                self.assertEqual(raw.action("public_mess", lambda r: r["message"] == "hello")["sender"], "late")
                sent = [c["fields"] for c in h.commands() if c["id"] in (1020, 1026)]
                self.assertEqual([f["user"] for f in sent], ["late", "late"])
            finally:
                raw.close()

    def test_http_clients_learn_at_their_next_poll_that_a_stop_took_their_user_out(self):
        with fx.Devhost(no_start=True) as h:
            seed(h)
            h.ok("plugin_start")
            wait_for_ports()
            web = HttpClient()
            web.open()
            web.call("user_connect", nick="web", **{"pass": "pw"})
            web.wait_action("user_auth_state", lambda r: r == 9)
            h.ok("enter", name="raw")  # queued for web, and dropped by the stop
            h.ok("plugin_stop")
            h.ok("plugin_start")
            wait_for_ports()
            actions = web.get_actions(timeout=10 * fx.timing_factor())
            self.assertEqual(actions, [{"method": "user_auth_state", "result": 6}])
            self.assertEqual(web.call("get_auth_state"), 6)


class DevhostRecords(unittest.TestCase):
    def test_commands_and_events_keep_only_the_latest_records(self):
        with fx.Devhost(no_start=True, extra_args=["--keep", "5"]) as h:
            h.ok("channel_add", name="main")
            for i in range(4):
                h.ok("user_add", name="u%d" % i)
            h.ok("plugin_start")
            # 2010, 1040, 1064, 1042, 1041 and two per registered user: more than five.
            commands = h.commands()
            self.assertEqual(len(commands), 5)
            numbers = [c["n"] for c in commands]
            self.assertEqual(numbers, list(range(numbers[-1] - 4, numbers[-1] + 1)))
            self.assertGreater(numbers[-1], 5)
            self.assertEqual([c["n"] for c in h.commands(since=numbers[-2])], numbers[-1:])
            for i in range(4):
                h.ok("enter", name="u%d" % i)
                h.ok("leave", name="u%d" % i)
            events = h.events()
            self.assertEqual([e["n"] for e in events], [4, 5, 6, 7, 8])
            self.assertEqual([e["code"] for e in events], [1079, 1078, 1079, 1078, 1079])

    def test_a_bad_keep_value_is_refused(self):
        command = fx.launch([fx.args().devhost, "--keep", "0"])
        result = subprocess.run(command, capture_output=True, timeout=120 * fx.timing_factor())
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--keep", result.stderr)


if __name__ == "__main__":
    fx.main()
