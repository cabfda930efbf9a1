"""The Wine driver of the table of behaviours (tests/e2e-core/behaviours.py): the Windows program
under Wine in private Xvfb displays, read by probe.exe and driven with real X input (harness.py).
Its verbs are those every driver offers; behaviours.py says what each means."""

import threading

import harness

FORM_CLASS = "TForm1"
TITLE = "Потоки"
# The controls by their window class, under the names the table gives them.
CLASSES = {"box": "Edit", "label": "Static", "button": "Button"}
DPI_SCREEN = "1600x1200"  # room for the window at 200 %: its corner is at 698, 524 there


class WineDriver:
    """Sessions (an Xvfb display and a Wine server in a copy of the test prefix of their own),
    one per DPI, started as the first program at that DPI asks for one."""

    name = "wine"

    def __init__(self, test):
        self.test = test
        self.sessions = {}

    def start(self, dpi=96):
        session = self.sessions.get(dpi)
        if session is None:
            session = harness.Session(f"{self.test}{'' if dpi == 96 else dpi}",
                                      screen="1024x768" if dpi == 96 else DPI_SCREEN,
                                      dpi=None if dpi == 96 else dpi)
            self.sessions[dpi] = session
            session.start()
        return WineApp(session)

    def close(self):
        harness.close_sessions(self.sessions)


class WineApp:
    """potoki.exe started in a session, once its main window shows."""

    def __init__(self, session):
        self.session = session
        self.probe = session.probe
        self.program = session.launch(harness.env_path("POTOKI_EXE"))
        self.window = self.program.wait_window(class_=FORM_CLASS, title=TITLE)
        self.controls = {}
        for name, cls in CLASSES.items():
            matches = [child for child in self.window["children"] if child["class"] == cls]
            if len(matches) != 1:
                raise harness.E2EError(f"one {cls} control in the window", 1, len(matches))
            self.controls[name] = matches[0]
        self.base_threads = self.probe.stats(self.window["pid"])["threads"]

    # ---- reading -------------------------------------------------------------------------------

    def title(self):
        return self.probe.describe(self.window["hwnd"])["text"]

    def texts(self):
        return {name: self.probe.text(control["hwnd"]) for name, control in self.controls.items()}

    def window_place(self):
        """The window's top-left corner on the screen: its frame's, outside the caption."""
        return tuple(self.window["screen"][:2])

    def client_size(self):
        return tuple(self.window["client_screen"][2:])

    def bounds(self):
        """Each control's place and size in the client area."""
        return {name: tuple(control["rect"]) for name, control in self.controls.items()}

    def read_box(self):
        return self.probe.text(self.controls["box"]["hwnd"])

    def watch(self, timeout, action=None, button=False, **until):
        """The box's texts, every change sampled, while `action` (if any) runs, until one of
        `until` (until=TEXT, above=N, below=N) or `timeout`: {texts, reached, button_disabled}."""
        answer = {}
        args = dict(until)
        if button:
            args["button"] = self.controls["button"]["hwnd"]

        def watch():
            try:
                answer["watch"] = self.probe.watch(self.controls["box"]["hwnd"], timeout=timeout, **args)
            except BaseException as error:  # raised again on the test's thread
                answer["error"] = error

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            if action:
                action()
        finally:
            watcher.join()
        if "error" in answer:
            raise answer["error"]
        found = answer["watch"]
        return {"texts": found["texts"], "reached": found["reached"], "button_disabled": found.get("button_disabled", 0)}

    def button_enabled(self):
        return bool(self.probe.describe(self.controls["button"]["hwnd"])["enabled"])

    def workers(self):
        """The program's threads beyond those it had before the first click."""
        return self.probe.stats(self.window["pid"])["threads"] - self.base_threads

    def focused(self):
        """Which control has the keyboard focus ("box", "button", "label"), or what else."""
        focus = self.probe.focus(self.window["hwnd"])["focus"]
        for name, control in self.controls.items():
            if control["hwnd"] == focus:
                return name
        return "the window itself" if focus == self.window["hwnd"] else f"window {focus}"

    def windows_left(self):
        return len(self.probe.windows(pid=self.window["pid"]))

    # ---- input ---------------------------------------------------------------------------------

    def activate(self):
        """Waits until the window is the active one, where the keyboard's input goes."""
        harness.poll(lambda: self.probe.focus(self.window["hwnd"])["active"], self.window["hwnd"],
                     what="the main window to become the active window")

    def click(self, name, repeat=1, delay_ms=100):
        self.session.click_centre(self.controls[name], repeat, delay_ms)

    def press_keys(self, *keys):
        self.session.press_keys(*keys)

    def type_text(self, text):
        self.session.type_text(text)

    def close(self):
        """What the caption's close button asks of the window: WM_CLOSE."""
        self.probe.post(self.window["hwnd"], "close")

    def exit_code(self, timeout):
        return self.program.process.wait_exit(timeout, f"potoki still running {timeout:.1f} s after the close")

    def kill(self):
        self.program.kill()
