"""The devhost loads the plug-in library through its exports, gets its title, and the plug-in creates its folders
and survives being stopped and started again and again."""
import os
import unittest

import devhost_fixture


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
            self.assertIn("[notice]", devhost.log_text())


if __name__ == "__main__":
    devhost_fixture.main()
