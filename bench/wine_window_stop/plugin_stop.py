"""Times the devhost's plugin_stop with the plug-in's main window shown and no client, five times in one devhost.
Run it from the Windows build's folder under Wine on a virtual screen, in a prefix with or without Managed=N:
  PYTHONPATH=tests/e2e python3 bench/wine_window_stop/plugin_stop.py --devhost build/win64/murmurel-devhost.exe \
      --plugin build/win64/murmurel.cfplug.dll --wrapper /usr/lib/wine/wine64"""

import statistics
import time

from devhost_fixture import Devhost
from test_windows import Windows

STOPS = 5

with Devhost(no_start=True) as devhost:
    devhost.ok("channel_add", name="main")
    windows = Windows(devhost)
    seconds = []
    for _ in range(STOPS):
        devhost.ok("plugin_start")
        devhost.wait_for(lambda: windows.window("TMainForm"), 120, "the main window")
        time.sleep(1.0)  # shown and drawn
        started = time.time()
        devhost.ok("plugin_stop")
        seconds.append(time.time() - started)
print("plugin_stop, main window shown, no client: %s; median %.2f s"
      % (", ".join("%.2f s" % s for s in seconds), statistics.median(seconds)))
