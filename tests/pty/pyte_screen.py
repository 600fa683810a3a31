#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal whose output pyte reads: a second
terminal emulator beside tmux, which answers nothing the program might ask.

    pyte_screen.py COLS ROWS [WAIT KEYS]... -- PROGRAM [ARG]...

Each WAIT is a text the screen must show before the KEYS after it are typed;
the screen as it is then is printed ("shot<TAB>K<TAB>text" for each row of
the K-th, from 0, and "shotcolours<TAB>K<TAB>R<TAB>hex"). When the program has
ended, prints its screen and what scrolled off it:

    history<TAB>text       each row that left the top, oldest first
    row<TAB>text           each row of the screen, trailing blanks dropped
    colours<TAB>R<TAB>hex  the PC colour of each cell of row R ("." default)
    cursor<TAB>R<TAB>C     where the cursor is, from 1
    status<TAB>N           the exit status (negative: the signal)
    asked<TAB>SEQUENCE     for each question or region the program wrote

Exits with 2 when a text is not shown or the program does not end in time.
"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

import pyte

DEADLINE_S = 60
# pyte's colour names, back to the PC's numbers (the bright ones come from
# the codes 90..97, which pyte names as the dark ones and marks bold).
PC_COLOURS = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
              "magenta": 5, "brown": 6, "white": 7}
QUESTIONS = [b"\x1b[6n", b"\x1b[5n", b"\x1b[c", b"\x1b[>c"]


class PcScreen(pyte.HistoryScreen):
    """A screen that keeps whether a colour came as a bright code."""

    def select_graphic_rendition(self, *attrs, private=False):
        bright = None
        for a in attrs:
            if 90 <= a <= 97:
                bright = True
            elif 30 <= a <= 37 or a in (0, 39):
                bright = False
        super().select_graphic_rendition(*attrs)
        if bright is not None:
            self.cursor.attrs = self.cursor.attrs._replace(
                strikethrough=bright)


def colour(char):
    if char.fg == "default":
        return "."
    n = PC_COLOURS.get(char.fg)
    if n is None:
        return "?"
    return "%x" % (n + (8 if char.strikethrough else 0))


def main():
    args = sys.argv[1:]
    split = args.index("--")
    cols, rows = int(args[0]), int(args[1])
    steps = args[2:split]
    program = args[split + 1:]

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    env = dict(os.environ, TERM="xterm")

    def controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(program, stdin=slave, stdout=slave, stderr=slave,
                             env=env, start_new_session=True,
                             preexec_fn=controlling_terminal)
    os.close(slave)

    screen = PcScreen(cols, rows, history=10000)
    stream = pyte.ByteStream(screen)
    written = b""
    deadline = time.monotonic() + DEADLINE_S

    def shown():
        return "\n".join(screen.display)

    def take(timeout):
        nonlocal written
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(master, 65536)
        except OSError:
            return False
        if not data:
            return False
        written += data
        stream.feed(data)
        return True

    def rows_out(kind, prefix):
        lines = []
        for r, line in enumerate(screen.display, start=1):
            lines.append("%s\t%s%s" % (kind, prefix, line.rstrip()))
            cells = "".join(colour(screen.buffer[r - 1][c]) for c in range(cols))
            lines.append("%scolours\t%s%d\t%s" % (kind, prefix, r, cells))
        return lines

    out = []
    shots = 0
    open_ = True
    while steps:
        wait, keys = steps[0], steps[1]
        while open_ and wait not in shown():
            if time.monotonic() > deadline:
                sys.stdout.write(shown() + "\n")
                sys.exit("pyte_screen: %r never shown" % wait)
            open_ = take(0.1)
        out += rows_out("shot", "%d\t" % shots)
        shots += 1
        os.write(master, keys.encode())
        steps = steps[2:]
    while open_ and child.poll() is None or open_ and take(0):
        if time.monotonic() > deadline:
            sys.stdout.write(shown() + "\n")
            sys.exit("pyte_screen: the program did not end")
        open_ = take(0.05)
    status = child.wait()

    for line in screen.history.top:
        text = "".join(line[c].data for c in range(cols) if c in line)
        out.append("history\t" + text.rstrip())
    out += rows_out("row", "")
    out.append("cursor\t%d\t%d" % (screen.cursor.y + 1, screen.cursor.x + 1))
    out.append("status\t%d" % status)
    for q in QUESTIONS:
        if q in written:
            out.append("asked\t" + repr(q))
    if re.search(rb"\x1b\[[0-9;]*r", written):
        out.append("asked\tscrolling region")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
