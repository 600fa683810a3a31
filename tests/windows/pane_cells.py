#!/usr/bin/env python3
"""Turns a tmux pane captured with colours (capture-pane -e -p) into what a
person sees: for each row, its text and the foreground colour of each cell
(the terminal's default foreground counted as light grey, which is what the
programs ask for), so that two programs' screens can be compared whatever
escape sequences their terminals used to draw them."""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(line):
    fg = 37
    out_text, out_colours = [], []
    pos = 0
    for match in SGR.finditer(line + "\x1b[m"):
        for ch in line[pos:match.start()]:
            out_text.append(ch)
            out_colours.append("%02d" % fg)
        pos = match.end()
        params = [int(p) if p else 0 for p in match.group(1).split(";")]
        for p in params:
            if p in (0, 39):
                fg = 37
            elif 30 <= p <= 37 or 90 <= p <= 97:
                fg = p
    # Blanks at the end of a row show nothing, whatever their colour.
    while out_text and out_text[-1] == " ":
        out_text.pop()
        out_colours.pop()
    return "".join(out_text), " ".join(c for t, c in zip(out_text, out_colours) if t != " ")


for raw in sys.stdin.read().split("\n"):
    text, colours = cells(raw)
    print(text)
    print("  " + colours)
