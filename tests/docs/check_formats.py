#!/usr/bin/env python3
"""The formats `ovrel-convert --help` lists (its Formats section, printed
from the library's format table) are the ones the man page's FORMATS section
and the Formats table of docs/ovrel-convert.md describe, with the same file
extension, and nothing else.

usage: check_formats.py OVREL_CONVERT SOURCE_DIR
"""

import re
import subprocess
import sys
from pathlib import Path


def help_formats(help_text):
    """{name: extension} of the Formats section of --help."""
    section = help_text.split("\nFormats (FMT):\n", 1)
    if len(section) != 2:
        raise SystemExit("--help has no Formats section")
    formats = {}
    for line in section[1].splitlines():
        if not line.startswith("  "):
            break
        name, extension = line.split()[:2]
        formats[name] = extension
    return formats


def man_formats(source):
    """{name: extension} of the man page's FORMATS section."""
    sections = re.split(r"^\.SH +", source, flags=re.MULTILINE)
    body = next((s for s in sections if s.startswith("FORMATS")), None)
    if body is None:
        raise SystemExit("the man page has no FORMATS section")
    formats = {}
    for chunk in body.split(".TP\n")[1:]:
        tag, _, text = chunk.partition("\n")
        name = tag.replace(".B ", "").strip()
        match = re.match(r"\\fB([^\\]+)\\fR", text)
        formats[name] = match.group(1) if match else None
    return formats


def doc_formats(markdown):
    """{name: extension} of the Formats table of docs/ovrel-convert.md."""
    section = markdown.split("\n## Formats\n", 1)
    if len(section) != 2:
        raise SystemExit("docs/ovrel-convert.md has no Formats section")
    formats = {}
    for line in section[1].split("\n## ", 1)[0].splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) >= 2 and cells[0] not in ("FMT", "---") and not cells[0].startswith("-"):
            formats[cells[0]] = cells[1]
    return formats


def main():
    program, source_dir = sys.argv[1], Path(sys.argv[2])
    listed = help_formats(subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout)
    failures = []
    for where, found in (("cli/ovrel-convert.1.in", man_formats((source_dir / "cli/ovrel-convert.1.in").read_text())),
                         ("docs/ovrel-convert.md", doc_formats((source_dir / "docs/ovrel-convert.md").read_text()))):
        if found != listed:
            failures.append(f"{where}: formats {found} are not --help's {listed}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
