"""ovrel.check and ovrel.diff against ovrel-convert --check/--diff --json:
the same fields, texts and verdicts, as attributes."""

import json
import os
import struct
import subprocess

import numpy as np
import pytest

import ovrel
from conftest import mdd_bytes, pc2_bytes, special_positions

POSITIONS = np.arange(4 * 3 * 3, dtype=np.float32).reshape(4, 3, 3) / 8
GOOD = pc2_bytes(POSITIONS, start_frame=1.0, sample_rate=1.0)


def cli_json(ovrel_convert, *args):
    run = subprocess.run([ovrel_convert, "--json", *args], capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 1, run.stdout
    return json.loads(lines[0]), run.returncode


def with_nan(positions):
    positions = positions.copy()
    positions[2, 1, 0] = np.nan
    return positions


# name, bytes (None: no file), check keywords and the same as flags
CHECK_FILES = [
    ("good.pc2", GOOD, {}, []),
    ("fps_rate.pc2", pc2_bytes(POSITIONS, sample_rate=24.0), {}, []),
    ("fps_rate_strict.pc2", pc2_bytes(POSITIONS, sample_rate=24.0), {"strict": True}, ["--strict"]),
    ("truncated.pc2", GOOD[:-7], {}, []),
    ("trailing.pc2", GOOD + b"xyz", {}, []),
    ("short_header.pc2", GOOD[:20], {}, []),
    ("bad_version.pc2", GOOD[:12] + struct.pack("<I", 2) + GOOD[16:], {}, []),
    ("nan.pc2", pc2_bytes(with_nan(POSITIONS)), {}, []),
    ("good.mdd", mdd_bytes(POSITIONS, [0.0, 0.25, 0.5, 0.75]), {}, []),
    ("uneven.mdd", mdd_bytes(POSITIONS, [0.0, 0.25, 0.7, 0.75]), {}, []),
    ("frames.mdd", mdd_bytes(POSITIONS, [1.0, 2.0, 3.0, 4.0]), {}, []),
    ("rest_frame.mdd", mdd_bytes(POSITIONS, [0.0, 1.0, 2.0, 3.0]) + bytes(36), {}, []),
    ("as_mdd.bin", mdd_bytes(POSITIONS, [0.0, 1.0, 2.0, 3.0]), {"input_format": "mdd"}, ["--input-format", "mdd"]),
    ("empty.pc2", pc2_bytes(np.zeros((0, 0, 3))), {}, []),
    ("missing.pc2", None, {}, []),
]


@pytest.mark.parametrize("name,data,keywords,flags", CHECK_FILES, ids=[c[0] for c in CHECK_FILES])
def test_check_reports_what_the_command_line_reports(tmp_path, ovrel_convert, name, data, keywords, flags):
    path = tmp_path / name
    if data is not None:
        path.write_bytes(data)
    expected, code = cli_json(ovrel_convert, "--check", *flags, str(path))
    report = ovrel.check(path, **keywords)
    assert isinstance(report, ovrel.CheckReport)
    got = {key: value for key, value in vars(report).items() if value is not None}
    got["findings"] = [finding._asdict() for finding in report.findings]
    assert got == expected
    assert report.passed == (code == 0)
    assert all(isinstance(f, ovrel.Finding) and f.severity in ("error", "warning") for f in report.findings)


def test_check_fields_are_attributes(tmp_path):
    path = tmp_path / "a.pc2"
    path.write_bytes(pc2_bytes(with_nan(POSITIONS), sample_rate=25.0))
    report = ovrel.check(path)
    assert (report.format, report.points, report.samples, report.status) == ("PC2, version 1", 3, 4, "complete")
    assert report.frames is None and not report.passed
    assert [f.severity for f in report.findings] == ["warning", "error"]


# keywords, the refusal or TypeError
BAD_CHECK_OPTIONS = [
    ({"samples": "1:"}, TypeError, "check\\(\\) got an unexpected keyword argument 'samples'"),
    ({"tolerance": 1}, TypeError, "unexpected keyword argument 'tolerance'"),
    ({"input_format": "obj"}, ValueError, "^invalid argument 'obj' for 'input_format'"),
    ({"strict": 1}, TypeError, "^strict: expected True or False"),
]


@pytest.mark.parametrize("keywords,exception,message", BAD_CHECK_OPTIONS, ids=[str(k) for k, _, _ in BAD_CHECK_OPTIONS])
def test_check_refuses_options_it_does_not_take(tmp_path, keywords, exception, message):
    path = tmp_path / "a.pc2"
    path.write_bytes(GOOD)
    with pytest.raises(exception, match=message):
        ovrel.check(path, **keywords)


def moved(positions, delta, where=(1, 2, 1)):
    positions = positions.copy()
    positions[where] += delta
    return positions


# name, A bytes, B bytes, diff keywords, the same as flags
DIFF_CASES = [
    ("same", GOOD, GOOD, {}, []),
    ("one_point_moved", GOOD, pc2_bytes(moved(POSITIONS, 0.5), start_frame=1.0), {}, []),
    ("within_tolerance", GOOD, pc2_bytes(moved(POSITIONS, 0.5), start_frame=1.0), {"tolerance": 0.5},
     ["--tolerance", "0.5"]),
    ("start_frame", GOOD, pc2_bytes(POSITIONS, start_frame=5.0), {}, []),
    ("within_time_tolerance", GOOD, pc2_bytes(POSITIONS, start_frame=1.5), {"time_tolerance": 0.5},
     ["--time-tolerance", "0.5"]),
    ("beyond_time_tolerance", GOOD, pc2_bytes(POSITIONS, start_frame=1.5), {"time_tolerance": 0.25},
     ["--time-tolerance", "0.25"]),
    # A distance tolerance never hides timing.
    ("tolerance_is_no_time_tolerance", GOOD, pc2_bytes(POSITIONS, start_frame=6.0), {"tolerance": 5},
     ["--tolerance", "5"]),
    ("sample_rate", GOOD, pc2_bytes(POSITIONS, start_frame=1.0, sample_rate=2.0), {}, []),
    ("fewer_samples", GOOD, pc2_bytes(POSITIONS[:3], start_frame=1.0), {}, []),
    ("other_points", GOOD, pc2_bytes(POSITIONS[:, :2], start_frame=1.0), {}, []),
    ("scaled", GOOD, pc2_bytes(POSITIONS * 2, start_frame=1.0), {"scale": 2}, ["--scale", "2"]),
    ("infinite", GOOD, pc2_bytes(moved(POSITIONS, np.inf), start_frame=1.0), {}, []),
    ("mdd_times", mdd_bytes(POSITIONS, [0, 1, 2, 3]), mdd_bytes(POSITIONS, [0, 1, 2.5, 3]), {}, []),
    ("pc2_against_mdd", GOOD, mdd_bytes(POSITIONS[:, :, [0, 2, 1]], [1, 2, 3, 4]), {}, []),
    ("presets", GOOD, mdd_bytes(special_positions(4, 3), [0, 1, 2, 3]),
     {"from_package": "max", "to_package": "blender", "fps": 24}, ["--from", "max", "--to", "blender", "--fps", "24"]),
]


@pytest.mark.parametrize("name,a,b,keywords,flags", DIFF_CASES, ids=[c[0] for c in DIFF_CASES])
def test_diff_reports_what_the_command_line_reports(tmp_path, ovrel_convert, name, a, b, keywords, flags):
    path_a = tmp_path / ("a" + (".mdd" if a[:4] != b"POIN" else ".pc2"))
    path_b = tmp_path / ("b" + (".mdd" if b[:4] != b"POIN" else ".pc2"))
    path_a.write_bytes(a)
    path_b.write_bytes(b)
    expected, code = cli_json(ovrel_convert, "--diff", *flags, str(path_a), str(path_b))
    report = ovrel.diff(path_a, path_b, **keywords)
    assert isinstance(report, ovrel.DiffReport)
    texts = {key: getattr(report, key) for key in expected}
    assert texts == expected
    # Keys the command line's report does not have for this pair are None here.
    for key in ("largest", "rms", "first"):
        if key not in expected:
            assert getattr(report, key) is None
    assert report.match == (code == 0) == (report.result == "match")
    # The figures agree with the texts.
    assert report.counts == "same" or (report.points_a, report.samples_a) != (report.points_b, report.samples_b)
    assert (report.timing_difference is None) == (report.timing == "same")
    if report.first_difference is not None:
        first = report.first_difference
        assert report.first == (f"sample {first.sample}, point {first.point}: "
                                f"A ({', '.join(ovrel_text(v) for v in first.a)}), "
                                f"B ({', '.join(ovrel_text(v) for v in first.b)})")
        assert report.positions_differing >= 1 and report.max_distance >= first.distance


def ovrel_text(value):
    """A float as the reports print it: the shortest %g text of the float32."""
    if np.isinf(value):
        return "inf" if value > 0 else "-inf"
    for precision in range(6, 10):
        text = f"{value:.{precision}g}"
        if np.float32(float(text)) == np.float32(value):
            return text
    return repr(value)


def test_diff_figures(tmp_path):
    a, b = tmp_path / "a.pc2", tmp_path / "b.pc2"
    a.write_bytes(GOOD)
    b.write_bytes(pc2_bytes(moved(moved(POSITIONS, 3.0), 4.0, (2, 0, 2)), start_frame=2.0))
    report = ovrel.diff(a, b)
    assert not report.match
    assert (report.points_a, report.samples_a, report.points_b, report.samples_b) == (3, 4, 3, 4)
    assert report.timing_difference == ovrel.TimingDifference("start_frame", None, 1.0, 2.0)
    assert (report.positions_compared, report.positions_differing, report.samples_differing) == (12, 2, 2)
    assert report.max_distance == 4.0 and report.largest_difference.sample == 2
    assert report.rms_distance == pytest.approx(np.sqrt((9 + 16) / 12))
    assert report.first_difference.sample == 1 and report.first_difference.point == 2
    assert report.first_difference.distance == 3.0


# keywords, exception, message
BAD_DIFF_OPTIONS = [
    ({"samples": "1:"}, TypeError, "^diff\\(\\) got an unexpected keyword argument 'samples'$"),
    ({"strict": True}, TypeError, "unexpected keyword argument 'strict'"),
    ({"tolerance": -1}, ValueError, "^invalid argument '-1' for 'tolerance': T must be a finite number, 0 or more$"),
    ({"from_package": "max"}, ValueError, "^from_package needs the other side"),
    ({"tolerance": "1"}, TypeError, "^tolerance: expected a number"),
]


@pytest.mark.parametrize("keywords,exception,message", BAD_DIFF_OPTIONS, ids=[str(k) for k, _, _ in BAD_DIFF_OPTIONS])
def test_diff_refuses_bad_options(tmp_path, keywords, exception, message):
    path = tmp_path / "a.pc2"
    path.write_bytes(GOOD)
    with pytest.raises(exception, match=message):
        ovrel.diff(path, path, **keywords)


def test_diff_of_unreadable_files_raises_for_that_file(tmp_path):
    good = tmp_path / "a.pc2"
    good.write_bytes(GOOD)
    cut = tmp_path / "cut.pc2"
    cut.write_bytes(GOOD[:-4])
    with pytest.raises(FileNotFoundError) as raised:
        ovrel.diff(good, tmp_path / "missing.pc2")
    assert raised.value.filename == str(tmp_path / "missing.pc2")
    with pytest.raises(ovrel.FormatError, match="^truncated"):
        ovrel.diff(good, cut)


def test_gltf_is_a_cache_for_check_and_diff(tmp_path):
    src = tmp_path / "p.pc2"
    src.write_bytes(pc2_bytes(np.arange(12, dtype=np.float32).reshape(2, 2, 3)))
    ovrel.convert(src, tmp_path / "p.glb", from_axes="y-up-right", fps=24)
    report = ovrel.check(tmp_path / "p.glb")
    assert report.passed and report.points == 2 and report.blend == "LINEAR"
    assert ovrel.diff(tmp_path / "p.glb", src, fps=24).match
    with pytest.raises(ValueError, match="needs fps"):
        ovrel.diff(tmp_path / "p.glb", src)
    # info and open read it as the PC2 it converts to at fps.
    described = ovrel.info(tmp_path / "p.glb", fps=24)
    assert (described.format, described.num_points, described.num_samples) == ("glb", 2, 2)
    assert described.file_bytes == os.path.getsize(tmp_path / "p.glb")
    with ovrel.open(tmp_path / "p.glb", fps=24) as reader:
        assert reader.format == "glb"
        np.testing.assert_array_equal(reader.read(), ovrel.read(src).positions)
    with pytest.raises(ValueError, match="frame rate"):
        ovrel.info(tmp_path / "p.glb")
    with pytest.raises(ValueError, match="glTF input only"):
        ovrel.open(src, fps=24)
