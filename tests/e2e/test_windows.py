"""The plug-in's windows, driven from outside through the devhost's window operations as an operator would: the
main window and its tray menu, the switch, the counts, the connection count, the first run, the log and about
windows, the stop request, and the application-wide error handler. Under Wine the windows really exist on a
virtual screen (Xvfb, started here when no DISPLAY is set); the Linux devhost has no windows and answers the
operations with an error."""

import os
import struct
import time
import unittest

import devhost_fixture as fixture
from devhost_fixture import Devhost, main
from rpc_clients import HTTP_PORT, TCP_PORT, HttpClient, TcpClient, port_open, wait_for_ports

# Waits grow with the lane's timing factor (the emulated 32-bit lane is several times slower).
WAIT = 30 * fixture.timing_factor()

WINDOW_OPS = ("windows", "click", "tray", "box", "close", "screenshot", "clipboard", "select", "type", "popup",
              "key", "resize", "column", "taskbar_created")


def write_settings(home, lines):
    folder = os.path.join(home, "Murmurel")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w", encoding="cp1251", newline="\r\n") as f:
        f.write("[Additional Properties]\n" + "\n".join(lines) + "\n")


def start_with_a_channel(prepare=None, plugin=None):
    """A devhost whose chat has one channel (an empty chat fails the cache load, which logs an error), then the
    plug-in started."""
    devhost = Devhost(no_start=True, prepare=prepare, plugin=plugin)
    devhost.ok("channel_add", name="main")
    devhost.ok("plugin_start")
    return devhost


class Windows:
    """The window operations of one devhost, with waits for what the host thread does after an input."""

    def __init__(self, devhost):
        self.devhost = devhost

    def all(self):
        return self.devhost.ok("windows")["windows"]

    def window(self, name):
        for window in self.all():
            if window["window"] == name:
                return window
        return None

    def control(self, window_name, control_name):
        window = self.window(window_name)
        if window is None:
            raise AssertionError("no window %s" % window_name)
        for control in window["controls"]:
            if control["name"] == control_name:
                return control
        raise AssertionError("window %s has no control %s" % (window_name, control_name))

    def wait_control(self, window_name, control_name, predicate, what, timeout=None):
        """Until the control satisfies the predicate, for at most timeout seconds (WAIT when not given)."""
        return self.devhost.wait_for(lambda: predicate(self.control(window_name, control_name)),
                                     WAIT if timeout is None else timeout,
                                     "%s.%s: %s" % (window_name, control_name, what))

    def tray_items(self):
        return {item["name"]: item for item in self.window("TMainForm")["tray"]["items"]}

    def box(self, timeout=None):
        """The message box that is open, waited for at most timeout seconds (WAIT when not given)."""
        def open_box():
            reply = self.devhost.call("box")
            return reply if reply.get("ok") else None
        return self.devhost.wait_for(open_box, WAIT if timeout is None else timeout, "a message box")

    def no_box(self):
        reply = self.devhost.call("box")
        return reply.get("ok") is False and "no message box" in reply["error"]


@unittest.skipIf(fixture.under_wine(), "the Linux devhost's answer")
class LinuxDevhostHasNoWindows(unittest.TestCase):
    def test_every_window_operation_answers_a_clear_error(self):
        with Devhost() as devhost:
            for op in WINDOW_OPS:
                reply = devhost.call(op, window="TMainForm", control="plug_sync_but", item="about_item",
                                     path="x.bmp")
                self.assertIs(reply["ok"], False, op)
                self.assertIn("needs the Windows build of the devhost", reply["error"], op)


@unittest.skipUnless(fixture.under_wine(), "windows exist only in the Windows build")
class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from virtual_screen import ensure_display
        ensure_display()
        started = time.time()
        # A first run without the working time: the notice comes first, then everything else.
        cls.devhost = start_with_a_channel(lambda home: write_settings(home, ["FirstPlugRun=1", "ShowWorkTime=0"]))
        cls.w = Windows(cls.devhost)
        cls.first_box = cls.w.box()
        cls.devhost.ok("box", press="OK")
        # Then the options are asked for: the settings window opens, modally.
        cls.devhost.wait_for(lambda: cls.w.window("TSettingsForm"), WAIT, "the settings window")
        cls.devhost.ok("click", window="TSettingsForm", control="cancel_btn")
        cls.devhost.wait_for(lambda: cls.w.window("TSettingsForm") is None, WAIT, "the settings window to close")
        wait_for_ports()
        cls.setup_seconds = time.time() - started

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def test_1_first_run_notice_writes_the_setting_back_and_asks_for_the_options_once(self):
        box = self.first_box
        self.assertEqual(box["caption"], "Информация")
        self.assertEqual(box["text"], "Плагин запущен впервые и требует обязательной настройки. Внесите настройки "
                                      "во всех разделах")
        self.assertEqual(box["owner"], "TMainForm")
        with open(os.path.join(self.devhost.data_folder(), "settings.ini"), encoding="cp1251") as f:
            self.assertIn("FirstPlugRun=0", f.read().replace(" ", ""))
        # Hidden with its close box and shown again from the tray: no second notice.
        self.devhost.ok("close", window="TMainForm")
        self.assertFalse(self.w.window("TMainForm")["visible"])
        self.assertEqual(self.w.tray_items()["open_window_item"]["caption"], "Открыть окно")
        self.devhost.ok("tray", item="tray_icon")
        self.assertTrue(self.w.window("TMainForm")["visible"])
        self.assertEqual(self.w.tray_items()["open_window_item"]["caption"], "Свернуть окно")
        time.sleep(0.5)
        self.assertTrue(self.w.no_box())
        self.assertIsNone(self.w.window("TSettingsForm"), "the options are asked for once")

    def test_2_caption_tray_and_controls_while_serving(self):
        window = self.w.window("TMainForm")
        self.assertEqual(window["caption"], "CommFort Murmurel 2.00")
        self.assertEqual(window["tray"]["hint"], "CommFort Murmurel 2.00")
        self.assertGreaterEqual(window["client_width"], 340)
        self.assertEqual([item["name"] for item in window["tray"]["items"]],
                         ["open_window_item", "plugin_state_item", "plugin_terminate_item", "settings_item",
                          "about_item"])
        controls = {c["name"]: c for c in window["controls"]}
        expected = {  # name: (text, hint, enabled, visible); AutoStart is on, so it serves
            "plug_sync_but": ("", "Выключить плагин", True, True),
            "open_log_but": ("", "Логи", True, True),
            "show_conn_but": ("", "Активные соединения", True, True),
            "settings_button": ("", "Настройки", True, True),
            "version_label": ("2.00", "Проверить наличие новой версии", True, True),
            "errors_label": ("Ошибок / Предупреждений", "Количество серьёзных ошибок \\ Предупреждений", True, True),
            "web_users_label": ("Активные соединения",
                                "Количество пользователей подключенных к плагину через сторонние клиенты", True, True),
            "time_plus_lbl": ("Время работы", "Время работы плагина с момента запуска из списка плагинов", True,
                              False),
            "time_plus_state": ("00:00:00", "чч:мм:сс", True, False),
        }
        for name, (text, hint, enabled, visible) in expected.items():
            with self.subTest(control=name):
                c = controls[name]
                self.assertEqual((c["text"], c["hint"], c["enabled"], c["visible"]), (text, hint, enabled, visible))
        self.assertEqual(controls["plug_sync_but"]["image"], "plug_off")
        self.assertEqual(controls["last_log_memo"]["hint"], "Last log record")
        # The newest record (a notice), as "[time] category. message."
        self.assertRegex(controls["last_log_memo"]["text"], r"^\[\d\d:\d\d:\d\d\] (Общие|БД|События|Соединения)\. .+\.$")
        self.assertEqual(controls["last_log_memo"]["colour"], "0x000000")
        # Nothing is cut off: every visible control lies inside the client area.
        for c in window["controls"]:
            if c["visible"]:
                self.assertLessEqual(c["x"] + c["width"], window["client_width"], c["name"])
                self.assertLessEqual(c["y"] + c["height"], window["client_height"], c["name"])

    def test_3_connection_count_follows_the_registry(self):
        clients = [HttpClient("count-%d" % i) for i in range(2)]
        for client in clients:
            client.open()
        self.w.wait_control("TMainForm", "web_users_state", lambda c: c["text"] == "2", "2 connections")
        # Serving switched off and on: the connections outlive it, and the label counts them at once.
        self.devhost.ok("click", window="TMainForm", control="plug_sync_but")
        self.w.wait_control("TMainForm", "web_users_state", lambda c: c["text"] == "Отсутствуют", "serving off")
        self.devhost.ok("click", window="TMainForm", control="plug_sync_but")
        users = self.w.control("TMainForm", "web_users_state")
        self.assertEqual((users["text"], users["enabled"]), ("2", True))
        wait_for_ports()
        # The plug-in stopped and started by the server: the new window counts the connections that outlived it.
        self.devhost.ok("plugin_stop")
        self.devhost.ok("plugin_start")
        users = self.w.control("TMainForm", "web_users_state")
        self.assertEqual((users["text"], users["enabled"]), ("2", True))
        wait_for_ports()
        for client in clients:
            client.call("conn_close")
        # The built-in English table: the language file of the default language is missing.
        self.w.wait_control("TMainForm", "web_users_state", lambda c: c["text"] == "No connections",
                            "no connections")

    def test_4_the_switch_stops_and_starts_serving(self):
        started = time.time()
        self.devhost.ok("click", window="TMainForm", control="plug_sync_but")
        self.w.wait_control("TMainForm", "plug_sync_but", lambda c: c["image"] == "plug_on", "stopped glyph")
        self.assertFalse(port_open(TCP_PORT) or port_open(HTTP_PORT), "the ports close")
        c = self.w.control("TMainForm", "plug_sync_but")
        self.assertEqual(c["hint"], "Включить плагин")
        self.assertEqual(self.w.tray_items()["plugin_state_item"]["caption"], "Включить плагин")
        users = self.w.control("TMainForm", "web_users_state")
        self.assertEqual((users["text"], users["enabled"]), ("Отсутствуют", False))
        self.assertFalse(self.w.control("TMainForm", "show_conn_but")["enabled"])
        reply = self.devhost.call("click", window="TMainForm", control="show_conn_but")
        self.assertIn("disabled", reply["error"])
        # The tray's item does the same as the switch.
        self.devhost.ok("tray", item="plugin_state_item")
        self.w.wait_control("TMainForm", "plug_sync_but", lambda c: c["image"] == "plug_off", "serving glyph")
        wait_for_ports()
        self.assertEqual(self.w.control("TMainForm", "plug_sync_but")["hint"], "Выключить плагин")
        self.assertEqual(self.w.tray_items()["plugin_state_item"]["caption"], "Выключить плагин")
        self.assertTrue(self.w.control("TMainForm", "show_conn_but")["enabled"])
        print("switch off and on: %.1f s" % (time.time() - started))

    def test_5_log_window_lists_today_newest_first_in_colours_and_shows_new_records(self):
        self.devhost.ok("click", window="TMainForm", control="open_log_but")
        self.devhost.wait_for(lambda: self.w.window("TLogForm"), WAIT, "the log window")
        log = self.w.window("TLogForm")
        self.assertEqual(log["caption"], "Логи")
        self.assertGreaterEqual(log["client_width"], 400)
        rich = self.w.control("TLogForm", "states_list_rich")
        self.assertTrue(rich["hint"].startswith("Расцветка: Красный текст - ошибка"))
        lines = [line for line in rich["text"].replace("\r\n", "\r").split("\r") if line]
        file_lines = [line for line in self.devhost.log_text().splitlines() if line]
        self.assertEqual(len(lines), len(file_lines))
        # Newest first: the file's last line is the window's first, without its level field.
        newest = file_lines[-1]
        self.assertTrue(lines[0].startswith(newest[:10]), (lines[0], newest))
        self.assertIn(newest.split("] ", 3)[3], lines[0])
        for line, colours in zip(lines, rich["line_colours"]):
            self.assertEqual(colours[0], "0x000000", "the time is black: " + line)
        # The log button reset the counters.
        self.assertEqual(self.w.control("TMainForm", "errors_state")["text"], "0 / 0")
        # A new record appears at the top while the window is open: the switch's own notices.
        self.devhost.ok("click", window="TMainForm", control="plug_sync_but")
        self.devhost.wait_for(lambda: "Synchronization stopped" in self.w.control("TLogForm", "states_list_rich")
                              ["text"].split("\r")[0], WAIT, "the live record")
        self.devhost.ok("click", window="TMainForm", control="plug_sync_but")
        wait_for_ports()
        # Closing destroys it.
        self.devhost.ok("close", window="TLogForm")
        self.devhost.wait_for(lambda: self.w.window("TLogForm") is None, WAIT, "the log window to close")

    def test_6_about_window(self):
        self.devhost.ok("tray", item="about_item")
        self.devhost.wait_for(lambda: self.w.window("TAboutForm"), WAIT, "the about window")
        about = self.w.window("TAboutForm")
        self.assertEqual(about["caption"], "О плагине")
        self.assertEqual((about["client_width"], about["client_height"]), (276, 264))
        texts = {c["name"]: c["text"] for c in about["controls"]}
        self.assertEqual(texts["name_label"], "Название: CommFort Murmurel")
        self.assertEqual(texts["version_label"], "Версия:   2.00")
        self.assertEqual(texts["site_label"], "Сайт проекта:")
        self.assertEqual(texts["forum_label"], "Форум поддержки:")
        self.assertEqual(self.w.control("TAboutForm", "logo_image")["image"], "logo")
        self.assertEqual(about["owner"], "TMainForm")
        self.devhost.ok("tray", item="about_item")
        self.assertEqual([w["window"] for w in self.w.all()].count("TAboutForm"), 1, "opened once")
        self.devhost.ok("close", window="TAboutForm")
        self.devhost.wait_for(lambda: self.w.window("TAboutForm") is None, WAIT, "the about window to close")
        # Esc and Enter close it, as they close any about box.
        for key in ("escape", "enter"):
            self.devhost.ok("tray", item="about_item")
            self.devhost.wait_for(lambda: self.w.window("TAboutForm"), WAIT, "the about window")
            self.devhost.ok("key", window="TAboutForm", key=key)
            self.devhost.wait_for(lambda: self.w.window("TAboutForm") is None, WAIT, "the about window to close")

    def test_6b_a_new_taskbar_gets_the_icon_back(self):
        self.assertTrue(self.w.window("TMainForm")["tray"]["shown"], "the shell holds the icon")
        # The shell restarts and has lost every icon; its announcement brings ours back, even with the window hidden.
        self.devhost.ok("close", window="TMainForm")
        self.devhost.ok("taskbar_created")
        self.devhost.wait_for(lambda: self.w.window("TMainForm")["tray"]["shown"], WAIT, "the icon back")
        # An announcement without a restart leaves the one icon as it is, and it still takes changes.
        self.devhost.ok("taskbar_created", keep_icons=True)
        self.assertTrue(self.w.window("TMainForm")["tray"]["shown"])
        self.devhost.ok("tray", item="tray_icon")
        self.assertTrue(self.w.window("TMainForm")["visible"])

    def test_7_screenshot_and_clipboard_operations(self):
        path = os.path.join(self.devhost.home, "main.bmp")
        reply = self.devhost.ok("screenshot", window="TMainForm", path=fixture.host_path(path))
        with open(path, "rb") as f:
            header = f.read(26)
        self.assertEqual(header[:2], b"BM")
        self.assertEqual(struct.unpack("<ii", header[18:26]), (reply["width"], reply["height"]))
        reply = self.devhost.call("clipboard")
        self.assertTrue(reply["ok"] or "clipboard" in reply["error"], reply)

    def test_8_stopping_the_plugin_asks_and_only_yes_sends_2100(self):
        since = len(self.devhost.commands())
        for answer in ("No", "Yes"):
            self.devhost.ok("tray", item="plugin_terminate_item")
            box = self.w.box()
            self.assertEqual(box["caption"], "Принятие решения")
            self.assertEqual(box["text"], "Вы действительно хотите завершить работу плагина? Это приведёт к полной "
                                          "остановке его работы.")
            self.devhost.ok("box", press=answer)
            if answer == "No":
                time.sleep(0.5)
                self.assertEqual([c for c in self.devhost.commands(since) if c["id"] == 2100], [])
        stop = self.devhost.wait_for(lambda: [c for c in self.devhost.commands(since) if c["id"] == 2100], WAIT,
                                     "command 2100")
        self.assertTrue(stop[0]["host_thread"])
        self.devhost.wait_for(lambda: not self.devhost.state()["plugin_started"], WAIT, "the plug-in to stop")
        self.assertEqual(self.w.all(), [], "a stopped plug-in has no windows")




@unittest.skipUnless(fixture.under_wine() and fixture.fast_sweep_plugin(), "the test build's planted faults")
class ErrorHandler(unittest.TestCase):
    """The test build of the plug-in with a fault planted in a click handler or in each timer's next tick."""

    def start(self, faults):
        from virtual_screen import ensure_display
        ensure_display()
        devhost = Devhost(no_start=True, plugin=fixture.fast_sweep_plugin(),
                          env={"MURMUREL_PLANTED_FAULTS": ";".join(faults)})
        devhost.ok("channel_add", name="main")
        devhost.ok("plugin_start")
        return devhost

    def test_an_exception_in_a_timer_tick_is_logged_and_the_timer_ticks_on(self):
        with self.start(["TTimer cron_timer", "TTimer work_time_timer", "TTimer upd_timer"]) as devhost:
            w = Windows(devhost)
            devhost.wait_for(lambda: w.window("TMainForm"), WAIT, "the main window")
            devhost.ok("click", window="TMainForm", control="show_conn_but")
            devhost.wait_for(lambda: w.window("TConnectionsList"), WAIT, "the connections window")
            for timer in ("cron_timer", "work_time_timer", "upd_timer"):
                devhost.wait_for(lambda: "в элементе TTimer %s." % timer in devhost.log_text(), WAIT,
                                 "the fault of " + timer)
            self.assertIn("[error] [Общие] Неизвестная ошибка: \"test fault\" с пометкой \"std::runtime_error\" в "
                          "элементе TTimer cron_timer.", devhost.log_text())
            # Each timer goes on: the working time moves, a client's ages tick, an idle HTTP connection is swept.
            w.wait_control("TMainForm", "time_plus_state", lambda c: c["text"] != "00:00:00", "the working time")
            raw = TcpClient()
            raw.open()
            try:
                devhost.wait_for(lambda: any(row[0] == raw.conn_id and row[5] not in ("", "00:00:00")
                                             for row in w.control("TConnectionsList", "connections_grid")["rows"]),
                                 WAIT, "the connection's age to tick")
            finally:
                raw.close()
            HttpClient("swept").open()
            w.wait_control("TMainForm", "web_users_state", lambda c: c["text"] == "No connections", "the sweep",
                           timeout=WAIT)

    def test_an_exception_in_a_click_handler_is_logged_and_the_window_goes_on(self):
        with self.start(["TSpeedButton settings_button"]) as devhost:
            w = Windows(devhost)
            devhost.wait_for(lambda: w.window("TMainForm"), WAIT, "the main window")
            self.assertEqual(w.control("TMainForm", "errors_state")["text"], "0 / 0")
            devhost.ok("click", window="TMainForm", control="settings_button")
            w.wait_control("TMainForm", "errors_state", lambda c: c["text"] == "1 / 0", "one error")
            self.assertIn("[error] [Общие] Неизвестная ошибка: \"test fault\" с пометкой \"std::runtime_error\" в "
                          "элементе TSpeedButton settings_button.", devhost.log_text())
            self.assertIn("Неизвестная ошибка", w.control("TMainForm", "last_log_memo")["text"])
            self.assertEqual(w.control("TMainForm", "last_log_memo")["colour"], "0x0000FF")
            # The window still answers: the same button again, then the log button, which resets the counts.
            devhost.ok("click", window="TMainForm", control="settings_button")
            devhost.wait_for(lambda: w.window("TSettingsForm"), WAIT, "the settings window")
            devhost.ok("click", window="TSettingsForm", control="cancel_btn")
            devhost.wait_for(lambda: w.window("TSettingsForm") is None, WAIT, "the settings window to close")
            devhost.ok("click", window="TMainForm", control="open_log_but")
            w.wait_control("TMainForm", "errors_state", lambda c: c["text"] == "0 / 0", "the reset")
            devhost.wait_for(lambda: w.window("TLogForm"), WAIT, "the log window")
            rich = w.control("TLogForm", "states_list_rich")
            error_lines = [colours for line, colours in zip(rich["text"].split("\r"), rich["line_colours"])
                           if "Неизвестная ошибка" in line]
            self.assertEqual(error_lines, [["0x000000", "0x0000FF"]], "time in black, the record in red")


if __name__ == "__main__":
    main()
