#!/usr/bin/python3
"""An assistive technology that listens and does nothing else: registers for AT-SPI's
object:text-changed events (what a screen reader hears of a box's text) and says "ready" on
standard output once registered.

    at_listener.py           on SIGTERM, prints the events heard by kind as one JSON line
                             ({"insert": N, "delete": N}) and ends
    at_listener.py --each    prints every event as it comes, one JSON line each:
                             {"kind": "insert", "role": "text", "text": "65535"}

The end-to-end tests (harness.TextListener) and the GTK benchmarks' cases "...+at"
(bench/gtk/session.py) run it beside the program.
"""

import json
import signal
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
warnings.filterwarnings("ignore", category=DeprecationWarning)
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402


def main(argv):
    each = "--each" in argv
    heard = {"insert": 0, "delete": 0}

    def on_text_changed(event):
        kind = event.type.minor or "other"
        if not each:
            heard[kind] = heard.get(kind, 0) + 1
            return
        try:
            role = event.source.getRoleName()
        except Exception:  # noqa: BLE001 - the source may be gone already
            role = None
        print(json.dumps({"kind": kind, "role": role, "text": str(event.any_data)}, ensure_ascii=False), flush=True)

    def stop():
        pyatspi.Registry.stop()
        return GLib.SOURCE_REMOVE

    pyatspi.Registry.registerEventListener(on_text_changed, "object:text-changed")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)  # handled inside the loop
    print("ready", flush=True)
    pyatspi.Registry.start()
    if not each:
        print(json.dumps(heard), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
