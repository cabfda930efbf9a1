"""The GTK driver of the table of behaviours (tests/e2e-core/behaviours.py): the GTK program in a
private Xvfb display, read through AT-SPI and driven with real X input (harness.py). Its verbs
are those every driver offers; behaviours.py says what each means."""

import time

import pyatspi

from harness import Session, extents, focused, text_of


class GtkDriver:
    """One Session (an Xvfb display and one run of the program) per start; a DPI other than 96
    is the desktop's text scale (Xft.dpi, as xrdb sets it)."""

    name = "gtk"

    def __init__(self, test):
        self.test = test
        self.sessions = []

    def start(self, dpi=96):
        resources = None if dpi == 96 else [f"Xft.dpi:\t{dpi}"]
        session = Session(f"{self.test}-{len(self.sessions) + 1}", xresources=resources)
        self.sessions.append(session)
        return GtkApp(session)

    def close(self):
        sessions, self.sessions = self.sessions, []
        for session in sessions:
            session.screenshot("last")
            session.close()


class GtkApp:
    def __init__(self, session):
        self.session = session
        self.window = session.window_named("Потоки")
        self.frame, box, label, button = session.main_window()
        self.controls = {"box": box, "label": label, "button": button}

    # ---- reading -------------------------------------------------------------------------------

    def title(self):
        return self.frame.name

    def texts(self):
        return {"box": text_of(self.controls["box"]), "label": text_of(self.controls["label"]),
                "button": self.controls["button"].name}

    def window_place(self):
        """The window's top-left corner on the screen: with no window manager, the client area's."""
        return self.session.geometry(self.window)[:2]

    def client_size(self):
        return self.session.geometry(self.window)[2:]

    def bounds(self):
        return {name: extents(accessible) for name, accessible in self.controls.items()}

    def read_box(self):
        return text_of(self.controls["box"])

    def button_enabled(self):
        states = self.controls["button"].getState()
        return states.contains(pyatspi.STATE_SENSITIVE) and states.contains(pyatspi.STATE_ENABLED)

    def watch(self, timeout, action=None, button=False, until=None, above=None, below=None):
        """The box's texts, every change read, after `action` (if any), until one of until=TEXT,
        above=N, below=N or `timeout`: {texts, reached, button_disabled}."""
        def met(text):
            number = int(text) if text.isascii() and text.isdigit() else None
            return ((until is not None and text == until) or
                    (above is not None and number is not None and number > above) or
                    (below is not None and number is not None and number < below))

        texts, disabled = [self.read_box()], 0
        if action:
            action()
        deadline = time.monotonic() + timeout
        reached = False
        while True:
            text = self.read_box()
            if text != texts[-1]:
                texts.append(text)
            if button and not self.button_enabled():
                disabled += 1
            if (until, above, below) != (None, None, None) and met(text):
                reached = True
                break
            if time.monotonic() >= deadline:
                break
            time.sleep(0.002)
        return {"texts": texts, "reached": reached, "button_disabled": disabled}

    def workers(self):
        return self.session.workers()

    def focused(self):
        """The one control with the focus; several, joined by "+", if more than one says it has it."""
        names = [name for name, accessible in self.controls.items() if focused(accessible)]
        return "+".join(names) if names else "no control"

    def windows_left(self):
        try:
            return len(self.session.toplevels())
        except Exception:  # noqa: BLE001 - a window that went while it was asked
            return 0

    # ---- input ---------------------------------------------------------------------------------

    def activate(self):
        self.session.xdotool("windowfocus", "--sync", self.window.id)

    def click(self, name, repeat=1, delay_ms=100):
        x, y, width, height = extents(self.controls[name], pyatspi.DESKTOP_COORDS)
        self.session.xdotool("mousemove", x + width // 2, y + height // 2,
                             "click", "--repeat", repeat, "--delay", delay_ms, 1)

    def press_keys(self, *keys):
        self.session.xdotool("key", *keys)

    def type_text(self, text):
        self.session.xdotool("type", text)

    def close(self):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        self.session.send_close(self.window)

    def exit_code(self, timeout):
        return self.session.started.wait_exit(timeout, f"potoki still running {timeout:.1f} s after the close")

    def kill(self):
        self.session.started.kill()
