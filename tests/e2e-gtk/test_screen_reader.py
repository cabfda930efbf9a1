#!/usr/bin/python3
"""The box's text as a screen reader meets it while a worker counts: an assistive technology
listening to text changes (harness.TextListener) hears the box's changes as they are shown,
the box's accessible text is always a value it shows, and the count runs to its end."""

import unittest

from harness import WAIT, Session, TextListener, main, wait_for, whole_text


class ListenerAttached(unittest.TestCase):
    """With a listener of text changes attached, one worker's count runs to 65535. Every read of
    the box's accessible text is a count, the counts read go up; what the listener hears are the
    box's changes in order: each removed text the one inserted before it, the inserted texts
    counts going up, the last "65535", far fewer than one per value written (the changes are told
    by the box's frames, at most ten times a second)."""

    def test_count_heard(self):
        with Session("listener-count") as s, TextListener() as listener:
            window = s.window_named("Потоки")
            _, box, _, button = s.main_window()
            # The listener is attached once it hears typing into the box.
            s.xdotool("windowfocus", "--sync", window.id)
            s.xdotool("type", "ab")
            wait_for("the listener to hear the typing", lambda: listener.texts("insert")[-1:] == ["b"])
            typed = len(listener.heard)
            s.click(button)
            read = []

            def probe():
                value = whole_text(box)
                if value != "ab" and (not read or read[-1] != value):
                    read.append(value)
                return value == "65535"
            wait_for(f"the box to read '65535' (last read {read[-1:]})", probe, 3 * WAIT, interval=0.002)
            self.assertTrue(all(value.isdigit() and 0 < int(value) <= 65535 for value in read),
                            f"every read is a count: {[v for v in read if not v.isdigit()][:5]}")
            counts = [int(value) for value in read]
            self.assertEqual(counts, sorted(counts), "the counts read go up")
            self.assertGreater(len(counts), 1, "the box was read while it counted")

            wait_for("the listener to hear '65535'", lambda: listener.texts("insert")[-1:] == ["65535"])
            heard = [event for event in listener.heard[typed:] if event["role"] == "text"]
            inserted = [event["text"] for event in heard if event["kind"] == "insert"]
            self.assertTrue(all(text.isdigit() for text in inserted), f"only counts inserted: {inserted[:5]}")
            self.assertEqual([int(t) for t in inserted], sorted(int(t) for t in inserted), "the counts heard go up")
            self.assertLess(len(inserted), 65535 // 2, "the changes are told by frames, not per value")
            shown = "ab"
            for event in heard:
                if event["kind"] == "delete":
                    self.assertEqual(event["text"], shown, "what is removed is what was shown")
                    shown = ""
                else:
                    self.assertEqual(shown, "", "an insertion follows the removal of the old text")
                    shown = event["text"]
            self.assertEqual(whole_text(box), "65535")
            wait_for("the worker's thread to end", lambda: s.workers() == 0)


if __name__ == "__main__":
    main()
