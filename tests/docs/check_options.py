#!/usr/bin/env python3
"""Every option `ovrel-convert --help` lists is in the man page source and in
docs/ovrel-convert.md, and nothing else is: the same long options, each short
form beside its long one, the same option sets in the usage forms, and the
same default wherever --help states one.

usage: check_options.py OVREL_CONVERT SOURCE_DIR

--help is parsed from the built program, so an option added to the program
fails this test until both texts describe it.
"""

import re
import subprocess
import sys
from pathlib import Path

OPTION_LINE = re.compile(r"^ {2,6}(?:(-[A-Za-z]), )?--([a-z][a-z0-9-]*)(?:=(\S+))?(?: {2,}(.*))?$")
LONG = re.compile(r"(?<![\w-])--([a-z][a-z0-9-]*)")
SHORT = re.compile(r"(?<![\w-])-([A-Za-z])(?![\w-])")
# "(default 0: bit for bit)", "The default, 0, is ...": a stated value.
DEFAULT_VALUE = re.compile(r"\bdefault[,:]?\s+(-?\d[\d.]*)", re.IGNORECASE)


def help_options(help_text):
    """{long: (short or None, description)} and the usage forms' option sets."""
    options, current = {}, None
    forms = []
    for line in help_text.splitlines():
        if line.startswith("Usage:") or line.lstrip().startswith("or:"):
            forms.append(frozenset(LONG.findall(line)))
            continue
        match = OPTION_LINE.match(line)
        if match:
            short, name, _, description = match.groups()
            if name in options:
                raise SystemExit(f"--help lists --{name} twice")
            options[name] = [short, description or ""]
            current = name
        elif current and line.startswith(" " * 20):
            options[current][1] += " " + line.strip()
        else:
            current = None
    return {k: (v[0], v[1]) for k, v in options.items()}, forms


def unroff(text):
    """groff source as plain text: fonts dropped, escaped hyphens plain."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(mu", "x").replace("\\&", "")
    return text


def man_entries(source):
    """[(tag, body)] of the OPTIONS section and the SYNOPSIS forms' option sets."""
    sections = re.split(r"^\.SH +", source, flags=re.MULTILINE)
    by_name = {s.split("\n", 1)[0].strip().strip('"'): s.split("\n", 1)[1] for s in sections[1:]}
    entries = []
    for chunk in by_name["OPTIONS"].split(".TP\n")[1:]:
        tag, _, body = chunk.partition("\n")
        entries.append((unroff(tag), unroff(body)))
    forms = [frozenset(LONG.findall(unroff(form))) for form in by_name["SYNOPSIS"].split(".br\n")]
    return entries, forms


def doc_entries(markdown):
    """[(option cell, effect cell)] of the `| Option | Effect |` table and the
    option sets of the usage forms (the first fenced block of "## Usage")."""
    lines = markdown.splitlines()
    start = next(i for i, line in enumerate(lines) if re.match(r"^\| *Option *\| *Effect *\|", line))
    entries = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        entries.append((cells[0], cells[1] if len(cells) > 1 else ""))
    usage = markdown.split("## Usage", 1)[1]
    block = usage.split("```", 2)[1]
    forms = [frozenset(LONG.findall(line.split("  ")[0]))
             for line in block.splitlines() if line.startswith("ovrel-convert")]
    return entries, forms


def compare(where, entries, options, help_forms, forms):
    """Problems of one text against --help, as lines."""
    problems = []
    named = {}
    for tag, body in entries:
        longs, shorts = LONG.findall(tag), SHORT.findall(tag)
        if not longs and not shorts:
            problems.append(f"{where}: an entry names no option: {tag!r}")
        for name in longs:
            named.setdefault(name, []).append((tag, body, shorts))
        for short in shorts:
            if not any(short == (options[n][0] or "")[1:] for n in longs if n in options):
                problems.append(f"{where}: -{short} in {tag!r} is not beside its long option as --help has it")
    for name in sorted(set(options) - set(named)):
        problems.append(f"{where}: --{name} (in --help) is not described")
    for name in sorted(set(named) - set(options)):
        problems.append(f"{where}: --{name} is described but --help does not list it")
    for name, (short, description) in options.items():
        for tag, body, shorts in named.get(name, []):
            if short and short[1:] not in shorts:
                problems.append(f"{where}: --{name} is described without its short form {short}")
            if "default" in description.lower() and "default" not in body.lower():
                problems.append(f"{where}: --{name}: --help states a default ({description!r}); "
                                f"the text does not")
            stated, text = DEFAULT_VALUE.findall(description), DEFAULT_VALUE.findall(body)
            if stated != text and (stated or text):
                problems.append(f"{where}: --{name}: default {stated or 'none'} in --help, "
                                f"{text or 'none'} in the text")
    if sorted(map(sorted, help_forms)) != sorted(map(sorted, forms)):
        problems.append(f"{where}: usage forms name {sorted(map(sorted, forms))}, "
                        f"--help's {sorted(map(sorted, help_forms))}")
    return problems


def main():
    program, source = sys.argv[1], Path(sys.argv[2])
    run = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    options, help_forms = help_options(run.stdout)
    if not options or not help_forms:
        raise SystemExit("no options or usage forms found in --help; has its layout changed?")
    man, man_forms = man_entries((source / "cli/ovrel-convert.1.in").read_text())
    doc, doc_forms = doc_entries((source / "docs/ovrel-convert.md").read_text())
    problems = (compare("cli/ovrel-convert.1.in", man, options, help_forms, man_forms)
                + compare("docs/ovrel-convert.md", doc, options, help_forms, doc_forms))
    for line in problems:
        print(line)
    print(f"{len(options)} options and {len(help_forms)} usage forms of --help checked: "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
