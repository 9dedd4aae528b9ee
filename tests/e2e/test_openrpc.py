"""The API's description, docs/openrpc.json: a valid OpenRPC document (against the stored meta-schema), one that
names exactly the dispatcher's methods, answered by rpc.discover over HTTP, raw TCP and WebSocket as it is in the file, and a
check of the plug-in's messages (api_schema, which every test's clients run) that catches a message the document
does not describe."""

import json
import os
import re
import socket
import unittest

import api_schema
import devhost_fixture as fx
import rpc_clients
from rpc_clients import TcpClient, port_open, wait_for_ports, TCP_PORT, HTTP_PORT
from test_websocket import RawWebSocket


def require_jsonschema(test):
    if not api_schema.available():
        test.fail("Python's jsonschema module is missing (Debian: python3-jsonschema, in scripts/lib.sh): without it "
                  "no reply of the end-to-end tests is checked against docs/openrpc.json")


class Document(unittest.TestCase):
    def setUp(self):
        require_jsonschema(self)
        self.doc = api_schema.document()

    def test_the_document_is_a_valid_openrpc_document(self):
        meta = api_schema.openrpc_meta_schema()
        validator = api_schema.compile_validator(meta, api_schema.resources(self.doc))
        self.assertEqual(api_schema.failures(validator, self.doc), [])
        # The meta-schema does bite: a method without its result, a parameter whose schema is no schema.
        broken = json.loads(json.dumps(self.doc))
        del broken["methods"][0]["result"]
        broken["methods"][1]["params"][0]["schema"] = {"type": "text"}
        self.assertEqual(len(api_schema.failures(validator, broken)), 2)

    def test_the_document_names_exactly_the_dispatchers_methods(self):
        with open(os.path.join(api_schema.ROOT, "rpc", "Json_main.cpp"), encoding="utf-8") as f:
            source = f.read()
        table = source[source.index("kMethodTable = {{"):]
        table = table[:table.index("}};")]
        dispatched = re.findall(r'\{u"([^"]+)", (?:true|false),', table)
        self.assertTrue(dispatched, "no method table found in rpc/Json_main.cpp")
        self.assertEqual([m["name"] for m in self.doc["methods"]], dispatched)

    def test_a_message_the_document_does_not_describe_is_caught(self):
        conn_id = "0123456789ABCDEF0123456789ABCDEF"
        described = [
            {"jsonrpc": "2.0", "method": "conn_init", "result": {"conn_id": conn_id}, "id": 1},
            {"jsonrpc": "2.0", "method": "user_connect", "result": None},  # a reply to a request without id
            {"jsonrpc": "2.0", "method": "user_connect", "result": {"ip": None, "name": "bob", "sex": "0"}},
            [{"jsonrpc": "2.0", "method": "get_auth_state", "result": 9, "id": "a"},
             {"jsonrpc": "2.0", "error": {"code": -1005, "message": "Server error", "data": "User isn't in chat"},
              "id": None}],
        ]
        for message in described:
            api_schema.check(message)
        # Each case: the message, and what the failure must name.
        undescribed = [
            ({"jsonrpc": "2.0", "method": "conn_init", "result": {"conn_id": conn_id, "extra": 1}, "id": 1},
             "reply to conn_init"),
            ({"jsonrpc": "2.0", "method": "get_online_users", "id": 2,
              "result": [{"name": "bob", "sex": "0", "ip": "N/A", "state": None}]}, "result/0/sex"),
            ({"jsonrpc": "2.0", "method": "public_mess",
              "result": {"channel": "main", "message": "hi", "mode": 0, "sender": "bob"}}, "result/mode"),
            ({"method": "user_sex_changed", "result": {"sex": "1", "user": "bob"}}, "'jsonrpc' is a required property"),
            ({"jsonrpc": "2.0", "method": "get_actions", "id": 3,
              "result": [{"method": "user_state_changed", "result": {"state": "away"}}]}, "result/0/result"),
            ({"jsonrpc": "2.0", "error": {"code": -1006, "message": "Server error", "data": "x"}, "id": 1},
             "error reply"),
            ({"jsonrpc": "2.0", "method": "get_news", "result": None, "id": 4}, "get_news"),
        ]
        for message, named in undescribed:
            with self.subTest(named=named):
                with self.assertRaises(api_schema.SchemaDrift) as caught:
                    api_schema.check(message, "test")
                self.assertIn(named, str(caught.exception))


class Discover(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            raise unittest.SkipTest("the product ports are held by another program")
        cls.h = fx.Devhost(no_start=True)
        try:
            cls.h.ok("channel_add", name="main")  # a chat without channels is not served
            cls.h.ok("plugin_start")
            wait_for_ports()
        except Exception:
            cls.h.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()

    def setUp(self):
        require_jsonschema(self)
        self.doc = api_schema.document()

    def test_rpc_discover_answers_the_document_over_each_transport(self):
        # The OpenRPC way, without params: the reply is checked against the meta-schema on its way in.
        body = b'{"jsonrpc":"2.0","method":"rpc.discover","id":7}'
        status, reply = rpc_clients.post_on_fresh_socket(body)
        self.assertTrue(status.startswith(b"HTTP/1.1 200"), status)
        self.assertEqual(json.loads(reply), {"jsonrpc": "2.0", "method": "rpc.discover", "result": self.doc, "id": 7})
        # Compact: no line ends or indentation of the file.
        self.assertNotIn(b"\n", reply)
        with socket.create_connection(("127.0.0.1", TCP_PORT), timeout=rpc_clients.scaled(30)) as sock:
            sock.sendall(rpc_clients.frame('{"jsonrpc":"2.0","method":"rpc.discover","params":[],"id":"d"}'))
            self.assertEqual(json.loads(rpc_clients.read_frame(sock))["result"], self.doc)
        ws = RawWebSocket()
        try:
            self.assertIn(" 101 ", ws.status)
            ws.send_frame(0x1, b'{"jsonrpc":"2.0","method":"rpc.discover","params":{},"id":9}')
            opcode, payload = ws.read_frame()
            self.assertEqual((opcode, rpc_clients.parse_reply(payload)["result"]), (0x1, self.doc))
        finally:
            ws.close()

    def test_rpc_discover_needs_no_connection_and_the_other_methods_answer_as_before(self):
        client = TcpClient()
        try:
            self.assertEqual(client.call("rpc.discover"), self.doc)
            batch = [{"jsonrpc": "2.0", "method": "check_conn_id", "params": "ABC", "id": 1},
                     {"jsonrpc": "2.0", "method": "rpc.discover", "params": {"conn_id": "nobody"}, "id": 2},
                     {"jsonrpc": "2.0", "method": "rpc.other", "params": {}, "id": 3}]
            status, reply = rpc_clients.post_on_fresh_socket(json.dumps(batch).encode())
            replies = json.loads(reply)
            self.assertEqual(replies[0], {"jsonrpc": "2.0", "method": "check_conn_id", "result": False, "id": 1})
            self.assertEqual(replies[1]["result"], self.doc)
            self.assertEqual(replies[2]["error"], {"code": -32601, "message": "Method not found",
                                                   "data": "Method rpc.other doesn't exists"})
            # A connection's own requests go on as ever.
            client.open()
            self.assertEqual(client.call("get_auth_state"), 7)
            client.call("conn_close")
        finally:
            client.close()


if __name__ == "__main__":
    fx.main()
