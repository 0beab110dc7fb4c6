#!/usr/bin/env python3
"""Writes the quantized glTF files godot_probe.gd checks, with ovrel-convert,
and their manifests.

usage: quantized_cases.py OVREL_CONVERT MAKE_SHEET CASES_DIR SCRATCH_DIR

A sheet cache (make_sheet.py: Z up, a UV seam, 12 x 12 points, 20 samples)
is converted at 24 fps with --quantize 12 and 14, each with --mesh and
without (points). CASES_DIR gets the .glb files, quantized.json and
quantized_tampered.json; SCRATCH_DIR the cache, its mesh and the reference
(the same cache in glTF's space, Y up, written by ovrel-convert as PC2).

Each manifest entry has the fields of write_gltf_cases' cases.json (file,
name, points, mode, weights, fps, times as the file holds them, base,
samples in glTF's space) and quantization_step, the step ovrel-convert
reports in --json (every axis of a played point within half of it); with
the mesh also normals (per glTF vertex, as the file means them) and
normal_deltas (per target), for the probe to measure the angle of the
blend shapes' normals.
quantized_tampered.json has one value of the first file moved by 1e-3, more
than half a step at 12 bits: a probe that passes it does not look closely
enough. Exits 2 with a message when a conversion fails.
"""
import json
import os
import struct
import subprocess
import sys

CASES = [  # (file, bits, with the mesh)
    ("quantized12_mesh.glb", 12, True),
    ("quantized14_mesh.glb", 14, True),
    ("quantized12_points.glb", 12, False),
    ("quantized14_points.glb", 14, False),
]
FPS = 24


def fail(text):
    print("quantized_cases: " + text, file=sys.stderr)
    sys.exit(2)


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        fail("failed (%d): %s\n%s%s" % (done.returncode, " ".join(command), done.stdout, done.stderr))
    return done.stdout


def read_pc2(path):
    data = open(path, "rb").read()
    if data[:12] != b"POINTCACHE2\0":
        fail(path + ": not a PC2 file")
    points, _start, _rate, samples = struct.unpack_from("<IffI", data, 16)
    values = 3 * points
    floats = struct.unpack_from("<%df" % (values * samples), data, 32)
    return points, [list(floats[s * values:(s + 1) * values]) for s in range(samples)]


def read_glb(path):
    data = open(path, "rb").read()
    length = struct.unpack_from("<I", data, 12)[0]
    return data, json.loads(data[20:20 + length]), 20 + length + 8  # the BIN chunk's data


def accessor_values(glb, index, components, fmt, size, divisor):
    """Accessor `index` as a flat list of numbers, each / divisor."""
    data, gltf, binary = glb
    accessor = gltf["accessors"][index]
    view = gltf["bufferViews"][accessor["bufferView"]]
    stride = view.get("byteStride", components * size)
    offset = binary + view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    values = []
    for i in range(accessor["count"]):
        values += [v / divisor for v in struct.unpack_from("<%d%s" % (components, fmt), data, offset + i * stride)]
    return values


def key_times(glb, path):
    """The input accessor of the file's one animation sampler, as floats."""
    accessor = glb[1]["animations"][0]["samplers"][0]["input"]
    if glb[1]["accessors"][accessor]["componentType"] != 5126:
        fail(path + ": key times are not floats")
    return accessor_values(glb, accessor, 1, "f", 4, 1)


def normals(glb, path):
    """The rest normals and each target's normal deltas as the file means them
    (normalized BYTEs: n / 127, at least -1), or None without normals."""
    primitive = glb[1]["meshes"][0]["primitives"][0]
    if "NORMAL" not in primitive["attributes"]:
        return None
    indices = [primitive["attributes"]["NORMAL"]] + [t["NORMAL"] for t in primitive["targets"]]
    for index in indices:
        accessor = glb[1]["accessors"][index]
        if accessor["componentType"] != 5120 or not accessor.get("normalized"):
            fail(path + ": normals are not normalized bytes")
    return [[max(-1.0, v) for v in accessor_values(glb, index, 3, "b", 1, 127.0)] for index in indices]


def main():
    if len(sys.argv) != 5:
        fail("usage: quantized_cases.py OVREL_CONVERT MAKE_SHEET CASES_DIR SCRATCH_DIR")
    convert, sheet, cases_dir, scratch = (os.path.abspath(arg) for arg in sys.argv[1:])
    run([sys.executable, sheet, "sheet.pc2", "sheet.obj", "--size", "12", "--samples", "20"], scratch)
    run([convert, "-f", "--from-axes", "z-up-right", "--to-axes", "y-up-right", "sheet.pc2", "-o", "reference.pc2"],
        scratch)
    points, samples = read_pc2(scratch + "/reference.pc2")
    manifest = []
    for file, bits, mesh in CASES:
        output = cases_dir + "/" + file
        command = [convert, "-f", "--json", "--from-axes", "z-up-right", "--fps", str(FPS), "--quantize", str(bits)]
        if mesh:
            command += ["--mesh", "sheet.obj"]
        report = json.loads(run(command + ["sheet.pc2", "-o", output], scratch))
        step = report.get("quantization_step")
        if not report.get("ok") or not step:
            fail(file + ": no quantization step in the report: " + json.dumps(report))
        glb = read_glb(output)
        entry = {"file": file, "name": "sheet", "points": points, "mode": "triangles" if mesh else "points",
                 "weights": "dense", "fps": FPS, "times": key_times(glb, output), "base": samples[0],
                 "samples": samples, "quantization_step": step, "bits": bits, "max_error": report.get("max_error")}
        file_normals = normals(glb, output)
        if file_normals is not None:
            entry["normals"] = file_normals[0]
            entry["normal_deltas"] = file_normals[1:]
        manifest.append(entry)
    with open(cases_dir + "/quantized.json", "w") as out:
        json.dump(manifest, out)
    manifest[0]["samples"][3][4] += 1e-3
    with open(cases_dir + "/quantized_tampered.json", "w") as out:
        json.dump(manifest, out)


main()
