#!/usr/bin/python3
"""The native program's main window as a user and assistive technology meet it."""

import unittest

from harness import LABEL, Session, main, relation_targets
import pyatspi
from Xlib import Xatom


class Window(unittest.TestCase):
    """The controls' fonts. (The window's title, place and size, the controls' places and texts
    are rows of the table of behaviours: test_behaviour.py, tests/e2e-core/behaviours.py.)"""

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


# The Tab order and typing into the box are rows of the table of behaviours (TabOrder, Typing).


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
