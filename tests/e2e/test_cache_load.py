"""The plug-in inside the devhost loads the chat at start (channels, registered users, users in chat) with the
expected host calls, all on the host thread; a chat without channels does not start synchronisation."""

import re
import unittest

import devhost_fixture as fx


def seed(h):
    h.ok("channel_add", name="Общий", topic="Тема")
    h.ok("channel_add", name="off", visible=False)
    for name in ("ann", "bob", "Вера"):
        h.ok("user_add", name=name, password="p", ip="10.0.0.7", sex=1, ip_hidden=(name == "bob"))
    h.ok("enter", name="ann")
    h.ok("enter", name="Вера")


class CacheLoad(unittest.TestCase):
    def test_a_chat_loads_with_three_calls_plus_one_per_channel_two_per_user_one_per_user_in_chat(self):
        with fx.Devhost(no_start=True) as h:
            seed(h)
            h.ok("plugin_start")
            data = [c for c in h.commands() if c["kind"] == "data"]
            self.assertTrue(all(c["host_thread"] for c in data), data)
            ids = [c["id"] for c in data]
            # The list, each channel's information (whether it is hidden), then the users.
            self.assertEqual(ids[:6], [2010, 1040, 1064, 1064, 1042, 1041])
            self.assertEqual([c["fields"]["channel"] for c in data[2:4]], ["Общий", "off"])
            self.assertEqual(ids[6:], [1050, 1062] * 3 + [1063] * 2)
            self.assertEqual([c["fields"]["name"] for c in data[6:]],
                             ["ann", "ann", "bob", "bob", "Вера", "Вера", "ann", "Вера"])
            self.assertEqual(data[1]["fields"]["reply_size"], 4 + (4 + 2 * 5 + 4 + 4 + 2 * 4) + (4 + 6 + 4 + 4))

            # Synchronisation runs: the plug-in handles the next entry and asks the host about the user.
            mark = h.commands()[-1]["n"]
            h.ok("enter", name="bob")
            h.ok("status", name="bob", state="busy")
            after = h.wait_for(lambda: h.commands(since=mark), what="the plug-in's question about bob")
            self.assertEqual([(c["id"], c["fields"].get("name")) for c in after], [(1063, "bob")])
            self.assertTrue(after[0]["host_thread"])
            self.assertNotIn("Произошла ошибка", h.log_text())

            # A restart loads again from the current chat.
            h.ok("plugin_stop")
            mark = h.commands()[-1]["n"]
            h.ok("plugin_start")
            ids = [c["id"] for c in h.commands(since=mark)]
            self.assertEqual(ids.count(1063), 3)

    def test_a_chat_without_channels_does_not_start_synchronisation(self):
        with fx.Devhost(no_start=True) as h:
            h.ok("user_add", name="ann")
            h.ok("plugin_start")
            ids = [c["id"] for c in h.commands()]
            self.assertEqual(ids, [2010, 1040])
            log = h.log_text()
            self.assertRegex(log, r"\[error\] \[Общие\] (Error during cache fill\. Can't update channels table: "
                                  r"\"Chat hasn't channels\"|CacheLoadError)")
            # Events are dropped while synchronisation is off: no question about the entering user.
            h.ok("enter", name="ann")
            self.assertEqual([c["id"] for c in h.commands()], [2010, 1040])

    def test_demo_chat_is_live_within_seconds(self):
        with fx.Devhost(demo=True) as h:
            state = h.state()
            self.assertGreaterEqual(len(state["channels"]), 2)
            self.assertGreaterEqual(len(state["online"]), 2)
            self.assertTrue(any(state["memberships"].values()))
            ids = [c["id"] for c in h.commands()]
            self.assertIn(1063, ids)  # the plug-in loaded the users in the chat


if __name__ == "__main__":
    fx.main()
