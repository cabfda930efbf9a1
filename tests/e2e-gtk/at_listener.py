#!/usr/bin/python3
"""An assistive technology that listens and does nothing else: registers for AT-SPI's
object:text-changed events (what a screen reader hears of a box's text), and says "ready" on
standard output once registered. On SIGTERM it prints what it heard as one JSON line and ends:

    at_listener.py [--texts]

    {"insert": N, "delete": N}                       the events, by kind
    {"insert": N, "delete": N, "inserted": [...]}    with --texts: also each insertion's text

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

heard = {"insert": 0, "delete": 0}


def main(argv):
    texts = "--texts" in argv
    if texts:
        heard["inserted"] = []

    def on_text_changed(event):
        kind = event.type.minor or "other"
        heard[kind] = heard.get(kind, 0) + 1
        if texts and kind == "insert":
            heard["inserted"].append(str(event.any_data))

    def stop():
        pyatspi.Registry.stop()
        return GLib.SOURCE_REMOVE

    pyatspi.Registry.registerEventListener(on_text_changed, "object:text-changed")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)  # handled inside the loop
    print("ready", flush=True)
    pyatspi.Registry.start()
    print(json.dumps(heard, ensure_ascii=False), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
