"""ovrel-convert --json writes strict UTF-8 JSON on every line, read here with
Python's json module: no NaN or Infinity (null instead), and file names that
are not UTF-8 in Python's surrogateescape form, which os.fsencode turns back
into the name's bytes."""

import json
import os
import subprocess

import numpy as np
import pytest

from conftest import pc2_bytes

POSITIONS = np.zeros((2, 1, 3), dtype=np.float32)


def strict_lines(out: bytes):
    text = out.decode("utf-8", errors="strict")

    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")

    return [json.loads(line, parse_constant=refuse) for line in text.splitlines()]


NAMES = {
    "utf8": "café.pc2".encode(),
    "cjk": "歩き.pc2".encode(),
    "latin1": b"caf\xe9.pc2",
    "overlong": b"a\xc0\xafb.pc2",
    "surrogate": b"a\xed\xa0\x80b.pc2",
    "beyond_u10ffff": b"a\xf4\x90\x80\x80b.pc2",
    "truncated": b"a\xe2\x82.pc2",
    "lone_continuation": b"a\x80b.pc2",
    # the text an escape would give, as a real UTF-8 name: it must stay apart
    "lookalike": "caf\u00e9.pc2".encode(),
}


@pytest.mark.parametrize("case", sorted(NAMES))
def test_names_come_back_byte_for_byte(tmp_path, ovrel_convert, case):
    name = NAMES[case]
    folder = os.fsencode(tmp_path)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(pc2_bytes(POSITIONS))
    for args in ([b"--json"], [b"--info", b"--json"], [b"--check", b"--json"]):
        run = subprocess.run([os.fsencode(ovrel_convert), *args, name], cwd=folder, capture_output=True)
        assert run.returncode == 0, run.stderr
        (line,) = strict_lines(run.stdout)
        key = "input" if "input" in line else "file"
        assert os.fsencode(line[key]) == name, (args, line)
    # The converted output's name too.
    written = sorted(n for n in os.listdir(folder) if n.endswith(b".mdd"))
    assert written == [name[:-4] + b".mdd"]


@pytest.mark.parametrize("start, rate", [(float("nan"), 1.0), (float("inf"), 1.0), (0.0, float("-inf"))])
def test_numbers_that_are_not_finite_are_null(tmp_path, ovrel_convert, start, rate):
    (tmp_path / "odd.pc2").write_bytes(pc2_bytes(POSITIONS, start_frame=start, sample_rate=rate))
    # PC2 to PC2 keeps the header's values.
    run = subprocess.run([ovrel_convert, "--json", "-o", "same.pc2", "odd.pc2"], cwd=tmp_path, capture_output=True)
    (line,) = strict_lines(run.stdout)
    assert line["ok"], line
    assert [line["start_frame"], line["sample_rate"]] == [None if not np.isfinite(start) else start,
                                                         None if not np.isfinite(rate) else rate], line
    run = subprocess.run([ovrel_convert, "--info", "--json", "odd.pc2"], cwd=tmp_path, capture_output=True)
    strict_lines(run.stdout)
