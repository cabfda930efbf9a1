#!/usr/bin/python3
"""The native program's main window as a user and assistive technology meet it."""

import unittest

from harness import BUTTON, EDIT, FORM, LABEL, Session, focused, extents, main, relation_targets, text_of, wait_for
import pyatspi
from Xlib import Xatom


class Window(unittest.TestCase):
    """The window at its stored place and size, its controls at theirs, the texts as stored."""

    def test_window_and_controls(self):
        with Session("window") as s:
            window = s.window_named("Потоки")
            frame, box, label, button = s.main_window()
            # No window manager: the X window is the client area, where the form put it.
            self.assertEqual(s.geometry(window), (FORM["left"], FORM["top"], FORM["width"], FORM["height"]))
            cases = [("box", box, EDIT), ("label", label, LABEL), ("button", button, BUTTON)]
            for what, accessible, stored in cases:
                with self.subTest(what):
                    self.assertEqual(extents(accessible), stored)
            self.assertEqual(text_of(box), "")
            self.assertEqual(text_of(label), "Результат")
            self.assertEqual(button.name, "Старт потока")

    def test_fonts(self):
        """The label in its own bold 16-pixel Arial Narrow, the box in the default GUI font (12
        pixels, 9 points). The button shows no text interface: that its caption fits is
        tests/gtk's."""
        with Session("fonts") as s:
            _, box, label, button = s.main_window()
            cases = [("label", label, "Arial Narrow", "700", "12"),  # points: 16 pixels at 96 DPI
                     ("box", box, "Liberation Sans", "400", "9")]
            for what, accessible, family, weight, size in cases:
                with self.subTest(what):
                    attributes = dict(a.split(":", 1) for a in
                                      accessible.queryText().getDefaultAttributes().split(";") if ":" in a)
                    self.assertEqual(attributes.get("family-name", "").split(",")[0], family)
                    self.assertEqual(attributes.get("weight"), weight)
                    self.assertEqual(attributes.get("size"), size)
            # The label's text is laid out inside the label's stored place.
            text = label.queryText()
            x, y, width, height = text.getRangeExtents(0, text.characterCount, pyatspi.WINDOW_COORDS)
            self.assertTrue(LABEL[0] <= x and x + width <= LABEL[0] + LABEL[2], (x, width))
            self.assertTrue(LABEL[1] <= y and y + height <= LABEL[1] + LABEL[3], (y, height))


class Accessibility(unittest.TestCase):
    """The names and relations a screen reader reads through AT-SPI."""

    def test_names_and_relations(self):
        with Session("accessibility") as s:
            frame, box, label, button = s.main_window()
            self.assertEqual(frame.name, "Потоки")
            self.assertEqual(box.name, "Результат")
            self.assertEqual(label.name, "Результат")
            self.assertEqual(button.name, "Старт потока")
            self.assertEqual(relation_targets(box, pyatspi.RELATION_LABELLED_BY), [label])
            self.assertEqual(relation_targets(label, pyatspi.RELATION_LABEL_FOR), [box])
            self.assertEqual(relation_targets(button, pyatspi.RELATION_LABELLED_BY), [])


class TabOrder(unittest.TestCase):
    """The focus starts in the box; Tab goes box, button, box; Shift+Tab back; the label is skipped."""

    def test_tab_order(self):
        with Session("tab-order") as s:
            window = s.window_named("Потоки")
            _, box, label, button = s.main_window()
            s.xdotool("windowfocus", "--sync", window.id)
            wait_for("the focus in the box at start", lambda: focused(box))
            steps = [("Tab", button), ("Tab", box), ("shift+Tab", button), ("shift+Tab", box)]
            for key, expected in steps:
                s.xdotool("key", key)
                wait_for(f"the focus on {expected.name!r} after {key}", lambda: focused(expected))
                self.assertFalse(focused(label))

    def test_typing(self):
        with Session("typing") as s:
            window = s.window_named("Потоки")
            _, box, _, _ = s.main_window()
            s.xdotool("windowfocus", "--sync", window.id)
            wait_for("the focus in the box", lambda: focused(box))
            s.xdotool("type", "abc12")
            wait_for("the typed text in the box", lambda: text_of(box) == "abc12")


class Icon(unittest.TestCase):
    """The icon linked into the program, in every size it was drawn, on the window."""

    def test_icon_sizes(self):
        with Session("icon") as s:
            window = s.window_named("Потоки")
            data = window.get_full_property(s.x.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL).value
            sizes, i = [], 0
            while i + 2 <= len(data):
                width, height = data[i], data[i + 1]
                sizes.append((width, height))
                i += 2 + width * height
            self.assertEqual(sorted(sizes), [(n, n) for n in (16, 32, 48, 64, 128, 256)])


if __name__ == "__main__":
    main()
