#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md that are marked runnable, as a
user copying them would, and compares their output where the text shows it.

usage: run_doc_examples.py SOURCE_DIR BIN_DIR [PYTHONPATH]

BIN_DIR holds the built ovrel-convert; PYTHONPATH, when given, the built
package ovrel (without it the Python examples are not run, and the report says
so). Every example runs in a fresh temporary folder holding the fixtures of
make_cache.py, with ovrel-convert, this Python as python3 and make-cache first
on PATH.

Markers (in the Markdown source; they do not show when rendered):

  ```sh runnable              a shell script, run with bash under set -e and
                              pipefail: every command must succeed
  ```sh runnable status=N     run without set -e; the script must exit N
  ```python runnable          a Python script, after `import numpy as np` and
                              `import ovrel`
  ```pycon runnable           `>>> ` lines, each followed by what it shows: the
                              repr of a value, or `Error: message` of an exception
  <!-- runnable: COMMAND -->  before a fenced block: COMMAND (bash, several
  <!-- runnable status=N: COMMAND -->  lines allowed) shows exactly that block
                              on standard output and error, and exits 0 (or N)
  <!-- runnable output -->    before a fenced block right after a runnable
                              sh or python block: what that block shows

The EXAMPLES of the man page source (cli/ovrel-convert.1.in) are one shell
script as well, run as a `sh runnable` block.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
FENCE = re.compile(r"^(```+|~~~+)\s*(.*)$")
COMMENT = re.compile(r"^<!--\s*runnable\b(.*?)-->\s*$", re.DOTALL)
TIMEOUT = 120


class Example:
    def __init__(self, path, line, kind, code, status=0):
        self.path, self.line, self.kind, self.code = path, line, kind, code
        self.status, self.expected = status, None

    def where(self):
        return f"{self.path}:{self.line}"


def parse_status(text, where):
    match = re.fullmatch(r"\s*(?:status=(\d+))?\s*", text)
    if not match:
        raise SystemExit(f"{where}: cannot read the marker {text!r}")
    return int(match.group(1) or 0)


def examples_of(path, relative):
    """The runnable examples of one Markdown file, in order."""
    lines = path.read_text().splitlines()
    found, pending, last = [], None, None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("<!--"):
            start = i
            while "-->" not in lines[i]:
                i += 1
                if i == len(lines):
                    raise SystemExit(f"{relative}:{start + 1}: the comment does not end")
            text = "\n".join(lines[start:i + 1])
            match = COMMENT.match(text)
            if match:
                pending = (start + 1, match.group(1).strip())
            i += 1
            continue
        fence = FENCE.match(line)
        if not fence:
            if line.strip():
                pending, last = None, None
            i += 1
            continue
        marker, info = fence.groups()
        end = i + 1
        while end < len(lines) and not lines[end].startswith(marker):
            end += 1
        body = "\n".join(lines[i + 1:end])
        where = f"{relative}:{i + 1}"
        words = info.split()
        if pending is not None:
            at, text = pending
            if text == "output":
                if last is None:
                    raise SystemExit(f"{relative}:{at}: 'runnable output' follows no runnable block")
                last.expected = body
            else:
                head, sep, command = text.partition(":")
                if not sep:
                    raise SystemExit(f"{relative}:{at}: expected 'runnable: COMMAND' or 'runnable output'")
                example = Example(relative, at, "command", command.strip(), parse_status(head, where))
                example.expected = body
                found.append(example)
            pending, last = None, None
        elif len(words) >= 2 and words[1] == "runnable":
            if words[0] not in ("sh", "python", "pycon"):
                raise SystemExit(f"{where}: runnable blocks are sh, python or pycon, not {words[0]}")
            example = Example(relative, i + 1, words[0], body, parse_status(" ".join(words[2:]), where))
            found.append(example)
            last = example
        else:
            last = None
        i = end + 1
    return found


def man_examples(path, relative):
    """The .nf ... .fi block of the EXAMPLES section, as one shell example."""
    lines = path.read_text().splitlines()
    try:
        start = lines.index(".SH EXAMPLES")
        begin = lines.index(".nf", start)
        end = lines.index(".fi", begin)
    except ValueError:
        raise SystemExit(f"{relative}: no .nf ... .fi block under .SH EXAMPLES")
    code = "\n".join(line.replace("\\-", "-").replace("\\e", "\\") for line in lines[begin + 1:end])
    return [Example(relative, begin + 2, "sh", code)]


def normalise(text):
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


PYCON_RUNNER = r'''
import sys, traceback
import numpy as np
import ovrel
steps = eval(sys.stdin.read())
scope = {"np": np, "ovrel": ovrel, "__name__": "__main__"}
problems = []
for source, expected in steps:
    try:
        try:
            code = compile(source, "<doc>", "eval")
        except SyntaxError:
            exec(compile(source, "<doc>", "exec"), scope)
            got = ""
        else:
            value = eval(code, scope)
            got = "" if value is None else repr(value)
    except Exception as error:
        got = f"{type(error).__name__}: {error}"
    if got.strip() != expected.strip():
        problems.append(f">>> {source}\nexpected: {expected!r}\n     got: {got!r}")
print("\n\n".join(problems))
sys.exit(1 if problems else 0)
'''


def pycon_steps(code):
    steps = []
    for line in code.splitlines():
        if line.startswith(">>> "):
            steps.append([line[4:], ""])
        elif line.startswith("... ") and steps:
            steps[-1][0] += "\n" + line[4:]
        elif steps:
            steps[-1][1] += ("\n" if steps[-1][1] else "") + line
        elif line.strip():
            raise ValueError(f"a line before the first >>>: {line!r}")
    return steps


def run(example, env, with_python):
    """None when the example does what the text says, else the reason."""
    if example.kind in ("python", "pycon") and not with_python:
        return "skip"
    folder = Path(tempfile.mkdtemp(prefix="doc-example-", dir=env["TMPDIR"]))
    try:
        subprocess.run([sys.executable, str(HERE / "make_cache.py")], cwd=folder, check=True)
        if example.kind == "sh" or example.kind == "command":
            prefix = "set -eo pipefail\n" if example.status == 0 else ""
            argv, stdin = ["bash", "-c", prefix + example.code], None
        elif example.kind == "python":
            argv = [sys.executable, "-c", "import numpy as np\nimport ovrel\n" + example.code]
            stdin = None
        else:
            argv, stdin = [sys.executable, "-c", PYCON_RUNNER], repr(pycon_steps(example.code))
        # A process group of its own, so that whatever the example leaves
        # running (a background job, a timed-out command) ends with it.
        child = subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            output, _ = child.communicate(stdin or "", timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return f"did not finish in {TIMEOUT} s"
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.communicate()
        returncode = child.returncode
        if example.kind == "pycon":
            return None if returncode == 0 else output
        problems = []
        if returncode != example.status:
            problems.append(f"exit status {returncode}, expected {example.status}")
        if example.expected is not None and normalise(output) != normalise(example.expected):
            problems.append("output differs:\n--- expected\n" + normalise(example.expected)
                            + "\n--- got\n" + normalise(output))
        elif problems:
            problems.append("output:\n" + output)
        return "\n".join(problems) or None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    source, bin_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    python_path = str(Path(sys.argv[3]).resolve()) if len(sys.argv) > 3 and sys.argv[3] else None
    scratch = Path(tempfile.mkdtemp(prefix="ovrel-doc-test-"))
    try:
        tools = scratch / "bin"
        tools.mkdir()
        (tools / "ovrel-convert").symlink_to(bin_dir / "ovrel-convert")
        (tools / "python3").symlink_to(sys.executable)
        (tools / "make-cache").write_text(f"#!/bin/sh\nexec '{sys.executable}' '{HERE / 'make_cache.py'}' \"$@\"\n")
        (tools / "make-cache").chmod(0o755)
        (scratch / "tmp").mkdir()
        (scratch / "home").mkdir()
        # A home of its own: GNU parallel and Python keep files there.
        env = dict(os.environ, PATH=f"{tools}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   TMPDIR=str(scratch / "tmp"), HOME=str(scratch / "home"), LC_ALL="C.UTF-8",
                   PYTHONDONTWRITEBYTECODE="1")
        env.pop("PYTHONPATH", None)
        if python_path:
            env["PYTHONPATH"] = python_path
        files = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
        examples = [e for f in files for e in examples_of(f, str(f.relative_to(source)))]
        man = "cli/ovrel-convert.1.in"
        examples += man_examples(source / man, man)
        if not examples:
            print("no runnable example found: have the markers changed?")
            return 1
        failed = skipped = 0
        for example in examples:
            try:
                problem = run(example, env, python_path is not None)
            except Exception:
                problem = traceback.format_exc()
            if problem == "skip":
                skipped += 1
                print(f"skip {example.where()} ({example.kind}: the package ovrel is not built here)")
            elif problem:
                failed += 1
                print(f"FAIL {example.where()} ({example.kind})\n{problem}\n")
            else:
                print(f"ok   {example.where()} ({example.kind})")
        print(f"{len(examples)} examples: {failed} failed, {skipped} skipped")
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
