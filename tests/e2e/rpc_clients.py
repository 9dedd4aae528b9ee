"""Two JSON-RPC clients of the plug-in for the end-to-end tests: one over HTTP (port 9752, one request per HTTP
request, actions collected with get_actions) and one over raw TCP (port 9751, 4-byte little-endian length prefix,
actions pushed). Every reply and action they read is checked against the API's description, docs/openrpc.json
(api_schema), so that a test fails, naming the method and the field, when the plug-in answers what the document
does not describe."""

import http.client
import json
import socket
import struct
import threading
import time

import api_schema
import devhost_fixture

TCP_PORT = 9751
HTTP_PORT = 9752


def scaled(seconds):
    """A client's time limit: seconds on a quiet native machine, grown by the lane's timing factor. Every default
    limit below is one; a limit given by the caller is used as given (the caller scales it)."""
    return seconds * devhost_fixture.timing_factor()


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=scaled(1)):
            return True
    except OSError:
        return False


def wait_for_ports(timeout=None):
    deadline = time.time() + (scaled(30) if timeout is None else timeout)
    while not (port_open(TCP_PORT) and port_open(HTTP_PORT)):
        if time.time() > deadline:
            raise AssertionError("the plug-in did not open its ports")
        time.sleep(0.2)


class RpcError(AssertionError):
    def __init__(self, reply):
        super().__init__("error reply: %r" % (reply,))
        self.reply = reply
        self.code = reply["error"]["code"]
        self.data = reply["error"].get("data")


def parse_reply(data, context="plug-in message"):
    """A reply or action as the plug-in wrote it (bytes or text), parsed and checked against docs/openrpc.json."""
    return api_schema.check_text(data, context)


def request_body(method, params, request_id):
    return json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id},
                      ensure_ascii=False).encode("utf-8")


def frame(payload):
    """One raw TCP message: the 4-byte little-endian length, then the bytes (text goes as UTF-8)."""
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    return struct.pack("<i", len(payload)) + payload


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def read_frame(sock):
    """The body of the next raw TCP message on a blocking socket (checked against the API's description)."""
    (length,) = struct.unpack("<i", read_exactly(sock, 4))
    body = read_exactly(sock, length)
    api_schema.check_text(body, "raw TCP message")
    return body


def post_on_fresh_socket(body, timeout=None):
    """One HTTP POST on a fresh socket from 127.0.0.1, read by hand as a browser's poll would be: answers the
    status line and the body's bytes (Content-Length of them)."""
    with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=scaled(30) if timeout is None else timeout) as sock:
        sock.sendall(http_post(body))
        return read_http_reply(sock.makefile("rb"))


def http_post(body):
    """The bytes of one HTTP POST of the JSON body, on a connection kept alive."""
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
            % len(body) + body)


def read_http_reply(stream):
    """The next reply on a socket's binary stream: the status line and the body's bytes (Content-Length of them);
    an empty status line when the socket closed first."""
    status = stream.readline()
    length = 0
    while True:
        line = stream.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    body = stream.read(length)
    if status.startswith(b"HTTP/1.1 200") and body:
        api_schema.check_text(body, "HTTP reply")
    return status, body


def http_get(path, source="127.0.0.1", headers=()):
    """One GET on a fresh socket from source: (status code, headers text, body bytes)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(scaled(30))
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", HTTP_PORT))
        extra = "".join("%s: %s\r\n" % header for header in headers)
        sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (path, HTTP_PORT, extra)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed before the head: %r" % data)
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = int([line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")][0])
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return int(head.split(b" ")[1]), head.decode("latin-1"), body


class HttpClient:
    """Each call is one HTTP request on a fresh connection, closed afterwards (as a browser that polls now and
    then); get_actions(wait=True) keeps its connection open until an action answers it."""

    def __init__(self, app_name="e2e-http"):
        self.conn_id = None
        self.next_id = 1
        self.app_name = app_name
        self.pending = []  # actions received and not yet waited for

    def post(self, method, params, timeout=None):
        request_id = self.next_id
        self.next_id += 1
        connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT,
                                                timeout=scaled(30) if timeout is None else timeout)
        try:
            connection.request("POST", "/", request_body(method, params, request_id),
                               {"Content-Type": "application/json"})
            response = connection.getresponse()
            return api_schema.check_text(response.read(), "HTTP reply to " + method)
        finally:
            connection.close()

    def call(self, method, **params):
        if self.conn_id and method != "conn_init":
            params = dict(conn_id=self.conn_id, **params)
        reply = self.post(method, params)
        if "error" in reply:
            raise RpcError(reply)
        return reply["result"]

    def open(self):
        self.conn_id = self.call("conn_init", app_name=self.app_name)["conn_id"]
        return self.conn_id

    def get_actions(self, timeout=None):
        """The queued actions as a list, or, when none are queued, the one action that answers the parked
        request (as a one-element list)."""
        reply = self.post("get_actions", {"conn_id": self.conn_id}, timeout=timeout)
        if "error" in reply:
            raise RpcError(reply)
        result = reply["result"]
        if "id" in reply:
            return result  # the queue, answered at once
        return [{"method": reply["method"], "result": result, "pushed": True}]

    def park(self):
        """Starts a get_actions in the background; join() the returned thread and read .actions."""
        worker = threading.Thread(target=lambda: setattr(worker, "actions", self.get_actions()))
        worker.actions = None
        worker.start()
        return worker

    def wait_action(self, name, predicate=lambda r: True, timeout=None):
        """Polls until an action of that name (and matching result) arrives; returns its result and every action
        taken before it, itself included. Actions that came after it are kept for the next wait."""
        seen = []
        deadline = time.time() + (scaled(30) if timeout is None else timeout)
        while True:
            while self.pending:
                action = self.pending.pop(0)
                seen.append(action)
                if action["method"] == name and predicate(action["result"]):
                    return action["result"], seen
            if time.time() >= deadline:
                raise AssertionError("no action %s; saw %r" % (name, seen))
            self.pending.extend(self.get_actions(timeout=max(1, deadline - time.time())))


class TcpClient:
    """One raw TCP connection: requests and replies framed by a length prefix, actions pushed at any time."""

    def __init__(self, source_ip=None, receive_buffer=None):
        """source_ip: the loopback address to connect from; receive_buffer: SO_RCVBUF, set before connecting so
        that the window the plug-in sees is small from the start."""
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source_ip:
            self.socket.bind((source_ip, 0))
        self.socket.settimeout(scaled(30))
        self.socket.connect(("127.0.0.1", TCP_PORT))
        self.buffer = b""
        self.messages = []
        self.next_id = 1
        self.conn_id = None

    def close(self):
        self.socket.close()

    def _read_one(self, timeout):
        self.socket.settimeout(timeout)
        while True:
            if len(self.buffer) >= 4:
                (size,) = struct.unpack("<i", self.buffer[:4])
                if len(self.buffer) >= 4 + size:
                    body, self.buffer = self.buffer[4:4 + size], self.buffer[4 + size:]
                    self.messages.append(api_schema.check_text(body, "raw TCP message"))
                    return True
            try:
                chunk = self.socket.recv(65536)
            except socket.timeout:
                return False
            if not chunk:
                raise ConnectionError("the plug-in closed the connection")
            self.buffer += chunk

    def wait(self, predicate, timeout=None, what="a message"):
        deadline = time.time() + (scaled(30) if timeout is None else timeout)
        while True:
            for i, m in enumerate(self.messages):
                if predicate(m):
                    return self.messages.pop(i)
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; got %r" % (what, self.messages))
            self._read_one(min(left, 1.0))

    def action(self, name, predicate=lambda r: True, timeout=None):
        return self.wait(lambda m: m.get("method") == name and "id" not in m and predicate(m.get("result")),
                         timeout, "action " + name)["result"]

    def call(self, method, **params):
        if self.conn_id and method != "conn_init":
            params = dict(conn_id=self.conn_id, **params)
        request_id = self.next_id
        self.next_id += 1
        body = request_body(method, params, request_id)
        self.socket.sendall(struct.pack("<i", len(body)) + body)
        reply = self.wait(lambda m: m.get("id") == request_id, what="the reply to " + method)
        if "error" in reply:
            raise RpcError(reply)
        return reply["result"]

    def open(self):
        self.conn_id = self.call("conn_init", app_name="e2e-tcp")["conn_id"]
        return self.conn_id
