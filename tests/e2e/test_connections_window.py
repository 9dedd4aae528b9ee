"""The connections window under Wine, driven through the devhost's window operations as an operator would: the empty
list, rows that come and go with the clients, the nick's colour and hint after a login and a refusal, the ages
that tick, the copy items and the disconnection with its confirmation. One devhost for the whole file."""

import time
import unittest

import devhost_fixture as fixture
from devhost_fixture import main
from rpc_clients import HttpClient, TcpClient, wait_for_ports
from test_windows import Windows, start_with_a_channel

# Waits grow with the lane's timing factor (the emulated 32-bit lane is several times slower).
WAIT = 30 * fixture.timing_factor()

HEADERS = ["Connection ID", "Nick", "IP", "Application", "Last action", "Connection Time"]
GREEN, RED = "0x1A9900", "0x0000FF"



@unittest.skipUnless(fixture.under_wine(), "windows exist only in the Windows build")
class ConnectionsWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from virtual_screen import ensure_display
        ensure_display()
        cls.devhost = start_with_a_channel()
        for name in ("web", "raw"):
            cls.devhost.ok("user_add", name=name, password="pw")
        cls.w = Windows(cls.devhost)
        try:
            cls.devhost.wait_for(lambda: cls.w.window("TMainForm"), 2 * WAIT, "the main window")
            wait_for_ports()
            cls.devhost.ok("click", window="TMainForm", control="show_conn_but")
            cls.devhost.wait_for(lambda: cls.w.window("TConnectionsList"), WAIT, "the connections window")
        except BaseException:
            cls.devhost.stop()  # the ports go with it, for the files that follow
            raise

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()

    def grid(self):
        return self.w.control("TConnectionsList", "connections_grid")

    def rows(self):
        return self.grid()["rows"]

    def row_of(self, conn_id):
        grid = self.grid()
        for index, cells in enumerate(grid["rows"]):
            if cells[0] == conn_id:
                return index, cells, grid["cell_colours"][index], grid["cell_hints"][index]
        return None

    def wait_row(self, conn_id, predicate=lambda row: True, what="the row"):
        return self.devhost.wait_for(lambda: (lambda row: row if row and predicate(row) else None)(
            self.row_of(conn_id)), WAIT, what)

    def test_1_an_empty_list_shows_only_its_label(self):
        window = self.w.window("TConnectionsList")
        self.assertEqual(window["caption"], "Active Connections")
        self.assertGreaterEqual(window["width"], 640)
        self.assertGreaterEqual(window["height"], 130)
        label = self.w.control("TConnectionsList", "no_connections_label")
        self.assertEqual((label["text"], label["visible"]), ("No active connections", True))
        grid = self.grid()
        self.assertFalse(grid["visible"])
        self.assertEqual(grid["columns"], HEADERS)
        self.assertEqual(grid["rows"], [])
        # A second request only brings it to the front.
        self.devhost.ok("click", window="TMainForm", control="show_conn_but")
        self.assertEqual([w["window"] for w in self.w.all()].count("TConnectionsList"), 1)

    def test_2_clients_add_rows_and_their_ages_tick(self):
        web = HttpClient("web app")
        raw = TcpClient()
        try:
            web.open()
            raw.open()
            _, cells, colours, hints = self.wait_row(web.conn_id)
            self.assertEqual(cells[:4], [web.conn_id, "", "127.0.0.1", "web app"])
            self.assertEqual(colours, [None] * 6, "no nick: nothing drawn in a colour of its own")
            self.assertEqual(hints, [""] * 6)
            _, cells, _, _ = self.wait_row(raw.conn_id)
            self.assertEqual(cells[:4], [raw.conn_id, "", "127.0.0.1", "e2e-tcp"])
            self.assertTrue(self.grid()["visible"])
            self.assertFalse(self.w.control("TConnectionsList", "no_connections_label")["visible"])
            # Columns fit their contents: every header and cell is readable, none is cut.
            grid = self.grid()
            self.assertLessEqual(grid["x"] + grid["width"], self.w.window("TConnectionsList")["client_width"])
            # A column the operator dragged narrow fits its contents again when the window is made wider.
            fitted = grid["column_widths"]
            self.devhost.ok("column", window="TConnectionsList", control="connections_grid", index=3, width=8)
            self.assertEqual(self.grid()["column_widths"][3], 8)
            window = self.w.window("TConnectionsList")
            self.devhost.ok("resize", window="TConnectionsList", width=window["width"] + 120, height=window["height"])
            self.devhost.wait_for(lambda: self.w.window("TConnectionsList")["width"] == window["width"] + 120, WAIT,
                                  "the wider window")
            self.devhost.wait_for(lambda: self.grid()["column_widths"] == fitted, WAIT, "the columns to refit")
            # Both ages tick every 3 seconds.
            first = cells[5]
            self.wait_row(raw.conn_id, lambda row: row[1][5] != first, "the connection's age to tick")
        finally:
            raw.close()
            web.call("conn_close")
        self.devhost.wait_for(lambda: self.rows() == [], WAIT, "the rows to go")
        self.devhost.wait_for(lambda: not self.grid()["visible"], WAIT, "the grid to hide")
        self.assertTrue(self.w.control("TConnectionsList", "no_connections_label")["visible"])

    def test_3_a_login_shows_the_nick_in_green_with_its_hint_a_refusal_none(self):
        # The registry names a connection's user only once the user is in the chat: a login in progress and a
        # refused one show no nick, so the colours of states 8, 16 and the refusals are the model's (tests/ui).
        web, late = HttpClient("web app"), HttpClient("late app")
        web.open()
        late.open()
        try:
            web.call("user_connect", nick="web", **{"pass": "pw"})
            web.wait_action("user_auth_state", lambda r: r == 9)
            _, cells, colours, hints = self.wait_row(web.conn_id, lambda row: row[2][1] == GREEN, "a green nick")
            self.assertEqual(cells[1], "web")
            self.assertEqual(hints[1], "In chat")
            self.assertEqual([c for i, c in enumerate(colours) if i != 1], [None] * 5, "only the nick is coloured")
            self.assertEqual([h for i, h in enumerate(hints) if i != 1], [""] * 5, "a hint only over the nick")
            late.call("user_connect", nick="raw", **{"pass": "wrong"})
            late.wait_action("user_auth_state", lambda r: r >= 10)
            time.sleep(0.5)
            _, cells, colours, hints = self.row_of(late.conn_id)
            self.assertEqual((cells[1], colours[1], hints[1]), ("", None, ""))
            # The user leaving the chat takes the nick away.
            web.call("user_disconnect")
            self.wait_row(web.conn_id, lambda row: row[1][1] == "", "the nick to go")
        finally:
            web.call("conn_close")
            late.call("conn_close")
        self.devhost.wait_for(lambda: self.rows() == [], WAIT, "the rows to go")

    def test_4_the_copy_items_put_the_cells_on_the_clipboard(self):
        client = HttpClient("copy app")
        client.open()
        try:
            client.call("user_connect", nick="web", **{"pass": "pw"})
            row, cells, _, _ = self.wait_row(client.conn_id, lambda row: row[1][1] == "web", "the nick")
            for item, expected in (("CopyIDItem", client.conn_id), ("CopyNameItem", "web"),
                                   ("CopyIPItem", "127.0.0.1"), ("CopyProgramItem", "copy app")):
                with self.subTest(item=item):
                    self.devhost.ok("popup", window="TConnectionsList", row=row, item=item)
                    self.assertEqual(self.devhost.ok("clipboard")["text"], expected)
            self.assertEqual(self.grid()["selected"], row, "the right button selected the row")
            reply = self.devhost.call("popup", window="TConnectionsList", row=99, item="CopyIDItem")
            self.assertIn("no row 99", reply["error"])
        finally:
            client.call("conn_close")
        self.devhost.wait_for(lambda: self.rows() == [], WAIT, "the row to go")

    def test_5_disconnecting_asks_and_only_yes_deletes_the_connection(self):
        keep, other = HttpClient("kept"), HttpClient("other")
        keep.open()
        other.open()
        checker = HttpClient()
        try:
            row, _, _, _ = self.wait_row(other.conn_id)
            self.wait_row(keep.conn_id)
            for answer in ("No", "Yes"):
                row, _, _, _ = self.row_of(other.conn_id)
                self.devhost.ok("popup", window="TConnectionsList", row=row, item="DisconnectClientItem")
                box = self.w.box(WAIT)
                self.assertEqual(box["caption"], "Принятие решения")
                self.assertEqual(box["text"], "Are you sure you want to disconnect connection with ID %s?"
                                 % other.conn_id)
                self.assertEqual(box["owner"], "TConnectionsList")
                self.devhost.ok("box", press=answer)
                if answer == "No":
                    time.sleep(0.5)
                    self.assertIsNotNone(self.row_of(other.conn_id), "No keeps the connection")
                    self.assertTrue(checker.post("check_conn_id", other.conn_id)["result"])
            self.devhost.wait_for(lambda: self.row_of(other.conn_id) is None, WAIT, "the deleted row to go")
            self.assertFalse(checker.post("check_conn_id", other.conn_id)["result"])
            self.assertIsNotNone(self.row_of(keep.conn_id), "the other connection stays")
        finally:
            keep.call("conn_close")
        self.devhost.wait_for(lambda: self.rows() == [], WAIT, "the rows to go")

    def test_6_stopping_the_plugin_closes_the_window(self):
        self.devhost.ok("plugin_stop")
        self.assertEqual(self.w.all(), [])
        self.devhost.ok("plugin_start")
        self.devhost.wait_for(lambda: self.w.window("TMainForm"), 2 * WAIT, "the main window")
        wait_for_ports()


if __name__ == "__main__":
    main()
