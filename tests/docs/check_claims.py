#!/usr/bin/env python3
"""Holds the lists the documentation gives to what the program and the
library have, both ways: a list that misses an entry, or names one that is
not there, fails.

usage: check_claims.py OVREL_CONVERT STATUS_TEXTS SOURCE_DIR [PYTHONPATH]

  formats   every list of formats and extensions in the options of the man
            page and docs/ovrel-convert.md, README.md, docs/python.md and the
            Python docstring (their Formats sections: check_formats.py),
            against the library's format table as ovrel-convert reports it
            (the --output-format and --input-format refusals name the
            formats each takes, --help's Formats section their extensions)
  json      the members of every kind of --json report, as the program
            prints them for fixtures made here, against the table "JSON
            reports" of docs/ovrel-convert.md
  messages  every message of the library's status table (STATUS_TEXTS prints
            them) is shown in docs/ovrel-convert.md, "Exit status and
            messages"
  findings  every finding text of --check (the literals beside a severity in
            the sources that make findings) is in the list of findings of
            docs/ovrel-convert.md
  layout    the public headers in docs/core.md's table and README.md's
            layout, the CMake options in README.md, the test programs of the
            core (docs/core.md) and of the converter (docs/ovrel-convert.md)
            and the fuzz targets, against the source tree; the make targets
            the Makefile describes, in README.md
  keywords  with PYTHONPATH (the built module): the keyword table of
            docs/python.md names exactly the keywords convert takes
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def unroff(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\(mu", "x").replace("\\&", "").replace("\\|", "|")


# ---- formats ----------------------------------------------------------------

def table_formats(program):
    """({output format names}, {input option names}, {extensions}) as
    ovrel-convert gives them from the library's table."""
    def refused(option):
        run = subprocess.run([program, f"--{option}=?", "x"], capture_output=True, text=True)
        match = re.search(r"FMT is ([a-z0-9, ]+)$", run.stderr.splitlines()[0])
        if not match:
            raise SystemExit(f"--{option}=? gave no list of formats: {run.stderr!r}")
        return set(re.split(r", | or ", match.group(1)))
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    section = help_text.split("Formats (FMT):\n", 1)
    if len(section) != 2:
        raise SystemExit("--help has no section 'Formats (FMT):'")
    extensions = set()
    for line in section[1].splitlines():
        if not line.startswith("  "):
            break
        name, extension = line.split()[:2]
        if extension.startswith("."):
            extensions.add(extension)
    return refused("output-format"), refused("input-format"), extensions


def names_in(text, vocabulary):
    return {name for name in vocabulary if re.search(rf"(?<![\w.%#/-]){name}(?![\w-])", text)}


def option_entry(text, option):
    """The text of the first entry or cell that starts with `option`."""
    for chunk in re.split(r"\n(?=\| |\.TP\n)", text):
        body = unroff(chunk.replace(".TP\n", "", 1))
        head = body.lstrip("|` .BI")
        if head.startswith(option) or body.startswith(f"| `{option}"):
            return body
    return None


def check_formats(program, source):
    writable, readable, extensions = table_formats(program)
    vocabulary = writable | readable
    problems = []

    def expect(where, text, want):
        if text is None:
            problems.append(f"{where}: not found")
            return
        got = names_in(text.split(":", 1)[0] if where.endswith("python") else text, vocabulary)
        if got != want:
            problems.append(f"{where} names the formats {sorted(got)}, the table has {sorted(want)}")

    man = (source / "cli/ovrel-convert.1.in").read_text()
    doc = (source / "docs/ovrel-convert.md").read_text()
    python_doc = (source / "docs/python.md").read_text()
    docstring = (source / "python/ovrel/__init__.py").read_text()
    readme = (source / "README.md").read_text()
    for where, text in [("man page", man), ("docs/ovrel-convert.md", doc)]:
        out = option_entry(text, "--output-format")
        expect(f"{where}: --output-format", out and out.split("Without it")[0].split("without it")[0], writable)
        expect(f"{where}: --input-format", option_entry(text, "--input-format"), readable)
    for where, text in [("docs/python.md", python_doc)]:
        for keyword, want in [("output_format", writable), ("input_format", readable)]:
            row = next((line for line in text.splitlines() if line.startswith(f"| `{keyword}`")), None)
            expect(f"{where}: {keyword}", row and row.split("without it")[0], want)
    for keyword, want in [("output_format", writable), ("input_format", readable)]:
        entry = re.search(rf"\n      {keyword}=None (.*?)\n      [a-z_]+=", docstring, re.DOTALL)
        expect(f"python/ovrel/__init__.py: convert's {keyword}",
               entry and entry.group(1).split("without it")[0], want)
    line = re.search(r"`--output-format ([a-z0-9|]+)`", readme)
    expect("README.md: --output-format", line and line.group(1).replace("|", " "), writable)
    # "the extension of -o PATH (.pc2, .mdd, ...)": the extensions the table names.
    for where, text in [("README.md", readme), ("docs/ovrel-convert.md", doc), ("man page", unroff(man)),
                        ("docs/python.md", python_doc)]:
        for found in re.finditer(r"extension of [^()]{0,40}\(([^)]*)\)", text):
            listed = set(re.findall(r"(?<![\w/%#])(\.[a-z0-9]+(?:\.[a-z0-9]+)*)\b(?!/)", found.group(1).replace("`", " ")))
            listed = {e for e in listed if not re.search(rf"\w{re.escape(e)}", found.group(1))}
            if listed and listed != extensions:
                problems.append(f"{where}: 'extension of ... ({found.group(1)})' names {sorted(listed)}, "
                                f"the table {sorted(extensions)}")
    return problems


# ---- json -------------------------------------------------------------------

def documented_members(doc):
    section = doc.split("## JSON reports", 1)
    if len(section) != 2:
        raise SystemExit("docs/ovrel-convert.md has no section '## JSON reports'")
    rows = {}
    for line in section[1].split("\n## ", 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("| ") else []
        if len(cells) == 2 and cells[0] != "report":
            rows[cells[0]] = {n for n in re.findall(r"`([a-z_]+)`", cells[1]) if n not in ("true", "false", "null")}
    return rows


# The reports of each row: ovrel-convert arguments run in the fixture folder
# (stdin: a file to feed), every line of output one object.
REPORTS = {
    "`--info` of a PC2": [(["--info", "--json", "walk.pc2", "short.pc2"], None),
                          (["--info", "--json", "-"], "walk.pc2")],
    "`--info` of an MDD": [(["--info", "--json", "walk.mdd"], None)],
    "`--info` of a glTF": [(["--info", "--json", "walk.glb"], None)],
    "`--info` of a file that cannot be read": [(["--info", "--json", "missing.pc2"], None)],
    "`--check`": [(["--check", "--json", "walk.pc2", "short.pc2", "walk.mdd", "walk.glb", "missing.pc2"], None),
                  (["--check", "--json", "--match-mesh", "far.obj", "walk.pc2"], None)],
    "`--diff`": [(["--diff", "--json", "walk.pc2", "walk.pc2"], None),
                 (["--diff", "--json", "walk.pc2", "other.pc2"], None)],
    "a conversion": [(["--json", "-o", "out.mdd", "walk.pc2"], None),
                     (["--json", "--from", "max", "--fps", "24", "-o", "out.glb", "walk.pc2"], None),
                     (["--json", "--from", "max", "--to", "blender", "-o", "hint.mdd", "walk.pc2"], None)],
    "a conversion that failed": [(["--json", "-o", "out.mdd", "walk.pc2"], None)],
    "a conversion `--update` skipped": [(["--json", "-u", "-o", "hint.mdd", "walk.pc2"], None)],
}


def check_json(program, source):
    rows = documented_members((source / "docs/ovrel-convert.md").read_text())
    problems = [f"docs/ovrel-convert.md, JSON reports: row {r!r} is no report this test knows"
                for r in sorted(set(rows) - set(REPORTS))]
    folder = Path(tempfile.mkdtemp(prefix="ovrel-claims-"))
    try:
        make = [sys.executable, str(HERE / "make_cache.py")]
        subprocess.run(make + ["walk.pc2", "--points", "3", "--samples", "4"], cwd=folder, check=True)
        subprocess.run(make + ["other.pc2", "--points", "3", "--samples", "4", "--seed", "3"], cwd=folder, check=True)
        subprocess.run(make + ["walk.mdd", "--points", "3", "--samples", "4"], cwd=folder, check=True)
        subprocess.run(make + ["short.pc2", "--size", "20"], cwd=folder, check=True)
        (folder / "far.obj").write_text("v 9 9 9\n")
        subprocess.run([program, "-q", "--from", "max", "--fps", "24", "-o", "walk.glb", "walk.pc2"], cwd=folder,
                       check=True)
        for row in REPORTS:
            printed = set()
            for args, feed in REPORTS[row]:
                with open(folder / feed, "rb") if feed else open(os.devnull, "rb") as stdin:
                    run = subprocess.run([program, *args], cwd=folder, stdin=stdin, capture_output=True, text=True)
                for line in run.stdout.splitlines():
                    printed |= set(json.loads(line))
            if not printed:
                problems.append(f"{row}: no report printed")
            documented = rows.get(row, set())
            if row in rows and printed != documented:
                problems.append(f"JSON reports, {row}: printed but not documented {sorted(printed - documented)}, "
                                f"documented but not printed {sorted(documented - printed)}")
            elif row not in rows:
                problems.append(f"JSON reports: no row {row!r} (it prints {sorted(printed)})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return problems


# ---- messages ---------------------------------------------------------------

def check_messages(status_texts, source):
    doc = (source / "docs/ovrel-convert.md").read_text()
    section = doc.split("## Exit status and messages", 1)[1].split("\n## ", 1)[0]
    section = re.sub(r"\s+", " ", section)
    reason = os.strerror(2)
    problems = []
    lines = subprocess.run([status_texts], capture_output=True, text=True, check=True).stdout.splitlines()
    for line in lines[1:]:  # the first is kOk
        _, message = line.split("\t", 1)
        if message == reason:
            continue  # a system failure of the output: its reason alone
        pattern = re.escape(message)
        for number in ("1,234", "1234", "5,678", "5678"):
            pattern = pattern.replace(re.escape(number), r"[\d,.]+")
        pattern = pattern.replace(re.escape(reason), r"[^()]+?").replace(r"\ ", " ")
        if not re.search(pattern, section):
            problems.append(f"docs/ovrel-convert.md, Exit status and messages: no message like {message!r}")
    return problems


# ---- findings ---------------------------------------------------------------

FINDING_SOURCES = ["core/src/check.cpp", "cli/check.cpp", "cli/info.cpp"]


def check_findings(source):
    doc = (source / "docs/ovrel-convert.md").read_text()
    section = doc.split("`--check` findings", 1)[1].split("`--diff` output:", 1)[0]
    section = re.sub(r"\s+", " ", section)
    problems = []
    for name in FINDING_SOURCES:
        text = (source / name).read_text()
        for at in re.finditer(r"Severity::k(?:Error|Warning),", text):
            statement = text[at.end():text.find(";", at.end())]
            literals = [t for t in re.findall(r'"((?:[^"\\]|\\.)*)"', statement) if len(t.strip()) >= 12]
            for literal in literals:
                if re.sub(r"\s+", " ", literal.strip()) not in section:
                    problems.append(f"{name}: the finding text {literal.strip()!r} is not among the findings "
                                    f"of docs/ovrel-convert.md")
    return problems


# ---- layout -----------------------------------------------------------------

def check_layout(source):
    problems = []
    core_doc = (source / "docs/core.md").read_text()
    readme = (source / "README.md").read_text()
    headers = {p.name for p in (source / "core/include/ovrel").glob("*.h")} | {"version.h"}
    table = {m for line in core_doc.splitlines() if line.startswith("| `<ovrel/")
             for m in re.findall(r"<ovrel/([a-z0-9_]+\.h)>", line.split("|")[1])}
    if table != headers:
        problems.append(f"docs/core.md's header table misses {sorted(headers - table)} "
                        f"and names {sorted(table - headers)}, which core/include/ovrel has not")
    row = next((line for line in readme.splitlines() if line.startswith("| `core/` |")), "")
    missing = {h for h in headers if f"`{h}`" not in row and f"<ovrel/{h}>" not in row}
    if missing:
        problems.append(f"README.md's layout of core/ does not name the headers {sorted(missing)}")
    cmake = [source / "CMakeLists.txt", *sorted((source / "cmake").glob("*.cmake"))]
    options = {name for path in cmake
               for name in re.findall(r"^option\((OVREL_[A-Z_]+)", path.read_text(), re.MULTILINE)}
    paragraph = readme.split("CMake options:", 1)[1].split("\n\n", 1)[0]
    named = set(re.findall(r"`(OVREL_[A-Z_]+)`", paragraph))
    if named != options:
        problems.append(f"README.md's CMake options miss {sorted(options - named)} and name {sorted(named - options)}")
    areas = re.search(r"foreach\(area ([^)]*)\)", (source / "tests/core/CMakeLists.txt").read_text())
    for area in areas.group(1).split() if areas else []:
        if f"`core_{area}_test`" not in core_doc:
            problems.append(f"docs/core.md does not name the test program core_{area}_test")
    # Every make target the Makefile's header describes is in README.md.
    for target in re.findall(r"^# make ([a-z-]+) +-", (source / "Makefile").read_text(), re.MULTILINE):
        if not re.search(rf"`make {target}`|^make {target}\b", readme, re.MULTILINE):
            problems.append(f"README.md does not describe make {target}")
    cli_doc = (source / "docs/ovrel-convert.md").read_text()
    for name in re.findall(r"ovrel_add_test\((cli_[a-z_]+_test)", (source / "tests/cli/CMakeLists.txt").read_text()):
        if f"`{name}`" not in cli_doc:
            problems.append(f"docs/ovrel-convert.md does not name the test program {name}")
    fuzz = re.search(r"foreach\(target ([^)]*)\)", (source / "fuzz/CMakeLists.txt").read_text())
    make = re.search(r"^FUZZ_TARGETS := ((?:.*\\\n)*.*)$", (source / "Makefile").read_text(), re.MULTILINE)
    targets = set(fuzz.group(1).split()) if fuzz else set()
    if not make or set(make.group(1).replace("\\", " ").split()) != targets:
        problems.append(f"the Makefile's FUZZ_TARGETS are not fuzz/CMakeLists.txt's {sorted(targets)}")
    for target in sorted(targets):
        if f"`{target}`" not in core_doc:
            problems.append(f"docs/core.md does not name the fuzz target {target}")
    return problems


# ---- keywords ---------------------------------------------------------------

def check_keywords(source, pythonpath):
    code = ("import json, ovrel._ovrel as m; print(json.dumps(list(m.CONVERT_KEYWORDS)))")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONPATH=pythonpath))
    keywords = set(json.loads(run.stdout))
    text = (source / "docs/python.md").read_text()
    table = text.split("| Keyword | Option of `ovrel-convert` |", 1)[1].split("\n\n", 1)[0]
    documented = set()
    for line in table.splitlines()[2:]:
        documented |= {name.split("=")[0] for name in re.findall(r"`([a-z_]+(?:=[^`]*)?)`", line.split("|")[1])}
    if documented != keywords:
        return [f"docs/python.md: the keyword table misses {sorted(keywords - documented)} "
                f"and names {sorted(documented - keywords)}, which convert does not take"]
    return []


def main():
    program, status_texts, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), Path(sys.argv[3])
    pythonpath = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    checks = [("formats", lambda: check_formats(program, source)),
              ("json", lambda: check_json(program, source)),
              ("messages", lambda: check_messages(status_texts, source)),
              ("findings", lambda: check_findings(source)),
              ("layout", lambda: check_layout(source))]
    if pythonpath:
        checks.append(("keywords", lambda: check_keywords(source, pythonpath)))
    else:
        print("keywords: not checked (no Python module in this build)")
    failed = 0
    for name, check in checks:
        problems = check()
        print(f"{name}: {len(problems)} problems")
        for line in problems:
            print("  " + line)
        failed += len(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
