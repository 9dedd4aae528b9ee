"""The devhost loads the plug-in library through its exports, gets its title, and the plug-in creates its folders
and survives being stopped and started again and again; after quit the devhost frees the library and ends."""
import os
import subprocess
import unittest

import devhost_fixture
from rpc_clients import HTTP_PORT, TCP_PORT, TcpClient, port_open, wait_for_ports


class Lifecycle(unittest.TestCase):
    def test_loads_titles_creates_folders_and_survives_restarts(self):
        with devhost_fixture.Devhost(no_start=True) as devhost:
            devhost.ok("channel_add", name="general")
            devhost.ok("plugin_start")
            self.assertIn("CommFort Murmurel 2.00", devhost.output().splitlines()[0])
            self.assertTrue(os.path.isdir(os.path.join(devhost.data_folder(), "logs")))
            for _ in range(10):
                self.assertEqual(devhost.call("plugin_stop"), {"ok": True})
                self.assertEqual(devhost.call("plugin_start"), {"ok": True})
            commands = devhost.commands()
            self.assertTrue([c for c in commands if c["kind"] == "data" and c["id"] == 2010],
                            "the plug-in never asked for the host directory")
            # Every data request comes on the host thread, the cache load of each start included.
            self.assertGreaterEqual(len([c for c in commands if c["kind"] == "data" and c["id"] == 1040]), 11)
            self.assertTrue(all(c["host_thread"] for c in commands if c["kind"] == "data"))

    def test_ends_after_quit_once_the_plug_in_has_served_the_host_and_clients(self):
        # The host thread and the listeners have run the plug-in's event and request code, so whatever those
        # threads keep of the library must not hold up its unload or the process's end.
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            self.skipTest("the product ports are held by another program")
        with devhost_fixture.Devhost(no_start=True) as devhost:
            devhost.ok("channel_add", name="main")
            devhost.ok("user_add", name="raw", password="pw")
            devhost.ok("user_add", name="bob")
            devhost.ok("enter", name="bob")
            devhost.ok("join", name="bob", channel="main")
            devhost.ok("plugin_start")
            wait_for_ports()
            client = TcpClient()
            try:
                client.open()
                client.call("user_connect", nick="raw", **{"pass": "pw"})
                self.assertEqual(client.action("user_auth_state", lambda r: r == 9), 9)
                client.call("channel_connect", channel="main")
                client.action("virtual_user_channel_connect")
                devhost.ok("say", name="bob", channel="main", text="hello")
                self.assertEqual(client.action("public_mess", lambda r: r["message"] == "hello")["sender"], "bob")
            finally:
                client.close()
            devhost.call("quit")
            devhost.process.stdin.close()
            try:
                code = devhost.process.wait(timeout=30 * devhost_fixture.timing_factor())
            except subprocess.TimeoutExpired:
                self.fail("the devhost did not end after quit:\n" + devhost.output())
            self.assertEqual(code, 0, devhost.output())
            self.assertIn("murmurel-devhost: stopped", devhost.output())


if __name__ == "__main__":
    devhost_fixture.main()
