"""The settings window under Wine, driven through the devhost's window operations: the values of settings.ini in
their controls, one page shown at a time, only the page shown saved, the check boxes' dependency, the protected
password, the images folder's count and clearing, and the host thread that keeps serving while the window is
open. One devhost for the whole file."""

import os
import time
import unittest

import devhost_fixture as fixture
from devhost_fixture import main
from rpc_clients import HttpClient, wait_for_ports
from test_windows import Windows, start_with_a_channel

# Waits grow with the lane's timing factor (the emulated 32-bit lane is several times slower).
WAIT = 30 * fixture.timing_factor()

PAGES = ["Соединение с БД", "Изображения", "Дополнительно"]


def read_settings(home):
    with open(os.path.join(home, "Murmurel", "settings.ini"), encoding="cp1251") as f:
        return f.read().replace(" ", "")


@unittest.skipUnless(fixture.under_wine(), "windows exist only in the Windows build")
class SettingsWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from virtual_screen import ensure_display
        ensure_display()

        def prepare(home):
            images = os.path.join(home, "pictures")
            os.makedirs(images, exist_ok=True)
            for name in ("a.jpg", "b.jpg", "c.jpg", "d.png"):
                with open(os.path.join(images, name), "wb") as f:
                    f.write(b"\xff\xd8\xff")
            folder = os.path.join(home, "Murmurel")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "settings.ini"), "w", encoding="cp1251", newline="\r\n") as f:
                f.write("[DB Connection Properties]\nHostName=db.example\nDatabase=chat\nUser_Name=operator\n"
                        "Prefix=mm_\n[Images]\nLocalFolder=%s\n[Additional Properties]\nAutoVersionCheck=0\n"
                        "AutoUpdate=0\nFirstPlugRun=0\n" % fixture.host_path(images, folder=True).rstrip("\\/"))

        cls.devhost = start_with_a_channel(prepare)
        cls.devhost.ok("user_add", name="web", password="pw")
        cls.devhost.ok("user_add", name="bob", ip="10.0.0.9")
        cls.devhost.ok("enter", name="bob")
        cls.devhost.ok("join", name="bob", channel="main")
        cls.w = Windows(cls.devhost)
        try:
            cls.devhost.wait_for(lambda: cls.w.window("TMainForm"), 2 * WAIT, "the main window")
            wait_for_ports()
        except BaseException:
            cls.devhost.stop()  # the ports go with it, for the files that follow
            raise

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def open_settings(self):
        self.devhost.ok("click", window="TMainForm", control="settings_button")
        self.devhost.wait_for(lambda: self.w.window("TSettingsForm"), WAIT, "the settings window")
        return self.w.window("TSettingsForm")

    def controls(self):
        return {c["name"]: c for c in self.w.window("TSettingsForm")["controls"]}

    def wait_closed(self):
        self.devhost.wait_for(lambda: self.w.window("TSettingsForm") is None, WAIT, "the settings window to close")

    def test_1_values_in_their_controls_while_the_host_keeps_serving(self):
        client = HttpClient("settings app")
        client.open()
        client.call("user_connect", nick="web", **{"pass": "pw"})
        client.wait_action("user_auth_state", lambda r: r == 9)
        client.call("channel_connect", channel="main")
        client.wait_action("virtual_user_channel_connect")
        window = self.open_settings()
        try:
            self.assertEqual(window["caption"], "Настройки")
            self.assertEqual((window["width"], window["height"]), (545, 435))
            c = self.controls()
            self.assertEqual((c["settings_list"]["items"], c["settings_list"]["selected"]), (PAGES, 0))
            for name, text in (("db_host_edit", "db.example"), ("db_name_edit", "chat"),
                               ("db_user_edit", "operator"), ("db_prf_edit", "mm_"),
                               ("db_title_label", "Настройки соединения с БД MySQL"), ("ok_btn", "OK"),
                               ("cancel_btn", "Отмена"), ("save_btn", "Применить"),
                               ("db_prf_label", "Префикс таблиц БД")):
                with self.subTest(control=name):
                    self.assertEqual((c[name]["text"], c[name]["visible"]), (text, True))
            self.assertEqual(c["db_prf_label"]["hint"], "Приставка к каждой таблице, создаваемой плагином murmurel")
            for name in ("test_conn_but", "cr_db_struct_btn"):
                self.assertFalse(c[name]["enabled"], name)
                self.assertEqual(c[name]["hint"], "Недоступно: плагин не использует базу данных")
            self.assertFalse(c["file_log_check"]["visible"], "one page shown at a time")
            self.assertFalse(c["image_folder_edit"]["visible"])
            # The main window is disabled under the modal one; the tray's item only focuses the open window.
            self.assertIn("disabled", self.devhost.call("click", window="TMainForm", control="open_log_but")["error"])
            self.devhost.ok("tray", item="settings_item")
            self.assertEqual([w["window"] for w in self.w.all()].count("TSettingsForm"), 1)
            # The host thread keeps serving while the window is open: a line said in the chat reaches the client.
            self.devhost.ok("say", name="bob", channel="main", text="said while the settings are open")
            said, _ = client.wait_action("public_mess", lambda r: r["message"] == "said while the settings are open")
            self.assertEqual(said["sender"], "bob")
        finally:
            self.devhost.ok("click", window="TSettingsForm", control="cancel_btn")
            self.wait_closed()
            client.call("conn_close")
        self.devhost.ok("click", window="TMainForm", control="open_log_but")
        self.devhost.wait_for(lambda: self.w.window("TLogForm"), WAIT, "the log window: the main window answers again")
        self.devhost.ok("close", window="TLogForm")

    def test_2_ok_saves_only_the_page_shown_and_keeps_the_password_protected(self):
        self.open_settings()
        self.devhost.ok("select", window="TSettingsForm", control="settings_list", index=2)
        c = self.controls()
        self.assertTrue(c["file_log_check"]["visible"])
        self.assertFalse(c["db_host_edit"]["visible"])
        self.assertEqual(c["show_work_time_check"]["text"], "Показывать время работы плагина с момента запуска ")
        # The version check is off: automatic update is unticked and disabled; ticking the check enables it.
        self.assertEqual((c["check_version_check"]["checked"], c["auto_update_check"]["checked"],
                          c["auto_update_check"]["enabled"]), (False, False, False))
        self.devhost.ok("click", window="TSettingsForm", control="check_version_check")
        c = self.controls()
        self.assertEqual((c["check_version_check"]["checked"], c["auto_update_check"]["enabled"]), (True, True))
        self.devhost.ok("click", window="TSettingsForm", control="file_log_check")
        self.assertFalse(self.controls()["file_log_check"]["checked"])
        # Back to the database page, a new password and host, then OK: only that page is saved.
        self.devhost.ok("select", window="TSettingsForm", control="settings_list", index=0)
        self.devhost.ok("type", window="TSettingsForm", control="db_pass_edit", text="s3cret-пароль")
        self.devhost.ok("type", window="TSettingsForm", control="db_host_edit", text="db2.example")
        self.devhost.ok("click", window="TSettingsForm", control="ok_btn")
        self.wait_closed()
        text = read_settings(self.devhost.home)
        self.assertIn("HostName=db2.example", text)
        self.assertIn("AutoVersionCheck=0", text, "the additional page was not saved")
        self.assertNotIn("FileLogging=0", text)
        self.assertNotIn("s3cret", text, "the password is never stored in clear")
        stored = [line for line in text.splitlines() if line.startswith("Password=")]
        self.assertEqual(len(stored), 1)
        self.assertGreater(len(stored[0]), len("Password=") + 10)
        # Opened again, the password is the one typed (shown masked).
        self.open_settings()
        c = self.controls()
        self.assertEqual(c["db_pass_edit"]["text"], "s3cret-пароль")
        self.devhost.ok("close", window="TSettingsForm")
        self.wait_closed()

    def test_3_the_images_page_counts_clears_and_saves_a_new_folder(self):
        self.open_settings()
        self.devhost.ok("select", window="TSettingsForm", control="settings_list", index=1)
        c = self.controls()
        self.assertEqual(c["images_count_lbl"]["text"], "3", "the .jpg files only")
        self.assertEqual(c["image_folder_label"]["text"], "Папка изображений")
        self.devhost.ok("click", window="TSettingsForm", control="clear_images_button")
        # The shell asks before it moves the files to the recycle bin.
        box = self.w.box(WAIT)
        self.assertIn(box["buttons"][0], ("Yes", "Да"), box)
        self.devhost.ok("box", press="Yes")
        self.devhost.wait_for(lambda: self.controls()["images_count_lbl"]["text"] == "0", WAIT, "the count 0")
        self.assertTrue(os.path.exists(os.path.join(self.devhost.home, "pictures", "d.png")), "only .jpg files")
        # "Применить" on this page: a folder that does not exist is created and in effect at once.
        fresh = os.path.join(self.devhost.home, "fresh", "images")
        self.devhost.ok("type", window="TSettingsForm", control="image_folder_edit",
                        text=fixture.host_path(fresh, folder=True))
        self.devhost.ok("click", window="TSettingsForm", control="save_btn")
        self.devhost.wait_for(lambda: os.path.isdir(fresh), WAIT, "the new folder")
        self.assertIn("LocalFolder=" + fixture.host_path(fresh, folder=True).rstrip("\\/").replace(" ", ""),
                      read_settings(self.devhost.home))
        self.assertIsNotNone(self.w.window("TSettingsForm"), "Применить keeps the window open")
        self.devhost.ok("click", window="TSettingsForm", control="cancel_btn")
        self.wait_closed()

    def test_4_stopping_the_plugin_ends_the_open_window(self):
        self.open_settings()
        self.devhost.ok("plugin_stop")
        self.devhost.wait_for(lambda: self.w.all() == [], WAIT, "every window to go")
        self.devhost.ok("plugin_start")
        self.devhost.wait_for(lambda: self.w.window("TMainForm"), 2 * WAIT, "the main window")
        wait_for_ports()


if __name__ == "__main__":
    main()
