#!/usr/bin/env python3
"""One table of what a user meets in the program's window, each row run with the same checks by
every driver: the Wine driver (tests/e2e/driver.py: the Windows program under Wine, read by
probe.exe) and the GTK driver (tests/e2e-gtk/driver.py: the GTK program, read through AT-SPI).

A driver offers the same small set of verbs:

    driver.start(dpi=96) -> app   the program, started in a private display of that DPI, once its
                                  main window shows (Wine: a prefix with the screen's DPI; GTK:
                                  the desktop's text scale, Xft.dpi)
    driver.close()                ends everything it started
    app.title()                   the window's title
    app.texts()                   {"box", "label", "button"}: the controls' texts
    app.window_place()            (left, top) of the window on the screen, as the platform puts
                                  the stored place (Win32: the frame's corner; X11 without a
                                  window manager: the client area's)
    app.client_size()             (width, height) of the client area
    app.bounds()                  {"box", "label", "button"}: (left, top, width, height) in the
                                  client area
    app.read_box()                the result box's text now
    app.watch(timeout, action=None, button=False, until=TEXT | above=N | below=N)
                                  every change of the box's text seen from before `action` (a
                                  callable: a click, say) until the condition or the timeout:
                                  {"texts", "reached", "button_disabled"} (with `button`, the
                                  samples in which the start button was disabled)
    app.button_enabled()          whether the start button takes clicks
    app.workers()                 how many worker threads the program runs
    app.focused()                 "box", "button", "label" or what else has the keyboard focus
    app.windows_left()            the program's windows still there
    app.activate()                makes the window the one the keyboard's input goes to
    app.click(name, repeat=1, delay_ms=100)   real mouse clicks in the middle of a control
    app.press_keys(*keys), app.type_text(text)  real key presses (xdotool's names)
    app.close()                   the close request a window manager's close button makes
    app.exit_code(timeout)        the program's exit code once it has ended
    app.kill()

Rows of the same `group` share one program, started once for the group (read-only checks); any
other row is a group of its own. Each group is one CTest test per driver, named after it:
e2e.behaviour.<Group> (e2e64.behaviour.<Group> in the 64-bit tree), e2e-gtk.behaviour.<Group>.
A row that one platform cannot make names the drivers it is for, and why.

    behaviours.py --list DRIVER   prints the groups for DRIVER, one a line (" alone" after a
                                  group that must run with nothing beside it: it bounds a time)
    behaviours.py --table         prints the table, and the cases left to one platform, in Markdown
"""

import sys
import unittest

import e2ecore

TITLE = "Потоки"
TEXTS = {"box": "", "label": "Результат", "button": "Старт потока"}
# The stored form (mainwindow/Unit1.form), at 96 DPI.
PLACE = (349, 262)
CLIENT = (233, 138)
BOUNDS = {"box": (80, 40, 144, 23), "label": (11, 40, 65, 20), "button": (64, 88, 104, 25)}
DPIS = (96, 144, 192)
TOLERANCE = 2  # pixels, for each place and size scaled for a DPI
LAST = "65535"
WAIT = 20.0
# How long `workers` whole counts may take: one takes 10-20 s under Wine here, and workers
# counting at once share the main thread; generous, for a loaded 2-core machine.
COUNT_DEADLINE = 90.0
# Closing the window ends the program at once, workers counting or not: it is gone this long
# after the close at the latest (a bound the program must keep, not a measure of its speed).
CLOSE_BOUND = 2.0
DRIVERS = ("wine", "gtk")


class Behaviour:
    def __init__(self, name, check, group=None, drivers=DRIVERS, why=None, alone=None):
        self.name = name
        self.check = check
        self.group = group or name
        self.drivers = drivers
        self.why = why  # why the row is not for every driver
        self.alone = alone  # why it runs alone (it bounds a time), or None
        if drivers != DRIVERS and not why:
            raise ValueError(f"{name}: a row for some drivers only says why")


# ---- helpers shared by the rows ------------------------------------------------------------------

def as_count(text):
    """The number a text shows as a count (decimal, no sign, fill or leading zero), else None."""
    if text.isascii() and text.isdigit() and (text == "0" or not text.startswith("0")):
        return int(text)
    return None


def counts(t, texts, what, skip=("",)):
    """The counts among `texts`, in order: every text but a leading one of `skip` (the empty box
    before the first count) must be a count."""
    shown = texts[1:] if texts and texts[0] in skip else texts
    bad = [text for text in shown if as_count(text) is None]
    t.assertEqual(bad, [], f"texts that are no count in {what}")
    return [as_count(text) for text in shown]


def assert_climbs(t, values, what):
    drops = [(a, b) for a, b in zip(values, values[1:]) if b < a]
    t.assertEqual(drops[:5], [], f"{what}: the count went down ({len(drops)} times)")


def until(condition, timeout, what, expected=None):
    return e2ecore.until(condition, timeout, what, e2ecore.ANY if expected is None else expected)


def workers_started(app, number):
    until(lambda: app.workers(), WAIT, f"{number} worker threads", number)


def workers_ended(app, number):
    until(lambda: app.workers() <= 0, COUNT_DEADLINE * number, f"the end of {number} workers")


def near(t, actual, expected, what):
    t.assertLessEqual(abs(actual - expected), TOLERANCE, f"{what}: {actual}, expected {expected:g} ± {TOLERANCE}")


def scaled(value, dpi):
    return value * dpi / 96


# ---- the rows ------------------------------------------------------------------------------------

def window_title(t, app):
    t.assertEqual(app.title(), TITLE)


def control_texts(t, app):
    t.assertEqual(app.texts(), TEXTS, "the box empty, the label's and the button's captions as stored")


def stored_place(t, app):
    t.assertEqual(app.window_place(), PLACE, "the window's corner at the stored place")
    t.assertEqual(app.client_size(), CLIENT, "the client area's size")


def control_places(t, app):
    t.assertEqual(app.bounds(), BOUNDS, "left, top, width, height in the client area")


def places_at_each_dpi(t, driver):
    """The window and its controls at their stored places times DPI / 96; the label as wide as its
    caption where that outgrows its scaled width (hinted text does not grow exactly with the
    DPI), and never reaching the box."""
    for dpi in DPIS:
        with t.subTest(dpi=dpi):
            app = driver.start(dpi)
            try:
                (left, top), (width, height) = app.window_place(), app.client_size()
                for name, actual, stored in [("left", left, PLACE[0]), ("top", top, PLACE[1]),
                                             ("client width", width, CLIENT[0]), ("client height", height, CLIENT[1])]:
                    near(t, actual, scaled(stored, dpi), f"the window's {name}")
                bounds = app.bounds()
                for control in ("box", "button"):
                    for name, actual, stored in zip(("left", "top", "width", "height"), bounds[control],
                                                    BOUNDS[control]):
                        near(t, actual, scaled(stored, dpi), f"the {control}'s {name}")
                label, box = bounds["label"], bounds["box"]
                stored = BOUNDS["label"]
                for name, actual, value in zip(("left", "top", "height"), label[:2] + label[3:], stored[:2] + stored[3:]):
                    near(t, actual, scaled(value, dpi), f"the label's {name}")
                t.assertGreaterEqual(label[2], scaled(stored[2], dpi) - TOLERANCE, "the label's width")
                t.assertLess(label[0] + label[2], box[0], "the label's right edge, left of the box")
            finally:
                app.kill()


def counts_to_65535(t, driver):
    """One click: the box climbs to 65535 (0 never shown, the button never disabled) and stays
    there once the worker has ended; a later click counts afresh from a small count."""
    app = driver.start()
    answer = app.watch(COUNT_DEADLINE, action=lambda: app.click("button"), until=LAST, button=True)
    t.assertTrue(answer["reached"], f"the box never showed {LAST}; last {answer['texts'][-1:]}")
    values = counts(t, answer["texts"], "one worker's count")
    t.assertNotIn(0, values, "0 is never shown")
    t.assertLess(values[0], 65535, "the first count seen is on its way")
    assert_climbs(t, values, "one worker")
    t.assertEqual(answer["button_disabled"], 0, "samples in which the button was disabled")
    print(f"\none count: {len(values)} values seen, first {values[:3]}")

    workers_ended(app, 1)
    still = app.watch(1.0)
    t.assertEqual(still["texts"], [LAST], "the box a second after the worker ended")

    # A fresh worker: from 65535 back to a small count that climbs again.
    answer = app.watch(WAIT, action=lambda: app.click("button"), below=65535)
    t.assertTrue(answer["reached"], f"no second count; the box showed {answer['texts'][-5:]}")
    t.assertEqual(answer["texts"][0], LAST)
    first = as_count(answer["texts"][-1])
    climb = app.watch(WAIT, above=first + 1000)
    t.assertTrue(climb["reached"], f"the second count did not climb past {first + 1000}")
    assert_climbs(t, counts(t, climb["texts"], "the second count"), "the second worker")
    workers_ended(app, 1)


def quick_clicks(t, driver):
    """Three quick clicks (the second and third while the first counts) start three workers that
    count at once; the box takes turns between them (it goes down) and ends at 65535 once all
    have ended."""
    app = driver.start()
    app.click("button", repeat=3, delay_ms=80)
    workers_started(app, 3)
    answer = app.watch(2 * COUNT_DEADLINE, until=LAST)
    t.assertTrue(answer["reached"], f"the box never showed {LAST}")
    values = counts(t, answer["texts"], "three workers' counts")
    t.assertTrue(all(0 < v <= 65535 for v in values), "every count between 1 and 65535")
    drops = sum(1 for a, b in zip(values, values[1:]) if b < a)
    t.assertGreater(drops, 0, "the box never went down: it did not alternate between the workers")
    workers_ended(app, 3)
    t.assertEqual(app.read_box(), LAST, "the box once all workers ended")


def click_while_counting(t, driver):
    """A click during a count starts a second worker: the box drops back and still ends at 65535;
    the button is never disabled."""
    app = driver.start()
    first = app.watch(COUNT_DEADLINE, action=lambda: app.click("button"), above=20000, button=True)
    t.assertTrue(first["reached"], f"the first count never passed 20000; last {first['texts'][-1:]}")
    assert_climbs(t, counts(t, first["texts"], "the first count"), "the first worker alone")
    app.click("button")
    workers_started(app, 2)
    second = app.watch(2 * COUNT_DEADLINE, until=LAST, button=True)
    t.assertTrue(second["reached"], f"the box never showed {LAST}")
    values = counts(t, second["texts"], "the two counts")
    t.assertLess(min(values), 10000, "after the second click the box drops back to a small count")
    t.assertEqual((first["button_disabled"], second["button_disabled"]), (0, 0),
                  "samples in which the button was disabled (before, after the second click)")
    t.assertTrue(app.button_enabled(), "the button is enabled")
    workers_ended(app, 2)
    t.assertEqual(app.read_box(), LAST, "the box once both workers ended")


def typed_text_replaced(t, driver):
    """What the user types into the box before a click is replaced by the count."""
    app = driver.start()
    app.activate()
    app.click("box")
    until(app.focused, WAIT, "the focus in the box after a click into it", "box")
    app.type_text("abc")
    until(app.read_box, WAIT, "the typed text in the box", "abc")
    answer = app.watch(WAIT, action=lambda: app.click("button"), above=0)
    t.assertTrue(answer["reached"], f"no count replaced the typed text: {answer['texts'][-3:]}")
    t.assertEqual(answer["texts"][0], "abc")
    counts(t, answer["texts"][1:], "the texts after the click")


def tab_order(t, driver):
    """The focus starts in the box; Tab goes box, button, box; Shift+Tab back; never the label."""
    app = driver.start()
    app.activate()
    until(app.focused, WAIT, "the focus in the box at start", "box")
    for keys, expected in [("Tab", "button"), ("Tab", "box"), ("shift+Tab", "button"), ("shift+Tab", "box")]:
        app.press_keys(keys)
        until(app.focused, WAIT, f"the focus on the {expected} after {keys}", expected)


def clicks_move_the_focus(t, driver):
    """A click on the button moves the focus there, a click into the box back; a click on the
    label leaves it where it was (Shift+Tab from the box then reaches the button)."""
    app = driver.start()
    app.activate()
    until(app.focused, WAIT, "the focus in the box at start", "box")
    app.click("button")
    until(app.focused, WAIT, "the focus on the button after a click on it", "button")
    app.click("box")
    until(app.focused, WAIT, "the focus in the box after a click into it", "box")
    app.click("label")
    # Input arrives in order: Shift+Tab from the box reaches the button, from the label the box.
    app.press_keys("shift+Tab")
    until(app.focused, WAIT, "the focus on the button after the label click and Shift+Tab", "button")


def typing(t, driver):
    """Real key presses arrive as text in the box, which has the focus at start."""
    app = driver.start()
    app.activate()
    until(app.focused, WAIT, "the focus in the box", "box")
    app.type_text("abc12")
    until(app.read_box, WAIT, "the typed text in the box", "abc12")


def closing_while_counting(t, driver):
    """The close request while eight workers count ends the program at once with exit code 0 and
    no window left: nothing waits for the workers."""
    app = driver.start()
    app.click("button", repeat=8, delay_ms=150)
    workers_started(app, 8)
    answer = app.watch(WAIT, above=100)
    t.assertTrue(answer["reached"], "the workers count")
    app.close()
    t.assertEqual(app.exit_code(CLOSE_BOUND), 0, "exit code after the close")
    t.assertEqual(app.windows_left(), 0, "windows left behind")


TABLE = [
    Behaviour("WindowTitle", window_title, group="Window"),
    Behaviour("ControlTexts", control_texts, group="Window"),
    Behaviour("StoredPlace", stored_place, group="Window"),
    Behaviour("ControlPlaces", control_places, group="Window"),
    Behaviour("PlacesAtEachDpi", places_at_each_dpi),
    Behaviour("CountsTo65535", counts_to_65535),
    Behaviour("QuickClicks", quick_clicks),
    Behaviour("ClickWhileCounting", click_while_counting),
    Behaviour("TypedTextReplaced", typed_text_replaced),
    Behaviour("TabOrder", tab_order),
    Behaviour("ClicksMoveTheFocus", clicks_move_the_focus),
    Behaviour("Typing", typing),
    Behaviour("ClosingWhileCounting", closing_while_counting, alone="the program must be gone within CLOSE_BOUND"),
]


# What only one platform can check stays a case of that platform's own scripts (test_*.py beside
# its driver): listed here with the reason, so that the table says what it leaves to them.
PLATFORM_CASES = {
    "wine": [
        ("main_window.Layout", "the window class, Win32 window styles and tab stops, the window's pixels"),
        ("main_window.Fonts", "the LOGFONT each control asks for, read inside the program (probe/fontspy)"),
        ("main_window.Typing", "Cyrillic typed through the Wine session's Russian keyboard group"),
        ("main_window.Closing", "idle: WM_CLOSE, the caption's close button and Alt+F4, which need the frame "
                                "that Win32 draws (no window manager under the GTK program's Xvfb)"),
        ("counting.TypedTextOverwritten", "typing while workers count, read from the box's own record (fontspy)"),
        ("counting.ClosingWhileCounting", "the caption's close button, drawn by Win32"),
        ("counting.MovingWhileCounting", "the system's modal move loop of a window dragged by its caption"),
        ("counting.ThreadExhaustion", "the error box once a 32-bit process's address space has no room for a "
                                      "thread (the GTK tree refuses threads by cgroup: error_box.ThreadRefused)"),
        ("dpi.*", "fonts and ink at the prefix's screen DPI, and the label's face replaced in the prefix"),
        ("error_box.*", "Win32 fixture programs (a throwing handler, a form without its stored description)"),
        ("load.*", "the process's handle and memory counters (GetProcessMemoryInfo, VirtualQueryEx)"),
        ("modal_step.*", "a Win32 fixture whose step shows the system's own message box"),
    ],
    "gtk": [
        ("command_line.*", "the GTK program's command line (the Windows program takes none)"),
        ("dpi.*", "the desktop's text scale in exact Pango metrics, GDK_SCALE, fontconfig without the narrow face"),
        ("error_box.ThreadRefused", "a thread refused through a cgroup or RLIMIT_NPROC (the Wine tree runs out of address space "
                                    "instead: counting.ThreadExhaustion)"),
        ("main_window.Window", "fonts as AT-SPI's text attributes"),
        ("main_window.Accessibility", "accessible names and relations (AT-SPI)"),
        ("main_window.Icon", "the window's _NET_WM_ICON sizes"),
        ("screen_reader.ListenerAttached", "an AT-SPI listener of text changes"),
        ("wayland.OnWeston", "the program on Wayland"),
    ],
}


def groups(driver):
    """The table's groups for `driver`, in order: {group: [rows]}."""
    found = {}
    for row in TABLE:
        if driver in row.drivers:
            found.setdefault(row.group, []).append(row)
    return found


def snake(name):
    return "".join(f"_{c.lower()}" if c.isupper() else c for c in name).lstrip("_")


def define_tests(namespace, driver_name, make_driver):
    """Puts one unittest class per group of the table for `driver_name` into `namespace` (a test
    script's globals()): make_driver(name) gives a driver for the class. A group of several rows
    starts one program that each row reads."""
    for group, rows in groups(driver_name).items():
        shared = len(rows) > 1

        def set_up(cls, shared=shared):
            cls.driver = make_driver(f"behaviour-{cls.__name__}")
            cls.addClassCleanup(cls.driver.close)
            if shared:
                cls.app = cls.driver.start()

        body = {"setUpClass": classmethod(set_up), "__doc__": "; ".join(row.check.__doc__ or row.name for row in rows)}
        for row in rows:
            def test(self, row=row, shared=shared):
                row.check(self, self.app if shared else self.driver)
            test.__doc__ = row.check.__doc__
            body[f"test_{snake(row.name)}"] = test
        namespace[group] = type(group, (unittest.TestCase,), body)


def main(argv):
    if len(argv) == 2 and argv[0] == "--list":
        for group, rows in groups(argv[1]).items():
            alone = any(row.alone for row in rows)
            print(group + (" alone" if alone else ""))
        return 0
    if len(argv) == 1 and argv[0] == "--table":
        print("| behaviour | " + " | ".join(DRIVERS) + " |")
        print("| --- |" + " --- |" * len(DRIVERS))
        for row in TABLE:
            cells = ["yes" if d in row.drivers else f"no: {row.why}" for d in DRIVERS]
            print(f"| {row.group}.{row.name} | " + " | ".join(cells) + " |")
        for driver, cases in PLATFORM_CASES.items():
            for case, why in cases:
                cells = [f"{driver} only: {why}" if d == driver else "no" for d in DRIVERS]
                print(f"| {case} | " + " | ".join(cells) + " |")
        return 0
    print("usage: behaviours.py --list DRIVER | --table", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
