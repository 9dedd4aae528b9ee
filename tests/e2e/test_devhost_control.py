"""The devhost's command line and control channel: every operation with its defaults, clear errors for bad
requests, the events it delivers, and the thread rules of the plug-in's calls."""

import subprocess
import unittest

import devhost_fixture as fx

OPERATIONS = ["channel_add", "user_add", "register", "ban", "refuse_next", "enter", "leave", "join", "part", "say",
              "topic", "status", "icon", "plugin_start", "plugin_stop", "state", "commands", "events", "quit"]


def utf16_size(text):
    return len(text.encode("utf-16-le")) // 2


class HelpText(unittest.TestCase):
    def test_help_documents_every_option_and_operation(self):
        command = fx.launch([fx.args().devhost, "--help"])
        result = subprocess.run(command, capture_output=True, timeout=120 * fx.timing_factor(),
                                env={"WINEDEBUG": "-all", **dict(__import__("os").environ)})
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode("utf-8", "replace")
        for word in ["--home", "--control-port", "--demo", "--no-start", "--plugin"] + OPERATIONS:
            self.assertIn(word, text)


class ControlChannel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = fx.Devhost()

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def test_bad_requests_get_clear_errors_and_the_devhost_lives_on(self):
        h = self.host
        h.ok("channel_add", name="bad-requests")
        h.ok("user_add", name="bad_user")
        cases = [
            ("not json", "malformed"),
            ("[1,2]", "one JSON object"),
            ("{\"op\": 5}", "op"),
            ("{\"name\": \"x\"}", "missing field: op"),
            ("{\"op\": \"fly\"}", "unknown operation: fly"),
            ("{\"op\": \"enter\"}", "missing field: name"),
            ("{\"op\": \"enter\", \"name\": 7}", "name must be a string"),
            ("{\"op\": \"enter\", \"name\": \"nobody\"}", "no such user: nobody"),
            ("{\"op\": \"join\", \"name\": \"bad_user\", \"channel\": \"bad-requests\"}", "not in the chat"),
            ("{\"op\": \"icon\", \"name\": \"bad_user\", \"sex\": \"male\"}", "sex must be an integer"),
            ("{\"op\": \"channel_add\", \"name\": \"bad-requests\"}", "exists already"),
            ("{\"op\": \"channel_add\", \"name\": \"x\", \"visible\": 1}", "visible must be true or false"),
            ("{\"op\": \"refuse_next\", \"name\": \"bad_user\", \"reason\": 99}", "0 to 8"),
            ("{\"op\": \"say\", \"name\": \"bad_user\", \"channel\": \"bad-requests\", \"text\": \"x\", "
             "\"image_base64\": \"!!!\"}", "base64"),
            ("{\"op\": \"commands\", \"since\": \"a\"}", "since must be an integer"),
            ("{\"op\": \"user_add\", \"name\": \"" + "x" * 41 + "\"}", "not a valid user name"),
            ("{\"op\": \"plugin_start\"}", "already started"),
            ("\"\\ud800\"", "malformed"),
        ]
        for line, error in cases:
            with self.subTest(line=line):
                reply = h.send_line(line)
                self.assertIs(reply["ok"], False)
                self.assertIn(error, reply["error"])
        # Bytes that are not UTF-8 at all.
        reply = h.send_bytes(b"\xff\xfe{\x00\n")
        self.assertIs(reply["ok"], False)
        self.assertIn("malformed", reply["error"])
        self.assertIs(h.call("state")["ok"], True)

    def test_operations_apply_their_defaults_and_show_in_the_state(self):
        h = self.host
        h.ok("channel_add", name="Каналы")
        h.ok("channel_add", name="hidden", topic="t", greeting="g", visible=False, access=True)
        h.ok("user_add", name="Пётр")
        h.ok("user_add", name="ivan", password="pw", ip="10.1.2.3", sex=1, ip_hidden=True)
        state = h.state()
        channels = {c["name"]: c for c in state["channels"]}
        self.assertEqual(channels["Каналы"], {"name": "Каналы", "topic": "", "topic_author": "", "greeting": "",
                                              "visible": True, "access": False})
        self.assertEqual((channels["hidden"]["visible"], channels["hidden"]["access"]), (False, True))
        users = {u["name"]: u for u in state["users"]}
        self.assertEqual((users["Пётр"]["password"], users["Пётр"]["ip"], users["Пётр"]["sex"],
                          users["Пётр"]["ip_hidden"], users["Пётр"]["online"]), ("", "127.0.0.1", 0, False, False))
        self.assertEqual((users["ivan"]["ip"], users["ivan"]["sex"], users["ivan"]["ip_hidden"]), ("10.1.2.3", 1, True))

        h.ok("enter", name="ivan")
        h.ok("join", name="ivan", channel="Каналы")
        h.ok("topic", name="ivan", channel="Каналы", topic="новая тема")
        h.ok("status", name="ivan", state="занят")
        h.ok("icon", name="ivan", sex=0)
        h.ok("say", name="ivan", channel="Каналы", text="hello", image_base64="AAEC")
        state = h.state()
        self.assertIn("ivan", state["online"])
        self.assertEqual(state["memberships"]["Каналы"], ["ivan"])
        channel = [c for c in state["channels"] if c["name"] == "Каналы"][0]
        self.assertEqual((channel["topic"], channel["topic_author"]), ("новая тема", "ivan"))
        ivan = [u for u in state["users"] if u["name"] == "ivan"][0]
        self.assertEqual((ivan["state"], ivan["sex"]), ("занят", 0))

        h.ok("part", name="ivan", channel="Каналы")
        h.ok("ban", name="ivan")
        state = h.state()
        self.assertNotIn("ivan", state["online"])
        self.assertEqual(state["memberships"]["Каналы"], [])
        self.assertIs([u for u in state["users"] if u["name"] == "ivan"][0]["banned"], True)
        self.assertIn("banned", h.call("enter", name="ivan")["error"])

    def test_events_without_virtual_users_go_once_and_carry_their_size(self):
        h = self.host
        mark = len(h.events())
        h.ok("channel_add", name="quiet")
        h.ok("register", name="Зоя", password="z", ip="10.9.9.9", sex=1)
        h.ok("enter", name="Зоя")
        h.ok("join", name="Зоя", channel="quiet")
        h.ok("say", name="Зоя", channel="quiet", text="nobody hears this")
        h.ok("topic", name="Зоя", channel="quiet", topic="t")
        h.ok("part", name="Зоя", channel="quiet")
        h.ok("status", name="Зоя", state="away")
        h.ok("icon", name="Зоя", sex=0)
        h.ok("leave", name="Зоя")
        events = h.events(since=mark)
        # Channel events go only to the plug-in's virtual users; there are none in this channel.
        self.assertEqual([e["code"] for e in events], [1081, 1078, 1077, 1076, 1079])
        registered, entered, status, icon, left = events
        self.assertEqual(registered["fields"], {"name": "Зоя", "ip": "10.9.9.9", "sex": 1})
        self.assertEqual(entered["size"], 4 + 2 * 3 + 4 + 2 * 8 + 4)
        self.assertEqual(status["fields"]["state"], "away")
        self.assertEqual(icon["fields"]["sex"], 0)
        self.assertEqual(left["size"], 4 + 2 * utf16_size("Зоя"))
        self.assertEqual([e["n"] for e in events], list(range(mark + 1, mark + 6)))


class PluginThreads(unittest.TestCase):
    def test_no_start_waits_and_every_data_request_comes_on_the_host_thread(self):
        with fx.Devhost(no_start=True) as h:
            self.assertEqual(h.commands(), [])
            self.assertIs(h.state()["plugin_started"], False)
            self.assertIn("not started", h.call("plugin_stop")["error"])
            h.ok("channel_add", name="main")
            h.ok("user_add", name="ann")
            h.ok("enter", name="ann")
            self.assertEqual(h.events(), [])  # a stopped plug-in hears nothing
            h.ok("plugin_start")
            commands = h.commands()
            data = [c for c in commands if c["kind"] == "data"]
            self.assertEqual(data[0]["id"], 2010)
            self.assertTrue(all(c["host_thread"] for c in data), data)
            h.ok("plugin_stop")
            h.ok("plugin_start")
            self.assertTrue(all(c["host_thread"] for c in h.commands() if c["kind"] == "data"))
            n = h.commands()[-1]["n"]
            self.assertEqual(h.commands(since=n), [])


if __name__ == "__main__":
    fx.main()
