#!/usr/bin/python3
"""The native program at the desktop's text scale, as the Windows program at a screen's DPI: at
150 % and 200 % (the X resource Xft.dpi at 144 and 192, as xrdb loads it, or GDK_DPI_SCALE) the
window and its controls are at their stored places times DPI / 96, the fonts are set in pixels of
that DPI, and every caption and the box's last count are whole inside their controls. GDK_SCALE=2
(integer scaling) instead doubles the whole window, laid out as at 96 DPI. Where the label's face
(Arial Narrow, which fontconfig finds as Liberation Sans Narrow) is missing, the label grows up to
the box and no further, its caption cut there."""

import os
import tempfile
import unittest
from pathlib import Path

import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

from harness import BUTTON, EDIT, FORM, LABEL, WAIT, Session, extents, main, text_of, wait_for  # noqa: E402
import pyatspi  # noqa: E402

CAPTION, BUTTON_CAPTION, LAST_COUNT = "Результат", "Старт потока", "65535"
# The fonts as the form and the library ask for them, in pixels at 96 DPI.
LABEL_FONT = ("Arial Narrow", Pango.Weight.BOLD, 16)
DEFAULT_FONT = ("Liberation Sans,Arial,Sans", Pango.Weight.NORMAL, 12)
# Around a text inside the control (Adwaita, less what the library's style takes away): the
# button's 4 pixels a side and its 1-pixel border; the entry's 8 pixels a side and its border.
BUTTON_FRAME, ENTRY_FRAME = 2 * (4 + 1), 2 * (8 + 1)
# Text scales (what, DPI, X resources, environment).
SCALES = [
    ("Xft.dpi 144", 144, ["Xft.dpi:\t144"], {}),
    ("Xft.dpi 192", 192, ["Xft.dpi:\t192"], {}),
    ("GDK_DPI_SCALE=1.5", 144, None, {"GDK_DPI_SCALE": "1.5"}),
    ("GDK_DPI_SCALE=2", 192, None, {"GDK_DPI_SCALE": "2"}),
]


def scaled(value, dpi):
    """A stored value at `dpi`, halves rounded up, as the library rounds them."""
    return (value * dpi + 48) // 96


def scaled_rect(rect, dpi):
    return tuple(scaled(v, dpi) for v in rect)


def text_attributes(accessible):
    return dict(a.split(":", 1) for a in accessible.queryText().getDefaultAttributes().split(";") if ":" in a)


def text_size(text, font, dpi):
    """(width, height) of `text` laid out in `font` (family, weight, pixels at 96 DPI) at `dpi`, as
    fontconfig here finds it."""
    family, weight, pixels = font
    layout = Pango.Layout.new(PangoCairo.FontMap.get_default().create_context())
    description = Pango.FontDescription.from_string(family)
    description.set_weight(weight)
    description.set_absolute_size(scaled(pixels, dpi) * Pango.SCALE)
    layout.set_font_description(description)
    layout.set_text(text, -1)
    return layout.get_pixel_size()


def range_extents(accessible):
    """Where the accessible's whole text is laid out, in its window."""
    text = accessible.queryText()
    return tuple(text.getRangeExtents(0, text.characterCount, pyatspi.WINDOW_COORDS))


class TextScale(unittest.TestCase):
    """One program per text scale, looked at and counting once."""

    def check_places(self, s, window, box, label, button, dpi):
        self.assertEqual(s.geometry(window), scaled_rect((FORM["left"], FORM["top"], FORM["width"], FORM["height"]), dpi),
                         "the window: no window manager, so the X window is the client area")
        self.assertEqual(extents(box), scaled_rect(EDIT, dpi), "the box")
        self.assertEqual(extents(button), scaled_rect(BUTTON, dpi), "the button")
        x, y, width, height = extents(label)
        self.assertEqual((x, y, height), scaled_rect((LABEL[0], LABEL[1], LABEL[3]), dpi), "the label's place")
        self.assertGreaterEqual(width, scaled(LABEL[2], dpi), "the label's width")
        self.assertLess(x + width, extents(box)[0], "the label's right edge, left of the box")

    def check_fonts(self, box, label, dpi):
        # GTK gives sizes in points at the text DPI: the same points, more pixels.
        for what, accessible, (family, weight, pixels) in [("label", label, LABEL_FONT), ("box", box, DEFAULT_FONT)]:
            attributes = text_attributes(accessible)
            self.assertEqual(attributes.get("family-name"), family, f"the {what}'s family")
            self.assertEqual(attributes.get("weight"), str(int(weight)), f"the {what}'s weight")
            self.assertEqual(attributes.get("size"), f"{pixels * 72 // 96}", f"the {what}'s size in points")
        # In pixels: the label's text as tall and wide as the caption in its font at this DPI.
        width, height = text_size(CAPTION, LABEL_FONT, dpi)
        self.assertEqual(range_extents(label)[2:], (width, height), "the label's text, laid out")

    def check_captions_whole(self, box, label, button, dpi):
        x, _, width, _ = extents(label)
        self.assertLessEqual(text_size(CAPTION, LABEL_FONT, dpi)[0], width, "the label's caption fits it")
        self.assertEqual(range_extents(label)[0], x, "the label's text starts at its left")
        caption = text_size(BUTTON_CAPTION, DEFAULT_FONT, dpi)[0]
        self.assertLessEqual(caption, extents(button)[2] - BUTTON_FRAME, "the button's caption fits it")
        digits = text_size(LAST_COUNT, DEFAULT_FONT, dpi)[0]
        self.assertLessEqual(digits, extents(box)[2] - ENTRY_FRAME, "the last count fits the box")

    def test_places_fonts_and_captions_scale_with_the_text(self):
        for what, dpi, resources, env in SCALES:
            with self.subTest(what), Session(f"text-scale-{dpi}-{'xft' if resources else 'env'}", env=env,
                                             xresources=resources) as s:
                window = s.window_named("Потоки")
                _, box, label, button = s.main_window()
                self.check_places(s, window, box, label, button, dpi)
                self.check_fonts(box, label, dpi)
                self.check_captions_whole(box, label, button, dpi)
                s.click(button)
                wait_for("the count to reach 65535", lambda: text_of(box) == LAST_COUNT, timeout=3 * WAIT)
                s.screenshot("counted")


class IntegerScale(unittest.TestCase):
    """GDK_SCALE=2: the X window twice the client area's size in pixels, everything inside laid
    out as at 96 DPI in GTK's logical pixels, the text at 96 DPI's sizes (not scaled twice)."""

    def test_the_window_is_doubled_once(self):
        with Session("integer-scale", env={"GDK_SCALE": "2"}) as s:
            window = s.window_named("Потоки")
            _, box, label, button = s.main_window()
            self.assertEqual(s.geometry(window), tuple(2 * v for v in (FORM["left"], FORM["top"], FORM["width"],
                                                                       FORM["height"])))
            for what, accessible, stored in [("box", box, EDIT), ("label", label, LABEL), ("button", button, BUTTON)]:
                self.assertEqual(extents(accessible), stored, what)
            self.assertEqual(range_extents(label)[2:], text_size(CAPTION, LABEL_FONT, 96), "the label's text")
            self.assertEqual(text_attributes(label).get("size"), "12")


class MissingNarrowFace(unittest.TestCase):
    """Fontconfig without Liberation Sans Narrow: Arial Narrow is a wider face then. The label
    grows up to the box, no further, at 96 DPI and at 150 %; its caption is cut (its text laid out
    in no more than the label), the whole caption still its text and its accessible name."""

    CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><pattern>
    <patelt name="family"><string>Liberation Sans Narrow</string></patelt>
  </pattern></rejectfont></selectfont>
</fontconfig>
"""

    def test_the_label_stops_at_the_box(self):
        with tempfile.TemporaryDirectory(prefix="potoki-fonts-") as folder:
            config = Path(folder) / "fonts.conf"
            config.write_text(self.CONFIG, encoding="utf-8")
            for dpi in (96, 144):
                resources = [f"Xft.dpi:\t{dpi}"]
                with self.subTest(dpi=dpi), Session(f"missing-face-{dpi}", xresources=resources,
                                                    env={"FONTCONFIG_FILE": str(config)}) as s:
                    _, box, label, _ = s.main_window()
                    x, y, width, height = extents(label)
                    box_left = extents(box)[0]
                    self.assertEqual((x, y, height), scaled_rect((LABEL[0], LABEL[1], LABEL[3]), dpi))
                    self.assertEqual(x + width, box_left, "the label's right edge: its last column left of the box")
                    self.assertLessEqual(sum(range_extents(label)[0::2]), box_left, "the label's text, cut")
                    self.assertEqual(text_of(label), CAPTION)
                    self.assertEqual(label.name, CAPTION)
                    s.screenshot("cut")
        self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    main()
