#!/usr/bin/python3
"""Counting: each click starts a worker whose every count the main thread writes into the box."""

import unittest

from harness import WAIT, Counting, Session, main, text_of, wait_for


def counts(seen):
    """The values read, as numbers (the box held nothing else)."""
    return [int(value) for value in seen]


class OneWorker(unittest.TestCase):
    """One click counts 1, 2, ... 65535 in increasing order, over whatever was typed; the worker's
    thread then ends. A click after that starts a fresh worker from 1 again."""

    def test_one_click_and_another(self):
        with Session("one-worker") as s:
            window = s.window_named("Потоки")
            _, box, _, button = s.main_window()
            s.xdotool("windowfocus", "--sync", window.id)
            s.xdotool("type", "typed")
            wait_for("the typed text", lambda: text_of(box) == "typed")
            for round_ in ("first", "second"):
                with self.subTest(round_):
                    reading = Counting(box)
                    s.click(button)
                    reading.until("65535", timeout=3 * WAIT)
                    values = counts(v for v in reading.seen if v not in ("typed", "65535") or v == "65535")
                    self.assertEqual(values, sorted(values), "the counts go up")
                    self.assertGreater(values[0], 0, "0 is never written")
                    self.assertLess(values[0], 65535)
                    wait_for("the worker's thread to end", lambda: s.workers() == 0)


class SeveralWorkers(unittest.TestCase):
    """Three quick clicks: three workers count at once; the box ends at 65535 when all are done."""

    def test_three_workers(self):
        with Session("several-workers") as s:
            s.window_named("Потоки")
            _, box, _, button = s.main_window()
            most = [0]
            reading = Counting(box)
            for _ in range(3):
                s.click(button)
            wait_for("three workers at once", lambda: most.append(s.workers()) or max(most) == 3)
            wait_for("all workers to end", lambda: reading.read() and s.workers() == 0, timeout=3 * WAIT)
            self.assertEqual(text_of(box), "65535")
            values = counts(reading.seen)
            self.assertTrue(all(0 < v <= 65535 for v in values))


class Close(unittest.TestCase):
    """A close request while workers count ends the program at once, with exit code 0: nothing
    waits for the workers, which are blocked in hand-overs nobody serves any more."""

    def test_close_while_counting(self):
        with Session("close") as s:
            window = s.window_named("Потоки")
            _, box, _, button = s.main_window()
            s.click(button)
            s.click(button)
            wait_for("two workers counting", lambda: s.workers() == 2 and 0 < int(text_of(box) or 0) < 60000)
            s.send_close(window)
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    main()
