"""The update window under Wine (WinINet and CNG), driven through the devhost's window operations against a local
update server (tests/update/update_server.py's scenarios, served here on 127.0.0.1): the latest version installed,
a newer version offered and downloaded with its signature checked, and a slow download stopped with the button.
One devhost for the file; each scenario is the update server's address in settings.ini, read at the plug-in's
start."""

import os
import sys
import tempfile
import threading
import unittest

import devhost_fixture as fixture
from devhost_fixture import main
from test_windows import Windows, start_with_a_channel

# Waits grow with the lane's timing factor (the emulated 32-bit lane is several times slower).
WAIT = 30 * fixture.timing_factor()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "update"))


@unittest.skipUnless(fixture.under_wine(), "windows exist only in the Windows build")
class UpdateWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from virtual_screen import ensure_display
        import update_server
        ensure_display()
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(name, None)
        cls.keys_folder = tempfile.TemporaryDirectory(prefix="murmurel-update-")
        keys = update_server.Keys(cls.keys_folder.name)
        update_server.Handler.scenarios = update_server.build_scenarios(keys)
        cls.plugin_bytes = staticmethod(update_server.plugin_bytes)
        cls.server = update_server.QuietServer(("127.0.0.1", 0), update_server.Handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        cls.public_key = keys.public_key
        # The downloaded file goes to the Plugins folder of the devhost's current folder: the test's own.
        cls.work = tempfile.mkdtemp(prefix="murmurel-update-cwd-")
        cls.previous_folder = os.getcwd()
        os.chdir(cls.work)
        try:
            cls.devhost = start_with_a_channel(lambda home: cls.write_settings(home, "same"))
        finally:
            os.chdir(cls.previous_folder)
        cls.w = Windows(cls.devhost)
        try:
            cls.devhost.wait_for(lambda: cls.w.window("TMainForm"), 2 * WAIT, "the main window")
        except BaseException:
            cls.devhost.stop()  # the ports go with it, for the files that follow
            raise

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()
        cls.server.shutdown()
        cls.keys_folder.cleanup()

    @classmethod
    def write_settings(cls, home, scenario, url=None):
        """The settings for one of the update server's scenarios, or for another server's address."""
        folder = os.path.join(home, "Murmurel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w", encoding="cp1251", newline="\r\n") as f:
            f.write("[Additional Properties]\nFirstPlugRun=0\nAutoUpdate=0\n[Update]\nUrl=%s\nPublicKey=%s\n"
                    % (url or "%s%s/" % (cls.url, scenario), cls.public_key))

    def use_scenario(self, scenario):
        self.write_settings(self.devhost.home, scenario)
        self.devhost.ok("plugin_stop")
        self.devhost.ok("plugin_start")
        self.devhost.wait_for(lambda: self.w.window("TMainForm"), 2 * WAIT, "the main window")

    def open_update_window(self):
        self.devhost.ok("click", window="TMainForm", control="version_label")
        self.devhost.wait_for(lambda: self.w.window("TUpdateForm"), WAIT, "the update window")
        self.addCleanup(self.close_if_open)

    def close_if_open(self):
        if self.w.window("TUpdateForm") is not None:
            self.close_update_window()

    def control(self, name):
        return self.w.control("TUpdateForm", name)

    def wait_text(self, name, text):
        self.w.wait_control("TUpdateForm", name, lambda c: c["text"] == text, repr(text), timeout=WAIT)

    def close_update_window(self):
        self.devhost.ok("close", window="TUpdateForm")
        self.devhost.wait_for(lambda: self.w.window("TUpdateForm") is None, WAIT, "the update window to close")

    def test_1_the_same_version_is_the_latest(self):
        self.use_scenario("same")
        self.open_update_window()
        window = self.w.window("TUpdateForm")
        self.assertEqual(window["caption"], "Plugin Update")
        self.assertEqual(self.control("current_version_label")["text"], "Current version: 2.00")
        self.wait_text("new_version_label", "You have the latest version.")
        self.assertEqual(self.control("checking_state_label")["text"], "Version info checked")
        button = self.control("update_plugin_button")
        self.assertEqual((button["text"], button["enabled"]), ("Update", False))
        # The main window is disabled while the modal update window is open.
        self.assertIn("disabled", self.devhost.call("click", window="TMainForm", control="open_log_but")["error"])
        self.close_update_window()
        label = self.w.control("TMainForm", "version_label")
        self.assertEqual((label["text"], label["hint"], label["enabled"]), ("2.00", "Click to check for new version",
                                                                            True))

    def test_2_a_newer_version_is_offered_and_stored_after_its_signature_is_checked(self):
        target = os.path.join(self.work, "Plugins", "cf_murmurel_2_01.cfplug")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.addCleanup(lambda: os.path.exists(target) and os.remove(target))
        self.use_scenario("newer")
        self.open_update_window()
        self.wait_text("new_version_label", "New version available: \"2.01\". Changes:")
        self.assertEqual(self.control("new_version_info_label")["text"].replace("\r\n", "\n").strip(),
                         "Исправлена загрузка\nДобавлены настройки")
        self.w.wait_control("TUpdateForm", "update_plugin_button", lambda c: c["enabled"], "the button enabled",
                            timeout=WAIT)
        self.assertEqual(self.w.control("TMainForm", "version_label")["text"], "2.00 (!)")
        self.devhost.ok("click", window="TUpdateForm", control="update_plugin_button")
        tip = self.w.box(2 * WAIT)
        self.assertIn("New version downloaded to Plugins directory", tip["text"])
        self.assertEqual(tip["owner"], "TUpdateForm")
        self.devhost.ok("box", press="OK")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.plugin_bytes(5000), "stored byte for byte")
        self.assertEqual(self.control("checking_state_label")["text"], "New version downloaded")
        progress = self.control("download_progress")
        self.assertEqual((progress["position"], progress["max"]), (5000, 5000))
        self.assertEqual(self.control("update_plugin_button")["text"], "Update")
        self.close_update_window()

    def test_3_pressing_the_button_again_stops_a_slow_download(self):
        self.use_scenario("slow")
        self.open_update_window()
        self.w.wait_control("TUpdateForm", "update_plugin_button", lambda c: c["enabled"], "the button enabled",
                            timeout=WAIT)
        self.devhost.ok("click", window="TUpdateForm", control="update_plugin_button")
        self.wait_text("update_plugin_button", "Stop download")
        self.w.wait_control("TUpdateForm", "downloading_state_label", lambda c: c["text"].endswith(" / 300 Кб"),
                            "the progress in kilobytes", timeout=WAIT)
        self.devhost.ok("click", window="TUpdateForm", control="update_plugin_button")
        self.wait_text("checking_state_label", "Download stopped")
        self.wait_text("update_plugin_button", "Update")
        self.assertEqual(self.control("download_progress")["position"], 0)
        self.assertEqual(self.control("downloading_state_label")["text"], "")
        self.assertFalse(os.path.exists(os.path.join(self.work, "Plugins", "cf_murmurel_2_01.cfplug")))
        self.close_update_window()

    def test_3b_a_server_that_refuses_leaves_a_hint_that_says_so(self):
        # Nothing listens at the address: the connection is refused.
        self.write_settings(self.devhost.home, "refused", url="http://127.0.0.1:%d/" % fixture.free_port())
        self.devhost.ok("plugin_stop")
        self.devhost.ok("plugin_start")
        self.devhost.wait_for(lambda: self.w.window("TMainForm"), 2 * WAIT, "the main window")
        self.open_update_window()
        self.wait_text("checking_state_label", "Error during file download")
        box = self.w.box(WAIT)
        self.assertTrue(box["text"].startswith("Can't check for new version. "), box["text"])
        self.devhost.ok("box", press="OK")
        self.close_update_window()
        # The daily check is on (AutoVersionCheck's default): the hint says when it comes.
        label = self.w.control("TMainForm", "version_label")
        self.assertRegex(label["hint"], r"^Version check failed\. Next automatic check in \d+ h \d+ min\. "
                                        r"Click to check now$")
        self.assertTrue(label["enabled"])

    def test_4_stopping_the_plugin_closes_the_open_update_window(self):
        self.open_update_window()
        self.devhost.ok("plugin_stop")
        self.devhost.wait_for(lambda: self.w.all() == [], WAIT, "every window to go")
        self.devhost.ok("plugin_start")
        self.devhost.wait_for(lambda: self.w.window("TMainForm"), 2 * WAIT, "the main window")


if __name__ == "__main__":
    main()
