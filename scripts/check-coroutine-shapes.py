#!/usr/bin/env python3
"""Finds `co_await` where GCC 12 mishandles it: in the condition of an `if`, `while` or `switch` (the
coroutine's frame is never freed), in the range of a range-`for`, or in a statement with a `?:`.
Prints each place and exits with 1 when there is one. Usage: check-coroutine-shapes.py [folder ...]
(default: src tests bench of this repository)."""
import os
import re
import sys


def blank_comments_and_literals(src):
    """The text with comments and the insides of string and character literals blanked, so that
    a `?` or a parenthesis inside SQL text is not taken for code; offsets and newlines are kept."""
    out = []
    i, n = 0, len(src)
    while i < n:
        if src.startswith('//', i):
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif src.startswith('/*', i):
            j = src.find('*/', i)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', src[i:j]))
            i = j
        elif src[i] in '"\'':
            quote, j = src[i], i + 1
            while j < n and src[j] != quote:
                j += 2 if src[j] == '\\' else 1
            out.append(quote + ' ' * (j - i - 1) + quote)
            i = j + 1
        else:
            out.append(src[i])
            i += 1
    return ''.join(out)


def findings(path):
    text = blank_comments_and_literals(open(path, encoding='utf-8').read())

    def line_of(offset):
        return text.count('\n', 0, offset) + 1

    for m in re.finditer(r'\b(if|while|switch|for)\s*(?:constexpr\s*)?\(', text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        header = text[m.end():i - 1]
        if 'co_await' in header:
            yield line_of(m.start()), m.group(1), ' '.join(header.split())
    for m in re.finditer(r'[^;{}]*co_await[^;{}]*;', text):
        statement = m.group(0).replace('::', '')
        if re.search(r'\?[^:]*:', statement):
            yield line_of(m.start()), '?:', ' '.join(m.group(0).split())


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    roots = argv[1:] or [os.path.join(here, d) for d in ('src', 'tests', 'bench')]
    found = 0
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                if name.endswith(('.cpp', '.h')):
                    path = os.path.join(folder, name)
                    for line, kind, code in findings(path):
                        print(f'{os.path.relpath(path, here)}:{line}: co_await in {kind}: {code[:140]}')
                        found += 1
    if found:
        print(f'{found} co_await(s) in a condition, range or ?: statement: name the awaited value first.')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
