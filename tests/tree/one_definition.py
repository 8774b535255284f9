#!/usr/bin/env python3
"""Fails when a fact that crosses the module's edge is written down twice.

The layouts the module, the station and the programs share live in BOUNDARY_HEADERS. No other
file of LAYOUT_USERS may define a constant of the same name and value. Tests and fuzz corpora
are left out on purpose: they keep literal bytes of their own, so they check those headers
instead of repeating them. A constant of the same name and another literal value is another
fact that happens to share a name (the header of a shared object's file, say) and is let be.

The little-endian byte helpers are those of BYTE_HELPERS alone: no function anywhere else,
tests included, may put a field together from its bytes by shifts or take one apart so. Tests
still spell out their expected bytes; they read and write them through those helpers.

    tests/tree/one_definition.py [SOURCE_DIR]
"""
import re
import sys

from tree_files import BOUNDARY_HEADERS, line_of, report, source_top, sources

LAYOUT_USERS = ["rassrd", "emu", "apps", "bench", "fuzz"]

BYTE_HELPERS = ["rassrd/platform/bytes.h", "rassrd/platform/byte_reader.h"]
HELPER_USERS = ["rassrd", "emu", "apps", "bench", "fuzz", "tests"]
# The error log's file (8-byte times among its fields) and the test that writes one keep their
# own reader and writer until the byte helpers have 64-bit fields.
HELPER_EXCEPTIONS = ["emu/suite/error_log.cpp", "tests/programs/log_command_test.cpp"]
FUNCTION = re.compile(r"^[ \t]*(?!TEST|if\b|for\b|while\b|switch\b|return\b|else\b|do\b)[\w:<>,\*&\s\[\]]*?\b(\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)\s*(?:const\s*)?(?:noexcept\s*)?\{",
                      re.M)
# A helper: a short function (HELPER_LINES at most) that moves bytes by 8 bits, or by 8 times a
# counter. Longer functions that place literal bytes of a message (the tests' builders) are
# let be: they spell out the bytes under test.
BYTE_SHIFT = re.compile(r"(?:<<|>>)\s*(?:8\b|\(\s*8\s*\*\s*\w+\s*\))")
HELPER_LINES = 6

CONSTANT = re.compile(
    r"^\s*(?:static\s+)?(?:inline\s+)?constexpr\s+[\w:<>\s\*]+?\b(k[A-Z]\w*)\s*(?:\[\s*\])?\s*=\s*([^;]*);",
    re.M)
ENUM = re.compile(r"^\s*enum\s+(?:class\s+)?(\w+)()", re.M)
INTEGER = re.compile(r"^(0[xX][0-9a-fA-F]+|\d+)[uUlL]*$")


def definitions(text):
    for match in list(CONSTANT.finditer(text)) + list(ENUM.finditer(text)):
        yield match.group(1), match.group(2).strip(), line_of(text, match.start())


def other_fact(a, b):
    """Whether two values are literals that differ: the same name for another fact."""
    ia, ib = INTEGER.match(a), INTEGER.match(b)
    return bool(ia and ib) and int(ia.group(1), 0) != int(ib.group(1), 0)


def copies(top):
    problems = []
    known = {}
    for header in BOUNDARY_HEADERS:
        for name, value, line in definitions((top / header).read_text()):
            if name in known:
                problems.append(f"{header}:{line}: {name} is also defined in {known[name][0]}")
            known[name] = (header, value)
    for path in sources(top, LAYOUT_USERS):
        rel = path.relative_to(top).as_posix()
        if rel in BOUNDARY_HEADERS:
            continue
        for name, value, line in definitions(path.read_text(errors="replace")):
            if name in known and not other_fact(value, known[name][1]):
                problems.append(f"{rel}:{line}: {name} is a second definition; the one is in {known[name][0]}")
    return problems


def body_at(text, brace):
    depth = 0
    for i in range(brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[brace:i + 1]
    return text[brace:]


def helper_copies(top):
    problems = []
    for path in sources(top, HELPER_USERS):
        rel = path.relative_to(top).as_posix()
        if rel in BYTE_HELPERS or rel in HELPER_EXCEPTIONS:
            continue
        text = path.read_text(errors="replace")
        for match in FUNCTION.finditer(text):
            body = body_at(text, match.end() - 1)
            if body.count("\n") <= HELPER_LINES and BYTE_SHIFT.search(body):
                line = line_of(text, match.start())
                problems.append(f"{rel}:{line}: {match.group(1)} puts bytes together by shifts; use "
                                f"{' or '.join(BYTE_HELPERS)}")
    return problems


def main():
    top = source_top()
    return report("one definition", copies(top) + helper_copies(top),
                  "every boundary layout and byte helper is defined once",
                  "include the header named and use its name instead")


if __name__ == "__main__":
    sys.exit(main())
