#!/usr/bin/python3
"""The program on Wayland (a private headless Weston, harness.WaylandSession): it starts with
its title, GTK draws the title bar itself (its "Close" button is in the accessible tree before
the form's controls), the controls stand at their stored places in the client area, a click
through AT-SPI's action counts to 65535, and the title bar's "Close" ends the program."""

import unittest

import pyatspi

from harness import (BUTTON, EDIT, FORM, LABEL, WAIT, WaylandSession, extents, main, wait_for, walk, weston_missing,
                     whole_text)

SKIP = weston_missing()


@unittest.skipIf(SKIP, SKIP)
class OnWeston(unittest.TestCase):
    def test_start_count_close(self):
        with WaylandSession("wayland") as s:
            frame, box, label, button = s.main_window()
            with self.subTest("the accessible tree"):
                buttons = [(a.name, a.getState().contains(pyatspi.STATE_SHOWING))
                           for a in walk(frame) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON]
                self.assertEqual(buttons, [("Close", True), ("Старт потока", True)],
                                 "the title bar's close button, then the form's own")
                self.assertEqual(box.name, "Результат", "the box is named after its label")
                self.assertEqual(whole_text(box), "")
            with self.subTest("places in the client area"):
                # The client area: the panel of the form's size that holds the three controls.
                panels = [a for a in walk(frame) if a.getRole() == pyatspi.ROLE_PANEL and label in list(a)]
                self.assertEqual(len(panels), 1, "one panel holds the controls")
                client = panels[0]
                x, y, width, height = extents(client)
                self.assertEqual((width, height), (FORM["width"], FORM["height"]))
                for accessible, stored in ((box, EDIT), (label, LABEL), (button, BUTTON)):
                    left, top, w, h = extents(accessible)
                    self.assertEqual((left - x, top - y, w, h), stored, accessible.name)
            with self.subTest("a click counts to 65535"):
                s.press(button)
                read = []

                def counted():
                    value = whole_text(box)
                    if not read or read[-1] != value:
                        read.append(value)
                    return value == "65535"
                wait_for(f"the box to read '65535' (last read {read[-1:]})", counted, 3 * WAIT, interval=0.002)
                counts = [int(value) for value in read if value]
                self.assertEqual(counts, sorted(counts), "the counts go up")
                wait_for("the worker's thread to end", lambda: s.workers() == 0)
            s.screenshot("counted")
            with self.subTest("the title bar closes it"):
                close = s.find(pyatspi.ROLE_PUSH_BUTTON, "Close", under=frame)
                s.press(close)
                self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    main()
