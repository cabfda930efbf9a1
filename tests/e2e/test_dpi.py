#!/usr/bin/env python3
"""The main window on screens of 96, 144 and 192 DPI (100, 150 and 200 %), each in a Wine prefix
of its own with the DPI set: the window and its controls at their stored places times DPI / 96,
their fonts scaled the same way, every caption and the box's digits drawn whole inside their
controls (read from the screen), the count to 65535, the Tab order, and closing at once.

The form stores its layout at 96 DPI; the library scales it for the window's DPI. A running
window's DPI cannot change under Wine, so moving between DPIs is tested in the unit tests.

The label's stored face, Arial Narrow, is no part of a plain Windows nor of a user's own Wine
prefix; the test prefix replaces it by the metric-compatible Liberation Sans Narrow. Two more
prefixes show the label where it is missing (the library then asks for Liberation Sans Narrow
itself) and where a wider face stands in for it (the label grows up to the box, and its caption
is cut there).

Each class is one CTest test (see CMakeLists.txt): python3 test_dpi.py Layout
"""

import unittest

import harness
import png
from harness import WAIT

TITLE = "Потоки"
FORM_CLASS = "TForm1"
DPIS = (96, 144, 192)
SCREEN = "1600x1200"  # room for the window at 200 %: its corner is at 698, 524 there
TOLERANCE = 2  # pixels, for each scaled place and size
# The stored layout, at 96 DPI: the form's outer corner and client size, each control's place.
CORNER = (349, 262)
CLIENT = (233, 138)
EDIT, LABEL, BUTTON = "Edit", "Static", "Button"
PLACES = {EDIT: (80, 40, 144, 23), LABEL: (11, 40, 65, 20), BUTTON: (64, 88, 104, 25)}
LABEL_FONT_HEIGHT = -16
DEFAULT_FONT_HEIGHT = -11  # the platform's default GUI font at 96 DPI under Wine (Tahoma)
# Closing the window ends the program at once, workers counting or not (as in test_counting.py).
CLOSE_BOUND = 2.0
COUNT_DEADLINE = 90.0


def scaled(value, dpi):
    return value * dpi / 96


def control(window, cls):
    matches = [child for child in window["children"] if child["class"] == cls]
    if len(matches) != 1:
        raise AssertionError(f"expected one {cls} control, found {len(matches)}")
    return matches[0]


def ink_box(picture, left, top, width, height, is_ink):
    """The smallest rectangle [left, top, right, bottom] (inclusive, in the picture) that holds
    every pixel of the region for which is_ink(colour) holds; None when there is none."""
    xs, ys = [], []
    for y in range(top, top + height):
        for x in range(left, left + width):
            if is_ink(picture.pixel(x, y)):
                xs.append(x)
                ys.append(y)
    return [min(xs), min(ys), max(xs), max(ys)] if xs else None


def ink(colour):
    """Text's ink against the light faces of the form, box and button (the button's grey shadow
    line is outside the regions looked at)."""
    return sum(colour) < 360


class DpiSessions(unittest.TestCase):
    """One session (Xvfb, Wine server) per DPI for the class, each in a copy of the test prefix of
    its own with the screen's DPI set (at 96, the prefix's own), and "Arial Narrow" replaced by
    ARIAL_NARROW (None: as in the test prefix; "none": by nothing)."""

    sessions = {}
    ARIAL_NARROW = None

    @classmethod
    def setUpClass(cls):
        cls.sessions = {}
        cls.addClassCleanup(cls._end_sessions)
        for dpi in DPIS:
            session = harness.Session(f"{cls.__name__}{dpi}", screen=SCREEN, dpi=None if dpi == 96 else dpi,
                                      arial_narrow=cls.ARIAL_NARROW)
            cls.sessions[dpi] = session
            session.start()

    @classmethod
    def _end_sessions(cls):
        harness.close_sessions(cls.sessions)

    @staticmethod
    def start_program(session):
        program = session.launch(harness.env_path("POTOKI_EXE"))
        window = program.wait_window(class_=FORM_CLASS, title=TITLE)
        return program, window

    @staticmethod
    def close_program(session, program, window):
        if program.running():
            session.probe.post(window["hwnd"], "close")
            program.wait_exit()

    def assertNear(self, actual, expected, what):
        self.assertLessEqual(abs(actual - expected), TOLERANCE, f"{what}: {actual}, expected {expected:g} ± {TOLERANCE}")

    def assertDrawnWhole(self, session, window, cls, text_width, margin, what):
        """The control's text whole: its width in its font fits the control's face (the control
        less `margin` pixels of border), and on the screen its ink spans that width (less what the
        glyphs' side bearings at its two ends take, up to 3 pixels each) without touching the face's top or bottom row,
        where a text too high for the control is cut."""
        path = session.screenshot(session.artifacts / f"{session.name}.{cls}.png", window["screen"])
        picture = png.read(path)
        left, top = window["screen"][:2]
        client_left, client_top = window["client_screen"][0] - left, window["client_screen"][1] - top
        x, y, width, height = control(window, cls)["rect"]
        face = [client_left + x + margin, client_top + y + margin, width - 2 * margin, height - 2 * margin]
        box = ink_box(picture, *face, ink)
        self.assertIsNotNone(box, f"{what}: no ink in {cls} (picture {path})")
        print(f"\n{session.name} {cls}: face {face}, ink {box}, text width {text_width}")
        self.assertLessEqual(text_width, face[2], f"{what}: a text {text_width} pixels wide in a face of {face[2]}")
        self.assertTrue(face[1] < box[1] and box[3] < face[1] + face[3] - 1,
                        f"{what}: the ink {box} touches the top or bottom of {cls}'s face {face} (picture {path})")
        self.assertGreaterEqual(box[2] - box[0] + 1, text_width - 6,
                                f"{what}: ink {box[2] - box[0] + 1} pixels wide for a text {text_width} wide "
                                f"(picture {path})")


class LayoutSessions(DpiSessions):
    """One program per DPI, looked at without being touched: its window and its controls' fonts."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.windows, cls.fonts = {}, {}
        for dpi, session in cls.sessions.items():
            program, window = cls.start_program(session)
            cls.addClassCleanup(program.kill)
            cls.windows[dpi] = window
            answer = session.probe.fonts(window["hwnd"])
            cls.fonts[dpi] = {child["class"]: child["font"] for child in answer["children"]}
            cls.fonts[dpi]["message"] = answer["message_font"]

    def label_and_box(self, dpi):
        window = self.windows[dpi]
        return control(window, LABEL)["rect"], control(window, EDIT)["rect"]


class Layout(LayoutSessions):
    """The program in the test prefix."""

    # The window's and the controls' places times the DPI are the table of behaviours' row
    # PlacesAtEachDpi (test_behaviour.py, tests/e2e-core/behaviours.py).

    def test_fonts_are_scaled_with_the_dpi(self):
        for dpi, fonts in self.fonts.items():
            with self.subTest(dpi=dpi):
                label = fonts[LABEL]
                self.assertEqual((label["face"], label["height"]), ("Arial Narrow", round(scaled(LABEL_FONT_HEIGHT, dpi))))
                self.assertLessEqual(label["text_width"], control(self.windows[dpi], LABEL)["rect"][2])
                # The box and the button: the system's message font for this DPI.
                for cls in (EDIT, BUTTON):
                    self.assertEqual(fonts[cls]["height"], fonts["message"]["height"], f"{cls}'s font height")
                    self.assertNear(fonts[cls]["height"], scaled(DEFAULT_FONT_HEIGHT, dpi), f"{cls}'s font height")

    def test_the_captions_are_drawn_whole_inside_their_controls(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                window, fonts = self.windows[dpi], self.fonts[dpi]
                self.assertDrawnWhole(session, window, LABEL, fonts[LABEL]["text_width"], 0, "the label")
                self.assertDrawnWhole(session, window, BUTTON, fonts[BUTTON]["text_width"], 3, "the button")


class Counting(DpiSessions):
    """A click counts to 65535, and the box shows the last count whole."""

    def test_one_click_counts_to_65535_and_the_box_shows_it_whole(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                program, window = self.start_program(session)
                self.addCleanup(program.kill)
                box = control(window, EDIT)
                session.probe.click_button(control(window, BUTTON)["hwnd"])
                watched = session.probe.watch(box["hwnd"], timeout=COUNT_DEADLINE, until="65535")
                self.assertTrue(watched["reached"], f"the count reached {watched['texts'][-1:]}")
                self.assertEqual(session.probe.text(box["hwnd"]), "65535")
                width = {child["class"]: child["font"] for child in session.probe.fonts(window["hwnd"])["children"]}
                # The box's client area: inside its two-pixel sunken edge.
                self.assertDrawnWhole(session, window, EDIT, width[EDIT]["text_width"], 2, "the box's digits")
                self.close_program(session, program, window)


class Focus(DpiSessions):
    """Real Tab presses: the box, the button, the box again; the label is skipped."""

    def focused(self, session, window):
        focus = session.probe.focus(window["hwnd"])["focus"]
        return next((child["class"] for child in window["children"] if child["hwnd"] == focus), f"window {focus}")

    def test_tab_goes_from_the_box_to_the_button_and_back(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                program, window = self.start_program(session)
                self.addCleanup(program.kill)
                harness.poll(lambda: session.probe.focus(window["hwnd"])["active"], window["hwnd"],
                             what="the main window to become the active window")
                for keys, cls in [(None, EDIT), ("Tab", BUTTON), ("Tab", EDIT), ("shift+Tab", BUTTON)]:
                    if keys:
                        session.press_keys(keys)
                    harness.poll(lambda: self.focused(session, window), cls, what=f"the focus on {cls} after {keys}")
                self.close_program(session, program, window)


class Closing(DpiSessions):
    """A real click on the close button of the caption, where the frame of this DPI has it, ends
    the program at once while a worker counts."""

    RUN_ALONE = "the program must be gone within CLOSE_BOUND of the close"

    def test_the_close_button_ends_the_program_at_once_while_a_worker_counts(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                program, window = self.start_program(session)
                self.addCleanup(program.kill)
                session.probe.click_button(control(window, BUTTON)["hwnd"])
                session.probe.watch(control(window, EDIT)["hwnd"], timeout=WAIT, above=100)
                session.click(*session.probe.close_box(window["hwnd"]))
                self.assertEqual(program.wait_exit(timeout=CLOSE_BOUND), 0, "exit code")
                self.assertEqual(session.probe.windows(pid=window["pid"]), [], "windows left behind")


class WithoutArialNarrow(LayoutSessions):
    """A prefix without the replacement, as a user's own: the library asks for the installed face
    of the same widths, and the window looks as in the test prefix."""

    ARIAL_NARROW = "none"

    def test_the_label_takes_the_face_of_the_same_widths_and_stays_left_of_the_box(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                font = self.fonts[dpi][LABEL]
                self.assertEqual((font["face"], font["used_face"], font["height"]),
                                 ("Liberation Sans Narrow", "Liberation Sans Narrow",
                                  round(scaled(LABEL_FONT_HEIGHT, dpi))))
                label, box = self.label_and_box(dpi)
                self.assertGreaterEqual(label[2], scaled(PLACES[LABEL][2], dpi) - TOLERANCE, "the label's width")
                self.assertLess(label[0] + label[2], box[0], "the label's right edge, left of the box")
                self.assertDrawnWhole(session, self.windows[dpi], LABEL, font["text_width"], 0, "the label")


class WideArialNarrow(LayoutSessions):
    """A prefix whose "Arial Narrow" is a wider face (Liberation Sans, Arial's widths), as a
    system's substitution gives: the caption is wider than the room left of the box. The label
    grows up to the box and no further; its caption is cut there."""

    ARIAL_NARROW = "Liberation Sans"

    def test_the_label_grows_up_to_the_box_and_its_caption_is_cut_there(self):
        for dpi, session in self.sessions.items():
            with self.subTest(dpi=dpi):
                font = self.fonts[dpi][LABEL]
                label, box = self.label_and_box(dpi)
                room = box[0] - label[0]
                self.assertGreater(font["text_width"], room, "the caption is wider than the room left of the box")
                self.assertNear(label[0], scaled(PLACES[LABEL][0], dpi), "the label's left")
                # Its last column is the one left of the box's first.
                self.assertEqual(label[0] + label[2], box[0], "the label's right edge")
                window = self.windows[dpi]
                path = session.screenshot(session.artifacts / f"{session.name}.cut.png", window["screen"])
                picture = png.read(path)
                left, top = (window["client_screen"][0] - window["screen"][0],
                             window["client_screen"][1] - window["screen"][1])
                ink_seen = ink_box(picture, left + label[0], top + label[1], label[2], label[3], ink)
                self.assertIsNotNone(ink_seen, f"no ink in the label (picture {path})")
                # Drawn up to where it is cut, not shrunk to fit.
                self.assertGreaterEqual(ink_seen[2], left + box[0] - 8,
                                        f"the label's ink {ink_seen} ends short of the box at {left + box[0]} "
                                        f"(picture {path})")


if __name__ == "__main__":
    harness.main()
