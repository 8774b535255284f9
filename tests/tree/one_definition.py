#!/usr/bin/env python3
"""Fails when a fact that crosses the module's edge is written down twice.

The layouts the module, the station and the programs share live in BOUNDARY_HEADERS. No other
file of LAYOUT_USERS may define a constant of the same name and value. Tests and fuzz corpora
are left out on purpose: they keep literal bytes of their own, so they check those headers
instead of repeating them. A constant of the same name and another literal value is another
fact that happens to share a name (the header of a shared object's file, say) and is let be.

    tests/tree/one_definition.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

BOUNDARY_HEADERS = [
    "rassrd/platform/message_layout.h",
    "rassrd/platform/srd_blocks.h",
    "rassrd/platform/settings_layout.h",
    "rassrd/platform/list_layout.h",
    "rassrd/platform/chunk_layout.h",
    "rassrd/platform/station_layout.h",
    "rassrd/platform/error_log_codes.h",
    "rassrd/platform/station_objects.h",
]
LAYOUT_USERS = ["rassrd", "emu", "apps", "bench", "fuzz"]

CONSTANT = re.compile(
    r"^\s*(?:static\s+)?(?:inline\s+)?constexpr\s+[\w:<>\s\*]+?\b(k[A-Z]\w*)\s*(?:\[\s*\])?\s*=\s*([^;]*);",
    re.M)
ENUM = re.compile(r"^\s*enum\s+(?:class\s+)?(\w+)()", re.M)
INTEGER = re.compile(r"^(0[xX][0-9a-fA-F]+|\d+)[uUlL]*$")


def sources(top, folders):
    for folder in folders:
        for path in sorted((top / folder).rglob("*")):
            if path.suffix in (".h", ".cpp") and "corpus" not in path.parts:
                yield path


def definitions(text):
    for match in list(CONSTANT.finditer(text)) + list(ENUM.finditer(text)):
        yield match.group(1), match.group(2).strip(), text.count("\n", 0, match.start()) + 1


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


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    problems = copies(top)
    for p in problems:
        print(p)
    if problems:
        print("one definition: FAILED: include the header named and use its name instead")
        return 1
    print("one definition: every boundary layout is defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
