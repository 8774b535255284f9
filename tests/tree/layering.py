#!/usr/bin/env python3
"""Fails when a part includes what its layer may not.

  rassrd/  the module: only rassrd/... and the C++ standard library, so it builds for its own
           platform with nothing of this machine's.
  emu/, apps/  the station and the programs: of the module, only its platform
           (rassrd/platform/) and its entry (rassrd/module_api.h).

    tests/tree/layering.py [SOURCE_DIR]
"""
import re
import sys

from tree_files import line_of, report, source_top, sources

STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected filesystem
format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
stop_token streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
""".split())
MODULE_ENTRY = "rassrd/module_api.h"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def problems(top):
    found = []
    for path in sources(top, ["rassrd"]):
        rel = path.relative_to(top).as_posix()
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            kind, name = match.groups()
            line = line_of(text, match.start())
            if kind == '"' and not name.startswith("rassrd/"):
                found.append(f"{rel}:{line}: includes {name}; the module includes only rassrd/...")
            if kind == "<" and name not in STANDARD:
                found.append(f"{rel}:{line}: includes <{name}>; the module includes only the C++ standard library")
    for folder in ("emu", "apps"):
        for path in sources(top, [folder]):
            rel = path.relative_to(top).as_posix()
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                name = match.group(2)
                if name.startswith("rassrd/") and not name.startswith("rassrd/platform/") and name != MODULE_ENTRY:
                    line = line_of(text, match.start())
                    found.append(f"{rel}:{line}: includes {name}; {folder}/ sees of the module only "
                                 f"rassrd/platform/ and {MODULE_ENTRY}")
    return found


def main():
    return report("layering", problems(source_top()), "every part includes only what its layer may",
                  "include from the parts this layer may see")


if __name__ == "__main__":
    sys.exit(main())
