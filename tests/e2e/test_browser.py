"""The web chat example (examples/web) in headless Chromium behind a real nginx (examples/web/nginx.conf, run
under a prefix of its own on free ports), against the devhost: log in, join, send and see a chat server user's
line, over WebSocket and polling; six tabs at once over WebSocket; six polling tabs over HTTP/1.1 sharing one
session; CORS from an allowed origin and a foreign one;
the resume rounds through an nginx whose read time-out is cut short and with replies lost after the server wrote
them; reloads of a polling page while lines are said; ten toolbar reloads over each transport; the server gone for
20 s; a stop and start of the plug-in; a killed polling browser; an nginx that passes no upgrade headers. Runs in the native lane only (the
browser drives the plug-in through nginx; the Windows lanes test the same transport code with the other tests)."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import devhost_fixture as fx
from rpc_clients import HTTP_PORT, TCP_PORT, port_open, wait_for_ports

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEB = os.path.join(ROOT, "examples", "web")
CHROMIUM = "/usr/bin/chromium"
PLAYWRIGHT = os.path.join(ROOT, ".node", "node_modules", "playwright-core")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_chat.cjs")
CUT_SECONDS = 1  # nginx gives up on a poll after this; each resume round waits for one cut
USERS = ["tab%d" % i for i in range(1, 7)]


def missing_tools():
    if fx.args().wrapper or fx.under_wine():
        return "the browser test runs in the native lane"
    for path, what in ((CHROMIUM, "chromium"), (PLAYWRIGHT, "playwright-core (scripts/lib.sh installs it)")):
        if not os.path.exists(path):
            return what + " is not installed"
    for tool in ("nginx", "node"):
        if not shutil.which(tool):
            return tool + " is not installed"
    return None


def site_config(server_block, port, api=True, read_timeout=None, upgrade=True, upstream_port=None):
    """The example's server block on a port of ours, serving the example's folder; without upgrade, as a plain
    proxy set-up that does not pass the WebSocket upgrade headers; with upstream_port, proxying to that port (a
    relay that the outage scenario cuts) instead of the plug-in's."""
    block = server_block.replace("listen 8080;", "listen 127.0.0.1:%d;" % port)
    block = block.replace("root /var/www/murmurel;", "root %s;" % WEB)
    if read_timeout is not None:
        block = re.sub(r"proxy_read_timeout \d+s;", "proxy_read_timeout %ds;" % read_timeout, block)
    if upstream_port:
        block = block.replace("proxy_pass http://murmurel/;", "proxy_pass http://127.0.0.1:%d/;" % upstream_port)
    if not upgrade:
        block = re.sub(r"\n\s*proxy_set_header (Upgrade|Connection) [^;]*;", "", block)
    if not api:
        block = re.sub(r"\n    location /api/ \{.*?\n    \}\n", "\n", block, flags=re.S)
    return block


class BrowserChat(unittest.TestCase):
    # The sites whose origins AllowedOrigins lists (empty: only pages of the API's own site are served).
    ALLOWED = ("page", "other", "cut", "noupgrade", "outage")

    @classmethod
    def setUpClass(cls):
        reason = missing_tools()
        if reason:
            raise unittest.SkipTest(reason)
        if port_open(TCP_PORT) or port_open(HTTP_PORT):
            raise unittest.SkipTest("the product ports are held by another program")
        cls.folder = tempfile.mkdtemp(prefix="murmurel-e2e-browser-")
        os.chmod(cls.folder, 0o755)
        cls.ports = cls.ports if hasattr(cls, "ports") else {name: fx.free_port() for name in ("page", "other", "foreign", "cut", "noupgrade", "h2", "outage", "relay")}
        origins = ", ".join(["http://127.0.0.1:%d" % cls.ports[name] for name in cls.ALLOWED] +
                            ["https://127.0.0.1:%d" % cls.ports["h2"]] * bool(cls.ALLOWED))
        home = os.path.join(cls.folder, "home")
        os.makedirs(os.path.join(home, "Murmurel"))
        with open(os.path.join(home, "Murmurel", "settings.ini"), "w", newline="\r\n") as f:
            f.write("[Network]\nTrustedProxies=127.0.0.1\nAllowedOrigins=%s\n" % origins)
        cls.devhost = fx.Devhost(no_start=True, home=home)
        try:
            h = cls.devhost
            h.ok("channel_add", name="main", topic="welcome", greeting="Welcome to main!")
            h.ok("channel_add", name="side", topic="")
            for name in USERS:
                h.ok("user_add", name=name, password="pw")
            h.ok("user_add", name="bob", ip="10.0.0.9")
            h.ok("enter", name="bob")
            h.ok("join", name="bob", channel="main")
            h.ok("plugin_start")
            wait_for_ports()
            cls.nginx = cls.start_nginx()
        except BaseException:
            cls.devhost.stop()
            raise

    @classmethod
    def start_nginx(cls):
        with open(os.path.join(WEB, "nginx.conf")) as f:
            example = f.read()
        server_start = example.index("server {")
        shared, server_block = example[:server_start], example[server_start:]
        prefix = os.path.join(cls.folder, "nginx")
        os.makedirs(os.path.join(prefix, "logs"))
        sites = [site_config(server_block, cls.ports["page"]),
                 site_config(server_block, cls.ports["other"], api=False),
                 site_config(server_block, cls.ports["foreign"], api=False),
                 site_config(server_block, cls.ports["cut"], read_timeout=CUT_SECONDS),
                 site_config(server_block, cls.ports["noupgrade"], upgrade=False),
                 site_config(server_block, cls.ports["outage"], upstream_port=cls.ports["relay"])]
        # The HTTPS site of nginx-https.conf, with a certificate made now.
        key, certificate = os.path.join(prefix, "site.key"), os.path.join(prefix, "site.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-keyout", key, "-out", certificate], check=True, capture_output=True, timeout=60)
        with open(os.path.join(WEB, "nginx-https.conf")) as f:
            https = f.read()
        https = site_config(https[https.index("server {"):].replace("listen 8443 ssl http2;", "listen 8080;"),
                            cls.ports["h2"])
        https = https.replace("listen 127.0.0.1:%d;" % cls.ports["h2"], "listen 127.0.0.1:%d ssl http2;" % cls.ports["h2"])
        https = https.replace("/etc/nginx/murmurel.crt", certificate).replace("/etc/nginx/murmurel.key", key)
        sites.append(https)
        config = os.path.join(prefix, "nginx.conf")
        temp = "\n".join("    %s_temp_path %s;" % (kind, os.path.join(prefix, kind))
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(config, "w") as f:
            f.write("%sworker_processes 1;\npid %s;\nerror_log %s warn;\nevents { worker_connections 256; }\n"
                    "http {\n    include /etc/nginx/mime.types;\n    access_log off;\n%s\n%s\n%s\n}\n" % (
                        "user root;\n" if os.geteuid() == 0 else "", os.path.join(prefix, "nginx.pid"),
                        os.path.join(prefix, "logs", "error.log"), temp, shared, "\n".join(sites)))
        process = subprocess.Popen(["nginx", "-p", prefix, "-c", config, "-g", "daemon off;"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not all(port_open(port) for name, port in cls.ports.items() if name != "relay"):
            if process.poll() is not None or time.time() > deadline:
                process.kill()
                raise AssertionError("nginx did not start: %s" % process.stderr.read().decode(errors="replace"))
            time.sleep(0.1)
        return process

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        try:
            cls.nginx.wait(10)
        except subprocess.TimeoutExpired:
            cls.nginx.kill()
        cls.devhost.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_scenario(self, name, limit=240):
        url = lambda port: "http://127.0.0.1:%d/" % port
        env = dict(os.environ, PLAYWRIGHT_CORE=PLAYWRIGHT, CHROMIUM=CHROMIUM, PAGE=url(self.ports["page"]),
                   OTHER_PAGE=url(self.ports["other"]), FOREIGN_PAGE=url(self.ports["foreign"]),
                   API=url(self.ports["page"]) + "api/", CUT_PAGE=url(self.ports["cut"]),
                   CUT_SECONDS=str(CUT_SECONDS), NO_UPGRADE_PAGE=url(self.ports["noupgrade"]),
                   H2_PAGE="https://127.0.0.1:%d/" % self.ports["h2"],
                   OUTAGE_PAGE=url(self.ports["outage"]), RELAY_PORT=str(self.ports["relay"]),
                   CONTROL_PORT=str(self.devhost.port),
                   TIMING_FACTOR=str(fx.timing_factor()))
        started = time.time()
        result = subprocess.run(["node", SCRIPT, name], env=env, capture_output=True, text=True,
                                timeout=limit * fx.timing_factor())
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        print("%s: %.1f s %s" % (name, time.time() - started, result.stdout.strip()))
        # Every virtual user of the scenario has left: the page logged out or its socket closed.
        self.devhost.wait_for(lambda: not set(USERS) & set(self.devhost.state()["online"]),
                              what="the pages' users to leave the chat")
        skipped = re.search(r"^SKIP: (.*)$", result.stdout, re.M)
        if skipped:
            self.skipTest(skipped.group(1))

    def test_log_in_join_send_and_see_the_chat(self):
        self.run_scenario("chat")

    def test_one_stream_per_channel_with_times_and_status(self):
        self.run_scenario("streams")

    def test_six_tabs_over_websocket(self):
        self.run_scenario("tabs")

    def test_cors_allowed_and_foreign_origins(self):
        self.run_scenario("cors")

    def test_resume_through_a_proxy_that_cuts_polls(self):
        self.run_scenario("resume", limit=420)

    def test_reloads_pick_the_session_up_with_nothing_lost(self):
        self.run_scenario("reload")

    def test_greeting_and_pictures(self):
        self.run_scenario("pictures")

    def test_six_polling_tabs_over_http2(self):
        self.run_scenario("http2_tabs")

    def test_six_polling_tabs_over_http1(self):
        self.run_scenario("http1_tabs")

    def test_toolbar_reloads_over_both_transports_lose_nothing(self):
        self.run_scenario("toolbar_reload")

    def test_server_gone_for_20_s_one_attempt_at_a_time(self):
        self.run_scenario("outage")

    def test_plugin_stop_and_start_the_page_logs_in_again(self):
        self.run_scenario("stop_start")

    def test_a_killed_polling_browser_leaves_the_chat(self):
        self.run_scenario("killed_poller")

    def test_without_upgrade_headers_the_page_polls(self):
        self.run_scenario("no_upgrade")


if __name__ == "__main__":
    fx.main()
