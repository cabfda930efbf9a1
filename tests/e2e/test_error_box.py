#!/usr/bin/env python3
"""The application's error box, shown for an exception that a click handler lets out and for a
form whose stored description is missing: caption, text, icon and buttons, and what OK and
Cancel do. The fixture programs are in fixtures/.

Each class is one CTest test (see CMakeLists.txt): python3 test_error_box.py HandlerException
"""

from pathlib import Path

import harness
from harness import IDCANCEL, IDOK

BOX_TAIL = "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program."
# The placeholder takes the form's class name (the resource itself is named TFORM1).
MISSING_FORM = ("Form resource TForm1 not found. For resourceless forms CreateNew constructor must be used. "
                "See the global variable RequireDerivedFormResource.")

# throwing.exe: the controls in z-order, and what each button's handler throws.
EDIT, FAIL, FAIL_WITH_STOP, ABORT = range(4)


class ErrorBoxTest(harness.SessionTest):
    def check_box(self, box, exe, message):
        """The box as the user sees it: caption, whole text, icon, and the buttons OK and Cancel."""
        self.assertEqual(box["caption"], Path(exe).stem, "the caption is the program's name")
        self.assertEqual(box["message"], message + BOX_TAIL)
        self.assertEqual(box["icon"], "error", f"icon (pixels differing per standard icon: {box.get('icon_scores')})")
        self.assertEqual([(b["id"], b["text"]) for b in box["buttons"]], [(IDOK, "OK"), (IDCANCEL, "Cancel")])

    def press(self, box, button_id):
        """Clicks a button of the box with the mouse."""
        button = next(b for b in box["buttons"] if b["id"] == button_id)
        self.session.click_centre(button)


class HandlerException(ErrorBoxTest):
    """throwing.exe: its buttons' click handlers throw."""

    def setUp(self):
        self.exe = harness.env_path("E2E_THROWING")
        self.program = self.session.launch(self.exe)
        self.addCleanup(self.program.kill)
        self.window = self.program.wait_window(class_="TThrowForm", title="Throwing")
        self.controls = self.window["children"]

    def raise_box(self, button):
        """Clicks one of the fixture's buttons and waits for the error box it brings up."""
        self.session.click_centre(self.controls[button])
        return self.program.wait_dialog(pid=self.window["pid"])

    def test_box_shows_the_message_with_a_full_stop_added_only_when_missing(self):
        cases = [(FAIL, "The handler failed."), (FAIL_WITH_STOP, "Счёт не удался.")]
        for button, message in cases:
            with self.subTest(message=message):
                box = self.raise_box(button)
                self.check_box(box, self.exe, message)
                self.press(box, IDOK)
                self.session.probe.wait_gone(box["hwnd"])

    def test_ok_goes_on_with_the_window_open_and_working(self):
        box = self.raise_box(FAIL)
        self.press(box, IDOK)
        self.session.probe.wait_gone(box["hwnd"])
        self.assertTrue(self.program.running())
        # The window still handles input: a click and typing reach the box.
        self.session.click_centre(self.controls[EDIT])
        self.session.type_text("still here")
        self.wait_equal(lambda: self.session.probe.text(self.controls[EDIT]["hwnd"]), "still here",
                        "typed text in the window after OK")

    def test_cancel_ends_the_program_at_once_with_exit_code_0(self):
        box = self.raise_box(FAIL)
        self.press(box, IDCANCEL)
        self.assertEqual(self.program.wait_exit(), 0, "exit code after Cancel")

    def test_abort_is_ignored_silently(self):
        self.session.click_centre(self.controls[ABORT])
        self.wait_equal(lambda: self.session.probe.text(self.controls[EDIT]["hwnd"]), "aborted",
                        "the abort handler's write to the box")
        # Input is handled in order: had the abort shown a box, it would come before this one.
        box = self.raise_box(FAIL)
        self.assertEqual(box["message"], "The handler failed." + BOX_TAIL)
        self.press(box, IDOK)
        self.session.probe.wait_gone(box["hwnd"])


class MissingFormResource(ErrorBoxTest):
    """no_form.exe: the start-up sequence for a form class that has no stored description."""

    def setUp(self):
        self.exe = harness.env_path("E2E_NO_FORM")
        self.program = self.session.launch(self.exe)
        self.addCleanup(self.program.kill)
        self.box = self.program.wait_dialog()

    def test_box_names_the_missing_resource_and_no_window_appears(self):
        self.check_box(self.box, self.exe, MISSING_FORM)
        windows = self.session.probe.windows(pid=self.box["pid"])
        self.assertEqual([w["class"] for w in windows if w["class"] == "TForm1"], [], "a TForm1 window exists")
        self.assertEqual([w["class"] for w in windows if w["visible"]], ["#32770"], "visible windows")

    def test_ok_ends_the_program_as_there_is_no_window(self):
        self.press(self.box, IDOK)
        code = self.program.wait_exit()
        print(f"\nexit code after OK: {code}")

    def test_cancel_ends_the_program_with_exit_code_0(self):
        self.press(self.box, IDCANCEL)
        self.assertEqual(self.program.wait_exit(), 0, "exit code after Cancel")


if __name__ == "__main__":
    harness.main()
