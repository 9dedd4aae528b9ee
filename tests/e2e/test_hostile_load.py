"""Hostile load on both listeners: thousands of idle sockets on each port and slow clients that trickle header
bytes, spread over many loopback addresses, while a normal client makes requests. The normal client must get every
reply promptly, the attackers' sockets must be closed by the listeners' time limits, and the plug-in must give back
its descriptors and memory. Runs the test build of the plug-in, whose time limits are seconds instead of minutes."""
import base64
import errno
import json
import os
import select
import shutil
import socket
import statistics
import struct
import tempfile
import threading
import time
import unittest

import devhost_fixture
import rpc_clients

TCP_PORT = 9751
HTTP_PORT = 9752
IDLE_PER_PORT = 3000
SLOW_CLIENTS = 2000
ATTACK_ADDRESSES = 20  # 127.0.0.2 ... for idle sockets, 127.0.0.40 ... for slow clients
# The test build's limits (tests/e2e/plugin_hooks/Fast_sweep.cpp), each times the timing factor that the fixture
# hands the devhost: an unfinished request or a silent raw TCP socket 3 s, an idle socket 6 s; the loop looks once a
# second.
IDLE_LIMIT_S = 6
QUEUE_CONNECTIONS = 50
UNSENT_BUDGET = 4 << 20


def longest_limit_s():
    return IDLE_LIMIT_S * devhost_fixture.timing_factor() + 1


def request(method, params, request_id):
    return json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id},
                      separators=(",", ":")).encode("utf-8")


frame = rpc_clients.frame


def http_exchange(body, timeout):
    """One request on a fresh connection from 127.0.0.1, as a browser's poll: the reply's JSON body."""
    status, reply = rpc_clients.post_on_fresh_socket(body, timeout)
    if not status.startswith(b"HTTP/1.1 200"):
        raise ConnectionError("no reply: %r" % status)
    return json.loads(reply)


def open_sockets(sources, port, count):
    """count non-blocking connects to port, spread evenly over the source addresses; refused ones are left out."""
    sockets = []
    for n in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind((sources[n % len(sources)], 0))
        result = sock.connect_ex(("127.0.0.1", port))
        if result not in (0, errno.EINPROGRESS):
            sock.close()
            continue
        sockets.append(sock)
    return sockets


def closed_by_peer(sock):
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True  # reset


def closed_by_peer_within(sock, timeout):
    """Whether the other side closed the blocking socket (what it had sent is read and dropped)."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except (BlockingIOError, socket.timeout):
        return False
    except OSError:
        return True


def wait_until_all_closed(sockets, timeout):
    """The sockets that the other side has not closed when the time is up."""
    open_ones = set(sockets)
    deadline = time.time() + timeout
    while open_ones and time.time() < deadline:
        for sock in list(open_ones):
            if closed_by_peer(sock):
                open_ones.discard(sock)
        time.sleep(0.2)
    return open_ones


def process_figures(pid):
    """(descriptors, resident kilobytes) of the process; None where the system does not show them."""
    try:
        descriptors = len(os.listdir("/proc/%d/fd" % pid))
        with open("/proc/%d/status" % pid) as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return descriptors, rss
    except (OSError, StopIteration):
        return None


class NormalClient:
    """A client as a real one behaves during the attack: a raw TCP connection that asks again as soon as it has its
    reply, and beside it an HTTP client opening a socket per request, each in a thread of its own, until told to
    stop. Neither sits idle long enough for a time limit to fire for it, however slow the lane. Records each round
    trip and each failure."""

    def __init__(self, timeout):
        self.timeout = timeout
        self.stop_requested = threading.Event()
        self.latencies_ms = []
        self.failures = []
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._raw_tcp, daemon=True),
                         threading.Thread(target=self._http, daemon=True)]

    def start(self):
        for thread in self._threads:
            thread.start()

    def join(self, timeout):
        for thread in self._threads:
            thread.join(timeout)

    def _record(self, request_id, started, reply=None, error=None):
        with self._lock:
            if error is not None:
                self.failures.append("request %d: %s" % (request_id, error))
            elif reply.get("id") != request_id or reply.get("result") is not False:
                self.failures.append("request %d: %r" % (request_id, reply))
            else:
                self.latencies_ms.append((time.perf_counter() - started) * 1000)

    def _ask(self, exchange, first_id):
        request_id = first_id
        while not self.stop_requested.is_set():
            request_id += 2
            started = time.perf_counter()
            try:
                reply = exchange(request("check_conn_id", "NONE", request_id))
            except (OSError, ValueError) as e:
                self._record(request_id, started, error=e)
                return False
            self._record(request_id, started, reply)
            time.sleep(0.02)
        return True

    def _raw_tcp(self):
        try:
            tcp = socket.create_connection(("127.0.0.1", TCP_PORT), timeout=self.timeout)
        except OSError as e:
            self.failures.append("raw TCP connect: %s" % e)
            return
        with tcp:
            def exchange(body):
                tcp.sendall(frame(body))
                return json.loads(rpc_clients.read_frame(tcp))
            self._ask(exchange, 1)  # a failure ends it: the raw TCP connection is gone

    def _http(self):
        while not self.stop_requested.is_set():
            if not self._ask(lambda body: http_exchange(body, self.timeout), 0):
                time.sleep(0.1)  # recorded as a failure; the next exchange is on a fresh socket anyway


def scrape():
    """The plug-in's metrics page as {sample: value} (labels kept in the name)."""
    status, _, body = rpc_clients.http_get("/metrics")
    if status != 200:
        raise ConnectionError("metrics page: %d" % status)
    return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
            for line in body.decode().splitlines() if line and not line.startswith("#")}


def wait_for_ports():
    deadline = time.time() + 30 * devhost_fixture.timing_factor()
    for port in (TCP_PORT, HTTP_PORT):
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)


class HostileLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-hostile-")
        plugin = devhost_fixture.fast_sweep_plugin()
        if not plugin:
            raise unittest.SkipTest("the test build of the plug-in (MURMUREL_FAST_SWEEP_PLUGIN) is not given")
        # A small budget of unsent output in all, so that a few sockets pass it whatever the kernel buffers take;
        # the metrics page shows the figures the plug-in holds.
        os.makedirs(os.path.join(cls.home, "Murmurel"), exist_ok=True)
        with open(os.path.join(cls.home, "Murmurel", "settings.ini"), "w", newline="\r\n") as f:
            f.write("[Network]\nMetricsAllowed=127.0.0.1\nUnsentTotalBytes=%d\n" % UNSENT_BUDGET)
        cls.devhost = devhost_fixture.Devhost(no_start=True, home=cls.home, plugin=plugin)
        cls.devhost.ok("channel_add", name="general")
        cls.devhost.ok("plugin_start")
        wait_for_ports()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_idle_and_slow_sockets_lock_no_one_out_and_are_closed_by_the_time_limits(self):
        factor = devhost_fixture.timing_factor()
        # Under Wine the sockets live in the wineserver, not in the devhost's process: its descriptors say nothing.
        measure = not devhost_fixture.under_wine()
        time.sleep(1)
        before = process_figures(self.devhost.process.pid) if measure else None

        normal = NormalClient(timeout=10 * factor)
        normal.start()
        idle_sources = ["127.0.0.%d" % (2 + n) for n in range(ATTACK_ADDRESSES)]
        slow_sources = ["127.0.0.%d" % (40 + n) for n in range(ATTACK_ADDRESSES)]
        attack_started = time.time()
        idle = open_sockets(idle_sources, TCP_PORT, IDLE_PER_PORT) + \
            open_sockets(idle_sources, HTTP_PORT, IDLE_PER_PORT)
        slow = open_sockets(slow_sources, HTTP_PORT, SLOW_CLIENTS)
        time.sleep(1)
        during = process_figures(self.devhost.process.pid) if measure else None
        try:
            # The slow clients send one header byte a second: each byte is news, but the request never ends.
            header = b"POST / HTTP/1.1\r\nHost: x\r\n"
            for position in range(len(header)):
                if time.time() - attack_started > 4 * longest_limit_s():
                    break
                for sock in slow:
                    try:
                        sock.send(header[position:position + 1])
                    except OSError:
                        pass
                time.sleep(1)
            # Every attacking socket is closed by a limit: the longest one and the loop's next look, with room for
            # the listener to work through thousands of closes on a slow lane.
            open_ones = wait_until_all_closed(idle + slow, longest_limit_s() + 10 * factor)
            self.assertEqual(len(open_ones), 0, "%d of %d attacking sockets still open %.0f s after the attack began"
                             % (len(open_ones), len(idle + slow), time.time() - attack_started))
        finally:
            normal.stop_requested.set()
            normal.join(30 * factor)
            for sock in idle + slow:
                sock.close()

        self.assertEqual(normal.failures, [])
        self.assertGreater(len(normal.latencies_ms), 20)
        median = statistics.median(normal.latencies_ms)
        print("normal client: %d replies, median %.1f ms, slowest %.1f ms"
              % (len(normal.latencies_ms), median, max(normal.latencies_ms)))
        self.assertLess(median, 50 * factor)

        log = self.devhost.log_text()
        self.assertIn("закрыт по времени", log)
        self.assertIn("держит наибольшее число подключений", log)
        # Thousands of refusals and closes are summed up, not written one by one.
        self.assertLess(log.count("\n"), 500, log[-3000:])

        if before is not None:
            time.sleep(2)
            after = process_figures(self.devhost.process.pid)
            print("devhost process: descriptors %d, under attack %d, after %d; resident %d KiB, under attack %d KiB,"
                  " after %d KiB" % (before[0], during[0], after[0], before[1], during[1], after[1]))
            self.assertLessEqual(after[0], before[0] + 10)
            self.assertLess(after[1], before[1] + 64 * 1024)

    def test_a_full_table_of_held_sockets_from_forty_addresses_still_admits_a_fresh_address(self):
        """Forty addresses fill the raw TCP listener's table with sockets that the protocol holds (each opened a
        logical connection, so no idle rule closes it); a client from a fresh address is still served, because the
        full table makes room by closing a socket of the address that holds the most."""
        factor = devhost_fixture.timing_factor()
        sources = ["127.0.1.%d" % (1 + n) for n in range(40)]
        held = []
        try:
            for n in range(40 * 50):  # the listener's 2,000 sockets, 50 per address: each address at its limit
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.bind((sources[n % len(sources)], 0))
                sock.settimeout(10 * factor)
                try:
                    sock.connect(("127.0.0.1", TCP_PORT))
                    sock.sendall(frame(request("conn_init", {"app_name": "holder"}, n + 1)))
                except OSError:
                    sock.close()
                    continue
                held.append(sock)
            # Every holder's conn_init answered: the table is full of held sockets.
            answered = 0
            for sock in held:
                try:
                    if "result" in json.loads(rpc_clients.read_frame(sock)):
                        answered += 1
                except (OSError, ValueError, struct.error):
                    pass
            self.assertGreaterEqual(answered, 1990, "the attack did not fill the table")
            # A fresh address gets in and is served, more than once.
            for attempt in range(3):
                with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=10 * factor) as tcp:
                    tcp.sendall(frame(request("check_conn_id", "NONE", 1)))
                    reply = json.loads(rpc_clients.read_frame(tcp))
                    self.assertIs(reply.get("result"), False, reply)
            closed = sum(1 for sock in held if closed_by_peer_within(sock, 0))
            self.assertGreaterEqual(closed, 1, "room was made by closing a holder")
            self.assertIn("адрес которого держит больше всего подключений", self.devhost.log_text())
        finally:
            for sock in held:
                sock.close()

    def test_a_full_table_of_parked_polls_from_forty_addresses_still_admits_a_fresh_address(self):
        """Forty addresses fill the HTTP listener's table with parked get_actions (each socket opened its own logical
        connection, then polls with a long wait, so no idle rule closes it); a client from a fresh address is still
        served, and the poll of the socket closed to make room is answered with an empty array and its id first."""
        factor = devhost_fixture.timing_factor()
        sources = ["127.0.2.%d" % (1 + n) for n in range(40)]
        held = []
        try:
            started = time.time()
            for n in range(40 * 50):  # 50 per address: each address at its socket limit
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.bind((sources[n % len(sources)], 0))
                sock.settimeout(10 * factor)
                try:
                    sock.connect(("127.0.0.1", HTTP_PORT))
                    sock.sendall(rpc_clients.http_post(request("conn_init", {"app_name": "poller"}, n + 1)))
                except OSError:
                    sock.close()
                    continue
                held.append((sock, sock.makefile("rb"), n + 1))
            polling = []
            for sock, stream, poll_id in held:
                try:
                    status, body = rpc_clients.read_http_reply(stream)
                    conn_id = json.loads(body)["result"]["conn_id"]
                    sock.sendall(rpc_clients.http_post(
                        request("get_actions", {"conn_id": conn_id, "wait": "50"}, poll_id)))
                    polling.append((sock, stream, poll_id))
                except (OSError, ValueError, KeyError, TypeError):
                    pass
            self.assertGreaterEqual(len(polling), 1990, "the attack did not fill the table")
            # The polls park as fast as the conn_init were answered: as long again is ample for the last of them.
            time.sleep(max(1.0, time.time() - started))
            for attempt in range(3):
                reply = http_exchange(request("check_conn_id", "NONE", 1), 10 * factor)
                self.assertIs(reply.get("result"), False, reply)
            answered = []
            for sock, stream, poll_id in polling:
                readable = select.poll()
                readable.register(sock, select.POLLIN)
                if not readable.poll(0):
                    continue  # still parked
                sock.settimeout(5 * factor)
                status, body = rpc_clients.read_http_reply(stream)
                answered.append((status, body, poll_id))
            self.assertGreaterEqual(len(answered), 1, "room was made by closing a poller")
            for status, body, poll_id in answered:
                self.assertTrue(status.startswith(b"HTTP/1.1 200"), status)
                reply = json.loads(body)
                self.assertEqual((reply.get("result"), reply.get("id")), ([], poll_id), reply)
            self.assertIn("адрес которого держит больше всего подключений", self.devhost.log_text())
        finally:
            for sock, stream, poll_id in held:
                stream.close()
                sock.close()

    def test_sockets_that_never_read_large_batches_are_cut_at_the_unsent_budget_in_all(self):
        """Thirty raw TCP sockets from two addresses each ask a batch of 256 get_image of a 512 KiB picture and never
        read: each reply is cut at the reply bound (6 MiB), below the bound of one client's unsent output, but together
        they pass the budget of all clients' unsent output (4 MiB here). The sockets holding the most are closed
        until the rest fits, the plug-in's memory stays within the budget and some room, and the normal client is
        served throughout."""
        factor = devhost_fixture.timing_factor()
        measure = not devhost_fixture.under_wine()  # Wine's sockets live in the wineserver: descriptors say nothing
        picture = b"\xff\xd8\xff\xe0" + os.urandom(512 * 1024)
        self.devhost.ok("user_add", name="painter")
        self.devhost.ok("enter", name="painter")
        self.devhost.ok("join", name="painter", channel="general")
        # A picture is stored when a virtual user receives it: one in the channel for the message, whose connection
        # every attacker names (get_image asks for a user in the chat).
        self.devhost.ok("user_add", name="watcher", password="pw")
        watcher = rpc_clients.TcpClient()
        watcher.open()
        watcher.call("user_connect", nick="watcher", **{"pass": "pw"})
        watcher.action("user_auth_state", lambda r: r == 9)
        watcher.call("channel_connect", channel="general")
        self.devhost.ok("say", name="painter", channel="general", text="look",
                        image_base64=base64.b64encode(picture).decode())
        image_id = watcher.action("public_mess", lambda r: r.get("message") == "look")["image"]
        cut_label = 'murmurel_sockets_closed_by_limit_total{reason="unsent_budget"}'
        cuts_before = scrape()[cut_label]
        time.sleep(1)
        before = process_figures(self.devhost.process.pid) if measure else None
        normal = NormalClient(timeout=10 * factor)
        normal.start()
        readers = []
        try:
            for n in range(30):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.bind(("127.0.3.%d" % (1 + n % 2), 0))
                sock.settimeout(10 * factor)
                sock.connect(("127.0.0.1", TCP_PORT))
                sock.sendall(frame(request("conn_init", {"app_name": "hoarder"}, 1)))
                self.assertIn("result", json.loads(rpc_clients.read_frame(sock)))  # held: no idle limit closes it
                batch = b"[" + b",".join(request("get_image", {"conn_id": watcher.conn_id, "image_id": image_id}, 2 + k)
                                         for k in range(256)) + b"]"
                sock.sendall(frame(batch))
                readers.append(sock)
            # Every batch is answered and written as far as the sockets take it; the loop cuts in the same pass.
            deadline = time.time() + 60 * factor
            while True:
                figures = scrape()
                if figures[cut_label] > cuts_before and figures["murmurel_unsent_bytes"] <= UNSENT_BUDGET:
                    break
                self.assertLess(time.time(), deadline, "the unsent output was not cut to its budget: %r" % figures)
                time.sleep(0.2)
            during = process_figures(self.devhost.process.pid) if measure else None
            closed = sum(1 for sock in readers if closed_by_peer_within(sock, 0))
            print("thirty non-reading sockets with 6 MiB of replies each: %d closed at the budget, %.1f MiB unsent "
                  "left" % (closed, figures["murmurel_unsent_bytes"] / 1048576))
            self.assertGreaterEqual(closed, 1)
            self.assertLess(closed, len(readers), "only the largest holders are closed, as many as the excess needs")
        finally:
            normal.stop_requested.set()
            normal.join(30 * factor)
            for sock in readers:
                sock.close()
            watcher.close()
        self.assertEqual(normal.failures, [])
        self.assertGreater(len(normal.latencies_ms), 5)
        self.assertLess(statistics.median(normal.latencies_ms), 100 * factor)
        self.assertIn("Неотправленные данные всех клиентов превысили", self.devhost.log_text())
        if before is not None:
            time.sleep(2)
            after = process_figures(self.devhost.process.pid)
            grown_mb = (during[1] - before[1]) / 1024
            print("resident memory %+.0f MB under attack, %+.0f MB after; descriptors %d before, %d after"
                  % (grown_mb, (after[1] - before[1]) / 1024, before[0], after[0]))
            # The budget and the transient text of the batches' replies as they are built (+44 MB measured natively);
            # without the budget the plug-in kept 81 MiB unsent and grew by 233 MB.
            self.assertLess(grown_mb, 100)
            self.assertLessEqual(after[0], before[0] + 10)

    # Native only: under Wine the plug-in works through the ten thousand queued connects far more slowly (a normal
    # request made right after them went unanswered for 10 s in the win64 lane), so the test would measure Wine's
    # socket layer rather than the log; the collapsing itself is unit-tested in every lane (tests/common).
    @unittest.skipIf(devhost_fixture.under_wine(), "ten thousand resets outlast the bound under Wine")
    def test_ten_thousand_resets_write_a_bounded_number_of_log_lines(self):
        factor = devhost_fixture.timing_factor()
        lines_before = self.devhost.log_text().count("\n")
        sources = ["127.0.0.%d" % (100 + n) for n in range(ATTACK_ADDRESSES)]
        started = time.time()
        resets = 0
        for n in range(10000):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind((sources[n % len(sources)], 0))
            try:
                sock.connect(("127.0.0.1", HTTP_PORT if n % 2 else TCP_PORT))
                sock.send(b"P")  # something for the listener to read when the reset comes
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                resets += 1
            except OSError:
                pass
            sock.close()  # with a zero linger time: a reset
        elapsed = time.time() - started
        # The normal client is still served, and the log has not grown with the resets.
        reply = http_exchange(request("check_conn_id", "NONE", 1), 10 * factor)
        self.assertIs(reply.get("result"), False)
        time.sleep(2)
        added = self.devhost.log_text().count("\n") - lines_before
        print("%d resets in %.1f s added %d log lines" % (resets, elapsed, added))
        self.assertGreater(resets, 9000)
        # At most three warnings a second per kind and one summary line per second, over the seconds it took.
        self.assertLessEqual(added, 4 * 3 * (elapsed + 4))


class NeverPolledQueues(unittest.TestCase):
    """The product's own plug-in (its time limits as shipped), in a devhost that keeps only a few records of the
    events it delivers, so that the memory measured is the plug-in's."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="murmurel-e2e-queues-")
        cls.devhost = devhost_fixture.Devhost(no_start=True, home=cls.home, extra_args=("--keep", "10"))
        cls.devhost.ok("channel_add", name="general")
        for n in range(QUEUE_CONNECTIONS):
            cls.devhost.ok("user_add", name="queued%d" % n, password="pw")
        cls.devhost.ok("user_add", name="bob")
        cls.devhost.ok("plugin_start")
        wait_for_ports()

    @classmethod
    def tearDownClass(cls):
        cls.devhost.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_queues_that_are_never_polled_hold_one_copy_of_each_message_within_their_budget(self):
        """Fifty HTTP connections in one channel never poll while 200 messages of 40,000 characters are said there:
        each kept action's text is shared by all fifty mailboxes, and each mailbox keeps at most its byte budget
        (8 MiB), dropping the oldest. Kept as copies, that was 800 MB; the bound below is 200 MB."""
        def call(conn_id, method, **params):
            if conn_id:
                params["conn_id"] = conn_id
            status, body = rpc_clients.post_on_fresh_socket(request(method, params, 1), 30 * factor)
            reply = json.loads(body)
            self.assertIn("result", reply, reply)
            return reply["result"]

        factor = devhost_fixture.timing_factor()
        conns = []
        for n in range(QUEUE_CONNECTIONS):
            conn_id = call(None, "conn_init", app_name="queued")["conn_id"]
            call(conn_id, "user_connect", nick="queued%d" % n, **{"pass": "pw"})
            conns.append(conn_id)
        for conn_id in conns:
            self.devhost.wait_for(lambda: call(conn_id, "get_auth_state") == 9, 30 * factor, "the user in the chat")
            call(conn_id, "channel_connect", channel="general")
        self.devhost.ok("enter", name="bob")
        self.devhost.ok("join", name="bob", channel="general")
        time.sleep(1)
        before = process_figures(self.devhost.process.pid)
        for n in range(200):
            self.devhost.ok("say", name="bob", channel="general", text="%03d" % n + "я" * 39997)
        after = process_figures(self.devhost.process.pid)
        if before is not None and after is not None:
            grown_mb = (after[1] - before[1]) / 1024
            print("fifty never-polled queues of 200 messages of 40,000 characters: resident memory %+.0f MB" % grown_mb)
            self.assertLess(grown_mb, 200)
        # A poll from the start learns how many were dropped and gets the newest messages, in order.
        status, body = rpc_clients.post_on_fresh_socket(
            request("get_actions", {"conn_id": conns[0], "since": "0"}, 7), 30 * factor)
        actions = json.loads(body)["result"]
        self.assertEqual(actions[0]["method"], "actions_dropped", str(actions[0])[:200])
        self.assertGreater(actions[0]["result"], 0)
        messages = [a["result"]["message"][:3] for a in actions if a.get("method") == "public_mess"]
        self.assertEqual(messages, sorted(messages))
        for conn_id in conns:
            call(conn_id, "conn_close")


if __name__ == "__main__":
    devhost_fixture.main()
