"""The host may stop the plug-in, unload its library and load it again without leaving its process. Twenty such
cycles, each followed by an HTTP client and a raw TCP client that log in, join, chat and fetch a picture, leave the
devhost's threads, handles (descriptors on Linux) and memory where the first load left them, within a small stated
slack; each cycle really lets the library go, and under Wine the new copy's main window comes up again."""
import base64
import os
import sys
import time
import unittest

import devhost_fixture
from rpc_clients import HTTP_PORT, TCP_PORT, HttpClient, TcpClient, port_open, wait_for_ports

CYCLES = 20
# What twenty cycles may leave, in all: nothing of the plug-in's own. The slack covers what the system keeps for
# itself and grows in steps, not per cycle (a thread of Wine's pool, a cached descriptor, the allocator's bookkeeping);
# a leak of one thread, one handle or 16 KiB of heap a cycle exceeds it.
THREAD_SLACK = 2
HANDLE_SLACK = 8
HEAP_BYTES_SLACK = 256 << 10
# The process's private memory also holds the pages an allocator keeps for later and, under Wine, the system's own
# (it settles some 300 KiB above the first load natively, 1.7 MiB under Wine), so its bound is looser; the heap's
# bytes in use are the tight measure of a leak. It is bounded where no emulator adds its own memory (the translated
# code of each freshly loaded library, which qemu keeps until its cache fills).
PRIVATE_BYTES_SLACK = 4 << 20
PICTURE = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 16


def footprint(devhost):
    """The devhost's own figures. Wine answers no handle count and no private bytes; there the Linux process that
    runs the Windows program (the wrapper execs into it, keeping its id) is read instead: its descriptors and the
    anonymous memory it holds."""
    figures = devhost.ok("process")
    proc = "/proc/%d" % devhost.process.pid
    if figures["handles"] <= 0 and os.path.isdir(proc + "/fd"):
        figures["handles"] = len(os.listdir(proc + "/fd"))
    if figures["private_bytes"] <= 0 and os.path.exists(proc + "/status"):
        with open(proc + "/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    figures["private_bytes"] = int(line.split()[1]) * 1024
    return figures


def serve_clients(devhost, round_number):
    """One HTTP client and one raw TCP client log in, join, chat both ways and fetch a picture, then close."""
    wait_for_ports()
    tcp = TcpClient()
    try:
        tcp.open()
        tcp.call("user_connect", nick="raw", **{"pass": "pw"})
        tcp.action("user_auth_state", lambda r: r == 9)
        tcp.call("channel_connect", channel="main")
        tcp.action("virtual_user_channel_connect")
        web = HttpClient()
        web.open()
        web.call("user_connect", nick="web", **{"pass": "pw"})
        web.wait_action("user_auth_state", lambda r: r == 9)
        web.call("channel_connect", channel="main")
        web.wait_action("virtual_user_channel_connect")

        text = "round %d" % round_number
        web.call("send_public_mess", channel="main", message=text)
        assert tcp.action("public_mess", lambda r: r["message"] == text)["sender"] == "web"
        devhost.ok("say", name="bob", channel="main", text="bob " + text,
                   image_base64=base64.b64encode(PICTURE).decode())
        message, _ = web.wait_action("public_mess", lambda r: r["message"] == "bob " + text)
        tcp.action("public_mess", lambda r: r["message"] == "bob " + text)
        assert base64.b64decode(web.call("get_image", image_id=message["image"])) == PICTURE

        # The HTTP connection is left behind (its user leaves the chat, the connection stays): the unload destroys
        # it with the registry that holds it.
        web.call("user_disconnect")
        tcp.call("conn_close")
    finally:
        tcp.close()
    # Both users are out of the chat before the next stop, so every cycle starts from the same chat.
    devhost.wait_for(lambda: not devhost.state()["virtual_users"], what="the clients' users to leave the chat")


class Reload(unittest.TestCase):
    def test_twenty_unloads_and_loads_leave_nothing_behind(self):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            self.skipTest("the product ports are held by another program")
        # The devhost keeps only its latest records of commands and events, so that its own bookkeeping stops
        # growing within the first cycle and what grows after is the plug-in's.
        with devhost_fixture.Devhost(no_start=True, extra_args=("--keep", "50")) as devhost:
            devhost.ok("channel_add", name="main")
            for name in ("raw", "web"):
                devhost.ok("user_add", name=name, password="pw")
            devhost.ok("user_add", name="bob")
            devhost.ok("enter", name="bob")
            devhost.ok("join", name="bob", channel="main")
            devhost.ok("plugin_start")
            # The first load's figures are taken once it has served clients, so that what a first run makes once
            # and keeps (the system's socket layer, the log file's day, the heap's first pages) is in them.
            serve_clients(devhost, 0)
            first = footprint(devhost)
            figures = [first]
            started = time.time()
            for cycle in range(1, CYCLES + 1):
                reply = devhost.ok("plugin_reload")
                self.assertTrue(reply["unloaded"], "cycle %d: the system kept the library loaded" % cycle)
                if devhost_fixture.under_wine():
                    # The new copy's main window is up: its class, given back at the stop, was registered anew.
                    self.assertIn("TMainForm", [w["window"] for w in devhost.ok("windows")["windows"]])
                serve_clients(devhost, cycle)
                figures.append(footprint(devhost))
            elapsed = time.time() - started
            last = figures[-1]

            keys = ("threads", "handles", "heap_bytes", "private_bytes", "resident_bytes")
            report = "first load %s; after %d reloads %s (%.1f s for the cycles)" % (
                {k: first[k] for k in keys}, CYCLES, {k: last[k] for k in keys}, elapsed)
            sys.stderr.write("test_reload: " + report + "\n")
            sys.stderr.write("test_reload: heap bytes after each: %s\n" % [f["heap_bytes"] for f in figures])
            for key in ("threads", "handles", "heap_bytes", "private_bytes"):
                self.assertGreater(first[key], 0, "the devhost does not know its %s" % key)
            self.assertLessEqual(last["threads"], first["threads"] + THREAD_SLACK, report)
            self.assertLessEqual(last["handles"], first["handles"] + HANDLE_SLACK, report)
            self.assertLessEqual(last["heap_bytes"], first["heap_bytes"] + HEAP_BYTES_SLACK, report)
            emulated = "qemu" in devhost_fixture.args().wrapper or os.environ.get("WINEARCH") == "win32"
            if not emulated:
                self.assertLessEqual(last["private_bytes"], first["private_bytes"] + PRIVATE_BYTES_SLACK, report)
            self.assertIn("CommFort Murmurel 2.00", devhost.output())


if __name__ == "__main__":
    devhost_fixture.main()
