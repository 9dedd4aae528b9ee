"""Drives the plug-in's windows through the devhost's window operations and saves PNG pictures of them (called by
scripts/screenshots, which provides the Windows build, Wine and a virtual screen)."""

import os
import struct
import sys
import tempfile
import threading
import time
import zlib

import devhost_fixture as fixture
from rpc_clients import HttpClient, TcpClient, wait_for_ports

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "update"))


def read_bmp(path):
    """A 24-bit .bmp file as (width, height, rows of RGB bytes from the top)."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        line = data[offset + y * stride:offset + y * stride + width * 3]
        rows.append(bytes(b for i in range(width) for b in (line[3 * i + 2], line[3 * i + 1], line[3 * i])))
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def take(devhost, out, name, window=None, crop=None):
    bmp = os.path.join(devhost.home, name + ".bmp")
    fields = {"path": fixture.host_path(bmp)}
    if window:
        fields["window"] = window
    devhost.ok("screenshot", **fields)
    width, height, rows = read_bmp(bmp)
    if crop:
        left, top, right, bottom = (max(0, crop[0]), max(0, crop[1]), min(width, crop[2]), min(height, crop[3]))
        rows = [row[3 * left:3 * right] for row in rows[top:bottom]]
        width, height = right - left, bottom - top
    target = os.path.join(out, name + ".png")
    write_png(target, width, height, rows)
    print("saved", target)


def window(devhost, name):
    for item in devhost.ok("windows")["windows"]:
        if item["window"] == name:
            return item
    return None


def main():
    out = None
    if "--out" in sys.argv:
        at = sys.argv.index("--out")
        out = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    fixture.args()
    os.makedirs(out, exist_ok=True)
    # A local update server that offers version 2.01, so the update window has something to show.
    import update_server
    keys_folder = tempfile.mkdtemp(prefix="murmurel-update-")
    keys = update_server.Keys(keys_folder)
    update_server.Handler.scenarios = update_server.build_scenarios(keys)
    server = update_server.QuietServer(("127.0.0.1", 0), update_server.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def prepare(home):
        folder = os.path.join(home, "Murmurel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w", encoding="cp1251", newline="\r\n") as f:
            f.write("[DB Connection Properties]\nHostName=localhost\nDatabase=commfort\nUser_Name=murmurel\n"
                    "Prefix=mm_\n[Update]\nUrl=http://127.0.0.1:%d/newer/\nPublicKey=%s\n"
                    % (server.server_address[1], keys.public_key))

    with fixture.Devhost(demo=True, prepare=prepare) as devhost:
        devhost.wait_for(lambda: window(devhost, "TMainForm"), 60, "the main window")
        wait_for_ports()
        # A few log records (the switch off and on) and two client connections.
        devhost.ok("click", window="TMainForm", control="plug_sync_but")
        devhost.ok("click", window="TMainForm", control="plug_sync_but")
        wait_for_ports()
        for name in ("web chat", "bot"):
            HttpClient(name).open()
        time.sleep(4)  # the working time ticks
        take(devhost, out, "main-window", "TMainForm")
        main = window(devhost, "TMainForm")
        devhost.ok("tray", menu=True)
        time.sleep(1)
        take(devhost, out, "tray-menu", crop=(main["x"] - 220, main["y"] - 20, main["x"] + main["width"] + 20,
                                              main["y"] + main["height"] + 20))
        devhost.ok("tray", menu=False)
        devhost.ok("click", window="TMainForm", control="open_log_but")
        devhost.wait_for(lambda: window(devhost, "TLogForm"), 30, "the log window")
        time.sleep(1)
        # The mouse pointer rests at the screen's centre, over the log window: its hint shows; the picture takes it
        # in.
        log = window(devhost, "TLogForm")
        take(devhost, out, "log-window", crop=(log["x"], log["y"], max(log["x"] + log["width"], 640 + 360),
                                               log["y"] + log["height"]))
        devhost.ok("close", window="TLogForm")
        devhost.ok("tray", item="about_item")
        devhost.wait_for(lambda: window(devhost, "TAboutForm"), 30, "the about window")
        time.sleep(1)
        take(devhost, out, "about-window", "TAboutForm")
        devhost.ok("close", window="TAboutForm")

        # The connections window: two clients in the chat (their nicks green), one not logged in.
        for name in ("alice", "boris"):
            devhost.ok("user_add", name=name, password="pw")
        clients = []
        for name, app in (("alice", "Murmurel Web"), ("boris", "ChatBot 1.4")):
            client = HttpClient(app)
            client.open()
            client.call("user_connect", nick=name, **{"pass": "pw"})
            client.wait_action("user_auth_state", lambda r: r == 9)
            clients.append(client)
        raw = TcpClient()
        raw.open()
        devhost.ok("click", window="TMainForm", control="show_conn_but")
        devhost.wait_for(lambda: window(devhost, "TConnectionsList"), 30, "the connections window")
        time.sleep(4)  # the ages tick
        # A column dragged narrow, then the window made wider: the columns fit their contents again.
        devhost.ok("column", window="TConnectionsList", control="connections_grid", index=0, width=40)
        connections = window(devhost, "TConnectionsList")
        devhost.ok("resize", window="TConnectionsList", width=connections["width"] + 80, height=connections["height"])
        time.sleep(1)
        take(devhost, out, "connections-window", "TConnectionsList")
        devhost.ok("close", window="TConnectionsList")
        raw.close()

        # The settings window, each page.
        devhost.ok("click", window="TMainForm", control="settings_button")
        devhost.wait_for(lambda: window(devhost, "TSettingsForm"), 30, "the settings window")
        for index, name in enumerate(("settings-database", "settings-images", "settings-additional")):
            devhost.ok("select", window="TSettingsForm", control="settings_list", index=index)
            time.sleep(0.5)
            take(devhost, out, name, "TSettingsForm")
        devhost.ok("click", window="TSettingsForm", control="cancel_btn")

        # The update window, with the newer version offered.
        devhost.wait_for(lambda: window(devhost, "TSettingsForm") is None, 30, "the settings window to close")
        devhost.ok("click", window="TMainForm", control="version_label")
        devhost.wait_for(lambda: window(devhost, "TUpdateForm"), 30, "the update window")
        devhost.wait_for(lambda: [c for c in window(devhost, "TUpdateForm")["controls"]
                                  if c["name"] == "update_plugin_button" and c["enabled"]], 30, "the offer")
        time.sleep(0.5)
        take(devhost, out, "update-window", "TUpdateForm")
        devhost.ok("close", window="TUpdateForm")
    server.shutdown()


if __name__ == "__main__":
    main()
