#!/usr/bin/env python3
"""A small Murmurel client over HTTP long polling (port 9752), Python standard library only.

It opens a connection, logs a virtual user into the chat, joins a channel, sends one message and prints every
action the chat sends it, then leaves. Each JSON-RPC request is one HTTP POST; the actions are collected with
get_actions, which answers the kept actions at once or waits on the open request for the next one. Each poll names
the last action seen ("since", which also acknowledges it) and how long the server may wait ("wait"), and the client
waits longer than that: a reply lost on the way is answered again by the next poll, so no action is lost.

    python3 http_client.py --nick alice --password secret --channel main --message "hello" --seconds 30
"""

import argparse
import http.client
import json
import sys
import time


class Client:
    def __init__(self, host, port):
        self.host, self.port = host, port
        self.conn_id = None
        self.next_id = 1
        self.seen = 0  # the number of the last action received

    def post(self, method, params, timeout=30):
        """One request; returns the reply object. A parked get_actions returns the action that answered it."""
        body = json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": self.next_id})
        self.next_id += 1
        http_connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            http_connection.request("POST", "/", body.encode("utf-8"), {"Content-Type": "application/json"})
            return json.loads(http_connection.getresponse().read().decode("utf-8"))
        finally:
            http_connection.close()

    def call(self, method, **params):
        if self.conn_id:
            params["conn_id"] = self.conn_id
        reply = self.post(method, params)
        if "error" in reply:
            raise RuntimeError("%s failed: %s" % (method, json.dumps(reply["error"], ensure_ascii=False)))
        return reply["result"]

    def actions(self, timeout):
        """The actions after the last one seen, waiting up to timeout seconds for one; [] when none came."""
        wait = max(1, min(int(timeout), 50))
        params = {"conn_id": self.conn_id, "since": str(self.seen), "wait": str(wait)}
        try:
            # The server answers by itself after `wait` seconds; the margin is for a slow machine.
            reply = self.post("get_actions", params, timeout=wait + 30)
        except (TimeoutError, OSError):
            return []  # the next poll, with the same "since", is answered the same actions
        if "error" in reply:
            raise RuntimeError("get_actions failed: %s" % json.dumps(reply["error"], ensure_ascii=False))
        fresh = [a for a in reply["result"] if a["seq"] > self.seen]  # [{"method":..., "result":..., "seq":N}]
        self.seen = max([self.seen] + [a["seq"] for a in fresh])
        return fresh


def show(action):
    print("action %s %s" % (action["method"], json.dumps(action["result"], ensure_ascii=False)), flush=True)


def wait_for(client, name, predicate, deadline):
    while time.time() < deadline:
        for action in client.actions(timeout=max(1.0, deadline - time.time())):
            show(action)
            if action["method"] == name and predicate(action["result"]):
                return action["result"]
    raise RuntimeError("no %s action in time" % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=9752)
    parser.add_argument("--nick", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--channel", default="main")
    parser.add_argument("--message", default="Hello from the HTTP example")
    parser.add_argument("--seconds", type=float, default=60, help="how long to listen before leaving")
    options = parser.parse_args()

    client = Client(options.host, options.port)
    client.conn_id = client.call("conn_init", app_name="http_client.py")["conn_id"]
    print("connection %s" % client.conn_id, flush=True)
    try:
        client.call("user_connect", nick=options.nick, **{"pass": options.password})
        state = wait_for(client, "user_auth_state", lambda r: r not in (7, 8), time.time() + 30)
        if state != 9:
            print("login refused: state %s" % state, flush=True)
            return 1
        client.call("channel_connect", channel=options.channel)
        wait_for(client, "virtual_user_channel_connect", lambda r: r["channel"] == options.channel, time.time() + 30)
        client.call("send_public_mess", channel=options.channel, message=options.message)
        print("sent %s" % json.dumps(options.message, ensure_ascii=False), flush=True)
        deadline = time.time() + options.seconds
        while time.time() < deadline:
            for action in client.actions(timeout=max(1.0, deadline - time.time())):
                show(action)
    finally:
        client.call("conn_close")  # also takes the virtual user out of the chat
        print("closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
