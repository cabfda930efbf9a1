#!/usr/bin/env python3
"""The main window as a user meets it: its place and frame, the three controls, their fonts,
the keyboard focus, typing into the result box and closing the window.

Each class is one CTest test (see CMakeLists.txt): python3 test_main_window.py Layout
"""

import harness
import png
from harness import (DRAFT_QUALITY, FW_BOLD, FW_NORMAL, RUSSIAN_CHARSET, VARIABLE_PITCH, WAIT, WS_CAPTION,
                     WS_CHILD, WS_EX_TOOLWINDOW, WS_EX_TOPMOST, WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_POPUP,
                     WS_SYSMENU, WS_TABSTOP, WS_THICKFRAME, WS_VISIBLE)

TITLE = "Потоки"
FORM_CLASS = "TForm1"

# The controls in z-order, which is the tab order: class, place in the client area, caption, tab stop.
CONTROLS = [
    ("Edit", [80, 40, 144, 23], "", True),
    ("Static", [11, 40, 65, 20], "Результат", False),
    ("Button", [64, 88, 104, 25], "Старт потока", True),
]
# The controls by their window class; only Layout looks at their order.
EDIT, LABEL, BUTTON = "Edit", "Static", "Button"


def control(window, cls):
    """The one child of `window` of window class `cls`."""
    matches = [child for child in window["children"] if child["class"] == cls]
    if len(matches) != 1:
        raise AssertionError(f"expected one {cls} control, found {len(matches)}")
    return matches[0]


class MainWindowTest(harness.SessionTest):
    def start_program(self):
        """Starts potoki.exe and waits for its main window; returns (program, window)."""
        program = self.session.launch(harness.env_path("POTOKI_EXE"))
        window = program.wait_window(class_=FORM_CLASS, title=TITLE)
        return program, window

    def close_program(self, program, window):
        if program.running():
            self.session.probe.post(window["hwnd"], "close")
            program.wait_exit()

    def focused(self, window):
        """The window class of the control with the keyboard focus."""
        focus = self.session.probe.focus(window["hwnd"])["focus"]
        for child in window["children"]:
            if child["hwnd"] == focus:
                return child["class"]
        return "the window itself" if focus == window["hwnd"] else f"window {focus} (not a control)"

    def wait_focus(self, window, cls, what):
        control(window, cls)
        self.wait_equal(lambda: self.focused(window), cls, what)

    def wait_active(self, window):
        self.wait_equal(lambda: self.session.probe.focus(window["hwnd"])["active"], window["hwnd"],
                        "the main window to become the active window")


class OneProgramTest(MainWindowTest):
    """Read-only checks that one program, started once for the class, serves."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = cls.session.launch(harness.env_path("POTOKI_EXE"))
        cls.window = cls.program.wait_window(class_=FORM_CLASS, title=TITLE)


def dark(colour):
    return sum(colour) < 200


def light(colour):
    return min(colour) >= 200


def differs(colour, other):
    return max(abs(a - b) for a, b in zip(colour, other)) > 30


def ring(picture, left, top, width, height):
    """The pixels of the rectangle's outermost line of pixels."""
    return (picture.region(left, top, width, 1) + picture.region(left, top + height - 1, width, 1)
            + picture.region(left, top + 1, 1, height - 2) + picture.region(left + width - 1, top + 1, 1, height - 2))


def inside(left, top, width, height, margin):
    return left + margin, top + margin, width - 2 * margin, height - 2 * margin


def share(pixels, test):
    return sum(map(test, pixels)) / max(1, len(pixels))


class Layout(OneProgramTest):
    """What the window shows right after start."""

    # The title, the stored place, the client area's size and the controls' places and texts are
    # rows of the table of behaviours (test_behaviour.py, tests/e2e-core/behaviours.py).

    def test_window_class(self):
        self.assertEqual(self.window["class"], FORM_CLASS)

    def test_frame_is_a_sizable_overlapped_window_with_system_menu_and_min_max_boxes(self):
        style, ex_style = self.window["style"], self.window["exstyle"]
        for name, bit in [("WS_CAPTION", WS_CAPTION), ("WS_THICKFRAME", WS_THICKFRAME), ("WS_SYSMENU", WS_SYSMENU),
                          ("WS_MINIMIZEBOX", WS_MINIMIZEBOX), ("WS_MAXIMIZEBOX", WS_MAXIMIZEBOX),
                          ("WS_VISIBLE", WS_VISIBLE)]:
            with self.subTest(style=name):
                self.assertEqual(style & bit, bit, f"style {style:#010x} lacks {name}")
        for name, bit in [("WS_POPUP", WS_POPUP), ("WS_CHILD", WS_CHILD)]:
            with self.subTest(style=name):
                self.assertEqual(style & bit, 0, f"style {style:#010x} has {name}")
        for name, bit in [("WS_EX_TOPMOST", WS_EX_TOPMOST), ("WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW)]:
            with self.subTest(style=name):
                self.assertEqual(ex_style & bit, 0, f"extended style {ex_style:#010x} has {name}")

    def test_controls_in_tab_order_with_their_places_captions_and_tab_stops(self):
        children = self.window["children"]
        self.assertEqual([c["class"] for c in children], [c[0] for c in CONTROLS], "children in z-order")
        for child, (cls, rect, text, tab_stop) in zip(children, CONTROLS):
            with self.subTest(control=cls):
                self.assertEqual(child["rect"], rect, "left, top, width, height in the client area")
                self.assertEqual(child["text"], text)
                self.assertTrue(child["visible"] and child["enabled"], "visible and enabled")
                self.assertEqual(bool(child["style"] & WS_TABSTOP), tab_stop, "WS_TABSTOP")

    def test_screenshot_shows_the_frame_caption_label_box_and_button(self):
        path = self.session.screenshot(self.session.artifacts / "main-window.png", self.window["screen"])
        print(f"\nscreenshot: {path}")
        picture = png.read(path)
        left, top, width, height = self.window["screen"]
        self.assertEqual((picture.width, picture.height), (width, height), "the picture is the window")
        # Places in the picture: the client area's, and each control's within it.
        client_left, client_top = (a - b for a, b in zip(self.window["client_screen"][:2], [left, top]))
        client_width, client_height = self.window["client_screen"][2:]
        places = {child["class"]: [child["rect"][0] + client_left, child["rect"][1] + client_top, *child["rect"][2:]]
                  for child in self.window["children"]}
        background = picture.pixel(client_left + 2, client_top + 2)

        with self.subTest(part="client area"):
            self.assertTrue(light(background), f"the form's colour {background} is light")
            # Above the controls (they start 40 pixels down) the form shows nothing but its colour.
            empty = picture.region(client_left, client_top, client_width, 35)
            self.assertEqual(set(empty), {background}, "the client area above the controls is plain")
        with self.subTest(part="frame"):
            # Its outer line at the bottom and on the right is the frame's shadow.
            shadow = picture.region(0, height - 1, width, 1) + picture.region(width - 1, 0, 1, height)
            self.assertGreater(share(shadow, lambda c: sum(c) < sum(background) - 120), 0.9,
                               "the frame's bottom and right edges darker than the form")
        with self.subTest(part="caption"):
            caption = picture.region(client_left, 0, client_width, client_top)
            # The active caption is a colour, not grey, and carries the title in dark ink.
            self.assertGreater(share(caption, lambda c: max(c) - min(c) > 60), 0.5, "a coloured caption bar")
            self.assertGreater(sum(map(dark, caption)), 40, "the title's ink in the caption")
        with self.subTest(part="label"):
            ink = picture.region(*places[LABEL])
            self.assertGreater(sum(map(dark, ink)), 60, "the label's text in dark ink")
            self.assertGreater(share(ink, lambda c: c == background), 0.5, "the label on the form's colour")
        with self.subTest(part="result box"):
            self.assertGreater(share(ring(picture, *places[EDIT]), lambda c: differs(c, background)), 0.9,
                               "the box's border stands out from the form")
            field_place = inside(*places[EDIT], 2)
            field = picture.region(*field_place)
            # Empty, it shows at most the caret (which blinks): dark ink in one thin column.
            ink_columns = {index % field_place[2] for index, colour in enumerate(field) if dark(colour)}
            self.assertLessEqual(len(ink_columns), 2, f"the empty box holds ink in columns {sorted(ink_columns)}")
            self.assertGreater(share(field, lambda c: c == (255, 255, 255)), 0.9, "the box is white inside")
        with self.subTest(part="button"):
            self.assertGreater(share(ring(picture, *places[BUTTON]), lambda c: differs(c, background)), 0.9,
                               "the button's edges stand out from the form")
            face = picture.region(*inside(*places[BUTTON], 2))
            self.assertGreater(share(face, light), 0.8, "the button's face is light")
            self.assertGreater(sum(map(dark, face)), 60, "the button's caption in dark ink")


class Fonts(OneProgramTest):
    """The label has a font of its own; the box and the button use the default GUI font."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.answer = cls.session.probe.fonts(cls.window["hwnd"])
        cls.fonts = {child["class"]: child["font"] for child in cls.answer["children"]}

    def test_label_asks_for_bold_arial_narrow_of_16_pixels_in_the_russian_charset(self):
        font = self.fonts[LABEL]
        self.assertNotIn("error", font)
        expected = {"face": "Arial Narrow", "height": -16, "weight": FW_BOLD, "charset": RUSSIAN_CHARSET,
                    "pitch": VARIABLE_PITCH, "quality": DRAFT_QUALITY, "italic": False, "underline": False,
                    "strikeout": False}
        self.assertEqual({key: font[key] for key in expected}, expected)

    def test_label_text_fits_its_65_by_20_pixels(self):
        font = self.fonts[LABEL]
        self.assertLessEqual(font["text_width"], 65, f"'Результат' in {font['used_family']}")
        self.assertLessEqual(font["text_height"], 20)

    def test_box_and_button_share_the_platform_default_font(self):
        # The platform's default is the stock GUI font or the system's message font, whichever the
        # library takes; the form description sets neither control's font.
        keys = ["face", "height", "weight", "charset", "italic", "underline", "strikeout"]
        defaults = {name: {key: self.answer[name][key] for key in keys}
                    for name in ("default_gui_font", "message_font")}
        edit, button = self.fonts[EDIT], self.fonts[BUTTON]
        for name, font in [("Edit", edit), ("Button", button)]:
            with self.subTest(control=name):
                self.assertNotIn("error", font)
                self.assertFalse(font["system_font"], "the control has a font set (WM_GETFONT is not null)")
                self.assertIn({key: font[key] for key in keys}, list(defaults.values()),
                              f"a default font: {defaults}")
        self.assertEqual({key: edit[key] for key in keys}, {key: button[key] for key in keys},
                         "the box and the button have the same font")


# Where the focus starts, Tab, Shift+Tab and clicks that move the focus are the table of
# behaviours' rows TabOrder and ClicksMoveTheFocus (test_behaviour.py, tests/e2e-core/behaviours.py).


class Typing(MainWindowTest):
    """Real key presses arrive as text in the result box."""

    def setUp(self):
        self.program, self.window = self.start_program()
        self.addCleanup(self.close_program, self.program, self.window)
        self.wait_focus(self.window, EDIT, "focus in the result box at start")
        self.box = control(self.window, EDIT)["hwnd"]

    def test_typed_text_arrives_in_the_box(self):
        for text in ["abc", "Привет, мир"]:
            with self.subTest(text=text):
                self.session.press_keys("End", "shift+Home", "BackSpace")
                self.wait_equal(lambda: self.session.probe.text(self.box), "", "the box emptied")
                self.session.type_text(text)
                self.wait_equal(lambda: self.session.probe.text(self.box), text, "the typed text in the box")


class Closing(MainWindowTest):
    """Every way of closing the window ends the program with exit code 0."""

    def test_closing_ends_the_program_with_exit_code_0(self):
        ways = [
            ("WM_CLOSE", lambda window: self.session.probe.post(window["hwnd"], "close")),
            ("the caption's close button", lambda window: self.session.click(*self.session.probe.close_box(window["hwnd"]))),
            ("Alt+F4", lambda window: self.session.press_keys("alt+F4")),
        ]
        for name, close in ways:
            with self.subTest(way=name):
                program, window = self.start_program()
                try:
                    if name == "Alt+F4":
                        self.wait_active(window)
                    close(window)
                    self.assertEqual(program.wait_exit(timeout=WAIT), 0, "exit code")
                    self.assertEqual(self.session.probe.windows(pid=window["pid"]), [], "windows left behind")
                finally:
                    program.kill()


if __name__ == "__main__":
    harness.main()
