"""Real clients against the plug-in's two listeners inside the devhost: curl, Python's http.client, Node's fetch
and raw TCP clients, framing in pieces, pipelining, a client that never reads, many clients and a prompt stop."""
import json
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import http.client
import urllib.parse

import devhost_fixture
import rpc_clients

TCP_PORT = 9751
HTTP_PORT = 9752


def request_text(request_id, app_name="e2e-transport"):
    return json.dumps({"jsonrpc": "2.0", "method": "conn_init", "params": {"app_name": app_name},
                       "id": request_id}, separators=(",", ":"))


read_frame = rpc_clients.read_frame
frame = rpc_clients.frame
parse_reply = rpc_clients.parse_reply  # every reply is checked against docs/openrpc.json


def scaled(seconds):
    """A time bound of this many seconds on a quiet native machine, grown by the lane's timing factor."""
    return seconds * devhost_fixture.timing_factor()


def read_http_reply(stream):
    """One HTTP reply from a buffered binary stream: (status line, headers dict, body)."""
    status = stream.readline()
    headers = {}
    while True:
        line = stream.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = stream.read(int(headers.get("content-length", "0")))
    return status, headers, body


def started_devhost(home):
    """The devhost with a chat of one channel (synchronisation needs one) and the plug-in started."""
    devhost = devhost_fixture.Devhost(no_start=True, home=home)
    devhost.ok("channel_add", name="general")
    devhost.ok("plugin_start")
    return devhost


def wait_for_ports(ports=(TCP_PORT, HTTP_PORT), timeout=30):
    """Until every port accepts a connection, for at most timeout seconds, scaled."""
    deadline = time.time() + scaled(timeout)
    for port in ports:
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=scaled(5)).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise AssertionError("port %d never opened" % port)
                time.sleep(0.1)


def port_listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=scaled(5)).close()
        return True
    except OSError:
        return False


def read_logs(home):
    folder = os.path.join(home, "Murmurel", "logs")
    text = ""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), "rb") as f:
            text += f.read().decode("cp1251", errors="replace")
    return text


class NginxProxy:
    """nginx as a reverse proxy to the HTTP port that names the client in X-Forwarded-For, with kept-alive
    upstream connections that carry requests of several clients."""

    def __init__(self, port):
        self.port = port
        self.folder = tempfile.mkdtemp(prefix="murmurel-nginx-")
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w") as f:
            f.write("""daemon off;
pid %(folder)s/nginx.pid;
error_log %(folder)s/error.log;
events {}
http {
  access_log off;
  client_body_temp_path %(folder)s;
  proxy_temp_path %(folder)s;
  upstream plugin { server 127.0.0.1:%(target)d; keepalive 4; }
  server {
    listen 127.0.0.1:%(port)d;
    location / {
      proxy_pass http://plugin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For $remote_addr;
    }
  }
}
""" % {"folder": self.folder, "port": port, "target": HTTP_PORT})
        self.process = subprocess.Popen(["nginx", "-p", self.folder, "-c", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + scaled(10)
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=scaled(2)).close()
                break
            except OSError:
                if time.time() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise AssertionError("nginx did not start")
                time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=scaled(10))
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Transport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-transport-")
        # The reverse proxy of the proxy test connects from 127.0.0.1; direct clients of that test come from
        # other loopback addresses.
        os.makedirs(os.path.join(cls.home, "Murmurel"), exist_ok=True)
        with open(os.path.join(cls.home, "Murmurel", "settings.ini"), "w", newline="\r\n") as f:
            f.write("[Network]\nTrustedProxies=10.255.0.1, 127.0.0.1\n")
        cls.devhost = started_devhost(cls.home)
        wait_for_ports()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def log_text(self):
        return read_logs(self.home)

    def assertReplyTo(self, body, request_id):
        reply = parse_reply(body)
        self.assertEqual(reply.get("jsonrpc"), "2.0", body)
        self.assertEqual(reply.get("id"), request_id, body)
        self.assertTrue("result" in reply or "error" in reply, body)
        return reply

    # -- HTTP ------------------------------------------------------------------------------------------------

    def curl(self, *args):
        """curl's answer and its log; the whole transfer may take 10 s, scaled."""
        result = subprocess.run(["curl", "-sS", "--max-time", "%.1f" % scaled(10),
                                 "http://127.0.0.1:%d/" % HTTP_PORT] + list(args),
                                capture_output=True, text=True, timeout=scaled(20))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout, result.stderr

    def test_curl_post_plain_url_encoded_and_expect_continue(self):
        body, _ = self.curl("-H", "Content-Type: application/json", "--data-binary", request_text(11))
        self.assertReplyTo(body, 11)
        encoded = urllib.parse.quote(request_text(12), safe="")
        body, _ = self.curl("--data-binary", encoded)
        self.assertReplyTo(body, 12)
        # curl asks for "100 Continue" for large bodies (older versions from 1 KiB on) and waits for it before
        # sending the body anyway; the header is forced so that any curl version asks. The proof needs no clock:
        # curl says "Done waiting for 100-continue" when it gave up and sent the body without the answer. Its wait
        # is 5 s, scaled: far longer than answering a head takes, so a slow lane does not make curl give up, and
        # half the transfer's limit, so that a plug-in that never answered is caught by that line, not a timeout.
        large = request_text(13, app_name="x" * 2000)
        body, log = self.curl("-v", "--expect100-timeout", "%.1f" % scaled(5),
                              "-H", "Expect: 100-continue", "--data-binary", large)
        self.assertReplyTo(body, 13)
        self.assertIn("HTTP/1.1 100 Continue", log)
        self.assertNotIn("Done waiting for 100-continue", log, "curl sent the body without the interim answer")

    def test_http_client_keep_alive_and_pipelined_requests(self):
        connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=scaled(10))
        connection.request("POST", "/", body=request_text(21), headers={"Content-Type": "application/json"})
        first_socket = connection.sock
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/json")
        self.assertReplyTo(response.read(), 21)
        connection.request("POST", "/rpc", body=request_text(22))
        self.assertIs(connection.sock, first_socket, "the connection was not kept alive")
        self.assertReplyTo(connection.getresponse().read(), 22)
        connection.close()

        # Two requests in one write, the second with a lower-case header name: two replies, in order.
        with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=scaled(10)) as sock:
            first, second = request_text(23).encode(), request_text(24).encode()
            sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                         b"POST / HTTP/1.1\r\nhost: x\r\ncontent-length: %d\r\n\r\n%s"
                         % (len(first), first, len(second), second))
            stream = sock.makefile("rb")
            for request_id in (23, 24):
                status, headers, body = read_http_reply(stream)
                self.assertEqual(status, b"HTTP/1.1 200 OK\r\n")
                self.assertReplyTo(body, request_id)

    def test_node_fetch_with_lower_case_headers(self):
        if not shutil.which("node"):
            self.skipTest("Node.js is not installed")
        script = ("fetch('http://127.0.0.1:%d/', {method: 'POST', body: process.argv[1],"
                  " headers: {'content-type': 'application/json'}})"
                  ".then(r => r.text()).then(t => { process.stdout.write(t); })"
                  ".catch(e => { console.error(e); process.exit(1); });" % HTTP_PORT)
        result = subprocess.run(["node", "-e", script, request_text(31)], capture_output=True, text=True,
                                timeout=scaled(30))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertReplyTo(result.stdout, 31)

    def test_http_requests_without_usable_length_are_closed_and_the_listener_goes_on(self):
        for request in [b"POST / HTTP/1.1\r\nHost: x\r\n\r\n" + request_text(1).encode(),
                        b"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n" + request_text(1).encode(),
                        b"POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
                        b"POST / HTTP/1.1\r\nCookie: " + b"c" * 20000 + b"\r\n\r\n"]:
            with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=scaled(10)) as sock:
                sock.sendall(request)
                self.assertEqual(sock.recv(100), b"", request[:50])
        body, _ = self.curl("--data-binary", request_text(41))
        self.assertReplyTo(body, 41)

    def test_forwarded_address_from_a_trusted_proxy_is_used_and_a_forged_one_ignored(self):
        if not shutil.which("nginx"):
            self.skipTest("nginx is not installed")
        proxy = NginxProxy(devhost_fixture.free_port())
        try:
            via_proxy = self.open_user(("127.0.0.2", 0), ("127.0.0.1", proxy.port), {}, "proxied")
            direct = self.open_user(("127.0.0.3", 0), ("127.0.0.1", HTTP_PORT), {"X-Forwarded-For": "10.9.9.9"},
                                    "forger")
        finally:
            proxy.stop()
        commands = self.devhost.call("commands")["commands"]
        logins = {}
        for command in commands:
            if command["kind"] == "command" and command["id"] == 1001:
                texts = [v for v in command["fields"].values() if isinstance(v, str)]
                for nick in ("proxied", "forger"):
                    if nick in texts:
                        logins[nick] = texts
        self.assertIn("127.0.0.2", logins.get(via_proxy, []), logins)
        self.assertIn("127.0.0.3", logins.get(direct, []), logins)
        self.assertNotIn("10.9.9.9", logins.get(direct, []), logins)

    def open_user(self, source, target, headers, nick):
        """conn_init and user_connect over HTTP from the source address; answers the nick."""
        def post(method, params, request_id):
            body = json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id})
            connection = http.client.HTTPConnection(target[0], target[1], timeout=scaled(10), source_address=source)
            connection.request("POST", "/", body=body, headers=headers)
            reply = parse_reply(connection.getresponse().read())
            connection.close()
            return reply
        reply = post("conn_init", {"app_name": "proxy-test"}, 1)
        self.assertIn("result", reply, reply)
        conn_id = reply["result"]["conn_id"]
        reply = post("user_connect", {"conn_id": conn_id, "nick": nick, "pass": "secret"}, 2)
        if "error" in reply and "not available" in reply["error"].get("data", ""):
            self.skipTest("user_connect is not in this build, so the recorded address cannot be seen")
        return nick

    def skip_if_not_available(self, reply):
        if "error" in reply and "not available" in str(reply["error"].get("data", "")):
            self.skipTest("%s is not in this build" % reply.get("method", "the method"))

    def test_a_parked_get_actions_is_answered_by_the_next_action(self):
        def post(method, params, request_id):
            body = json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id})
            connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=scaled(10))
            connection.request("POST", "/", body=body)
            reply = parse_reply(connection.getresponse().read())
            connection.close()
            return reply
        conn_id = post("conn_init", {"app_name": "long-poll"}, 81)["result"]["conn_id"]
        with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=scaled(10)) as parked:
            body = json.dumps({"jsonrpc": "2.0", "method": "get_actions", "params": {"conn_id": conn_id}, "id": 82})
            parked.sendall(b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body.encode()))
            stream = parked.makefile("rb")
            if select.select([parked], [], [], 0.5)[0]:
                _, _, early = read_http_reply(stream)
                self.skip_if_not_available(parse_reply(early))
                self.fail("get_actions with nothing queued was answered at once: %r" % early)
            # The request that causes the action stays on an open keep-alive connection, so nothing but the
            # action itself gives the listener a reason to write to the parked socket: it must go out at once,
            # not at the listener's next wake-up.
            keep_alive = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=scaled(10))
            try:
                keep_alive.request("POST", "/", body=json.dumps({
                    "jsonrpc": "2.0", "method": "user_connect", "id": 83,
                    "params": {"conn_id": conn_id, "nick": "long-poll", "pass": "secret"}}))
                reply = parse_reply(keep_alive.getresponse().read())
                self.skip_if_not_available(reply)
                replied = time.time()
                status, _, action = read_http_reply(stream)
                took = time.time() - replied
            finally:
                keep_alive.close()
            self.assertEqual(status, b"HTTP/1.1 200 OK\r\n")
            self.assertEqual(parse_reply(action), {"jsonrpc": "2.0", "method": "user_auth_state", "result": 8})
        # At once means within 0.5 s, scaled; the listener's next wake-up comes up to 1 s after the action (its
        # longest wait). Where the scaled bound reaches that, it cannot tell the two apart.
        bound = scaled(0.5)
        if bound >= 1.0:
            self.skipTest("too slow here to tell at once from the listener's next wake-up (bound %.2f s); "
                          "the action came after %.3f s" % (bound, took))
        self.assertLess(took, bound, "the action waited for the listener's next wake-up")

    def test_raw_tcp_actions_are_pushed_before_the_reply_that_caused_them(self):
        with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=scaled(10)) as sock:
            sock.sendall(frame(request_text(91)))
            conn_id = parse_reply(read_frame(sock))["result"]["conn_id"]
            sock.sendall(frame(json.dumps({"jsonrpc": "2.0", "method": "user_connect",
                                           "params": {"conn_id": conn_id, "nick": "pushed", "pass": "secret"},
                                           "id": 92})))
            first = parse_reply(read_frame(sock))
            self.skip_if_not_available(first)
            self.assertEqual(first, {"jsonrpc": "2.0", "method": "user_auth_state", "result": 8})
            # The chat server may log the user in before the reply is written: its actions may come first.
            while True:
                message = parse_reply(read_frame(sock))
                if "id" in message:
                    self.assertReplyTo(json.dumps(message), 92)
                    break
                self.assertEqual(set(message), {"jsonrpc", "method", "result"}, message)

    # -- Raw TCP ---------------------------------------------------------------------------------------------

    def test_raw_tcp_in_pieces_and_two_messages_in_one_write(self):
        with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=scaled(10)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            message = frame(request_text(51))
            for piece in (message[:2], message[2:4], message[4:20], message[20:40], message[40:]):
                sock.sendall(piece)
                time.sleep(0.05)
            self.assertReplyTo(read_frame(sock), 51)
            sock.sendall(frame(request_text(52)) + frame(request_text(53)))
            self.assertReplyTo(read_frame(sock), 52)
            self.assertReplyTo(read_frame(sock), 53)

    def over_limit_warnings(self, address):
        """Warning lines that name the output bound and the client's address. Their Russian words survive only where
        the ANSI code page is Cyrillic (not under a Western Wine locale), so the lines are told by these two."""
        return [line for line in self.log_text().splitlines()
                if "[warn]" in line and " 8388608 " in line and address in line]

    def assertWarnedOverLimit(self, address):
        deadline = time.time() + scaled(5)
        while not self.over_limit_warnings(address) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.over_limit_warnings(address), self.log_text())

    def assertEnds(self, sock):
        """What the closed connection still holds can be read, then it ends (or is reset)."""
        sock.settimeout(scaled(10))
        try:
            while sock.recv(1 << 20):
                pass
        except ConnectionResetError:
            pass

    def test_a_client_that_never_reads_chat_messages_delays_no_one_and_is_closed_past_the_bound(self):
        devhost = self.devhost
        devhost.ok("user_add", name="talker")
        devhost.ok("enter", name="talker")
        devhost.ok("join", name="talker", channel="general")

        def logged_in(client, nick):
            client.open()
            client.call("user_connect", nick=nick, **{"pass": "secret"})
            client.action("user_auth_state", lambda r: r == 9)
            client.call("channel_connect", channel="general")
            client.action("virtual_user_channel_connect")

        # The stuck client comes from its own loopback address, so the warning about it can be told apart.
        stuck_ip = "127.0.0.4"
        stuck = rpc_clients.TcpClient(source_ip=stuck_ip, receive_buffer=4096)
        reader = rpc_clients.TcpClient()
        try:
            logged_in(stuck, "stuck")
            logged_in(reader, "reader")
            # From here on the stuck client reads nothing. Each message is pushed to both virtual users.
            text = "m" * 48000
            bound = 8388608
            host_busy_ms, round_trips_ms, reply_ms = [], [], []
            pushed = 0
            host_wait = scaled(10)
            devhost.socket.settimeout(host_wait)
            started = time.time()
            while not self.over_limit_warnings(stuck_ip):
                # Kernel buffers on both sides hold a few MiB more than the plug-in's own bound.
                self.assertLess(pushed, 3 * bound, "the client that never reads was not closed")
                sent = time.perf_counter()
                try:
                    delivered = devhost.ok("say", name="talker", channel="general", text=text)
                except socket.timeout:
                    self.fail("the host thread delivered no message within %.0f s: it waits for the stuck client"
                              % host_wait)
                round_trips_ms.append((time.perf_counter() - sent) * 1000)
                pushed += len(text)
                self.assertIn("host_busy_us", delivered, "the plug-in did not hear the message")
                host_busy_ms.append(delivered["host_busy_us"] / 1000)
                # The other client gets each message and its replies at once.
                sent = time.perf_counter()
                self.assertEqual(reader.call("get_auth_state"), 9)
                reply_ms.append((time.perf_counter() - sent) * 1000)
                self.assertLess(reply_ms[-1], 1000 * devhost_fixture.timing_factor())
                message = reader.action("public_mess", timeout=scaled(10))["message"]
                self.assertEqual(len(message), len(text))
            elapsed = time.time() - started
            # Closed only once more than the bound was left unread (each message's frame is longer than its
            # text, and the warning may lag behind the message that passed the bound).
            self.assertGreater(pushed, bound)
            self.assertWarnedOverLimit(stuck_ip)
            self.assertEnds(stuck.socket)
            devhost.wait_for(lambda: "stuck" not in devhost.state()["online"], scaled(10),
                             "the closed client's virtual user to leave the chat")
            # Handing a message to the plug-in costs a few milliseconds at most, natively and under Wine; a
            # send that waited for the stuck client would hold the host thread until the client was closed, seconds
            # at least. The bounds leave room for a loaded two-core machine, for Wine, where calls can be tens of
            # times slower, and in the maximum for a rare pause of the host thread (preempted, or paging in a
            # client's grown output buffer). The round trip of "say" also counts the time the change waited for
            # the host thread, which another call of the plug-in (a timer, say) could hold. Under emulation every
            # bound grows by the timing factor; a send that waited would still take seconds or never return.
            host_busy_ms.sort()
            round_trips_ms.sort()
            reply_ms.sort()
            print("\nnever-reading client closed after %d messages, %.1f MiB of text pushed, in %.1f s; host thread "
                  "busy per message: median %.2f ms, max %.2f ms; say round trip: median %.2f ms, max %.2f ms; "
                  "other client's reply: median %.2f ms, max %.2f ms"
                  % (len(host_busy_ms), pushed / 1048576, elapsed, host_busy_ms[len(host_busy_ms) // 2],
                     host_busy_ms[-1], round_trips_ms[len(round_trips_ms) // 2], round_trips_ms[-1],
                     reply_ms[len(reply_ms) // 2], reply_ms[-1]), file=sys.stderr)
            factor = devhost_fixture.timing_factor()
            self.assertLess(host_busy_ms[len(host_busy_ms) // 2], 50 * factor)
            self.assertLess(host_busy_ms[-1], 1000 * factor)
            self.assertLess(round_trips_ms[len(round_trips_ms) // 2], 100 * factor)
            self.assertLess(round_trips_ms[-1], 2000 * factor)
            reader.call("conn_close")
        finally:
            devhost.socket.settimeout(scaled(60))  # the fixture's own
            stuck.close()
            reader.close()
            try:
                devhost.call("leave", name="talker")
            except (OSError, ValueError):
                pass  # the control connection is out of step after a timeout; the failure says why

    def test_a_client_that_floods_requests_and_never_reads_is_closed_past_the_bound(self):
        # Each request carries a 40,000-character id (just below the reader's limit for one string) that its reply
        # repeats, so unread replies pile up quickly.
        flooder_ip = "127.0.0.5"
        stuck = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.bind((flooder_ip, 0))
        stuck.settimeout(scaled(10))
        stuck.connect(("127.0.0.1", TCP_PORT))
        big = frame(json.dumps({"jsonrpc": "2.0", "method": "conn_init", "params": {"app_name": "stuck"},
                                "id": "i" * 40000}))
        done = threading.Event()
        closed = []

        def flood():
            try:
                for _ in range(800):
                    stuck.sendall(big)
            except OSError:
                closed.append(True)
            done.set()

        writer = threading.Thread(target=flood)
        writer.start()
        try:
            with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=scaled(10)) as other:
                for n in range(20):
                    start = time.time()
                    other.sendall(frame(request_text(600 + n)))
                    self.assertReplyTo(read_frame(other), 600 + n)
                    # At once: within 1 s, scaled; a listener held by the flooder would answer none.
                    self.assertLess(time.time() - start, scaled(1.0))
            self.assertTrue(done.wait(scaled(60)))
        finally:
            writer.join()
        # The server has closed the client that never read: its writes failed, or what it still can read ends.
        if not closed:
            self.assertEnds(stuck)
        stuck.close()
        self.assertWarnedOverLimit(flooder_ip)

    def test_thousand_clients_each_get_a_reply_and_a_stop_ends_promptly(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        # What a stop costs with no client: under Wine on a virtual screen, removing the main window and its tray
        # icon alone takes seconds. The bound is on what the thousand clients add to it.
        start = time.time()
        self.assertEqual(self.devhost.call("plugin_stop"), {"ok": True})
        baseline = time.time() - start
        self.assertEqual(self.devhost.call("plugin_start"), {"ok": True})
        wait_for_ports()
        clients = []
        try:
            for n in range(1000):
                sock = socket.create_connection(("127.0.0.1", TCP_PORT), timeout=scaled(30))
                clients.append(sock)
            for n, sock in enumerate(clients):
                sock.sendall(frame(request_text(1000 + n)))
            for n, sock in enumerate(clients):
                self.assertReplyTo(read_frame(sock), 1000 + n)
            start = time.time()
            self.assertEqual(self.devhost.call("plugin_stop"), {"ok": True})
            self.assertLess(time.time() - start - baseline, scaled(2.5))
        finally:
            for sock in clients:
                sock.close()
            self.assertEqual(self.devhost.call("plugin_start"), {"ok": True})
            wait_for_ports()


class FailedStart(unittest.TestCase):
    def test_a_failed_start_leaves_no_port_bound_and_a_later_start_succeeds(self):
        home = tempfile.mkdtemp(prefix="murmurel-e2e-failed-start-")
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past connections in TIME_WAIT
        blocker.bind(("0.0.0.0", HTTP_PORT))
        blocker.listen(1)
        devhost = None
        try:
            devhost = started_devhost(home)
            # The raw TCP listener started, the HTTP one could not: the first is stopped again.
            deadline = time.time() + scaled(10)
            while "HTTP" not in read_logs(home) and time.time() < deadline:
                time.sleep(0.1)
            errors = [line for line in read_logs(home).splitlines() if "[error]" in line]
            self.assertTrue(any("HTTPThreadStartError" in line or "HTTP thread start" in line for line in errors),
                            read_logs(home))
            self.assertFalse(port_listens(TCP_PORT), "the raw TCP listener was left running")
            blocker.close()
            blocker = None
            self.assertEqual(devhost.call("plugin_stop"), {"ok": True})
            self.assertEqual(devhost.call("plugin_start"), {"ok": True})
            wait_for_ports()
            with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=scaled(10)) as sock:
                sock.sendall(frame(request_text(71)))
                reply = parse_reply(read_frame(sock))
                self.assertEqual(reply.get("id"), 71)
        finally:
            if blocker:
                blocker.close()
            if devhost:
                devhost.stop()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    devhost_fixture.main()
