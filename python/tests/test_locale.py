"""Numbers as text whatever the process's locale: after
locale.setlocale(LC_ALL, "de_DE.UTF-8") (',' as the decimal point) every float
keyword still parses, OBJ values read as they do in the C locale, and the
messages print '.'."""

import locale

import numpy as np
import pytest

import ovrel
from conftest import bits, pc2_bytes

POSITIONS = np.array([[[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]],
                      [[0.5, 0.0, 0.0], [1.5, 0.0, 0.0], [0.5, 1.0, 0.0]]], dtype=np.float32)


@pytest.fixture
def german():
    before = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        pytest.fail("the de_DE.UTF-8 locale is missing (the Makefile installs locales-all)")
    assert locale.localeconv()["decimal_point"] == ","
    yield
    locale.setlocale(locale.LC_ALL, before)


@pytest.mark.parametrize("keywords", [
    {"scale": 0.01},
    {"fps": 23.976, "from_package": "blender", "output_format": "glb"},
    {"rate": 0.5},
    {"start_frame": 1.5},
    {"match_tolerance": 0.25, "match_mesh": "TARGET"},
], ids=lambda k: next(iter(k)))
def test_float_keywords_convert_as_in_the_c_locale(tmp_path, german, keywords):
    (tmp_path / "a.pc2").write_bytes(pc2_bytes(POSITIONS, start_frame=1.0, sample_rate=1.0))
    (tmp_path / "target.obj").write_text("v 0 1 0\nv 0 0 0\nv 1 0 0\n")
    keywords = {k: (str(tmp_path / "target.obj") if v == "TARGET" else v) for k, v in keywords.items()}
    suffix = ".glb" if keywords.get("output_format") == "glb" else ".mdd"
    german_out = ovrel.convert(tmp_path / "a.pc2", tmp_path / ("de" + suffix), **keywords)
    locale.setlocale(locale.LC_ALL, "C")
    c_out = ovrel.convert(tmp_path / "a.pc2", tmp_path / ("c" + suffix), **keywords)
    assert (tmp_path / ("de" + suffix)).read_bytes() == (tmp_path / ("c" + suffix)).read_bytes()
    assert german_out.samples == c_out.samples


def test_obj_values_read_as_in_the_c_locale(tmp_path, german):
    # 1.5e-50 is below the smallest float: it rounds to 0, not to "1".
    for frame, x in ((1, "1.5e-50"), (2, "0.25")):
        (tmp_path / f"w_{frame:04d}.obj").write_text(f"v {x} 2.5 -3.75e2\nv 1e-45 0x1 1\n".replace(" 0x1 ", " 0.5 "))
    cache = ovrel.read_sequence(sorted(tmp_path.glob("w_*.obj")))
    assert bits(cache.positions).tolist() == bits(np.array(
        [[[0.0, 2.5, -375.0], [np.float32(1e-45), 0.5, 1.0]],
         [[0.25, 2.5, -375.0], [np.float32(1e-45), 0.5, 1.0]]], dtype=np.float32)).tolist()


def test_messages_print_a_point(tmp_path, german):
    (tmp_path / "a.pc2").write_bytes(pc2_bytes(POSITIONS))
    (tmp_path / "far.obj").write_text("v 0 0 0\nv 10.5 0 0\nv 0 1 0\n")
    with pytest.raises(ovrel.FormatError) as raised:
        ovrel.convert(tmp_path / "a.pc2", tmp_path / "m.mdd", match_mesh=tmp_path / "far.obj")
    text = str(raised.value)
    assert "," not in text.replace(", ", "") and "9.5" in text, text


def test_reports_read_their_numbers_as_in_the_c_locale(tmp_path, german):
    (tmp_path / "a.pc2").write_bytes(pc2_bytes(POSITIONS, start_frame=1.5, sample_rate=0.25))
    info = ovrel.info(tmp_path / "a.pc2")
    assert (info.start_frame, info.sample_rate) == (1.5, 0.25)
    cache = ovrel.read(tmp_path / "a.pc2")
    assert (cache.start_frame, cache.sample_rate) == (1.5, 0.25)
