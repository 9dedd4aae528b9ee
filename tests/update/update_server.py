#!/usr/bin/env python3
"""Runs a test program against a local update server.

    update_server.py [WRAPPER...] PROGRAM [ARGS...]

Makes two key pairs with scripts/sign-update (in a temporary folder), starts an HTTP server on 127.0.0.1 with a
free port, runs the program (through the wrapper, such as Wine, when given) with these variables set, and exits
with the program's exit code:

    MURMUREL_UPDATE_TEST_URL   http://127.0.0.1:PORT/
    MURMUREL_UPDATE_TEST_KEY   the public key (base64 DER) that signs the good files
    MURMUREL_UPDATE_TEST_UNTRUSTED_URL
                               https://127.0.0.1:PORT2/, the same server behind TLS with a self-signed
                               certificate that no client may trust

The first path segment names a scenario; below it the server answers the plug-in's queries
(?target=cf_murmurel&version=2.00&download=cf_murmurel_<part>): the part "current_version" is the version answer,
any other part a plug-in file and "<part>.sig" its signature. GET /_requests lists every request so far, one line
each: the path with its query, a tab, the User-Agent header.
"""
import base64
import http.server
import ssl
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN = os.path.join(ROOT, "scripts", "sign-update")


def plugin_bytes(size):
    """The content of a test plug-in file; the tests compute the same bytes."""
    return bytes((i * 31 + 7) % 256 for i in range(size))


class Keys:
    def __init__(self, folder):
        self.folder = folder
        self.good = os.path.join(folder, "good.pem")
        self.other = os.path.join(folder, "other.pem")
        self.public_key = ""
        for path in (self.good, self.other):
            out = subprocess.run([SIGN, "keygen", path], check=True, capture_output=True, text=True).stdout
            if path == self.good:
                self.public_key = [l for l in out.splitlines() if l.startswith("PublicKey=")][0][len("PublicKey="):]

    def sign(self, key, name, content):
        """The signature that scripts/sign-update makes for a file of this name and content."""
        sub = tempfile.mkdtemp(dir=self.folder)
        path = os.path.join(sub, name)
        with open(path, "wb") as f:
            f.write(content)
        subprocess.run([SIGN, "sign", key, path], check=True, capture_output=True)
        with open(path + ".sig", "rb") as f:
            return f.read()


def build_scenarios(keys):
    good = plugin_bytes(5000)
    signature = keys.sign(keys.good, "cf_murmurel_2_01.cfplug", good)
    newer = b"2.01\r\n2_01\r\n" + "Исправлена загрузка\r\nДобавлены настройки\r\n".encode("utf-8")
    tampered = bytearray(good)
    tampered[2500] ^= 1
    slow = plugin_bytes(300 * 1024)
    s = {
        "same": {"version": b"2.00\r\n2_00\r\n"},
        "older": {"version": b"1.99\n1_99\nold\n"},
        "newer": {"version": newer, "file": good, "sig": signature},
        "tampered": {"version": newer, "file": bytes(tampered), "sig": signature},
        "nosig": {"version": newer, "file": good},
        "otherkey": {"version": newer, "file": good, "sig": keys.sign(keys.other, "cf_murmurel_2_01.cfplug", good)},
        # Signed for another file name: a good file of one version must not be stored as another.
        "renamed": {"version": newer, "file": good, "sig": keys.sign(keys.good, "cf_murmurel_2_00.cfplug", good)},
        "badsig": {"version": newer, "file": good, "sig": b"\x30\x03\x02\x01\x01"},
        "nolength": {"version": b"2.00\r\n2_00\r\n", "no_length": True},
        "dotdot": {"version": b"2.01\n..\\evil\n"},
        "slash": {"version": b"2.01\nx/y\n"},
        "garbage": {"version": b"<html>\n<body>Not here</body>\n"},
        "emptyfirst": {"version": b"\n2_01\n"},
        "huge": {"version": newer, "file_length": 100 * 1024 * 1024},
        "short": {"version": newer, "file": good[:1000], "file_length": 2000},
        "slow": {"version": newer, "file": slow, "sig": keys.sign(keys.good, "cf_murmurel_2_01.cfplug", slow),
                 "slow": True},
        "notfound": {},
    }
    return s


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scenarios = {}
    requests = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def send_body(self, body, length=None, content_type="application/octet-stream"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "9")
        self.end_headers()
        self.wfile.write(b"not found")

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/_requests":
            with Handler.lock:
                body = "".join(r + "\n" for r in Handler.requests).encode("utf-8")
            self.send_body(body, content_type="text/plain; charset=utf-8")
            return
        with Handler.lock:
            Handler.requests.append(self.path + "\t" + self.headers.get("User-Agent", ""))
        name = parsed.path.strip("/")
        scenario = Handler.scenarios.get(name)
        query = urllib.parse.parse_qs(parsed.query)
        if scenario is None or query.get("target") != ["cf_murmurel"] or query.get("version") != ["2.00"]:
            self.not_found()
            return
        download = query.get("download", [""])[0]
        if not download.startswith("cf_murmurel_"):
            self.not_found()
            return
        part = download[len("cf_murmurel_"):]
        if part == "current_version":
            if "version" not in scenario:
                self.not_found()
            elif scenario.get("no_length"):
                # An answer framed by the end of the connection, without a Content-Length.
                self.protocol_version = "HTTP/1.0"
                self.close_connection = True
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                self.wfile.write(scenario["version"])
            else:
                self.send_body(scenario["version"], content_type="text/plain; charset=utf-8")
        elif part.endswith(".sig"):
            if "sig" in scenario:
                self.send_body(scenario["sig"])
            else:
                self.not_found()
        elif "file_length" in scenario and "file" not in scenario:
            # Announces a size and sends nothing.
            self.send_response(200)
            self.send_header("Content-Length", str(scenario["file_length"]))
            self.end_headers()
            self.wfile.flush()
            time.sleep(0.5)
            self.close_connection = True
        elif "file" in scenario:
            if scenario.get("slow"):
                self.send_slowly(scenario["file"])
            else:
                self.send_body(scenario["file"], scenario.get("file_length"))
                if "file_length" in scenario:
                    self.close_connection = True
        else:
            self.not_found()

    def send_slowly(self, body):
        """4 KiB at first, then 1 KiB every 50 ms, until the client goes away (about 15 s for the whole)."""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[:4096])
            self.wfile.flush()
            for at in range(4096, len(body), 1024):
                time.sleep(0.05)
                self.wfile.write(body[at:at + 1024])
                self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused TLS handshakes and dropped clients are expected


def untrusted_tls_server(folder):
    """The same handler behind TLS with a fresh self-signed certificate for 127.0.0.1."""
    cert = os.path.join(folder, "tls.crt")
    key = os.path.join(folder, "tls.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    command = sys.argv[1:]
    command = [c for c in command if c]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="murmurel-update-") as folder:
        keys = Keys(folder)
        Handler.scenarios = build_scenarios(keys)
        server = QuietServer(("127.0.0.1", 0), Handler)
        tls = untrusted_tls_server(folder)
        for s in (server, tls):
            threading.Thread(target=s.serve_forever, daemon=True).start()
        env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env["no_proxy"] = "127.0.0.1"
        env["MURMUREL_UPDATE_TEST_URL"] = "http://127.0.0.1:%d/" % server.server_address[1]
        env["MURMUREL_UPDATE_TEST_KEY"] = keys.public_key
        env["MURMUREL_UPDATE_TEST_UNTRUSTED_URL"] = "https://127.0.0.1:%d/" % tls.server_address[1]
        try:
            return subprocess.run(command, env=env).returncode
        finally:
            server.shutdown()
            tls.shutdown()


if __name__ == "__main__":
    sys.exit(main())
