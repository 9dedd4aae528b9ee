"""Starts the devhost (natively, under Wine, or as a 32-bit Linux program under qemu) in a temporary home with a free
control port, talks JSON lines to it, and stops it. Every end-to-end script takes --devhost PATH --plugin PATH
--wrapper WRAPPER: the program that runs the devhost (wine, qemu-i386-static; "" natively)."""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

_ARGS = None


def args():
    """The devhost, plug-in and wrapper given on the command line (the rest is left to unittest)."""
    global _ARGS
    if _ARGS is None:
        parser = argparse.ArgumentParser(add_help=False)
        parser.add_argument("--devhost", required=True)
        parser.add_argument("--plugin", required=True)
        parser.add_argument("--wrapper", default="")
        _ARGS, rest = parser.parse_known_args()
        sys.argv = [sys.argv[0]] + rest
    return _ARGS


def main():
    args()
    unittest.main()


def fast_sweep_plugin():
    """The test build of the plug-in whose sweep runs every second on connections idle for three seconds (ctest
    names it in MURMUREL_FAST_SWEEP_PLUGIN); empty when not given."""
    return os.environ.get("MURMUREL_FAST_SWEEP_PLUGIN", "")


def under_wine():
    """True for the Windows devhost (which runs under the wrapper, Wine)."""
    return args().devhost.lower().endswith(".exe")


def launch(command):
    """The command line that starts a devhost program: through the wrapper where there is one."""
    return ([args().wrapper] if args().wrapper else []) + command


def host_path(path, folder=False):
    """A path as the devhost's own system spells it: under Wine the Unix root is drive Z:."""
    path = os.path.abspath(path)
    if under_wine():
        path = "Z:" + path.replace("/", "\\")
        return path + ("\\" if folder else "")
    return path + ("/" if folder else "")


_TIMING_FACTOR = None


def timing_factor():
    """How much slower than a quiet real machine the devhost runs here: the lane's own factor (the lanes that emulate
    every instruction set MURMUREL_TIMING_FACTOR) times how busy the machine is (the load average over the
    processors, between 1 and 4: tests run side by side, and CI may share the machine with other work). Bounds on
    latencies that tell a working program from a blocked one are multiplied by it. Read once per test program, so
    that the test and the devhost it starts (which gets the same figure) agree on every bound."""
    global _TIMING_FACTOR
    if _TIMING_FACTOR is None:
        try:
            lane = max(1.0, float(os.environ.get("MURMUREL_TIMING_FACTOR", "1")))
        except ValueError:
            lane = 1.0
        try:
            busy = min(4.0, max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1)))
        except OSError:
            busy = 1.0
        _TIMING_FACTOR = round(lane * busy, 2)
    return _TIMING_FACTOR


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ControlError(AssertionError):
    pass


class Devhost:
    """One running devhost. Use as a context manager or call stop()."""

    def __init__(self, demo=False, no_start=False, home=None, prepare=None, startup_timeout=None, plugin=None,
                 extra_args=(), env=None):
        self.home = home or tempfile.mkdtemp(prefix="murmurel-e2e-")
        self._own_home = home is None
        if prepare:
            prepare(self.home)
        self.port = free_port()
        command = [args().devhost, "--home", host_path(self.home, folder=True), "--control-port", str(self.port),
                   "--plugin", host_path(plugin or args().plugin)]
        if demo:
            command.append("--demo")
        if no_start:
            command.append("--no-start")
        command += list(extra_args)
        command = launch(command)
        # The test build of the plug-in scales its time limits by the same factor as the test's bounds.
        env = dict(os.environ, WINEDEBUG="-all", MURMUREL_TIMING_FACTOR=str(timing_factor()), **(env or {}))
        self.output_path = os.path.join(self.home, "devhost-output.txt")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=self._output,
                                        stderr=subprocess.STDOUT, env=env)
        self.socket = None
        self._buffer = b""
        # A cold Wine start under emulation takes a minute or more; a bound of its own, scaled like the others.
        deadline = time.time() + (90 * timing_factor() if startup_timeout is None else startup_timeout)
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("the devhost ended at start-up:\n" + self.output())
            try:
                self.socket = socket.create_connection(("127.0.0.1", self.port), timeout=2 * timing_factor())
                break
            except OSError:
                if time.time() > deadline:
                    self.stop()
                    raise RuntimeError("the devhost's control port did not open:\n" + self.output())
                time.sleep(0.2)
        # A control operation that blocks the host thread (a stop joins the plug-in's threads) is bounded like the
        # other latencies: emulated, every instruction is slower.
        self.socket.settimeout(60 * timing_factor())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def output(self):
        try:
            with open(self.output_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def send_line(self, line):
        """Sends one raw line and returns the reply line as an object."""
        return self.send_bytes(line.encode("utf-8") + b"\n")

    def send_bytes(self, data):
        """Sends raw bytes ending with a line end and returns the reply line as an object."""
        self.socket.sendall(data)
        while b"\n" not in self._buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the devhost closed the control connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

    def call(self, op, **fields):
        """One control request; returns the reply whatever it says."""
        return self.send_line(json.dumps(dict(op=op, **fields), ensure_ascii=False))

    def ok(self, op, **fields):
        """One control request that must succeed; returns the reply."""
        reply = self.call(op, **fields)
        if reply.get("ok") is not True:
            raise ControlError("%s %r failed: %r" % (op, fields, reply))
        return reply

    def commands(self, since=0):
        return self.ok("commands", since=since)["commands"]

    def events(self, since=0):
        return self.ok("events", since=since)["events"]

    def state(self):
        return self.ok("state")["state"]

    def data_folder(self):
        return os.path.join(self.home, "Murmurel")

    def log_text(self):
        """The plug-in's log, all its days in order (its ANSI code page is Windows-1251 here). A run that crosses
        midnight writes on into the next day's file, so reading only today's would lose what came before."""
        folder = os.path.join(self.data_folder(), "logs")
        try:
            names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"\d{4}\.\d{2}\.\d{2}\.log", n))
        except OSError:
            return ""
        parts = []
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    parts.append(f.read().decode("cp1251", "replace"))
            except OSError:
                pass
        return "".join(parts)

    def wait_for(self, predicate, timeout=None, what="a condition"):
        """Waits until predicate() is true: at most timeout seconds when given (the caller scales it), else 30
        seconds times the timing factor."""
        deadline = time.time() + (30 * timing_factor() if timeout is None else timeout)
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what)

    def _wait_for_exit(self):
        """Waits for the devhost to end after quit. Once it has printed its last line ("stopped": the plug-in is
        stopped and nothing of the test's is left to happen), what remains is the process's own teardown: freeing
        the plug-in library and ending. A teardown that hangs (as an unload that deadlocked did) is ended after a
        short grace instead of a minute's wait per test, and said on the test's error output, so that it shows in
        the logs without failing tests that are about something else."""
        deadline = time.time() + 60 * timing_factor()
        stopped_at = None
        while time.time() < deadline:
            try:
                self.process.wait(timeout=0.2)
                return
            except subprocess.TimeoutExpired:
                pass
            if stopped_at is None and "murmurel-devhost: stopped" in self.output():
                stopped_at = time.time()
            if stopped_at is not None and time.time() - stopped_at > 5 * timing_factor():
                break
        if stopped_at is not None:
            sys.stderr.write("devhost_fixture: the devhost did not end within %.0f s after \"stopped\"; killed\n"
                             % (time.time() - stopped_at))
        else:
            sys.stderr.write("devhost_fixture: the devhost did not stop after quit; killed\n")
        sys.stderr.flush()
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            try:
                if self.socket:
                    self.call("quit")
            except (OSError, ValueError):
                pass
            if self.process.stdin:
                self.process.stdin.close()  # its standard input is a control channel too: it ends here
            self._wait_for_exit()
        if self.socket:
            self.socket.close()
            self.socket = None
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        self._output.close()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)
