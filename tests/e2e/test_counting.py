#!/usr/bin/env python3
"""The start button and its workers as a user meets them: the result box climbing to 65535 after
one click, two workers taking turns in it, a click while a count runs, typed text that the next
count replaces, closing the window while workers count, the count going on while the window is
dragged, and the error box once no further thread can be had.

The box is sampled by the probe's watch command (every change of its text that a sample saw);
a worker's end shows as the program's thread count falling back to what it was before the click.

Each class is one CTest test (see CMakeLists.txt): python3 test_counting.py OneClick
"""

import os
import threading
import time

import harness
from harness import IDOK, WAIT

TITLE = "Потоки"
FORM_CLASS = "TForm1"
LAST = "65535"
STACK = 4 * 1024 * 1024  # the stack size the start button asks for
ADDRESS_SPACE = 4 * 1024 ** 3  # a 32-bit process's, at most
# Closing the window ends the program at once, workers counting or not: it is gone this long
# after the close at the latest (a bound the program must keep, not a measure of its speed).
CLOSE_BOUND = 2.0
BOX_TAIL = "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program."


def count_deadline(workers):
    """How long `workers` whole counts may take. One takes 10-20 s under Wine here, and workers
    counting at once share the main thread; generous, for a loaded 2-core machine."""
    return 90.0 * workers


def as_count(text):
    """The number a text shows as a count (decimal, no sign, fill or leading zero), else None."""
    if text.isascii() and text.isdigit() and (text == "0" or not text.startswith("0")):
        return int(text)
    return None


class CountingTest(harness.SessionTest):
    def start_program(self):
        """Starts potoki.exe and waits for its window; sets program, window, box, button and
        base_threads (the program's threads before any worker)."""
        self.program = self.session.launch(harness.env_path("POTOKI_EXE"))
        self.addCleanup(self.program.kill)
        self.window = self.program.wait_window(class_=FORM_CLASS, title=TITLE)
        children = {child["class"]: child for child in self.window["children"]}
        self.box, self.button = children["Edit"], children["Button"]
        self.base_threads = self.stats()["threads"]

    def stats(self):
        return self.session.probe.stats(self.window["pid"])

    def text(self):
        return self.session.probe.text(self.box["hwnd"])

    def watch_while(self, action, timeout, **until):
        """Starts watching the box (see Probe.watch), then does `action` (input, say) while the
        watch runs; returns the watch's answer."""
        answer = {}

        def watch():
            try:
                answer["watch"] = self.session.probe.watch(self.box["hwnd"], timeout=timeout, **until)
            except BaseException as error:  # raised again on the test's thread
                answer["error"] = error

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            action()
        finally:
            watcher.join()
        if "error" in answer:
            raise answer["error"]
        return answer["watch"]

    def counts(self, texts, what):
        """The counts the box showed, in order: every text but the empty box before the first
        count must be a count."""
        shown = texts[1:] if texts and texts[0] == "" else texts
        bad = [text for text in shown if as_count(text) is None]
        self.assertEqual(bad, [], f"texts that are no count in {what}")
        return [as_count(text) for text in shown]

    def assert_climbs(self, counts, what):
        drops = [(a, b) for a, b in zip(counts, counts[1:]) if b < a]
        self.assertEqual(drops[:5], [], f"{what}: the count went down ({len(drops)} times)")

    def wait_workers_started(self, workers):
        self.wait_equal(lambda: self.stats()["threads"], self.base_threads + workers,
                        f"{workers} worker threads besides the program's own {self.base_threads}")

    def wait_workers_ended(self, workers):
        self.wait_for(lambda: self.stats()["threads"] <= self.base_threads,
                      f"the end of {workers} workers (the thread count back at {self.base_threads})",
                      timeout=count_deadline(workers))

    def close_within_bound(self, close, what):
        """Closes the window by `close`; the program must be gone within CLOSE_BOUND, exit code 0."""
        start = time.monotonic()
        close()
        try:
            code = self.program.proc.wait(timeout=CLOSE_BOUND)
        except harness.subprocess.TimeoutExpired:
            self.fail(f"potoki still running {CLOSE_BOUND:.0f} s after {what}")
        print(f"\n{what}: the program ended {time.monotonic() - start:.2f} s after the close")
        self.assertEqual(code, 0, f"exit code after {what}")

    def record_typing(self):
        """Has the box record what it takes (probe/fontspy.h), once per program. Recording runs a
        thread of the probe's inside the program; under Wine the program's own threads must let
        that thread in, and once, while one worker counted, it was not let in for over a minute.
        So where the test allows it, it is done before the count starts."""
        program = (self.window["pid"], self.box["hwnd"])
        if getattr(self, "_recording", None) != program:
            self.session.probe.record_typing(self.box["hwnd"])
            self._recording = program

    def type_into_box(self, letters):
        """Types `letters` into the box, which has the focus, while workers rewrite it, and waits
        until the box has taken them all. The box's own record of what it took is read (see
        probe/fontspy.h): a typed letter stays in the box only until the next count, and reading
        the box from outside all the time would hold up the very input waited for. Returns the
        box's text right after the last letter."""
        probe = self.session.probe
        self.record_typing()
        before = probe.typing(self.box["hwnd"])["chars"]
        self.session.type_text(letters)
        record = self.wait_for(lambda: (lambda r: r["chars"] >= before + len(letters) and r)(probe.typing(self.box["hwnd"])),
                               f"the box to take the typed {letters!r}")
        self.assertIn(letters[-1], record["text_after"], "the last letter in the box right after it was typed")
        return record["text_after"]


# One click counting to 65535 and a later one counting afresh, a quick double click, a click while
# counting, text typed before a click and closing by WM_CLOSE while eight workers count are rows
# of the table of behaviours (test_behaviour.py, tests/e2e-core/behaviours.py), which the GTK
# program's tests run too.


class TypedTextOverwritten(CountingTest):
    """What the user types into the box while a count runs is replaced by the next count."""

    def setUp(self):
        self.start_program()
        self.addCleanup(self.close)

    def close(self):
        if self.program.running():
            self.session.probe.post(self.window["hwnd"], "close")
            self.program.wait_exit()

    def test_text_typed_while_a_count_runs_is_replaced_by_the_next_count(self):
        self.record_typing()
        answer = self.watch_while(lambda: self.session.click_centre(self.button), WAIT, above=100)
        self.assertTrue(answer["reached"], "the count runs")
        self.session.click_centre(self.box)
        self.wait_equal(lambda: self.session.probe.focus(self.window["hwnd"])["focus_class"], "Edit",
                        "the focus in the box after a click into it")
        seen = self.type_into_box("xyz")
        answer = self.session.probe.watch(self.box["hwnd"], timeout=WAIT, above=0)
        self.assertTrue(answer["reached"], f"the typed text stayed: {answer['texts'][-3:]}")
        print(f"\nright after the last letter the box held {seen!r}; then {answer['texts'][-1]!r}")


class ClosingWhileCounting(CountingTest):
    """A click on the caption's close button while eight workers count ends the program at once,
    exit code 0."""

    RUN_ALONE = "the program must be gone within CLOSE_BOUND of the close"

    def setUp(self):
        self.start_program()
        self.session.click_centre(self.button, repeat=8, delay_ms=150)
        self.wait_workers_started(8)
        answer = self.session.probe.watch(self.box["hwnd"], timeout=WAIT, above=100)
        self.assertTrue(answer["reached"], "the workers count")

    def check_closed(self, close, what):
        self.close_within_bound(close, what)
        self.assertEqual(self.session.probe.windows(pid=self.window["pid"]), [], "windows left behind")

    def test_the_caption_close_button(self):
        point = self.session.probe.close_box(self.window["hwnd"])
        self.check_closed(lambda: self.session.click(*point), "a click on the caption's close button")


class MovingWhileCounting(CountingTest):
    """While the window is being dragged by its caption (the system's own modal move loop: there is
    no window manager under Xvfb) the count goes on."""

    RUN_ALONE = "the count must move within one second of the move loop"

    def setUp(self):
        self.start_program()

    def test_the_count_goes_on_while_the_window_is_dragged(self):
        # Several workers, so that hand-overs are still queued whenever a burst of the move loop
        # ends: the next one has to be asked for (one worker would ask by itself).
        self.session.click_centre(self.button, repeat=4, delay_ms=150)
        self.wait_workers_started(4)
        answer = self.session.probe.watch(self.box["hwnd"], timeout=WAIT, above=100)
        self.assertTrue(answer["reached"], "the count runs")
        left, top, width, _ = self.window["screen"]
        client_top = self.window["client_screen"][1]
        x, y = left + width // 3, (top + client_top) // 2  # on the caption, clear of its buttons
        self.session.xdotool("mousemove", x, y, "mousedown", "1")
        try:
            self.session.xdotool("mousemove", x + 40, y + 30)
            moving = lambda: self.session.probe.focus(self.window["hwnd"])["in_move_size"]  # noqa: E731
            self.wait_equal(moving, 1, "the window's move loop running")
            behind = self.session.probe.watch(self.box["hwnd"], timeout=1.0)
            self.assertEqual(moving(), 1, "the move loop still running after the watch")
        finally:
            self.session.xdotool("mouseup", "1")
        self.assertGreater(len(behind["texts"]), 1, f"the count stood still while the window moved: {behind['texts']}")
        counts = self.counts(behind["texts"], "the count while moving")
        self.assertGreater(len(set(counts)), 5, f"the count hardly moved while the window did: {counts}")
        print(f"\nwhile the window was held by its caption the box showed {len(counts)} counts in 1 s")


class ThreadExhaustion(CountingTest):
    """Clicks until no further thread can be had: the error box says so; after OK the window works
    and closing still ends the program at once."""

    RUN_ALONE = "messages must be answered within 2 s and the program gone within CLOSE_BOUND of the close"

    def setUp(self):
        # As many threads as the program could get, measured in the probe (same bitness, same Wine).
        self.limit, error = self.session.probe.thread_limit(STACK, 1000)
        if error is None:
            self.skipTest(f"a {os.environ.get('E2E_BITS', '?')}-bit process gets more than {self.limit} threads"
                          " of 4 MiB stack here: no thread creation error to provoke (the 32-bit build's test"
                          " covers the error box)")
        self.start_program()
        self.close_point = self.session.probe.close_box(self.window["hwnd"])  # while it answers quickly

    def test_error_box_then_the_window_still_works(self):
        # Quickly up to well below the limit, then click by click: once the box is up, no further
        # click may be waiting (it would be served by the box's own message loop).
        fast = max(0, self.limit - 48)
        answer = self.session.probe.click_button(self.button["hwnd"], count=fast, together=True)
        self.assertEqual((answer["clicks"], answer["dialog"]), (fast, None),
                         f"{fast} clicks, none failing (the probe itself got {self.limit} threads)")
        # The program is large-address-aware and so may get more threads than the probe (about
        # twice as many under 64-bit Wine); never more 4 MiB stacks than fit in 4 GiB, though.
        answer = self.session.probe.click_button(self.button["hwnd"], count=ADDRESS_SPACE // STACK - fast)
        self.assertIsNotNone(answer["dialog"], f"no error box after {fast + answer['clicks']} clicks")
        workers = fast + answer["clicks"]
        print(f"\nthe error box came at click {workers + 1} (the probe got {self.limit} threads)")
        self.assertEqual(self.stats()["threads"], self.base_threads + workers, "the failed click left no thread")

        box = self.session.probe.dialog(answer["dialog"])
        self.assertEqual(box["caption"], "potoki")
        self.assertEqual(box["message"], "Thread creation error: Not enough memory." + BOX_TAIL)
        self.assertEqual([(b["id"], b["text"]) for b in box["buttons"]], [(IDOK, "OK"), (harness.IDCANCEL, "Cancel")])
        # Behind the box (a modal loop of its own) the workers go on counting.
        behind = self.session.probe.watch(self.box["hwnd"], timeout=1.0)
        self.assertGreater(len(behind["texts"]), 1, f"the count stood still behind the error box: {behind['texts']}")
        # OK by the mouse, while all those workers go on counting.
        self.session.click_centre(next(b for b in box["buttons"] if b["id"] == IDOK))
        self.session.probe.wait_gone(box["hwnd"])
        self.assertTrue(self.program.running(), "the program goes on after OK")

        # The window still answers messages, takes Tab and typed letters.
        responsive = self.session.probe.responsive(self.window["hwnd"], 1.0)
        self.assertEqual(responsive["timeouts"], 0, f"messages not answered within 2 s: {responsive}")
        print(f"after OK, among {workers} counting workers: messages answered in {responsive['mean_us'] / 1000:.0f} ms"
              f" on average, {responsive['worst_us'] / 1000:.0f} ms at worst")
        focus = lambda: self.session.probe.focus(self.window["hwnd"])  # noqa: E731
        self.wait_equal(lambda: focus()["active"], self.window["hwnd"], "the main window active again")
        now = focus()["focus_class"]
        self.assertIn(now, ["Edit", "Button"], "the focus is on a control after OK")
        for _ in range(3 if now == "Button" else 2):  # back and forth, ending in the box
            now = "Edit" if now == "Button" else "Button"
            self.session.press_keys("Tab")
            self.wait_equal(lambda: focus()["focus_class"], now, f"the focus moved by Tab to the {now}")
        seen = self.type_into_box("qwe")
        print(f"typed into the box among {workers} counting workers: it held {seen!r}")

        self.close_within_bound(lambda: self.session.click(*self.close_point), "a click on the close button")


if __name__ == "__main__":
    harness.main()
