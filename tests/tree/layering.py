#!/usr/bin/env python3
"""Fails when a part includes what its layer may not.

  rassrd/  the module: only rassrd/... and the C++ standard library, so it builds for its own
           platform with nothing of this machine's.
  emu/, apps/, bench/, fuzz/  the station, the programs, the benchmarks and the fuzz targets:
           of the module, only its platform (rassrd/platform/) and its entry
           (rassrd/module_api.h). A benchmark or fuzz target reaches the module through its
           entry, as a caller does; the internal pieces fuzzed on their own (the frame reader)
           live in emu/, which they reach through emu/'s headers.
  tests/   none of the layouts that cross the module's edge: tests spell out the bytes of
           requests and responses as literals of their own (tests/support/message_bytes.h), so
           they check those headers instead of repeating them.

    tests/tree/layering.py [SOURCE_DIR]
"""
import re
import sys

from tree_files import BOUNDARY_HEADERS, line_of, report, source_top, sources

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
# Of the boundary headers, tests may include the names of the station's shared objects, which
# they open by name; the layouts they must not.
TEST_LAYOUTS = [h for h in BOUNDARY_HEADERS if h != "rassrd/platform/station_objects.h"]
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
    for folder in ("emu", "apps", "bench", "fuzz"):
        for path in sources(top, [folder]):
            rel = path.relative_to(top).as_posix()
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                name = match.group(2)
                if name.startswith("rassrd/") and not name.startswith("rassrd/platform/") and name != MODULE_ENTRY:
                    line = line_of(text, match.start())
                    found.append(f"{rel}:{line}: includes {name}; {folder}/ sees of the module only "
                                 f"rassrd/platform/ and {MODULE_ENTRY}")
    for path in sources(top, ["tests"]):
        rel = path.relative_to(top).as_posix()
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            if match.group(2) in TEST_LAYOUTS:
                line = line_of(text, match.start())
                found.append(f"{rel}:{line}: includes {match.group(2)}; tests write the bytes of a "
                             f"layout as literals (tests/support/message_bytes.h)")
    return found


def main():
    return report("layering", problems(source_top()), "every part includes only what its layer may",
                  "include from the parts this layer may see")


if __name__ == "__main__":
    sys.exit(main())
