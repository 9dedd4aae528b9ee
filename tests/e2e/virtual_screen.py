"""A virtual X screen (Xvfb) for the Windows programs under Wine, whose windows need one: used when DISPLAY is not
set (scripts/test starts one itself; ctest run by hand, or the screenshot script, may not). Picks a free display
number, gives the server an authorization cookie (xauth) and stops it at exit."""

import atexit
import os
import shutil
import subprocess
import tempfile
import time


def _free_display(start=20, end=200):
    for number in range(start, end):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            yield number


def ensure_display(width=1280, height=800):
    """Sets DISPLAY (and XAUTHORITY) to a running X server, starting Xvfb when none is set; returns the display."""
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    if not shutil.which("Xvfb") or not shutil.which("xauth"):
        raise RuntimeError("no DISPLAY, and Xvfb / xauth are not installed (Debian packages xvfb, xauth)")
    folder = tempfile.mkdtemp(prefix="murmurel-xvfb-")
    authority = os.path.join(folder, "Xauthority")
    cookie = os.urandom(16).hex()
    for number in _free_display():
        display = ":%d" % number
        subprocess.run(["xauth", "-f", authority, "add", display, ".", cookie], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
                                   "-auth", authority], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and server.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
            time.sleep(0.05)
        if server.poll() is not None or not os.path.exists("/tmp/.X11-unix/X%d" % number):
            server.kill()
            continue  # taken meanwhile by another server: the next number

        def stop(server=server):
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
            shutil.rmtree(folder, ignore_errors=True)

        atexit.register(stop)
        os.environ["DISPLAY"] = display
        os.environ["XAUTHORITY"] = authority
        return display
    raise RuntimeError("no free X display number")
