#!/usr/bin/env python3
"""Finds characters in the program's user-facing strings that no installed font can draw.

The fonts installed with the program have no emoji: such a character shows as an empty box. Every
symbol (outside ASCII, CJK and full-width forms) in a string literal under src/ is checked against
fontconfig's coverage (fc-list :charset=...). Log lines (they start with ✅ ❌ ⚠️ 📥 🔄 or ⏰ and go to
the log, not to a screen) are left out. Exit status 1 lists each offending place.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "src")
LOG_MARKS = ("✅", "❌", "⚠", "📥", "🔄", "⏰")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def plain(c):
    o = ord(c)
    return (o < 0x2000 or 0x3000 <= o <= 0x9FFF or 0xFF00 <= o <= 0xFFEF or 0xFE00 <= o <= 0xFE0F
            or 0x200B <= o <= 0x200F)


covered = {}


def drawable(c):
    if c not in covered:
        out = subprocess.run(["fc-list", ":charset=%x" % ord(c), "family"], capture_output=True, text=True)
        covered[c] = bool(out.stdout.strip())
    return covered[c]


def main():
    faults = []
    for root, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if line.lstrip().startswith("//") or "logger()" in line:
                        continue
                    for literal in LITERAL.findall(line):
                        if literal.startswith(LOG_MARKS):
                            continue
                        for c in literal:
                            if not plain(c) and not drawable(c):
                                faults.append("%s:%d: U+%04X %s in \"%s\"" % (os.path.relpath(path, os.path.join(HERE, "..")), number, ord(c), c, literal))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
