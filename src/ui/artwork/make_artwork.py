#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the wizard's pictures as SVG files beside this script: the three mode pictures, the header
pictures, the scan dialog's category pictures, the small button pictures, the preview's pictures for
files it cannot show and the found-files list's pictures of a file's condition. One accent colour and one
grey throughout; run it again after changing them (the SVG files are committed and compiled in)."""
import os

ACCENT = "#1f6fd1"
LIGHT = "#dbe8f8"
GREY = "#5f6770"
RED = "#c8372d"
AMBER = "#e8a317"
GREEN = "#2e8540"
HERE = os.path.dirname(os.path.abspath(__file__))


def svg(size, body, w=None):
    w = w or size
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{size}" '
            f'viewBox="0 0 {w} {size}">\n{body}\n</svg>\n')


def document(x, y, s, fill=LIGHT):
    """A sheet with a folded corner at (x, y), s wide."""
    h = s * 1.3
    f = s * 0.3
    return (f'<path d="M{x} {y} h{s - f} l{f} {f} v{h - f} h{-s} z" fill="{fill}" stroke="{ACCENT}" '
            f'stroke-width="{s * 0.06:.1f}" stroke-linejoin="round"/>'
            f'<path d="M{x + s - f} {y} v{f} h{f}" fill="none" stroke="{ACCENT}" stroke-width="{s * 0.06:.1f}" '
            f'stroke-linejoin="round"/>')


def magnifier(cx, cy, r):
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="white" fill-opacity="0.85" stroke="{ACCENT}" '
            f'stroke-width="{r * 0.28:.1f}"/>'
            f'<line x1="{cx + r * 0.72:.1f}" y1="{cy + r * 0.72:.1f}" x2="{cx + r * 1.6:.1f}" '
            f'y2="{cy + r * 1.6:.1f}" stroke="{ACCENT}" stroke-width="{r * 0.4:.1f}" stroke-linecap="round"/>')


def disk(cx, cy, r):
    """A drive seen as a pie: one slice lifted out (the lost partition)."""
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{LIGHT}" stroke="{ACCENT}" stroke-width="{r * 0.09:.1f}"/>'
            f'<circle cx="{cx}" cy="{cy}" r="{r * 0.18:.1f}" fill="{ACCENT}"/>'
            f'<path d="M{cx + r * 0.15:.1f} {cy - r * 0.15:.1f} l0 {-r * 1.0:.1f} a{r} {r} 0 0 1 {r * 1.0:.1f} {r * 1.0:.1f} z" '
            f'fill="{ACCENT}" transform="translate({r * 0.12:.1f} {-r * 0.12:.1f})"/>')


def clock(cx, cy, r):
    """A saved state brought back: a clock face with a return arrow."""
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{LIGHT}" stroke="{ACCENT}" stroke-width="{r * 0.1:.1f}"/>'
            f'<path d="M{cx} {cy - r * 0.6:.1f} V{cy} L{cx + r * 0.45:.1f} {cy + r * 0.3:.1f}" fill="none" '
            f'stroke="{ACCENT}" stroke-width="{r * 0.12:.1f}" stroke-linecap="round" stroke-linejoin="round"/>'
            f'<path d="M{cx - r * 1.25:.1f} {cy - r * 0.15:.1f} l{r * 0.25:.1f} {r * 0.4:.1f} l{r * 0.3:.1f} {-r * 0.35:.1f}" '
            f'fill="none" stroke="{ACCENT}" stroke-width="{r * 0.12:.1f}" stroke-linecap="round" stroke-linejoin="round"/>')


def picture(s):
    return (f'<rect x="{s*0.1}" y="{s*0.2}" width="{s*0.8}" height="{s*0.6}" rx="{s*0.08}" fill="{LIGHT}" '
            f'stroke="{ACCENT}" stroke-width="{s*0.08}"/>'
            f'<path d="M{s*0.18} {s*0.72} l{s*0.2} {-s*0.25} l{s*0.14} {s*0.15} l{s*0.1} {-s*0.1} l{s*0.2} {s*0.2} z" fill="{ACCENT}"/>'
            f'<circle cx="{s*0.66}" cy="{s*0.38}" r="{s*0.07}" fill="{ACCENT}"/>')


def video(s):
    return (f'<rect x="{s*0.1}" y="{s*0.22}" width="{s*0.8}" height="{s*0.56}" rx="{s*0.08}" fill="{LIGHT}" '
            f'stroke="{ACCENT}" stroke-width="{s*0.08}"/>'
            f'<path d="M{s*0.42} {s*0.36} l{s*0.22} {s*0.14} l{-s*0.22} {s*0.14} z" fill="{ACCENT}"/>')


def archive(s):
    return (f'<rect x="{s*0.15}" y="{s*0.12}" width="{s*0.7}" height="{s*0.76}" rx="{s*0.06}" fill="{LIGHT}" '
            f'stroke="{ACCENT}" stroke-width="{s*0.08}"/>'
            + "".join(f'<rect x="{s*0.44}" y="{s*(0.16 + 0.1*i)}" width="{s*0.12}" height="{s*0.06}" fill="{ACCENT}"/>'
                      for i in range(4))
            + f'<rect x="{s*0.4}" y="{s*0.58}" width="{s*0.2}" height="{s*0.16}" rx="{s*0.03}" fill="{ACCENT}"/>')


def docs(s):
    return document(s * 0.2, s * 0.1, s * 0.6) + "".join(
        f'<line x1="{s*0.3}" y1="{s*(0.45 + 0.12*i)}" x2="{s*0.7}" y2="{s*(0.45 + 0.12*i)}" '
        f'stroke="{ACCENT}" stroke-width="{s*0.06}"/>' for i in range(3))


def all_files(s):
    return (f'<rect x="{s*0.22}" y="{s*0.1}" width="{s*0.6}" height="{s*0.6}" rx="{s*0.06}" fill="white" '
            f'stroke="{ACCENT}" stroke-width="{s*0.07}"/>'
            f'<rect x="{s*0.14}" y="{s*0.2}" width="{s*0.6}" height="{s*0.6}" rx="{s*0.06}" fill="white" '
            f'stroke="{ACCENT}" stroke-width="{s*0.07}"/>'
            f'<rect x="{s*0.06}" y="{s*0.3}" width="{s*0.6}" height="{s*0.6}" rx="{s*0.06}" fill="{LIGHT}" '
            f'stroke="{ACCENT}" stroke-width="{s*0.07}"/>')


def pause(s):
    return (f'<circle cx="{s/2}" cy="{s/2}" r="{s*0.45}" fill="{ACCENT}"/>'
            f'<rect x="{s*0.34}" y="{s*0.28}" width="{s*0.11}" height="{s*0.44}" fill="white"/>'
            f'<rect x="{s*0.55}" y="{s*0.28}" width="{s*0.11}" height="{s*0.44}" fill="white"/>')


def play(s):
    return (f'<circle cx="{s/2}" cy="{s/2}" r="{s*0.45}" fill="{ACCENT}"/>'
            f'<path d="M{s*0.4} {s*0.28} l{s*0.32} {s*0.22} l{-s*0.32} {s*0.22} z" fill="white"/>')


def cancel(s):
    return (f'<circle cx="{s/2}" cy="{s/2}" r="{s*0.45}" fill="{GREY}"/>'
            f'<path d="M{s*0.33} {s*0.33} L{s*0.67} {s*0.67} M{s*0.67} {s*0.33} L{s*0.33} {s*0.67}" '
            f'stroke="white" stroke-width="{s*0.1}" stroke-linecap="round"/>')


def mode_lost_file(s):
    return document(s * 0.18, s * 0.1, s * 0.5) + magnifier(s * 0.6, s * 0.6, s * 0.17)


def mode_lost_partition(s):
    return disk(s * 0.48, s * 0.54, s * 0.36)


def mode_state(s):
    return clock(s * 0.56, s * 0.52, s * 0.34)


def cross_badge(cx, cy, r):
    """A red disc with a white cross: the file could not be read."""
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{RED}"/>'
            f'<path d="M{cx - r*0.4:.1f} {cy - r*0.4:.1f} L{cx + r*0.4:.1f} {cy + r*0.4:.1f} '
            f'M{cx + r*0.4:.1f} {cy - r*0.4:.1f} L{cx - r*0.4:.1f} {cy + r*0.4:.1f}" stroke="white" '
            f'stroke-width="{r*0.22:.1f}" stroke-linecap="round"/>')


def padlock(cx, cy, s):
    """A closed padlock s wide centred at (cx, cy): the file is encrypted."""
    return (f'<path d="M{cx - s*0.28:.1f} {cy} v{-s*0.22:.1f} a{s*0.28:.1f} {s*0.28:.1f} 0 0 1 {s*0.56:.1f} 0 '
            f'v{s*0.22:.1f}" fill="none" stroke="{GREY}" stroke-width="{s*0.12:.1f}"/>'
            f'<rect x="{cx - s/2:.1f}" y="{cy:.1f}" width="{s}" height="{s*0.72:.1f}" rx="{s*0.1:.1f}" fill="{AMBER}" '
            f'stroke="{GREY}" stroke-width="{s*0.06:.1f}"/>'
            f'<circle cx="{cx}" cy="{cy + s*0.3:.1f}" r="{s*0.09:.1f}" fill="{GREY}"/>'
            f'<rect x="{cx - s*0.035:.1f}" y="{cy + s*0.33:.1f}" width="{s*0.07:.1f}" height="{s*0.2:.1f}" fill="{GREY}"/>')


def warning(cx, cy, s):
    """An amber triangle with an exclamation mark: the file is too large to show."""
    h = s * 0.87
    return (f'<path d="M{cx} {cy - h/2:.1f} L{cx + s/2:.1f} {cy + h/2:.1f} H{cx - s/2:.1f} z" fill="{AMBER}" '
            f'stroke="{GREY}" stroke-width="{s*0.05:.1f}" stroke-linejoin="round"/>'
            f'<rect x="{cx - s*0.05:.1f}" y="{cy - h*0.2:.1f}" width="{s*0.1:.1f}" height="{h*0.4:.1f}" rx="{s*0.04:.1f}" '
            f'fill="{GREY}"/>'
            f'<circle cx="{cx}" cy="{cy + h*0.33:.1f}" r="{s*0.06:.1f}" fill="{GREY}"/>')


def lines(x, y, w, n, gap):
    return "".join(f'<line x1="{x}" y1="{y + gap*i:.1f}" x2="{x + w}" y2="{y + gap*i:.1f}" stroke="{ACCENT}" '
                   f'stroke-width="{gap*0.3:.1f}" stroke-linecap="round"/>' for i in range(n))


def failure_error(s):
    return document(s * 0.2, s * 0.08, s * 0.5) + lines(s * 0.28, s * 0.4, s * 0.3, 3, s * 0.09) + \
        cross_badge(s * 0.68, s * 0.7, s * 0.2)


def failure_encrypted(s):
    return document(s * 0.2, s * 0.08, s * 0.5) + lines(s * 0.28, s * 0.4, s * 0.3, 3, s * 0.09) + \
        padlock(s * 0.68, s * 0.6, s * 0.34)


def preview_failure(s):
    return (document(s * 0.3, s * 0.04, s * 0.46, "white") + document(s * 0.24, s * 0.1, s * 0.46, "white") +
            document(s * 0.18, s * 0.16, s * 0.46) + lines(s * 0.26, s * 0.46, s * 0.26, 3, s * 0.09) +
            warning(s * 0.68, s * 0.72, s * 0.4))


def condition_intact(s):
    """A green disc with a white tick: the file's check passed."""
    c, r = s / 2, s * 0.46
    return (f'<circle cx="{c}" cy="{c}" r="{r:.1f}" fill="{GREEN}"/>'
            f'<path d="M{s*0.27:.1f} {s*0.52:.1f} L{s*0.43:.1f} {s*0.68:.1f} L{s*0.74:.1f} {s*0.34:.1f}" fill="none" '
            f'stroke="white" stroke-width="{s*0.14:.1f}" stroke-linecap="round" stroke-linejoin="round"/>')


def condition_damaged(s):
    """A red disc with a white exclamation mark: something in the file is wrong."""
    c, r = s / 2, s * 0.46
    return (f'<circle cx="{c}" cy="{c}" r="{r:.1f}" fill="{RED}"/>'
            f'<line x1="{c}" y1="{s*0.24:.1f}" x2="{c}" y2="{s*0.56:.1f}" stroke="white" '
            f'stroke-width="{s*0.15:.1f}" stroke-linecap="round"/>'
            f'<circle cx="{c}" cy="{s*0.76:.1f}" r="{s*0.085:.1f}" fill="white"/>')


def condition_unchecked(s):
    """A grey ring with a question mark: nothing could tell what the file is worth."""
    c, r = s / 2, s * 0.42
    return (f'<circle cx="{c}" cy="{c}" r="{r:.1f}" fill="white" stroke="{GREY}" stroke-width="{s*0.08:.1f}"/>'
            f'<path d="M{s*0.37:.1f} {s*0.38:.1f} a{s*0.13:.1f} {s*0.13:.1f} 0 1 1 {s*0.19:.1f} {s*0.12:.1f} '
            f'c{-s*0.06:.1f} {s*0.03:.1f} {-s*0.06:.1f} {s*0.06:.1f} {-s*0.06:.1f} {s*0.1:.1f}" fill="none" '
            f'stroke="{GREY}" stroke-width="{s*0.11:.1f}" stroke-linecap="round" stroke-linejoin="round"/>'
            f'<circle cx="{c}" cy="{s*0.75:.1f}" r="{s*0.07:.1f}" fill="{GREY}"/>')


FILES = {
    "mode_lost_file.svg": svg(96, mode_lost_file(96)),
    "mode_lost_partition.svg": svg(96, mode_lost_partition(96)),
    "mode_state.svg": svg(96, mode_state(96)),
    "category_pictures.svg": svg(24, picture(24)),
    "category_video.svg": svg(24, video(24)),
    "category_archives.svg": svg(24, archive(24)),
    "category_documents.svg": svg(24, docs(24)),
    "category_all.svg": svg(24, all_files(24)),
    "pause.svg": svg(24, pause(24)),
    "continue.svg": svg(24, play(24)),
    "cancel.svg": svg(24, cancel(24)),
    "failure_error.svg": svg(128, failure_error(128)),
    "failure_encrypted.svg": svg(128, failure_encrypted(128)),
    "preview_failure.svg": svg(128, preview_failure(128)),
    "condition_intact.svg": svg(16, condition_intact(16)),
    "condition_damaged.svg": svg(16, condition_damaged(16)),
    "condition_unchecked.svg": svg(16, condition_unchecked(16)),
}

if __name__ == "__main__":
    for name, text in FILES.items():
        with open(os.path.join(HERE, name), "w") as f:
            f.write(text)
