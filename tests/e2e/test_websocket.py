"""WebSocket on the HTTP port, driven by a client library written elsewhere (Python's websockets) and, for the
frames that library refuses to send, by hand; then CORS for chosen origins, and the HTTP port unchanged without
that setting."""

import asyncio
import base64
import http.client
import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

import devhost_fixture as fx
from rpc_clients import HTTP_PORT, TCP_PORT, parse_reply, port_open, request_body, wait_for_ports

try:
    import websockets
    import websockets.exceptions
except ImportError:
    # Debian's python3-websockets (installed by scripts/lib.sh) when another Python interpreter runs the tests.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import websockets
        import websockets.exceptions
    except ImportError:
        websockets = None

URI = "ws://127.0.0.1:%d/" % HTTP_PORT
MAX_MESSAGE = 1024 * 1024


def connect(**options):
    """The library's client on the HTTP port, without pings; its opening and closing handshakes get its own default
    of 10 s each, scaled."""
    return websockets.connect(URI, ping_interval=None, open_timeout=10 * fx.timing_factor(),
                              close_timeout=10 * fx.timing_factor(), **options)


def request(method, request_id, **params):
    return request_body(method, params, request_id).decode("utf-8")


def start_devhost(home, settings=None, plugin=None):
    os.makedirs(os.path.join(home, "Murmurel"), exist_ok=True)
    if settings:
        with open(os.path.join(home, "Murmurel", "settings.ini"), "w", newline="\r\n") as f:
            f.write(settings)
    h = fx.Devhost(no_start=True, home=home, plugin=plugin)
    h.ok("channel_add", name="main", topic="")
    for name in ("wsuser", "page"):
        h.ok("user_add", name=name, password="pw")
    h.ok("user_add", name="bob", ip="10.0.0.9")
    h.ok("enter", name="bob")
    h.ok("join", name="bob", channel="main")
    h.ok("plugin_start")
    wait_for_ports()
    return h


def run(coroutine, timeout=60):
    return asyncio.run(asyncio.wait_for(coroutine, timeout * fx.timing_factor()))


class RawWebSocket:
    """A hand-made client for frames no library sends: the handshake by hand, then frames as given."""

    def __init__(self, key="dGhlIHNhbXBsZSBub25jZQ==", extra=""):
        self.sock = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=20 * fx.timing_factor())
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (key, extra)).encode())
        self.buffer = b""
        head = self.read_until(b"\r\n\r\n")
        self.status = head.split(b"\r\n", 1)[0].decode()
        self.headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                self.headers[name.strip().lower()] = value.strip()

    def read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def read_exactly(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    @staticmethod
    def frame(opcode, payload, fin=True, masked=True, rsv=0, mask=None):
        first = (0x80 if fin else 0) | rsv | opcode
        length = len(payload)
        mask_bit = 0x80 if masked else 0
        if length < 126:
            header = struct.pack("!BB", first, mask_bit | length)
        elif length < 65536:
            header = struct.pack("!BBH", first, mask_bit | 126, length)
        else:
            header = struct.pack("!BBQ", first, mask_bit | 127, length)
        if masked:
            mask = mask or os.urandom(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            header += mask
        return header + payload

    def send_frame(self, opcode, payload, **options):
        self.sock.sendall(self.frame(opcode, payload, **options))

    def read_frame(self):
        first, second = self.read_exactly(2)
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", self.read_exactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", self.read_exactly(8))
        if second & 0x80:
            raise AssertionError("the server masked its frame")
        return first & 0x0F, self.read_exactly(length)

    def closed_with(self):
        """Reads frames up to the server's close; its code, and whether the server then closed the socket."""
        while True:
            opcode, payload = self.read_frame()
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                try:
                    ended = self.sock.recv(1) == b""
                except OSError:
                    ended = True
                return code, ended

    def close(self):
        self.sock.close()


@unittest.skipIf(websockets is None, "python3-websockets is not installed")
class WebSocketPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            raise unittest.SkipTest("the product ports are held by another program")
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-ws-")
        cls.h = start_devhost(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_requests_in_whole_and_fragmented_messages_ping_and_close(self):
        async def scenario():
            # The library checks the handshake's Sec-WebSocket-Accept itself and masks every frame it sends.
            async with connect(max_size=4 * MAX_MESSAGE) as ws:
                await ws.send(request("conn_init", 1, app_name="e2e-ws"))
                reply = parse_reply(await ws.recv())
                self.assertEqual(reply["id"], 1)
                conn_id = reply["result"]["conn_id"]
                # One request cut into three fragments (a text frame and two continuations).
                text = request("get_auth_state", 2, conn_id=conn_id)
                await ws.send(iter([text[:5], text[5:30], text[30:]]))
                reply = parse_reply(await ws.recv())
                self.assertEqual((reply["id"], type(reply.get("result"))), (2, int), reply)
                # A long message crosses the 16- and 64-bit length forms both ways.
                long_name = "\u0436" * 40000
                await ws.send(request("conn_init", 3, app_name=long_name))
                self.assertEqual(parse_reply(await ws.recv())["id"], 3)
                pong = await ws.ping(b"are you there")
                await asyncio.wait_for(pong, 10 * fx.timing_factor())
                await ws.close(code=1000, reason="bye")
                return ws.close_code

        self.assertEqual(run(scenario()), 1000, "the server answers a close with the same code")

    def test_oversized_messages_are_closed_with_1009(self):
        async def oversized(fragments):
            async with connect(max_size=4 * MAX_MESSAGE) as ws:
                # The server may close while the library is still sending.
                with self.assertRaises(websockets.exceptions.ConnectionClosed):
                    await ws.send(iter(fragments) if len(fragments) > 1 else fragments[0])
                    await ws.recv()
                return ws.close_code

        half = "a" * (MAX_MESSAGE // 2 + 1)
        for name, fragments in (("one frame", ["a" * (MAX_MESSAGE + 1)]), ("two fragments", [half, half])):
            with self.subTest(name):
                self.assertEqual(run(oversized(fragments)), 1009)

    def test_bad_frames_are_closed_with_their_code(self):
        valid = request("conn_init", 1, app_name="e2e-ws-raw").encode()
        cases = [
            ("unmasked client frame", lambda ws: ws.send_frame(0x1, valid, masked=False), 1002),
            ("binary message", lambda ws: ws.send_frame(0x2, valid), 1003),
            ("text that is not UTF-8", lambda ws: ws.send_frame(0x1, valid + b"\xff\xfe"), 1007),
            ("continuation without a start", lambda ws: ws.send_frame(0x0, valid), 1002),
            ("reserved bit", lambda ws: ws.send_frame(0x1, valid, rsv=0x40), 1002),
            ("unknown opcode", lambda ws: ws.send_frame(0x3, valid), 1002),
            ("ping of 126 bytes", lambda ws: ws.send_frame(0x9, b"p" * 126), 1002),
            ("fragmented ping", lambda ws: ws.send_frame(0x9, b"p", fin=False), 1002),
            ("close with a one-byte payload", lambda ws: ws.send_frame(0x8, b"\x03"), 1002),
            ("close with code 1005", lambda ws: ws.send_frame(0x8, struct.pack("!H", 1005)), 1002),
            ("request of the short length", lambda ws: ws.send_frame(0x1, b'{"jsonrpc":"2.0"}'), 1008),
            ("a new message inside a fragmented one",
             lambda ws: (ws.send_frame(0x1, valid[:10], fin=False), ws.send_frame(0x1, valid)), 1002),
            ("oversized length in the header alone",
             lambda ws: ws.sock.sendall(struct.pack("!BBQ", 0x81, 0xFF, MAX_MESSAGE + 1) + b"mask"), 1009),
        ]
        for name, send, code in cases:
            with self.subTest(name):
                ws = RawWebSocket()
                try:
                    self.assertTrue(ws.status.startswith("HTTP/1.1 101"), ws.status)
                    send(ws)
                    self.assertEqual(ws.closed_with(), (code, True))
                finally:
                    ws.close()

    def test_handshake_accept_value_and_split_frames(self):
        # The accept value of the protocol's own example key.
        ws = RawWebSocket()
        try:
            self.assertEqual(ws.headers.get("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
            # A masked frame written one byte at a time, then a ping between two fragments of a message.
            body = request("conn_init", 7, app_name="e2e-ws-split").encode()
            frame = RawWebSocket.frame(0x1, body, mask=b"\x01\x02\x03\x04")
            for i in range(len(frame)):
                ws.sock.sendall(frame[i:i + 1])
            opcode, payload = ws.read_frame()
            self.assertEqual((opcode, parse_reply(payload)["id"]), (0x1, 7))
            ws.send_frame(0x1, body[:20], fin=False)
            ws.send_frame(0x9, b"hello")
            ws.send_frame(0x0, body[20:])
            self.assertEqual(ws.read_frame(), (0xA, b"hello"))
            opcode, payload = ws.read_frame()
            self.assertEqual(parse_reply(payload)["id"], 7)
        finally:
            ws.close()

    def test_bad_upgrade_requests_are_refused(self):
        cases = [
            ("another version", "GET", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n", "426"),
            ("no key", "GET", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n", "400"),
            ("a key of 15 bytes", "GET", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % base64.b64encode(b"k" * 15).decode(), "400"),
            ("no Connection: Upgrade", "GET", "Upgrade: websocket\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n", "400"),
            ("POST", "POST", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n", "400"),
        ]
        for name, method, headers, status in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=20 * fx.timing_factor()) as sock:
                    sock.sendall(("%s / HTTP/1.1\r\nHost: x\r\n%s\r\n" % (method, headers)).encode())
                    data = b""
                    while True:
                        chunk = sock.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                self.assertTrue(data.startswith(("HTTP/1.1 " + status).encode()), data)

    def test_a_websocket_client_logs_in_and_gets_actions_pushed(self):
        h = self.h

        async def scenario():
            async with connect() as ws:
                next_id = [0]
                pending = []

                async def call(method, **params):
                    next_id[0] += 1
                    await ws.send(request(method, next_id[0], **params))
                    while True:
                        message = parse_reply(await ws.recv())
                        if message.get("id") == next_id[0]:
                            return message
                        pending.append(message)

                async def action(name, predicate=lambda r: True):
                    while True:
                        for i, m in enumerate(pending):
                            if m.get("method") == name and "id" not in m and predicate(m["result"]):
                                return pending.pop(i)["result"]
                        pending.append(parse_reply(await ws.recv()))

                conn_id = (await call("conn_init", app_name="e2e-ws"))["result"]["conn_id"]
                await call("user_connect", conn_id=conn_id, nick="wsuser", **{"pass": "pw"})
                self.assertEqual(await action("user_auth_state", lambda r: r == 9), 9)
                await call("channel_connect", conn_id=conn_id, channel="main", visible="1", enter_type="0")
                joined = await action("virtual_user_channel_connect")
                self.assertEqual(sorted(joined["users"]), ["bob", "wsuser"])
                h.ok("say", name="bob", channel="main", text="hello over websocket")
                said = await action("public_mess", lambda r: r["sender"] == "bob")
                self.assertEqual(said["message"], "hello over websocket")
                await call("send_public_mess", conn_id=conn_id, channel="main", message="ответ")
                echoed = await action("public_mess", lambda r: r["sender"] == "wsuser")
                self.assertEqual(echoed["message"], "ответ")
                self.assertIn("wsuser", h.state()["online"])

        run(scenario())
        # Like a raw TCP client's, the connection ends with its socket: the virtual user leaves the chat.
        h.wait_for(lambda: "wsuser" not in h.state()["online"], what="the virtual user to leave with the socket")

    def test_without_allowed_origins_only_the_sites_own_pages_are_served(self):
        # Programs (no Origin) as ever; a page of the site itself (its Origin names the Host it asks) too.
        status, headers, reply = post(request("conn_init", 5, app_name="e2e-origin"))
        self.assertEqual((status, reply["id"]), (200, 5))
        conn_id = reply["result"]["conn_id"]
        status, headers, reply = post(request("get_auth_state", 6, conn_id=conn_id), "http://127.0.0.1:%d" % HTTP_PORT)
        self.assertEqual((status, reply["id"]), (200, 6))
        self.assertNotIn("access-control-allow-origin", headers)
        ws = RawWebSocket(extra="Origin: http://127.0.0.1\r\n")
        self.assertTrue(ws.status.startswith("HTTP/1.1 101"), ws.status)
        ws.sock.close()
        # Any other site's page, "null" included, is refused before anything is carried out: a POST (a beacon's
        # too), a preflight, an upgrade.
        before = len(self.h.commands())
        for origin in ("http://other.example", "null", "http://127.0.0.1:%d" % (HTTP_PORT + 1),
                       "https://127.0.0.1:%d" % HTTP_PORT):
            with self.subTest(origin=origin):
                status, _, _ = post(request("user_connect", 7, conn_id=conn_id, nick="page", **{"pass": "pw"}), origin)
                self.assertEqual(status, 403)
                self.assertEqual(post("", origin, method="OPTIONS")[0], 403)
                ws = RawWebSocket(extra="Origin: %s\r\n" % origin)
                self.assertTrue(ws.status.startswith("HTTP/1.1 403"), ws.status)
                ws.sock.close()
        self.assertEqual([c for c in self.h.commands()[before:] if c.get("id") == 1001], [], "no login was sent")


def post(body, origin=None, method="POST"):
    connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=20 * fx.timing_factor())
    try:
        headers = {"Content-Type": "text/plain"}
        if origin is not None:
            headers["Origin"] = origin
        connection.request(method, "/", body.encode("utf-8") if body else None, headers)
        response = connection.getresponse()
        data = response.read()
        reply = parse_reply(data) if response.status == 200 else data
        return response.status, {k.lower(): v for k, v in response.getheaders()}, reply
    finally:
        connection.close()


@unittest.skipUnless(fx.fast_sweep_plugin(), "the test build's short time limits")
class KeepAlive(unittest.TestCase):
    """The test build of the plug-in: an idle socket is closed after 6 s, a silent WebSocket client with a logical
    connection is pinged after 2 s and closed 3 s after an unanswered ping (each times the timing factor)."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-keepalive-")
        cls.h = start_devhost(cls.home, plugin=fx.fast_sweep_plugin())

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()

    def conn_init(self, ws):
        ws.send_frame(0x1, request("conn_init", 1, app_name="e2e-keepalive").encode())
        opcode, payload = ws.read_frame()
        self.assertEqual(opcode, 0x1)
        return parse_reply(payload)["result"]["conn_id"]

    def test_a_listening_client_that_answers_pings_stays_and_one_that_does_not_is_closed(self):
        factor = fx.timing_factor()
        answering, silent = RawWebSocket(), RawWebSocket()
        try:
            conn_id = self.conn_init(answering)
            self.conn_init(silent)
            # The answering client reads what comes and answers each ping, sending nothing else, for three idle
            # limits; the silent one never answers.
            pings = 0
            deadline = time.time() + 18 * factor
            while time.time() < deadline:
                answering.sock.settimeout(max(0.1, deadline - time.time()))
                try:
                    opcode, payload = answering.read_frame()
                except socket.timeout:
                    break
                self.assertEqual(opcode, 0x9, "a ping, nothing else")
                answering.send_frame(0xA, payload)
                pings += 1
            self.assertGreaterEqual(pings, 2, "pinged while silent, again after each answer")
            silent.sock.settimeout(20 * factor)
            self.assertEqual(silent.read_frame()[0], 0x9, "the silent client was pinged first")
            self.assertEqual(silent.sock.recv(1), b"", "then closed, its ping unanswered")
            # The answering client is still served.
            answering.sock.settimeout(20 * factor)
            answering.send_frame(0x1, request("get_auth_state", 2, conn_id=conn_id).encode())
            opcode, payload = answering.read_frame()
            while opcode == 0x9:
                answering.send_frame(0xA, payload)
                opcode, payload = answering.read_frame()
            self.assertEqual(parse_reply(payload)["id"], 2)
        finally:
            answering.close()
            silent.close()


    def test_a_fragmented_message_kept_open_falls_under_the_request_time_limit(self):
        # A message begun and kept open by an empty continuation frame every 0.3 s: each frame is new bytes, but
        # the message never ends, so the request limit (3 s here) closes it.
        factor = fx.timing_factor()
        ws = RawWebSocket()
        try:
            ws.send_frame(0x1, b'{"jsonrpc":"2.0",', fin=False)
            started = time.time()
            closed = False
            while not closed and time.time() - started < 20 * factor:
                try:
                    ws.send_frame(0x0, b"", fin=False)
                    ws.sock.settimeout(0.3)
                    closed = ws.sock.recv(1) == b""
                except socket.timeout:
                    pass
                except OSError:
                    closed = True
            self.assertTrue(closed, "still open after %.0f s" % (time.time() - started))
            self.assertLess(time.time() - started, (3 + 6) * factor)
        finally:
            ws.close()


class AllowedOrigins(unittest.TestCase):
    ALLOWED = "https://chat.example.org"

    @classmethod
    def setUpClass(cls):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            raise unittest.SkipTest("the product ports are held by another program")
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-cors-")
        cls.h = start_devhost(cls.home, "[Network]\nAllowedOrigins= http://localhost:8080 , %s/\n" % cls.ALLOWED)

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def preflight(self, origin):
        connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=20 * fx.timing_factor())
        try:
            connection.request("OPTIONS", "/", headers={"Origin": origin, "Access-Control-Request-Method": "POST",
                                                        "Access-Control-Request-Headers": "content-type"})
            response = connection.getresponse()
            response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}
        finally:
            connection.close()

    def test_preflight_of_an_allowed_origin(self):
        for origin in (self.ALLOWED, "http://localhost:8080", "HTTPS://Chat.Example.org"):
            with self.subTest(origin):
                status, headers = self.preflight(origin)
                self.assertEqual(status, 204)
                self.assertEqual(headers["access-control-allow-origin"], origin)
                self.assertIn("POST", headers["access-control-allow-methods"])
                self.assertIn("content-type", headers["access-control-allow-headers"].lower())
                self.assertGreater(int(headers["access-control-max-age"]), 0)
                self.assertEqual(headers["vary"], "Origin")

    def test_requests_of_an_allowed_origin_carry_its_headers_parked_replies_too(self):
        status, headers, reply = post(request("conn_init", 1, app_name="e2e-cors"), self.ALLOWED)
        self.assertEqual(status, 200)
        self.assertEqual((headers["access-control-allow-origin"], headers["vary"]), (self.ALLOWED, "Origin"))
        conn_id = reply["result"]["conn_id"]
        # A parked get_actions (nothing is queued yet) answered by an action carries the headers as well.
        connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=30 * fx.timing_factor())
        try:
            connection.request("POST", "/", request("get_actions", 3, conn_id=conn_id).encode(),
                               {"Origin": self.ALLOWED, "Content-Type": "text/plain"})
            waiter = post(request("user_connect", 4, conn_id=conn_id, nick="page", **{"pass": "pw"}))
            self.assertEqual(waiter[0], 200)
            response = connection.getresponse()
            body = parse_reply(response.read())
            self.assertEqual(response.getheader("Access-Control-Allow-Origin"), self.ALLOWED)
            self.assertEqual(body["method"], "user_auth_state")
        finally:
            connection.close()
        post(request("conn_close", 5, conn_id=conn_id))
        # Requests without an Origin (programs, not pages) are served as ever, without the headers.
        status, headers, reply = post(request("conn_init", 6, app_name="e2e-program"))
        self.assertEqual((status, reply["id"]), (200, 6))
        self.assertNotIn("access-control-allow-origin", headers)

    def test_a_foreign_origin_is_refused_and_not_carried_out(self):
        status, _, reply = post(request("conn_init", 1, app_name="e2e-cors"))
        conn_id = reply["result"]["conn_id"]
        state_before = post(request("get_auth_state", 3, conn_id=conn_id))[2]["result"]
        before = len(self.h.commands())
        for origin in ("https://evil.example", "null", "https://chat.example.org.evil.example"):
            with self.subTest(origin):
                status, headers, _ = post(request("user_connect", 2, conn_id=conn_id, nick="page",
                                                  **{"pass": "pw"}), origin)
                self.assertEqual(status, 403)
                self.assertNotIn("access-control-allow-origin", headers)
                self.assertEqual(self.preflight(origin)[0], 403)
        self.assertEqual(post(request("get_auth_state", 3, conn_id=conn_id))[2]["result"], state_before,
                         "the refused login was not carried out")
        self.assertEqual([c for c in self.h.commands()[before:] if c.get("id") == 1001], [])
        # A WebSocket upgrade from a foreign page is refused too, an allowed one goes through.
        for origin, status in (("https://evil.example", "403"), (self.ALLOWED, "101")):
            ws = None
            try:
                ws = RawWebSocket(extra="Origin: %s\r\n" % origin)
                self.assertTrue(ws.status.startswith("HTTP/1.1 " + status), ws.status)
            finally:
                if ws:
                    ws.close()


if __name__ == "__main__":
    fx.main()
