"""What the tree tests share: the boundary headers, the source files of a folder, and how a
test reports."""
import pathlib
import sys

# The layouts the module, the station and the programs share, each defined once.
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


def source_top():
    """The source folder: the first argument, else the one this file lies in."""
    return pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])


def sources(top, folders):
    """The C++ sources and headers below each folder, corpus files left out."""
    for folder in folders:
        for path in sorted((top / folder).rglob("*")):
            if path.suffix in (".h", ".cpp") and "corpus" not in path.parts:
                yield path


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def report(name, problems, passed, failed):
    """Prints each problem and the verdict; the exit code."""
    for p in problems:
        print(p)
    print(f"{name}: FAILED: {failed}" if problems else f"{name}: {passed}")
    return 1 if problems else 0
