#!/usr/bin/env python3
"""Drives every benchmark of the bridge in one run and prints one table of ratios.

Started by bench/run-all once the release flavours are built. Natively and under Wine (x86-64 build) it starts
the devhost with the plug-in and the anchors (the minimal select server of bench/, and nginx natively), drives
them with wrk (HTTP) and bench/tcp_load (raw TCP), and writes build/bench/results.md and results.json.
Every figure is what this run measured; what cannot be measured yet is named as such, never estimated.
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench"
PLUGIN_RAW, PLUGIN_HTTP = 9751, 9752  # fixed by the product
CONTROL_PORT = 19750
MIN_RAW, MIN_HTTP = 19850, 19851
NGINX_PORT = 19852
WINE = "/usr/lib/wine/wine64"

CONN_INIT = '{"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"bench"},"id":1}'


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- Processes and ports ----

class Proc:
    """A program this run started; stopped by its own id only."""

    def __init__(self, name, argv, env=None):
        self.name = name
        self.log_path = OUT / f"{name}.log"
        self.log_file = open(self.log_path, "w")
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log_file,
                                      stderr=subprocess.STDOUT, env=env, cwd=OUT)

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def stop(self, grace=5.0):
        if self.alive():
            self.popen.terminate()
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self.log_file.close()


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_port(port, proc, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if port_open(port):
            return True
        if proc is not None and not proc.alive():
            return False
        time.sleep(0.1)
    return False


def wait_ports_free(ports, timeout=120):
    end = time.time() + timeout
    while time.time() < end:
        busy = [p for p in ports if port_open(p)]
        if not busy:
            return
        log(f"waiting for ports {busy} to be free (another devhost runs?)")
        time.sleep(3)
    raise SystemExit(f"ports {busy} stay busy; stop whatever listens there and run again")


def process_tree(pid):
    """pid and every process below it (nginx's worker under its master)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        for task in Path(f"/proc/{p}/task").glob("*"):
            try:
                todo += [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                pass
    return found


def cpu_seconds(pids):
    """User + system time the processes have spent so far, from their own counters (all their threads)."""
    ticks = 0
    for p in pids:
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def with_cpu(pid, measure, count_key):
    """Runs measure() and adds to its result the processor time the server (pid and its children) spent per 1,000
    of the requests it answered (count_key of the result), over the whole measurement."""
    def run():
        pids = process_tree(pid)
        before = cpu_seconds(pids)
        result = measure()
        used = cpu_seconds(pids) - before
        if result.get(count_key):
            result["cpu_ms_per_1k"] = used / result[count_key] * 1e6
        return result
    return run


def listener_pids(port):
    out = subprocess.run(["ss", "-ltnpH", f"sport = :{port}"], capture_output=True, text=True).stdout
    return {int(p) for p in re.findall(r"pid=(\d+)", out)}


def wine_env():
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    return env


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\") + "\\"


# ---- The devhost's control channel ----

class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buffer = b""

    def _line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("the control channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def call(self, op, **fields):
        self.sock.sendall((json.dumps({"op": op, **fields}) + "\n").encode())
        return self._line()

    def batch(self, requests, window=200):
        """Sends many requests, keeping up to `window` unanswered; returns the replies in order."""
        replies, sent = [], 0
        while len(replies) < len(requests):
            chunk = []
            while sent < len(requests) and sent - len(replies) < window:
                chunk.append(json.dumps(requests[sent]) + "\n")
                sent += 1
            if chunk:
                self.sock.sendall("".join(chunk).encode())
            replies.append(self._line())
        return replies

    def close(self):
        self.sock.close()


def unknown_op(reply):
    return not reply.get("ok") and "unknown operation" in reply.get("error", "")


# ---- JSON-RPC over HTTP (set-up and probes only) ----

def http_rpc(body, port=PLUGIN_HTTP):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        data = body.encode()
        s.sendall(b"POST / HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: "
                  + str(len(data)).encode() + b"\r\n\r\n" + data)
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(65536)
            if not chunk:
                raise RuntimeError("no reply")
            reply += chunk
        head, rest = reply.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"Content-Length: *(\d+)", head).group(1))
        while len(rest) < length:
            chunk = s.recv(65536)
            if not chunk:
                raise RuntimeError("short reply")
            rest += chunk
        return rest[:length].decode("utf-8", "replace")


def rpc(method, params, rid=1):
    return json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": rid}, separators=(",", ":"))


def missing_method(reply_text):
    """The method a refusal names as not available (or absent), else None."""
    m = re.search(r"Method (\w+) (?:is not available yet|doesn't exists)", reply_text)
    return m.group(1) if m else None


# ---- Load tools ----

def run_wrk(url, lua, conns, seconds):
    threads = 1 if conns == 1 else 2
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(conns), "-d", f"{max(1, round(seconds))}s", "--latency", "-s",
                          str(lua), url], capture_output=True, text=True, timeout=seconds + 60)
    out = out.stdout + out.stderr
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if not m:
        return {"error": "wrk: " + " ".join(out.split())[:200]}
    result = {"rate": float(m.group(1))}
    count = re.search(r"(\d+) requests in", out)
    if count:
        result["requests"] = int(count.group(1))
    for pct, key in (("50", "p50_us"), ("99", "p99_us")):
        lm = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        if lm:
            result[key] = float(lm.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[lm.group(2)]
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    if bad or errors:
        result["note"] = (bad.group(0) if bad else "") + (" " + errors.group(0) if errors else "")
    return result


def wrk_script(name, body):
    path = OUT / f"{name}.lua"
    path.write_text('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = '
                    + json.dumps(body) + "\n")
    return path


def tcp_load(tool, args, timeout):
    argv = tool + args
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=wine_env())
    except subprocess.TimeoutExpired:
        return [{"error": f"timed out after {timeout} s"}]
    lines = [json.loads(l) for l in done.stdout.splitlines() if l.startswith("{")]
    if not lines:
        return [{"error": (done.stderr.strip() or "no output")[-300:]}]
    return lines


def in_rounds(args, measures):
    """Runs every measure args.rounds times, the servers taking turns so that a burst of load elsewhere on the
    machine falls on all of them; answers for each the round with the median rate (as measured, all rounds kept
    under "rounds")."""
    taken = {name: [] for name in measures}
    for _ in range(args.rounds):
        for name, measure in measures.items():
            taken[name].append(measure())
    chosen = {}
    for name, runs in taken.items():
        rated = sorted((r for r in runs if isinstance(r.get("rate"), float)), key=lambda r: r["rate"])
        chosen[name] = dict(rated[len(rated) // 2]) if rated else runs[-1]
        chosen[name]["rounds"] = [r.get("rate") for r in runs]
        if len(rated) > 1 and chosen[name]["rate"]:
            chosen[name]["spread"] = (rated[-1]["rate"] - rated[0]["rate"]) / chosen[name]["rate"]
        cpu = [r["cpu_ms_per_1k"] for r in runs if "cpu_ms_per_1k" in r]
        if cpu:
            chosen[name]["cpu_ms_per_1k"] = statistics.median(cpu)
    return chosen


def spread_note(figures):
    """Names the servers whose rounds differed by more than 30 % of their median: the machine was busy."""
    noisy = [f"{k} {v['spread'] * 100:.0f} %" for k, v in figures.items() if v.get("spread", 0) > 0.3]
    return "rounds spread " + ", ".join(noisy) if noisy else ""


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


# ---- The table ----

ROWS = []


def row(item, flavour, case, plugin, anchors, target=None, met=None, unit="", note=""):
    ROWS.append({"item": item, "flavour": flavour, "case": case, "plugin": plugin, "anchors": anchors,
                 "target": target, "met": met, "unit": unit, "note": note})


def fmt(value, unit):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    if unit == "/s":
        return f"{value:,.0f}/s"
    if unit == "ms":
        return f"{value:.2f} ms"
    if unit == "kB":
        return f"{value:,.1f} kB"
    if unit == "MB":
        return f"{value:,.1f} MB"
    if unit == "s":
        return f"{value:.3f} s"
    return f"{value:,}{unit}"


def ratio_text(plugin, anchor):
    if isinstance(plugin, (int, float)) and isinstance(anchor, (int, float)) and anchor:
        return f"{plugin / anchor * 100:.0f} %"
    return "-"


def case_key(r):
    return (str(r["item"]), r["flavour"], r["case"])


def ratio(plugin, anchor):
    if isinstance(plugin, (int, float)) and isinstance(anchor, (int, float)) and anchor:
        return plugin / anchor
    return None


def median_or_none(values):
    values = [v for v in values if isinstance(v, (int, float))]
    return statistics.median(values) if values else None


def spread_text(ratios):
    """The median ratio and its spread over the runs, "93 % (88-97 %, 5 runs)"; "-" without a ratio."""
    ratios = [r for r in ratios if r is not None]
    if not ratios:
        return "-"
    return (f"{statistics.median(ratios) * 100:.0f} % ({min(ratios) * 100:.0f}-{max(ratios) * 100:.0f} %, "
            f"{len(ratios)} run{'s' if len(ratios) != 1 else ''})")


def summarize_runs(runs):
    """Each row of every run, gathered by case: the median figures and, per anchor, every run's plug-in/anchor
    ratio with their median, minimum and maximum. A row that a run lacks or could not measure counts in none."""
    order, by_case = [], {}
    for run in runs:
        for r in run:
            key = case_key(r)
            if key not in by_case:
                order.append(key)
                by_case[key] = []
            by_case[key].append(r)
    summary = []
    for key in order:
        rows = by_case[key]
        first = rows[0]
        anchors = sorted({name for r in rows for name in r["anchors"]})
        ratios = {name: [ratio(r["plugin"], r["anchors"].get(name)) for r in rows] for name in anchors}
        plugin = median_or_none([r["plugin"] for r in rows])
        met = [r["met"] for r in rows if r["met"] is not None]
        summary.append({
            "item": first["item"], "flavour": first["flavour"], "case": first["case"], "unit": first["unit"],
            "target": first["target"], "runs": len(rows),
            "plugin": plugin if plugin is not None else rows[-1]["plugin"],
            "anchors": {name: median_or_none([r["anchors"].get(name) for r in rows]) for name in anchors},
            "ratios": {name: [x for x in values if x is not None] for name, values in ratios.items()},
            "ratio_median": {name: median_or_none(values) for name, values in ratios.items()},
            "met_runs": sum(1 for m in met if m), "judged_runs": len(met)})
    return summary


def render_summary(summary):
    lines = ["| # | flavour | measurement | plug-in (median) | minimal server (median) | nginx (median) "
             "| plug-in / minimal: median (min-max) | plug-in / nginx: median (min-max) | target | met in runs |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for s in summary:
        a = s["anchors"]
        met = f"{s['met_runs']} of {s['judged_runs']}" if s["judged_runs"] else ""
        lines.append(f"| {s['item']} | {s['flavour']} | {s['case']} | {fmt(s['plugin'], s['unit'])} | "
                     f"{fmt(a.get('minimal'), s['unit'])} | {fmt(a.get('nginx'), s['unit'])} | "
                     f"{spread_text(s['ratios'].get('minimal', []))} | {spread_text(s['ratios'].get('nginx', []))} | "
                     f"{s['target'] or ''} | {met} |")
    return "\n".join(lines)


def render_table():
    lines = ["| # | flavour | measurement | plug-in | minimal server | nginx | plug-in / minimal | plug-in / nginx "
             "| target | met |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in ROWS:
        a = r["anchors"]
        mn, ng = a.get("minimal"), a.get("nginx")
        met = {True: "yes", False: "**no**", None: ""}[r["met"]]
        case = r["case"] + (f" ({r['note']})" if r["note"] else "")
        lines.append(f"| {r['item']} | {r['flavour']} | {case} | {fmt(r['plugin'], r['unit'])} | "
                     f"{fmt(mn, r['unit'])} | {fmt(ng, r['unit'])} | {ratio_text(r['plugin'], mn)} | "
                     f"{ratio_text(r['plugin'], ng)} | {r['target'] or ''} | {met} |")
    return "\n".join(lines)


# ---- One flavour's run ----

class Flavour:
    def __init__(self, name, native, root, label=None):
        self.name = name
        self.native = native
        # How the table names this flavour: "native", "Wine x86-64", or with --before, "... before"/"... after".
        self.label = label or ("native" if native else "Wine x86-64")
        build = root / "build" / ("native" if native else "win64")
        suffix = "" if native else ".exe"
        self.prefix = [] if native else [WINE]
        self.devhost = build / f"murmurel-devhost{suffix}"
        # The anchor and the load client are always this tree's, also for an older tree of --before: they are the
        # measuring tools, and two trees compared are measured with the same ones.
        self.minimal = ROOT / "build" / ("native" if native else "win64") / "bench" / f"minimal_server{suffix}"
        # The load client is always the native one, so that both flavours are driven alike. Under Wine the
        # servers count another clock; the fan-out moves their stamps into ours through the minimal server.
        self.tcp_load_native = [str(ROOT / "build" / "native" / "bench" / "tcp_load")]
        self.env = None if native else wine_env()
        self.slow = 1 if native else 4  # Wine: longer time-outs

    def start_devhost(self, home, start=True):
        wait_ports_free([PLUGIN_RAW, PLUGIN_HTTP, CONTROL_PORT])
        home.mkdir(parents=True, exist_ok=True)
        write_bench_settings(home)
        home_arg = str(home) if self.native else windows_path(home)
        argv = self.prefix + [str(self.devhost), "--home", home_arg, "--control-port", str(CONTROL_PORT)]
        if not start:
            argv.append("--no-start")
        proc = Proc(f"devhost-{'native' if self.native else 'wine'}-{home.name}", argv, self.env)
        if not wait_port(CONTROL_PORT, proc, 30 * self.slow):
            proc.stop()
            raise RuntimeError(f"the devhost did not start; see {proc.log_path}")
        if start and not self.listening(proc, home):
            self.stop_devhost(proc)
            raise RuntimeError(f"the plug-in's listeners did not start (ports {PLUGIN_RAW}/{PLUGIN_HTTP} taken by "
                               f"another program?); see {proc.log_path}")
        return proc

    def listening(self, proc, home, log_offset=0):
        """The plug-in's own listeners answer: its log names no failed listener start since log_offset, and a
        conn_init over HTTP comes back."""
        end = time.time() + 10 * self.slow
        while time.time() < end and proc.alive():
            if "thread start" in plugin_log(home)[log_offset:]:  # "Error during Socket/HTTP thread start"
                return False
            try:
                if wait_port(PLUGIN_RAW, proc, 1) and '"conn_id"' in http_rpc(CONN_INIT):
                    # Natively the listening sockets must be this devhost's (under Wine wineserver holds them).
                    return not self.native or listener_pids(PLUGIN_RAW) == {proc.pid}
            except (OSError, RuntimeError):
                pass
            time.sleep(0.2)
        return False

    def stop_devhost(self, proc):
        try:
            c = Control(CONTROL_PORT)
            c.call("quit")
            c.close()
            proc.popen.wait(20)
        except Exception:
            pass
        proc.stop()
        end = time.time() + 10
        while time.time() < end and (port_open(PLUGIN_RAW) or port_open(CONTROL_PORT)):
            time.sleep(0.1)


def write_bench_settings(home):
    """The plug-in's limits per client address raised above the load: every load client connects from 127.0.0.1
    (1,000 sockets and logical connections for the fan-out), and the defaults allow 50 sockets and 100 logical
    connections per address. No version check either."""
    folder = home / "Murmurel"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.ini").write_text(
        "[Additional Properties]\r\nAutoVersionCheck=0\r\n[Network]\r\nMaxSocketsPerAddress=5000\r\n"
        "MaxConnectionsPerAddress=5000\r\nMaxConnections=20000\r\n")


def start_nginx(small_body, big_body):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    prefix = OUT / "nginx"
    (prefix / "logs").mkdir(parents=True, exist_ok=True)
    conf = prefix / "nginx.conf"
    # One configuration word holds at most 4 kB: a larger body is joined from pieces.
    pieces = [big_body[i:i + 3000] for i in range(0, len(big_body), 3000)]
    big_sets = " ".join(f"set $b{i} '{p}';" for i, p in enumerate(pieces))
    big_vars = "".join(f"$b{i}" for i in range(len(pieces)))
    conf.write_text(f"""# Generated by bench/run_all.py: the nginx anchor, one worker, no access log.
worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  tcp_nodelay on;
  default_type application/json;
  server {{
    listen 127.0.0.1:{NGINX_PORT};
    location / {{ return 200 '{small_body}'; }}
    location /big {{ {big_sets} return 200 "{big_vars}"; }}
  }}
}}
""")
    proc = Proc("nginx", [nginx, "-p", str(prefix), "-c", str(conf)])
    if not wait_port(NGINX_PORT, proc, 10):
        raise RuntimeError(f"nginx did not start; see {proc.log_path} and {prefix}/logs/error.log")
    return proc


def fixed_body(size):
    head, tail = '{"jsonrpc":"2.0","result":"', '","id":1}'
    return head + "x" * max(0, size - len(head) - len(tail)) + tail


def seed_online(control, count, prefix):
    reqs = []
    for i in range(count):
        reqs.append({"op": "user_add", "name": f"{prefix}{i}", "password": "p"})
        reqs.append({"op": "enter", "name": f"{prefix}{i}"})
    replies = control.batch(reqs)
    bad = [r for r in replies if not r.get("ok")]
    if bad:
        return bad[0].get("error", "refused")
    return None


def http_user_in_chat(nick):
    """conn_init + user_connect over HTTP, then waits for auth state 9; returns (conn_id, None) or (None, why)."""
    reply = http_rpc(CONN_INIT)
    conn_id = json.loads(reply)["result"]["conn_id"]
    reply = http_rpc(rpc("user_connect", {"conn_id": conn_id, "nick": nick, "pass": "p"}, 2))
    missing = missing_method(reply)
    if missing:
        return None, f"not measurable yet: method {missing} missing"
    for _ in range(100):
        state = http_rpc(rpc("get_auth_state", {"conn_id": conn_id}, 3))
        if '"result":9' in state or '"result":"9"' in state:
            return conn_id, None
        time.sleep(0.05)
    return None, f"the user did not reach the chat: {state}"


def measure_flavour(fl, args, results):
    tag = fl.label
    home = OUT / f"home-{'native' if fl.native else 'wine'}"
    shutil.rmtree(home, ignore_errors=True)
    log(f"[{tag}] starting the devhost")
    devhost = fl.start_devhost(home, start=False)
    anchors = []
    try:
        control = Control(CONTROL_PORT)
        # The chat before the plug-in starts: the channel of the fan-out with an ordinary user in it who speaks,
        # and 100 ordinary users in the chat for get_online_users.
        seed_error = None
        control.call("channel_add", name="bench")
        probe = control.call("user_add", name="bench_speaker", password="p")
        if unknown_op(probe):
            seed_error = "not measurable yet: devhost op user_add missing"
        else:
            seed_error = seed_online(control, 100, "bench_u")
            for op, fields in (("enter", {"name": "bench_speaker"}),
                               ("join", {"name": "bench_speaker", "channel": "bench"})):
                reply = control.call(op, **fields)
                if not reply.get("ok"):
                    seed_error = f"devhost {op} failed: {reply.get('error')}"
        start_serving(fl, control, devhost, home)

        # Reply sizes of the plug-in, to size the anchors' fixed replies alike.
        conn_id = json.loads(http_rpc(CONN_INIT))["result"]["conn_id"]
        check_body = rpc("check_conn_id", conn_id)
        check_reply = http_rpc(check_body)
        if '"result":true' not in check_reply:
            raise RuntimeError("check_conn_id did not answer true: " + check_reply)
        online_body, online_why, online_reply, user_conn, user_why = None, seed_error, "", None, seed_error
        if not online_why:
            user_conn, user_why = http_user_in_chat("bench_http")
            online_why = user_why
            if user_conn:
                online_body = rpc("get_online_users", {"conn_id": user_conn})
                online_reply = http_rpc(online_body)
                missing = missing_method(online_reply)
                if missing:
                    online_why, online_body = f"not measurable yet: method {missing} missing", None
                elif '"error"' in online_reply:
                    online_why, online_body = "get_online_users failed: " + online_reply[:120], None
        small = len(check_reply.encode())
        big = len(online_reply.encode()) if online_body else 6000
        results.setdefault("reply_bytes", {})[tag] = {"check_conn_id": small, "get_online_users": big}

        log(f"[{tag}] starting the anchors (reply {small} bytes, big reply {big} bytes)")
        minimal = Proc(f"minimal-{'native' if fl.native else 'wine'}",
                       fl.prefix + [str(fl.minimal), "--http-port", str(MIN_HTTP), "--raw-port", str(MIN_RAW),
                                    "--reply-bytes", str(small), "--big-reply-bytes", str(big)], fl.env)
        anchors.append(minimal)
        if not wait_port(MIN_RAW, minimal, 30 * fl.slow):
            raise RuntimeError(f"the minimal server did not start; see {minimal.log_path}")
        servers = {"plugin": PLUGIN_HTTP, "minimal": MIN_HTTP}
        server_pids = {"plugin": devhost.pid, "minimal": minimal.pid}
        if fl.native:
            anchors.append(start_nginx(fixed_body(small), fixed_body(big)))
            servers["nginx"] = NGINX_PORT
            server_pids["nginx"] = anchors[-1].pid

        # (1) HTTP throughput.
        cases = [("check_conn_id", check_body, "/", None)]
        cases.append(("get_online_users (100 online)", online_body, "/big", online_why))
        for label, body, path, why in cases if 1 in args.only else []:
            lua = wrk_script(re.sub(r"\W+", "_", label), body or "")
            for conns in (1, 8, 64):
                case = f"HTTP {label}, {conns} keep-alive"
                if why:
                    row(1, tag, case, why, {}, unit="/s")
                    continue
                log(f"[{tag}] wrk {label} x{conns}")
                figures = in_rounds(args, {name: with_cpu(server_pids[name], lambda port=port: run_wrk(
                    f"http://127.0.0.1:{port}{path}", lua, conns, args.seconds), "requests")
                                           for name, port in servers.items()})
                p = figures["plugin"].get("rate")
                an = {k: v.get("rate") for k, v in figures.items() if k != "plugin"}
                target, met = None, None
                if label == "check_conn_id" and conns == 8:
                    if fl.native:
                        target = "≥ 50 % of nginx and of minimal"
                        met = all(isinstance(v, float) and p and p >= 0.5 * v for v in an.values())
                    else:
                        target = "≥ 70 % of minimal (Wine)"
                        met = bool(p and an.get("minimal") and p >= 0.7 * an["minimal"])
                note = "; ".join([f"{k}: {v.get('note') or v.get('error')}" for k, v in figures.items()
                                  if v.get("note") or v.get("error")] + [x for x in [spread_note(figures)] if x])
                row(1, tag, case, p, an, target, met, "/s", note)
                cpu_row(1, tag, case, figures, label == "check_conn_id")
                results.setdefault("http", []).append({"flavour": tag, "case": case, "figures": figures})

        # (2) Raw TCP ping-pong of get_auth_state.
        request = '{"jsonrpc":"2.0","method":"get_auth_state","params":{"conn_id":"%CONN_ID%"},"id":2}'
        # The last case runs beside 1,000 idle raw TCP clients of each server (conn_init each), as a chat with many
        # connected pages that say nothing: what a request costs there is what a server's wait costs per socket.
        for conns, idle in ((1, 0), (8, 0), (64, 0), (8, 1000)) if 2 in args.only else ():
            log(f"[{tag}] ping-pong x{conns}" + (f" beside {idle} idle clients" if idle else ""))
            holds = [hold_clients(fl, port, idle) for port in (PLUGIN_RAW, MIN_RAW)] if idle else []
            try:
                figures = in_rounds(args, {
                    name: with_cpu(server_pids[name], lambda port=port: tcp_load(fl.tcp_load_native, [
                        "pingpong", "--port", str(port), "--conns", str(conns), "--seconds", str(args.seconds),
                        "--warmup", "0.5", "--step", CONN_INIT, "--request", request], 60 * fl.slow)[-1],
                                   "all_replies")
                    for name, port in (("plugin", PLUGIN_RAW), ("minimal", MIN_RAW))})
            finally:
                for hold in holds:
                    hold.terminate()
                    hold.wait()
            p, mn = figures["plugin"].get("rate"), figures["minimal"].get("rate")
            target, met = None, None  # the row beside idle clients has no target
            if not idle:
                target, met = ("≥ 50 % of minimal", p and mn and p >= 0.5 * mn) if fl.native else \
                    ("≥ 70 % of minimal (Wine)", p and mn and p >= 0.7 * mn)
                met = bool(met)
            lat = lambda f: f"p50 {f.get('p50_us', '-')} µs / p99 {f.get('p99_us', '-')} µs"
            note = f"plug-in {lat(figures['plugin'])}; minimal {lat(figures['minimal'])}"
            errs = [f"{k}: {v['error']}" for k, v in figures.items() if v.get("error")]
            if figures["plugin"].get("errors"):
                errs.append(f"plug-in error replies: {figures['plugin']['errors']}")
            case = f"raw TCP get_auth_state ping-pong, {conns} conns" + (f", {idle:,} idle clients beside" if idle else "")
            row(2, tag, case, p, {"minimal": mn}, target, met, "/s",
                "; ".join([note] + errs + [x for x in [spread_note(figures)] if x]))
            cpu_row(2, tag, case, figures, not idle)
            results.setdefault("pingpong", []).append({"flavour": tag, "conns": conns, "idle": idle,
                                                       "figures": figures})

        # (3) Fan-out of an ordinary user's message.
        fanout_why = seed_error
        if not fanout_why:
            if not fanout_why:
                fanout_why = user_why
            if not fanout_why:
                missing = missing_method(http_rpc(rpc("channel_connect", {"conn_id": user_conn, "channel": "bench"})))
                if missing:
                    fanout_why = f"not measurable yet: method {missing} missing"
        for n in (60, 500, 1000) if 3 in args.only else ():
            case = f"fan-out of one message (1070) to {n} raw TCP clients, median / p99"
            plugin_fig, note, host_busy = None, "", None
            if fanout_why:
                # The minimal server's broadcast alone, beside the reason why the plug-in's cannot be measured.
                log(f"[{tag}] fan-out x{n} -> minimal")
                out = tcp_load(fl.tcp_load_native, ["fanout", "--port", str(MIN_RAW), "--conns", str(n),
                                                    "--messages", str(args.messages), "--clock-port", str(MIN_RAW)],
                               120 * fl.slow)
                plugin_fig, summary = fanout_why, out[-1]
            else:
                plugin_fig, note, host_busy, summary = fanout_plugin(fl, control, n, args, tag)
            anchors_fig, mnote = minimal_figures(summary)
            target, met = None, None
            if n == 1000 and fl.native:
                target = "median ≤ 1.5 × minimal; host thread < 2 ms per message"
                if isinstance(plugin_fig, float) and isinstance(anchors_fig["minimal"], float):
                    met = plugin_fig <= 1.5 * anchors_fig["minimal"] and host_busy is not None and host_busy < 2.0
            elif n == 1000:
                # Under Wine only the comparison with the Wine anchor counts: at least 70 % of its speed.
                target = "median ≤ minimal / 0.7 (Wine)"
                if isinstance(plugin_fig, float) and isinstance(anchors_fig["minimal"], float):
                    met = plugin_fig <= anchors_fig["minimal"] / 0.7
            row(3, tag, case, plugin_fig, anchors_fig, target, met, "ms", "; ".join(x for x in (note, mnote) if x))
            results.setdefault("fanout", []).append({"flavour": tag, "n": n, "minimal": summary,
                                                     "plugin": plugin_fig, "note": note})
            # The same over WebSocket on the HTTP port, against the minimal server's raw broadcast timed in turns
            # with it (the minimal server has no WebSocket: its raw broadcast is the least a server of this design
            # does per message).
            ws_fig, ws_note, ws_anchors, ws_mnote = fanout_why, "", anchors_fig, mnote
            if not fanout_why:
                ws_fig, ws_note, _, ws_summary = fanout_plugin(fl, control, n, args, tag, websocket=True)
                ws_anchors, ws_mnote = minimal_figures(ws_summary)
            row(3, tag, f"fan-out of one message (1070) to {n} WebSocket clients, median / p99", ws_fig,
                ws_anchors, None, None, "ms", "; ".join(x for x in (ws_note, ws_mnote) if x))
            results.setdefault("fanout", []).append({"flavour": tag, "n": n, "transport": "websocket",
                                                     "plugin": ws_fig, "note": ws_note})
        control.close()
    finally:
        for a in anchors:
            a.stop()
        fl.stop_devhost(devhost)


def cpu_row(item, tag, case, figures, with_target):
    """The row beside a throughput row: the processor time each server spent per 1,000 requests (user + system,
    from its own counters; under Wine the wineserver's share is not counted, for the plug-in nor the anchor).
    It varies far less with a neighbour's load than the rate does."""
    cpu = {name: f.get("cpu_ms_per_1k") for name, f in figures.items()}
    p, an = cpu.pop("plugin", None), cpu
    target, met = None, None
    if with_target:
        target = "≤ 1.15 × minimal"
        met = bool(isinstance(p, float) and isinstance(an.get("minimal"), float) and p <= 1.15 * an["minimal"])
    row(item, tag, f"{case}: processor time per 1,000 requests", p, an, target, met, "ms")


def hold_clients(fl, port, count):
    """count raw TCP clients of the server on port that ran conn_init and then say nothing; terminate() ends
    them."""
    hold = subprocess.Popen(fl.tcp_load_native + ["hold", "--port", str(port), "--conns", str(count), "--seconds",
                                                  str(int(600 * fl.slow)), "--step", CONN_INIT],
                            stdout=subprocess.PIPE, text=True)
    ready = hold.stdout.readline()
    if '"ready":true' not in ready:
        hold.terminate()
        hold.wait()
        raise RuntimeError(f"{count} idle clients could not connect to port {port}: {ready}")
    return hold


def minimal_figures(summary):
    """The minimal server's fan-out figures as a row shows them: ({"minimal": median ms or the error}, its p99
    note)."""
    median, p99 = summary.get("p50_from_stamp_us"), summary.get("p99_from_stamp_us")
    anchors = {"minimal": median / 1000 if isinstance(median, int) else summary.get("error")}
    return anchors, (f"minimal p99 {p99 / 1000:.2f} ms" if isinstance(p99, int) else "")


def fanout_plugin(fl, control, n, args, tag, websocket=False):
    """Times the devhost's `say` to n virtual users of raw TCP clients in the channel (with websocket: of clients
    upgraded to WebSocket on the HTTP port), each message taking turns with a broadcast of the minimal server to n
    raw clients of its own. Returns (median ms or a reason, note, host thread busy ms per message, the minimal
    server's figures: a dict with p50_from_stamp_us and p99_from_stamp_us, or with error)."""
    nick = f"bench_{'w' if websocket else 'n'}{n}_%I%"
    steps = [CONN_INIT,
             '{"jsonrpc":"2.0","method":"user_connect","params":{"conn_id":"%CONN_ID%","nick":"' + nick +
             '","pass":"p"},"id":2}',
             'await:"user_auth_state","result":9',
             '{"jsonrpc":"2.0","method":"channel_connect","params":{"conn_id":"%CONN_ID%","channel":"bench"},"id":3}']
    trigger = json.dumps({"op": "say", "name": "bench_speaker", "channel": "bench", "text": "bench-msg-%K%-end"})
    argv = ["fanout", "--port", str(PLUGIN_HTTP if websocket else PLUGIN_RAW), "--conns", str(n),
            "--messages", str(args.messages),
            "--control-port", str(CONTROL_PORT), "--trigger", trigger, "--marker", "bench-msg-%K%-end",
            "--clock-port", str(MIN_RAW), "--anchor-port", str(MIN_RAW), "--setup-timeout", str(90 * fl.slow)]
    for s in steps:
        argv += ["--step", s]
    if websocket:
        argv.append("--websocket")
    log(f"[{tag}] fan-out x{n} -> plug-in{' over WebSocket' if websocket else ''}")
    out = tcp_load(fl.tcp_load_native, argv, 180 * fl.slow)
    summary = out[-1]
    anchor = summary.get("anchor") or {"error": summary.get("error", "no figures of the minimal server")}
    if summary.get("error"):
        return summary["error"], "", None, anchor
    if not summary.get("stamped"):
        return "not measurable yet: the devhost reports no delivery time", "", None, anchor
    host_busy = summary["p50_host_busy_us"] / 1000
    # The host thread's processor time, where the devhost tells it (natively it is exact; Windows counts it in
    # clock ticks of about 15.6 ms, so it is not shown under Wine).
    host_cpu = summary.get("p50_host_cpu_us", -1)
    cpu_note = f", {host_cpu / 1000:.2f} ms of processor time" if fl.native and host_cpu >= 0 else ""
    note = (f"p99 {summary['p99_from_stamp_us'] / 1000:.2f} ms; host thread busy {host_busy:.2f} ms per message "
            f"(median){cpu_note}; {summary['failures']} of {args.messages} messages missed a client; set-up of the "
            f"clients {summary.get('setup_seconds', 0):.0f} s")
    return summary["p50_from_stamp_us"] / 1000, note, host_busy, anchor


def plugin_log(home):
    """Everything the plug-in logged in this home (its log files are in the 8-bit code page)."""
    logs = sorted((home / "Murmurel" / "logs").glob("*.log"))
    return "".join(p.read_bytes().decode("cp1251", "replace") for p in logs)


def start_serving(fl, control, devhost, home, last_command=0):
    """plugin_start until the plug-in's own listeners serve: the product's ports are fixed, and another program
    on this machine (a test of the plug-in) may hold them for a while. Returns the time of the plugin_start that
    succeeded and the number of the last host call before it."""
    for attempt in range(6):
        log_offset = len(plugin_log(home))
        t0 = time.perf_counter()
        reply = control.call("plugin_start")
        elapsed = time.perf_counter() - t0
        if not reply.get("ok"):
            raise RuntimeError(f"plugin_start failed: {reply}")
        if fl.listening(devhost, home, log_offset):
            return elapsed, last_command
        log(f"the plug-in could not open its ports (attempt {attempt + 1}); retrying")
        control.call("plugin_stop")
        wait_ports_free([PLUGIN_RAW, PLUGIN_HTTP])
        time.sleep(2)
        last_command = max([c["n"] for c in control.call("commands", since=last_command).get("commands", [])]
                           or [last_command])
    raise RuntimeError(f"the plug-in did not start serving; see {home}/Murmurel/logs")


def measure_cache_and_memory(fl, args, results):
    """(4) plugin_start with 10,000 users, 5,000 online, 200 channels; (5) RSS with 1,000 connected clients."""
    tag = fl.label
    home = OUT / "home-cache"
    shutil.rmtree(home, ignore_errors=True)
    devhost = fl.start_devhost(home, start=False)
    try:
        control = Control(CONTROL_PORT)
        if unknown_op(control.call("user_add", name="bench_probe", password="p")):
            why = "not measurable yet: devhost op user_add missing"
            row(4, tag, "cache load: 10,000 users, 5,000 online, 200 channels", why, {}, "< 1 s")
            row(5, tag, "devhost RSS with 1,000 clients, 10,000 users", why, {}, "< 20 kB per client")
            return
        log("[native] seeding 10,000 users, 5,000 online, 200 channels")
        reqs = [{"op": "channel_add", "name": f"chan{i}", "topic": f"topic {i}"} for i in range(200)]
        reqs += [{"op": "user_add", "name": f"user{i}", "password": "p", "ip": f"10.0.{i // 250}.{i % 250}"}
                 for i in range(1, 10000)]
        reqs += [{"op": "enter", "name": f"user{i}"} for i in range(1, 5000)]
        reqs += [{"op": "enter", "name": "bench_probe"}]
        bad = [r for r in control.batch(reqs) if not r.get("ok")]
        if bad:
            raise RuntimeError("seeding failed: " + bad[0].get("error", ""))
        last = max([c["n"] for c in control.call("commands").get("commands", [])] or [0])
        log("[native] plugin_start")
        rss_before_start = rss_kib(devhost.pid)
        elapsed, last = start_serving(fl, control, devhost, home, last)
        calls = [c for c in control.call("commands", since=last).get("commands", []) if c.get("kind") == "data"]
        row(4, tag, "cache load (plugin_start, StartSync included): 10,000 users, 5,000 online, 200 channels",
            elapsed, {}, "< 1 s", elapsed < 1.0, "s", f"{len(calls)} host data calls")
        results["cache"] = {"seconds": elapsed, "host_data_calls": len(calls)}

        time.sleep(0.5)
        base = rss_kib(devhost.pid)
        log("[native] 1,000 clients connected")
        try:
            hold = hold_clients(fl, PLUGIN_RAW, 1000)
        except RuntimeError as e:
            row(5, tag, "devhost RSS with 1,000 clients, 10,000 users", str(e), {}, "< 20 kB per client")
            return
        time.sleep(1.0)
        loaded = rss_kib(devhost.pid)
        hold.terminate()
        hold.wait()
        if base is None or loaded is None:
            row(5, tag, "devhost RSS with 1,000 clients, 10,000 users", "the devhost's memory could not be read",
                {}, "< 20 kB per client")
            return
        per_client = (loaded - base) / 1000
        row(5, tag, "devhost RSS with 1,000 clients (conn_init each), 10,000 users: per client", per_client, {},
            "< 20 kB per client", per_client < 20, "kB",
            f"total {loaded / 1024:.1f} MB; {base / 1024:.1f} MB before the clients, "
            f"{rss_before_start / 1024:.1f} MB before plugin_start")
        results["memory"] = {"rss_kib_no_plugin": rss_before_start, "rss_kib_started": base, "rss_kib_1000": loaded}
        control.close()
    finally:
        fl.stop_devhost(devhost)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=2, help="length of one throughput measurement")
    parser.add_argument("--rounds", type=int, default=None,
                        help="throughput rounds per case (the median is shown); 3, or 1 with --repeat above 1")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs the whole measurement N times (the flavours taking turns within each) and "
                             "shows, per row, the median and the spread (min-max) of the plug-in/anchor ratio over "
                             "the runs and the median figures; results.json keeps every run. --repeat 5 --only 1,2,3 "
                             "took 20 minutes with both flavours on the machine of docs/PERFORMANCE.md")
    parser.add_argument("--messages", type=int, default=50, help="fan-out messages per client count")
    parser.add_argument("--skip-wine", action="store_true", help="native figures only")
    parser.add_argument("--before", type=Path, default=None,
                        help="the source tree of an older commit, built by bench/run-all next to this one: every "
                             "flavour is measured for both, the older first, side by side in one run, with this "
                             "tree's minimal server and load client for both")
    parser.add_argument("--only", default="1,2,3,4,5",
                        help="comma-separated items to measure (default all: 1,2,3,4,5)")
    args = parser.parse_args()
    args.only = {int(x) for x in args.only.split(",") if x.strip()}
    args.repeat = max(1, args.repeat)
    if args.rounds is None:
        args.rounds = 1 if args.repeat > 1 else 3
    OUT.mkdir(parents=True, exist_ok=True)
    started = time.time()
    kinds = [True] if args.skip_wine else [True, False]
    flavours = []
    for native in kinds:
        base = "native" if native else "Wine x86-64"
        if args.before:
            flavours.append(Flavour("before", native, args.before.resolve(), base + " before"))
            flavours.append(Flavour("after", native, ROOT, base + " after"))
        else:
            flavours.append(Flavour("native" if native else "wine", native, ROOT))
    runs = []
    for repeat in range(args.repeat):
        if args.repeat > 1:
            log(f"run {repeat + 1} of {args.repeat}")
        ROWS.clear()
        results = {}
        run_started = time.time()
        for fl in flavours:
            try:
                measure_flavour(fl, args, results)
            except Exception as e:  # one flavour's failure is reported, the other still runs
                row("-", fl.label, "run failed", f"error: {e}", {})
        for fl in (f for f in flavours if f.native):
            try:
                if args.only & {4, 5}:
                    measure_cache_and_memory(fl, args, results)
            except Exception as e:
                row("4-5", fl.label, "run failed", f"error: {e}", {})
        results["rows"] = list(ROWS)
        results["seconds"] = time.time() - run_started
        results["load_average"] = Path("/proc/loadavg").read_text().split()[:3]
        runs.append(results)

    machine = describe_machine()
    head = (f"{machine}\n\nWine figures: the x86-64 build (murmurel.cfplug.dll for win64) under {WINE}; this "
            f"machine cannot run 32-bit code, so the i686 DLL itself is not measured.\n"
            f"Run took {time.time() - started:.0f} s.\n\n")
    if args.repeat == 1:
        text = head + render_table() + "\n"
        saved = runs[0]
    else:
        summary = summarize_runs([run["rows"] for run in runs])
        text = (head + f"{args.repeat} runs, {args.rounds} round(s) per throughput case in each; the ratios are "
                f"over the runs (a lower fan-out ratio is better).\n\n{render_summary(summary)}\n")
        saved = {"repeat": args.repeat, "rounds": args.rounds, "summary": summary, "runs": runs}
    print(text)
    (OUT / "results.md").write_text(text)
    (OUT / "results.json").write_text(json.dumps(saved, indent=1, default=str))


def describe_machine():
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kib = int(Path("/proc/meminfo").read_text().split()[1])
    load = Path("/proc/loadavg").read_text().split()[:3]
    return (f"Machine: {os.cpu_count()} CPUs ({cpu}), {mem_kib / 1048576:.1f} GiB memory, "
            f"load average at the end {' '.join(load)}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.")


if __name__ == "__main__":
    main()
