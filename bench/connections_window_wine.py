"""Times the connections window's Win32 view under Wine with 2,000 raw TCP clients: opening the window (the click
until the host thread has created it, loaded the rows and applied its first refresh, columns fitted) and a burst of
1,000 disconnections (the longest the host thread took to answer meanwhile: how long the window froze). Run it inside a network namespace of
its own, with a display (scripts/screenshots' virtual screen or Xvfb):

    PYTHONPATH=tests/e2e python3 bench/connections_window_wine.py --devhost build/win64/murmurel-devhost.exe \\
        --plugin build/win64/murmurel.cfplug.dll --wrapper /usr/lib/wine/wine64
"""

import resource
import socket
import struct
import time

import devhost_fixture as fixture
from rpc_clients import TCP_PORT, wait_for_ports, request_body

CLIENTS = 2000


def open_client():
    s = socket.create_connection(("127.0.0.1", TCP_PORT))
    body = request_body("conn_init", {"app_name": "bench"}, 1)
    s.sendall(struct.pack("<i", len(body)) + body)
    return s


def grid_rows(devhost):
    for window in devhost.ok("windows")["windows"]:
        if window["window"] == "TConnectionsList":
            for control in window["controls"]:
                if control["name"] == "connections_grid":
                    return len(control["rows"])
    return -1


def users_state(devhost):
    for window in devhost.ok("windows")["windows"]:
        if window["window"] == "TMainForm":
            for control in window["controls"]:
                if control["name"] == "web_users_state":
                    return control["text"]
    return None


def main():
    fixture.args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    from virtual_screen import ensure_display
    ensure_display()
    with fixture.Devhost(no_start=True) as devhost:
        devhost.ok("channel_add", name="main")
        devhost.ok("plugin_start")
        wait_for_ports()
        clients = [open_client() for _ in range(CLIENTS)]
        devhost.wait_for(lambda: users_state(devhost) == str(CLIENTS), 120, "all clients")
        started = time.perf_counter()
        devhost.ok("click", window="TMainForm", control="show_conn_but")
        devhost.ok("tray", menu=False)  # returns once the host thread has handled what was posted before it
        opened = time.perf_counter() - started
        rows = grid_rows(devhost)
        # The burst: the host thread is asked (a round trip through its message queue) again and again while the
        # window takes the 1,000 deletions; the longest wait is how long the window was frozen.
        started = time.perf_counter()
        for s in clients[:CLIENTS // 2]:
            s.close()
        longest = 0.0
        while True:
            asked = time.perf_counter()
            devhost.ok("tray", menu=False)
            longest = max(longest, time.perf_counter() - asked)
            if users_state(devhost) == str(CLIENTS // 2):
                break
        burst = time.perf_counter() - started
        left = grid_rows(devhost)
        print("opening with %d connections: %.3f s (rows listed: %d)" % (CLIENTS, opened, rows))
        print("1,000 disconnections: the host thread's longest answer meanwhile %.3f s; rows left %d (%.1f s until "
              "the main window's count showed them all, most of it the window operations reading the 2,000-row "
              "grid each time they were asked)" % (longest, left, burst))
        for s in clients[CLIENTS // 2:]:
            s.close()


if __name__ == "__main__":
    main()
