#!/usr/bin/env python3
"""A step that opens a modal loop of its own: modal_step.exe's "Ask" worker shows the system's own
message box from inside its hand-over, while its "Count" worker counts. The count goes on behind
the box, and after OK the window is as before. The fixture is in fixtures/.

Each class is one CTest test (see CMakeLists.txt): python3 test_modal_step.py StepShowsTheSystemsBox
"""

import harness
from harness import IDOK


class StepShowsTheSystemsBox(harness.SessionTest):
    def setUp(self):
        self.program = self.session.launch(harness.env_path("E2E_MODAL_STEP"))
        self.addCleanup(self.program.kill)
        self.window = self.program.wait_window(class_="TModalStepForm", title="Modal step")
        self.edit, self.count, self.ask = self.window["children"]

    def shown(self):
        text = self.session.probe.text(self.edit["hwnd"])
        return int(text) if text.isdigit() else 0

    def test_the_other_workers_steps_run_while_the_box_is_open(self):
        self.session.click_centre(self.count)
        self.wait_for(lambda: self.shown() > 0, "the counting worker's first value")
        self.session.click_centre(self.ask)
        box = self.program.wait_dialog(pid=self.window["pid"])
        self.assertEqual(box["caption"], "Asking")
        self.assertEqual(box["message"], "Go on?")
        behind = self.shown()
        self.wait_for(lambda: self.shown() >= behind + 500, f"counting on behind the box from {behind}")
        button = next(b for b in box["buttons"] if b["id"] == IDOK)
        self.session.click_centre(button)
        self.session.probe.wait_gone(box["hwnd"])
        answered = self.shown()
        self.wait_for(lambda: self.shown() > answered or self.shown() == 65535, "counting on after OK")
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    harness.main()
