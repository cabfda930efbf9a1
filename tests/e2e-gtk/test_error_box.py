#!/usr/bin/python3
"""The error box, on a click when the system refuses the program a thread (ThreadLimit says how
the refusal is made): a modal box captioned "potoki" with the thread error, OK and Cancel. OK
leaves the window usable and no worker behind; Cancel ends the program with exit code 0."""

import unittest

from harness import WAIT, Counting, Session, ThreadLimit, main, text_of, wait_for, walk
import pyatspi

MESSAGE = ("Thread creation error: Resource temporarily unavailable.\n\n"
           "Press OK to ignore and risk data corruption.\nPress Cancel to kill the program.")


class ThreadRefused(unittest.TestCase):

    def refuse_and_click(self, s, limit, button):
        if limit.unavailable:
            self.skipTest(limit.unavailable)
        limit.allow(0)
        s.click(button)
        box = s.find((pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG), timeout=WAIT)
        self.assertEqual(box.name, "potoki")
        labels = [a for a in walk(box) if a.getRole() == pyatspi.ROLE_LABEL]
        self.assertIn(MESSAGE, [text_of(label) for label in labels])
        buttons = {a.name: a for a in walk(box) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        self.assertEqual(sorted(buttons), ["Cancel", "OK"])
        self.assertTrue(box.getState().contains(pyatspi.STATE_MODAL))
        return box, buttons

    def test_ok_goes_on(self):
        with Session("error-box-ok") as s:
            s.window_named("Потоки")
            _, result, _, button = s.main_window()
            limit = ThreadLimit(s.pid)
            try:
                box, buttons = self.refuse_and_click(s, limit, button)
                self.assertEqual(s.workers(), 0, "no worker is left behind")
                s.click(buttons["OK"])
                wait_for("the box to go", lambda: not _showing(box))
                self.assertIsNone(s.process.poll())
                # The window is usable again: the next click, allowed its thread, counts.
                limit.allow(1)
                reading = Counting(result)
                s.click(button)
                reading.until("65535", timeout=3 * WAIT)
            finally:
                limit.remove()

    def test_cancel_ends_the_program(self):
        with Session("error-box-cancel") as s:
            s.window_named("Потоки")
            _, _, _, button = s.main_window()
            limit = ThreadLimit(s.pid)
            try:
                _, buttons = self.refuse_and_click(s, limit, button)
                s.click(buttons["Cancel"])
                self.assertEqual(s.wait_exit(), 0)
            finally:
                limit.remove()


def _showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # noqa: BLE001 - gone from the tree
        return False


if __name__ == "__main__":
    main()
