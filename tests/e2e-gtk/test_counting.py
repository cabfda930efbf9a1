#!/usr/bin/python3
"""Counting: each click starts a worker whose every count the main thread writes into the box."""

import unittest

from harness import WAIT, Counting, Session, main, text_of, wait_for


def counts(seen):
    """The values read, as numbers (the box held nothing else)."""
    return [int(value) for value in seen]


# One click counting to 65535 and a later one counting afresh, typed text replaced by the count,
# a quick double click, a click while counting and closing while workers count are rows of the
# table of behaviours (test_behaviour.py, tests/e2e-core/behaviours.py).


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


if __name__ == "__main__":
    main()
