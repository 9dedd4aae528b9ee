"""The mailbox of a logical connection seen from outside: a raw TCP connection stays on its own socket whatever an
HTTP request names, and get_actions with since and wait over HTTP: numbered actions that stay until acknowledged,
a parked poll answered with its id, the same since answered twice alike, a poll time limit, bad since values; a raw
TCP connection made resumable goes on over a new socket after its socket died, nothing lost, nothing twice.

The test skips itself when another program holds the plug-in's ports already."""

import json
import os
import socket
import threading
import time
import unittest

import devhost_fixture as fx
import rpc_clients


def prepare(home):
    os.makedirs(os.path.join(home, "Murmurel", "images"), exist_ok=True)


class HttpPoller:
    """An HTTP client that sends every request on a fresh connection and keeps the whole reply, id included."""

    def __init__(self):
        self.next_id = 100
        self.conn_id = None

    def post(self, method, params, timeout=None):
        """timeout: the client's own, 30 s scaled when not given."""
        if timeout is None:
            timeout = 30 * fx.timing_factor()
        self.next_id += 1
        request_id = self.next_id
        if self.conn_id and method != "conn_init":
            params = dict(conn_id=self.conn_id, **params)
        body = rpc_clients.request_body(method, params, request_id)
        status, reply = rpc_clients.post_on_fresh_socket(body, timeout)
        reply = json.loads(reply.decode("utf-8"))
        assert status.startswith(b"HTTP/1.1 200"), status
        return request_id, reply

    def call(self, method, **params):
        _, reply = self.post(method, params)
        if "error" in reply:
            raise rpc_clients.RpcError(reply)
        return reply["result"]

    def poll(self, timeout=None, **params):
        """get_actions with the given parameters; answers (request id, the whole reply, seconds it took)."""
        started = time.time()
        request_id, reply = self.post("get_actions", params, timeout=timeout)
        return request_id, reply, time.time() - started


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if rpc_clients.port_open(rpc_clients.TCP_PORT) or rpc_clients.port_open(rpc_clients.HTTP_PORT):
            raise unittest.SkipTest("the plug-in's ports are held by another program")
        cls.h = fx.Devhost(no_start=True, prepare=prepare)
        h = cls.h
        h.ok("channel_add", name="main", topic="start", greeting="hello")
        for name in ("tcpuser", "webuser", "ghostuser", "pageuser", "resumeuser"):
            h.ok("user_add", name=name, password="pw")
        h.ok("user_add", name="bob")
        h.ok("enter", name="bob")
        h.ok("join", name="bob", channel="main")
        h.ok("plugin_start")
        rpc_clients.wait_for_ports()

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()

    def say(self, text):
        self.h.ok("say", name="bob", channel="main", text=text)

    def test_a_raw_tcp_connection_stays_on_its_socket_when_an_http_request_names_it(self):
        tcp = rpc_clients.TcpClient()
        try:
            tcp.open()
            tcp.call("user_connect", nick="tcpuser", **{"pass": "pw"})
            tcp.wait(lambda m: m.get("method") == "user_auth_state" and m.get("result") == 9, what="state 9")
            tcp.call("channel_connect", channel="main")
            tcp.action("virtual_user_channel_connect")

            web = HttpPoller()
            web.conn_id = tcp.conn_id
            limit = 5 * fx.timing_factor()
            for params in ({}, {"since": "0"}, {"wait": "30"}):
                request_id, reply, took = web.poll(timeout=limit + 5, **params)
                self.assertEqual(reply.get("id"), request_id, reply)
                self.assertEqual(reply.get("result"), [], reply)
                self.assertLess(took, limit, "answered at once, not parked")
            # Nothing to answer: a poll with a wait of its own is answered empty when that wait ends, not at the
            # listener's next pass after it.
            idle = HttpPoller()
            idle.conn_id = idle.call("conn_init", app_name="idle")["conn_id"]
            request_id, reply, took = idle.poll(timeout=limit + 5, since="0", wait="1")
            self.assertEqual(reply.get("result"), [], reply)
            self.assertGreaterEqual(took, 0.9)
            idle_took = took

            for n in range(3):
                self.say("line %d" % n)
            for n in range(3):
                self.assertEqual(tcp.action("public_mess", lambda r, n=n: r.get("message") == "line %d" % n)["message"],
                                 "line %d" % n)

            # Closing the raw TCP socket still takes the user out of the chat.
            mark = self.h.commands()[-1]["n"]
            tcp.close()
            disconnect = self.h.wait_for(lambda: [c for c in self.h.commands(since=mark) if c["id"] == 1002],
                                         what="command 1002")[0]
            self.assertEqual(disconnect["fields"], {"name": "tcpuser"})
        finally:
            tcp.close()
        # When its wait ended means within 0.4 s of it, scaled; the listener's next pass could come up to 1 s
        # later (its longest wait). Where the scaled margin reaches that, it cannot tell the two apart.
        margin = 0.4 * fx.timing_factor()
        if margin >= 1.0:
            self.skipTest("too slow here to tell the wait's end from the listener's next pass (margin %.2f s); "
                          "the empty answer came after %.3f s" % (margin, idle_took))
        self.assertLess(idle_took, 1 + margin, "answered when its wait ended, not at the listener's next pass")

    def test_a_resumable_socket_connection_goes_on_over_a_new_socket(self):
        def resume(client, since):
            return client.call("get_actions", since=str(since), resume="1")

        first = rpc_clients.TcpClient()
        second = third = None
        try:
            first.open()
            self.assertEqual(resume(first, 0), [])
            first.call("user_connect", nick="resumeuser", **{"pass": "pw"})
            first.action("user_auth_state", lambda r: r == 9)  # in the chat: the join may be asked
            first.call("channel_connect", channel="main")
            joined = first.wait(lambda m: m.get("method") == "virtual_user_channel_connect", what="the join")
            self.say("before")
            before = first.wait(lambda m: m.get("method") == "public_mess", what="a line")
            # Pushed with their numbers, counted from the resume on.
            self.assertGreater(before["seq"], joined["seq"], (joined, before))
            handled = before["seq"]
            first.socket.close()  # dies without conn_close
            mark = self.h.commands()[-1]["n"]
            lines = ["while away %d" % n for n in range(5)]
            for line in lines:
                self.say(line)

            second = rpc_clients.TcpClient()
            second.conn_id = first.conn_id
            got = resume(second, handled)
            self.assertEqual([(a["result"]["message"], a["seq"]) for a in got],
                             [(line, handled + 1 + n) for n, line in enumerate(lines)])
            self.assertEqual(resume(second, got[-1]["seq"]), [], "caught up")
            self.say("live")
            live = second.wait(lambda m: m.get("method") == "public_mess", what="the live line")
            self.assertEqual((live["result"]["message"], live["seq"]), ("live", got[-1]["seq"] + 1))
            self.assertFalse([c for c in self.h.commands(since=mark) if c["id"] == 1002],
                             "the user stayed in the chat")
            self.assertEqual(second.call("get_auth_state"), 9)

            # A third socket takes it over while the second is open: the pushes go there; the second's closing
            # no longer ends the connection.
            third = rpc_clients.TcpClient()
            third.conn_id = first.conn_id
            self.assertEqual(resume(third, live["seq"]), [])
            self.say("on the third")
            self.assertEqual(third.action("public_mess")["message"], "on the third")
            self.assertFalse([m for m in second.messages if m.get("method") == "public_mess"], second.messages)
            second.close()
            self.say("after the second closed")
            self.assertEqual(third.action("public_mess")["message"], "after the second closed")

            # Over HTTP and without since, resume is refused.
            web = HttpPoller()
            web.conn_id = first.conn_id
            _, reply, _ = web.poll(since="0", resume="1")
            self.assertEqual(reply["error"]["data"], "Value of the resume parameter is not valid")
            with self.assertRaises(rpc_clients.RpcError) as refused:
                third.call("get_actions", resume="1")
            self.assertEqual(refused.exception.reply["error"]["data"], "Value of the resume parameter is not valid")

            # Closing the socket of a resumable connection keeps its user; conn_close ends it.
            third.call("conn_close")
            self.h.wait_for(lambda: [c for c in self.h.commands(since=mark) if c["id"] == 1002],
                            what="command 1002 after conn_close")
        finally:
            for client in (first, second, third):
                if client:
                    client.close()

    def test_a_long_poller_that_goes_silent_leaves_the_chat_within_a_minute(self):
        # A page that polls with a wait and is then closed without logging out (a killed browser): no further poll
        # comes, so after its wait and the grace its connection is closed and its user leaves the chat.
        ghost = HttpPoller()
        ghost.conn_id = ghost.call("conn_init", app_name="closed tab")["conn_id"]
        ghost.call("user_connect", nick="ghostuser", **{"pass": "pw"})
        self.h.wait_for(lambda: "ghostuser" in self.h.state()["online"], what="the user in the chat")
        ghost.poll(since="0", wait="1")
        last_poll = time.time()
        self.h.wait_for(lambda: "ghostuser" not in self.h.state()["online"], (1 + 30 + 5 + 15) * fx.timing_factor(),
                        "the silent poller's user to leave the chat")
        gone_after = time.time() - last_poll
        self.assertGreaterEqual(gone_after, 30, "not before its wait and the grace")
        self.assertFalse(HttpPoller().post("check_conn_id", ghost.conn_id)[1]["result"], "its connection is closed")
        print("a silent poller left the chat %.1f s after its last poll" % gone_after)

    def test_a_queue_larger_than_a_reply_is_read_back_whole_in_pages(self):
        # 100 lines of 40,000 Cyrillic characters: 8 MB of UTF-8 kept for one connection, more than one body's
        # replies may carry (6 MiB). Polls with since read it all, in order, nothing lost, nothing twice.
        pager = HttpPoller()
        pager.conn_id = pager.call("conn_init", app_name="pager")["conn_id"]
        pager.call("user_connect", nick="pageuser", **{"pass": "pw"})
        # In the chat for the plug-in too (state 9), not only for the server.
        self.h.wait_for(lambda: pager.call("get_auth_state") == 9, what="the user in the chat")
        pager.call("channel_connect", channel="main")
        self.h.wait_for(lambda: "pageuser" in self.h.state()["memberships"].get("main", []), what="the join")
        _, reply, _ = pager.poll(since="0")
        last = reply["result"][-1]["seq"]
        lines = ["%03d" % n + "я" * 39997 for n in range(100)]
        for line in lines:
            self.say(line)
        received, pages = [], 0
        deadline = time.time() + 60 * fx.timing_factor()
        while len(received) < len(lines) and time.time() < deadline:
            _, reply, _ = pager.poll(since=str(last))
            self.assertIn("result", reply, str(reply)[:300])
            pages += 1
            for action in reply["result"]:
                self.assertEqual(action["seq"], last + 1, "in order, nothing lost or repeated")
                last = action["seq"]
                if action["method"] == "public_mess" and action["result"]["sender"] == "bob":
                    received.append(action["result"]["message"])
        self.assertEqual(received, lines)
        self.assertGreater(pages, 1, "more than one page")
        pager.call("conn_close")

    def test_since_and_wait_over_http(self):
        web = HttpPoller()
        web.conn_id = web.call("conn_init", app_name="resume")["conn_id"]
        web.call("user_connect", nick="webuser", **{"pass": "pw"})

        # Everything up to the channel's members, numbered from 1 and answered with the request's id; nothing is
        # acknowledged yet, so each poll answers all of it again.
        def poll_until(done):
            deadline = time.time() + 30 * fx.timing_factor()
            while True:
                request_id, reply, _ = web.poll(since="0", wait="1")
                self.assertEqual(reply["id"], request_id, reply)
                if any(done(a) for a in reply["result"]):
                    return reply["result"]
                self.assertLess(time.time(), deadline, reply)

        poll_until(lambda a: a["method"] == "user_auth_state" and a["result"] == 9)
        web.call("channel_connect", channel="main")
        seen = poll_until(lambda a: a["method"] == "virtual_user_channel_connect")
        self.assertEqual([a["seq"] for a in seen], list(range(1, len(seen) + 1)))
        self.assertEqual(seen[0], {"method": "user_auth_state", "result": 8, "seq": 1})

        # The same since twice answers the same actions: nothing is forgotten until acknowledged.
        _, first, _ = web.poll(since="0")
        _, again, _ = web.poll(since="0")
        self.assertEqual(first["result"], seen)
        self.assertEqual(again["result"], seen)

        # A parked poll with since is answered with its id and the numbered action.
        last = seen[-1]["seq"]
        parked = {}
        worker = threading.Thread(target=lambda: parked.update(zip(("id", "reply", "took"),
                                                                   web.poll(since=str(last)))))
        worker.start()
        time.sleep(0.5 * fx.timing_factor())  # for the poll to be parked
        self.assertTrue(worker.is_alive(), "nothing was due: the poll waits")
        self.say("parked")
        worker.join(30 * fx.timing_factor())
        self.assertFalse(worker.is_alive())
        self.assertEqual(parked["reply"]["id"], parked["id"])
        self.assertEqual(parked["reply"]["jsonrpc"], "2.0")
        [action] = parked["reply"]["result"]
        self.assertEqual((action["method"], action["result"]["message"], action["seq"]),
                         ("public_mess", "parked", last + 1))
        # A client that lost that reply asks again with the same since and gets it again.
        _, lost, _ = web.poll(since=str(last))
        self.assertEqual(lost["result"], [action])

        # A poll whose client gave up before the line was said loses nothing either.
        body = rpc_clients.request_body("get_actions", {"conn_id": web.conn_id, "since": str(last + 1)}, 7)
        with socket.create_connection(("127.0.0.1", rpc_clients.HTTP_PORT), timeout=10 * fx.timing_factor()) as aborted:
            aborted.sendall(b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            time.sleep(0.3 * fx.timing_factor())  # for the poll to be parked
        time.sleep(0.3 * fx.timing_factor())  # for the close to be seen
        self.say("after the abort")
        _, resumed, _ = web.poll(since=str(last + 1), wait="5")
        self.assertEqual([(a["result"]["message"], a["seq"]) for a in resumed["result"]],
                         [("after the abort", last + 2)])

        # Bad since values are an error reply; nothing is acknowledged by them.
        for bad in ("abc", "-1", "1.5", str(last + 100), "99999999999999999999"):
            _, reply, _ = web.poll(since=bad)
            self.assertEqual(reply["error"]["code"], -32602, (bad, reply))
            self.assertEqual(reply["error"]["data"], "Value of the since parameter is not valid")
        _, reply, _ = web.poll(wait="soon")
        self.assertEqual(reply["error"]["data"], "Value of the wait parameter is not valid")
        _, still, _ = web.poll(since=str(last + 1))
        self.assertEqual([a["seq"] for a in still["result"]], [last + 2])

        # wait: nothing due for S seconds answers an empty array with the id.
        request_id, reply, took = web.poll(since=str(last + 2), wait="1")
        self.assertEqual((reply["id"], reply["result"]), (request_id, []))
        self.assertGreaterEqual(took, 0.9)
        self.assertLess(took, 1 + 10 * fx.timing_factor())

        # Without since a waiting poll keeps the old pushed form, without id.
        worker = threading.Thread(target=lambda: parked.update(zip(("id", "reply", "took"), web.poll())))
        worker.start()
        time.sleep(0.5 * fx.timing_factor())  # for the poll to be parked: a queued action would come as a list
        self.say("old form")
        worker.join(30 * fx.timing_factor())
        self.assertNotIn("id", parked["reply"])
        self.assertEqual(parked["reply"]["method"], "public_mess")
        self.assertEqual(parked["reply"]["result"]["message"], "old form")


if __name__ == "__main__":
    fx.main()
