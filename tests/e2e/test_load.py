#!/usr/bin/env python3
"""Many workers: the program with 64 workers counting at once stays answering and closes at once;
a thousand ended workers of the program's kind (fixtures/short_count.*) leave their threads ended
and only what their kept objects need behind.

Each class is one CTest test (see CMakeLists.txt): python3 test_load.py ManyWorkers
"""

import time

import harness
from harness import STARTUP, WAIT

# Signs in a program's log that it crashed under Wine.
CRASH_SIGNS = ["page fault", "Unhandled exception", "wine: Unhandled", "Backtrace:"]
CLOSE_BOUND = 2.0  # closing ends the program at once (see test_counting.py)
KIB = 1024


class LoadTest(harness.SessionTest):
    def start(self, exe, form_class, title):
        self.program = self.session.launch(exe)
        self.addCleanup(self.program.kill)
        self.window = self.program.wait_window(class_=form_class, title=title)
        children = {child["class"]: child for child in self.window["children"]}
        self.box, self.button = children["Edit"], children["Button"]
        self.base = self.stats()

    def stats(self):
        return self.session.probe.stats(self.window["pid"])

    def start_workers(self, count):
        """Clicks the start button `count` times at once (sent BM_CLICKs); no click may fail."""
        answer = self.session.probe.click_button(self.button["hwnd"], count=count, together=True)
        self.assertEqual((answer["clicks"], answer["dialog"]), (count, None), f"{count} clicks, none failing")

    def assert_no_crash(self):
        log = self.program.output()
        signs = [sign for sign in CRASH_SIGNS if sign in log]
        self.assertEqual(signs, [], f"crash signs in the program's log:\n{log[-2000:]}")


class ManyWorkers(LoadTest):
    """64 workers counting at once for 20 s: every message is answered within 2 s, closing ends
    the program at once, nothing crashes."""

    RUN_ALONE = "messages must be answered within 2 s and the program gone within CLOSE_BOUND of the close"

    WORKERS = 64
    SECONDS = 20.0

    def test_sixty_four_workers_counting(self):
        self.start(harness.env_path("POTOKI_EXE"), "TForm1", "Потоки")
        self.start_workers(self.WORKERS)
        self.wait_equal(lambda: self.stats()["threads"], self.base["threads"] + self.WORKERS,
                        f"{self.WORKERS} worker threads")
        answer = self.session.probe.responsive(self.window["hwnd"], self.SECONDS, timeout=2.0)
        print(f"\n{self.WORKERS} workers for {answer['ms'] / 1000:.0f} s: {answer['messages']} messages"
              f" (WM_NULL, WM_GETTEXT), answered in {answer['mean_us'] / 1000:.1f} ms on average,"
              f" {answer['worst_us'] / 1000:.1f} ms at worst; {answer['timeouts']} not within 2 s")
        self.assertEqual(answer["timeouts"], 0, "messages not answered within 2 s")
        self.assertGreater(answer["messages"], 0)
        self.assertEqual(self.stats()["threads"], self.base["threads"] + self.WORKERS, "all workers still there")
        # They are still counting: the box goes on changing.
        watch = self.session.probe.watch(self.box["hwnd"], timeout=1.0)
        self.assertGreater(len(watch["texts"]), 1, "the box changes while the workers count")

        start = time.monotonic()
        self.session.probe.post(self.window["hwnd"], "close")
        try:
            code = self.program.proc.wait(timeout=CLOSE_BOUND)
        except harness.subprocess.TimeoutExpired:
            self.fail(f"potoki still running {CLOSE_BOUND:.0f} s after WM_CLOSE")
        print(f"closed with {self.WORKERS} workers counting: gone {time.monotonic() - start:.2f} s after WM_CLOSE")
        self.assertEqual(code, 0, "exit code")
        self.assert_no_crash()


class EndedWorkers(LoadTest):
    """1,000 workers that count to 100 and end, 50 at a time: the thread count falls back to where
    it was each time, and handles and memory grow by no more than the kept worker objects need
    (a thread handle each, a few hundred bytes)."""

    BATCH = 50
    CHECKPOINTS = (100, 500, 1000)
    # Per ended worker from the first checkpoint to the last: its thread handle (one), and memory
    # far below its 4 MiB stack.
    MOST_HANDLES_PER_WORKER = 1.5
    MOST_BYTES_PER_WORKER = 8 * KIB

    def test_thousand_ended_workers(self):
        self.start(harness.env_path("E2E_SHORT_COUNT"), "TShortCountForm", "Short count")
        base_threads = self.base["threads"]
        rows = [("start", 0, self.base)]
        ended = 0
        for checkpoint in self.CHECKPOINTS:
            while ended < checkpoint:
                self.start_workers(self.BATCH)
                self.wait_for(lambda: self.stats()["threads"] <= base_threads,
                              f"{self.BATCH} workers to end (the thread count back at {base_threads})",
                              timeout=STARTUP)
                ended += self.BATCH
            self.assertEqual(self.session.probe.text(self.box["hwnd"]), "100", "the box after the last count")
            rows.append((f"{ended} ended", ended, self.stats()))

        keys = ["threads", "handles", "committed_bytes", "pagefile_bytes", "working_set_bytes"]
        print("\n" + "  ".join(f"{key:>17}" for key in ["workers"] + keys))
        for name, _, stats in rows:
            print("  ".join([f"{name:>17}"] + [f"{stats[key]:>17,}" for key in keys]))
        (_, first_count, first), (_, last_count, last) = rows[1], rows[-1]
        workers = last_count - first_count
        per_worker = {key: (last[key] - first[key]) / workers for key in keys}
        print(f"growth per ended worker from {first_count} to {last_count}: "
              + ", ".join(f"{key} {value:+.2f}" for key, value in per_worker.items()))

        for name, _, stats in rows[1:]:
            with self.subTest(at=name):
                self.assertEqual(stats["threads"], base_threads, "threads once the workers ended")
        self.assertLessEqual(per_worker["handles"], self.MOST_HANDLES_PER_WORKER, "handles per ended worker")
        for key in ["committed_bytes", "pagefile_bytes"]:
            with self.subTest(memory=key):
                self.assertLessEqual(per_worker[key], self.MOST_BYTES_PER_WORKER, f"{key} per ended worker")

        self.session.probe.post(self.window["hwnd"], "close")
        self.assertEqual(self.program.wait_exit(timeout=WAIT), 0, "exit code")
        self.assert_no_crash()


if __name__ == "__main__":
    harness.main()
