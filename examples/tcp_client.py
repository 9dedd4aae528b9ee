#!/usr/bin/env python3
"""A small Murmurel client over raw TCP (port 9751), Python standard library only.

Every message in both directions is a 4-byte little-endian length followed by that many bytes of UTF-8 JSON. The
client sends JSON-RPC requests; the plug-in sends the replies (with the request's "id") and pushes actions
({"jsonrpc":"2.0","method":<action>,"result":<value>}, no "id") whenever the chat produces them.

    python3 tcp_client.py --nick bob --password secret --channel main --message "hello" --seconds 30
"""

import argparse
import json
import socket
import struct
import sys
import time


class Client:
    def __init__(self, host, port):
        self.socket = socket.create_connection((host, port), timeout=30)
        self.buffer = b""
        self.next_id = 1
        self.conn_id = None
        self.pending = []  # actions that arrived while waiting for a reply

    def send(self, method, params):
        request_id = self.next_id
        self.next_id += 1
        body = json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id}).encode("utf-8")
        self.socket.sendall(struct.pack("<I", len(body)) + body)
        return request_id

    def receive(self, timeout):
        """The next message from the plug-in, or None after timeout seconds."""
        deadline = time.time() + timeout
        while len(self.buffer) < 4 or len(self.buffer) < 4 + struct.unpack("<I", self.buffer[:4])[0]:
            left = deadline - time.time()
            if left <= 0:
                return None
            self.socket.settimeout(left)
            try:
                chunk = self.socket.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionError("the plug-in closed the connection")
            self.buffer += chunk
        (size,) = struct.unpack("<I", self.buffer[:4])
        body, self.buffer = self.buffer[4:4 + size], self.buffer[4 + size:]
        return json.loads(body.decode("utf-8"))

    def call(self, method, **params):
        """Sends a request and returns its result; actions that arrive meanwhile are printed."""
        if self.conn_id:
            params["conn_id"] = self.conn_id
        request_id = self.send(method, params)
        while True:
            message = self.receive(30)
            if message is None:
                raise RuntimeError("no reply to " + method)
            if message.get("id") == request_id:
                if "error" in message:
                    raise RuntimeError("%s failed: %s" % (method, json.dumps(message["error"], ensure_ascii=False)))
                return message["result"]
            self.pending.append(message)
            show(message)


def show(message):
    print("action %s %s" % (message["method"], json.dumps(message["result"], ensure_ascii=False)), flush=True)


def wait_for(client, name, predicate, timeout=30):
    for message in client.pending:
        if message["method"] == name and predicate(message["result"]):
            client.pending.clear()
            return message["result"]
    client.pending.clear()
    deadline = time.time() + timeout
    while time.time() < deadline:
        message = client.receive(deadline - time.time())
        if message is None:
            break
        show(message)
        if message.get("method") == name and predicate(message["result"]):
            return message["result"]
    raise RuntimeError("no %s action in time" % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=9751)
    parser.add_argument("--nick", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--channel", default="main")
    parser.add_argument("--message", default="Hello from the TCP example")
    parser.add_argument("--seconds", type=float, default=60, help="how long to listen before leaving")
    options = parser.parse_args()

    client = Client(options.host, options.port)
    client.conn_id = client.call("conn_init", app_name="tcp_client.py")["conn_id"]
    print("connection %s" % client.conn_id, flush=True)
    try:
        client.call("user_connect", nick=options.nick, **{"pass": options.password})
        state = wait_for(client, "user_auth_state", lambda r: r not in (7, 8))
        if state != 9:
            print("login refused: state %s" % state, flush=True)
            return 1
        client.call("channel_connect", channel=options.channel)
        wait_for(client, "virtual_user_channel_connect", lambda r: r["channel"] == options.channel)
        client.call("send_public_mess", channel=options.channel, message=options.message)
        print("sent %s" % json.dumps(options.message, ensure_ascii=False), flush=True)
        deadline = time.time() + options.seconds
        while time.time() < deadline:
            message = client.receive(deadline - time.time())
            if message is not None:
                show(message)
    finally:
        client.call("conn_close")  # also takes the virtual user out of the chat
        print("closed", flush=True)
        client.socket.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
