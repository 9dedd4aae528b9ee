"""GET /metrics on the HTTP port: the Prometheus text format, answered only to a listed address and never to a page
in a browser. Debian's Prometheus server scrapes it every second, and its own query API must show the request,
error and action counters moved by exactly what the test did; promtool must accept a scrape."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import devhost_fixture as fx
import rpc_clients

HTTP_PORT = rpc_clients.HTTP_PORT


def prepare(home):
    os.makedirs(os.path.join(home, "Murmurel", "images"), exist_ok=True)
    with open(os.path.join(home, "Murmurel", "settings.ini"), "w", newline="\r\n") as f:
        f.write("[Network]\nMetricsAllowed=127.0.0.1\n")


get = rpc_clients.http_get


def sample(text, name, labels=""):
    """The value of one sample of a scrape."""
    wanted = name + ("{%s}" % labels if labels else "")
    for line in text.splitlines():
        if line.startswith(wanted + " "):
            return float(line.split(" ")[1])
    raise AssertionError("no sample %s in the scrape" % wanted)


class Prometheus:
    """Debian's Prometheus server, scraping the plug-in's metrics every second, in a folder of its own."""

    def __init__(self, folder):
        self.port = fx.free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: murmurel\n    metrics_path: /metrics\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % HTTP_PORT)
        self.log = open(os.path.join(folder, "prometheus.log"), "wb")
        self.process = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port], stdout=self.log, stderr=subprocess.STDOUT)

    def query(self, expression):
        """The value of an instant query's single result, or None when it has none (yet)."""
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port, urllib.parse.urlencode({"query": expression}))
        try:
            with urllib.request.urlopen(url, timeout=10 * fx.timing_factor()) as reply:
                answer = json.loads(reply.read())
        except OSError:
            return None
        results = answer.get("data", {}).get("result", [])
        return float(results[0]["value"][1]) if len(results) == 1 else None

    def wait_for(self, expression, predicate, what):
        deadline = time.time() + 60 * fx.timing_factor()
        value = None
        while time.time() < deadline:
            value = self.query(expression)
            if value is not None and predicate(value):
                return value
            time.sleep(0.5)
        raise AssertionError("Prometheus never showed %s (%s was %r)" % (what, expression, value))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if rpc_clients.port_open(rpc_clients.TCP_PORT) or rpc_clients.port_open(HTTP_PORT):
            raise unittest.SkipTest("the plug-in's ports are held by another program")
        cls.h = fx.Devhost(no_start=True, prepare=prepare)
        cls.h.ok("channel_add", name="main")
        cls.h.ok("user_add", name="watcher", password="pw")
        cls.h.ok("user_add", name="bob")
        cls.h.ok("plugin_start")
        cls.h.wait_for(lambda: rpc_clients.port_open(HTTP_PORT), what="the HTTP port")

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()

    def test_refused_to_an_unlisted_address_and_to_a_page_and_accepted_by_promtool(self):
        cases = [
            ("an address not listed", "127.0.0.2", ()),
            ("a page of the site itself", "127.0.0.1", (("Origin", "http://127.0.0.1:%d" % HTTP_PORT),)),
            ("a page of another site", "127.0.0.1", (("Origin", "https://evil.example"),)),
        ]
        for what, source, headers in cases:
            with self.subTest(what):
                status, _, body = get("/metrics", source, headers)
                self.assertEqual(status, 404, body[:200])
                self.assertNotIn(b"murmurel_", body)
        status, head, body = get("/metrics?x=1")
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: text/plain; version=0.0.4", head)
        text = body.decode("utf-8")
        self.assertGreaterEqual(sample(text, "murmurel_sockets", 'listener="http"'), 1)
        self.assertEqual(sample(text, "murmurel_unsent_bytes_budget"), 64 * 1024 * 1024)
        check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_the_rules_of_each_start_come_from_the_settings_as_they_are_then(self):
        # The listed address and the unsent budget are read when serving starts and hold until it stops: a run
        # started after the settings changed serves under the new ones, and the next under the old ones again.
        settings = os.path.join(self.h.home, "Murmurel", "settings.ini")
        with open(settings, encoding="utf-8") as f:
            kept = f.read()

        def restart_with(text):
            with open(settings, "w", newline="\r\n") as f:
                f.write(text)
            self.h.ok("plugin_stop")
            self.h.ok("plugin_start")
            self.h.wait_for(lambda: rpc_clients.port_open(HTTP_PORT), what="the HTTP port")

        try:
            restart_with("[Network]\nMetricsAllowed=127.0.0.2\nUnsentTotalBytes=2097152\n")
            self.assertEqual(get("/metrics", "127.0.0.1")[0], 404)
            status, _, body = get("/metrics", "127.0.0.2")
            self.assertEqual(status, 200)
            self.assertEqual(sample(body.decode("utf-8"), "murmurel_unsent_bytes_budget"), 2 * 1024 * 1024)
        finally:
            restart_with(kept)
        self.assertEqual(get("/metrics", "127.0.0.2")[0], 404)
        status, _, body = get("/metrics", "127.0.0.1")
        self.assertEqual(status, 200)
        self.assertEqual(sample(body.decode("utf-8"), "murmurel_unsent_bytes_budget"), 64 * 1024 * 1024)

    def test_prometheus_reads_the_counters_moved_by_what_the_clients_did(self):
        folder = tempfile.mkdtemp(prefix="murmurel-prometheus-")
        server = Prometheus(folder)
        try:
            server.wait_for('up{job="murmurel"}', lambda v: v == 1, "the plug-in's target up")
            # A client in the chat and in the channel, its state settled before the counts are taken.
            client = rpc_clients.HttpClient()
            client.open()
            client.call("user_connect", nick="watcher", **{"pass": "pw"})
            self.h.wait_for(lambda: client.call("get_auth_state") == 9, what="the user in the chat")
            client.call("channel_connect", channel="main")
            self.h.wait_for(lambda: "watcher" in self.h.state()["memberships"].get("main", []), what="the join")
            self.h.ok("enter", name="bob")
            self.h.ok("join", name="bob", channel="main")
            time.sleep(1)
            checks = 'murmurel_requests_total{method="check_conn_id"}'
            errors = 'murmurel_errors_total{code="-32602"}'
            queued = 'murmurel_actions_total{outcome="queued"}'
            _, _, body = get("/metrics")
            before = {name: sample(body.decode("utf-8"), *name[:-1].split("{", 1))
                      for name in (checks, errors, queued)}
            # Prometheus has scraped the figures as they now stand.
            for name, value in before.items():
                server.wait_for(name, lambda v, value=value: v == value, "%s at %g" % (name, value))

            for _ in range(5):
                self.assertIs(client.post("check_conn_id", client.conn_id)["result"], True)
            for _ in range(2):
                self.assertEqual(client.post("get_auth_state", {"conn_id": "NONE"})["error"]["code"], -32602)
            for n in range(3):
                self.h.ok("say", name="bob", channel="main", text="line %d" % n)

            for name, added in ((checks, 5), (errors, 2), (queued, 3)):
                server.wait_for(name, lambda v, goal=before[name] + added: v == goal,
                                "%s moved by %d" % (name, added))
            client.call("conn_close")
        finally:
            server.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    fx.main()
