#!/bin/sh
# glTF through Blender's own glTF add-on, both ways (see gltf_check.py). Part
# of `make interop`, not `make test`.
#
#   run_gltf.sh BUILD_DIR WORKDIR
#
# BUILD_DIR holds tests/interop/gltf/write_gltf_cases and read_gltf_cache.
set -u
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
blender=${BLENDER:-blender}
failures=0
rm -rf "$work"
mkdir -p "$work/cases"
"$build/tests/interop/gltf/write_gltf_cases" "$work/cases" || exit 2

# check NAME EXPECTED_EXIT gltf_check arguments...
check() {
  name=$1 expected=$2
  shift 2
  out=$("$blender" -b --factory-startup --python-exit-code 2 --python "$here/gltf_check.py" -- "$@" 2>&1)
  rc=$?
  line=$(printf '%s\n' "$out" | grep -E '^(PASS|FAIL|gltf_check:)' | tail -n 1)
  if [ "$rc" -eq "$expected" ]; then
    echo "ok    $name: $line"
  else
    echo "FAILED $name (exit $rc, expected $expected): $line"
    printf '%s\n' "$out" | tail -n 20
    failures=$((failures + 1))
  fi
}

# Ovrel's files in Blender's importer: shape keys played at the keys and
# halfway match the cache; a sample moved by 1e-3 does not.
check gltf_import 0 import --manifest "$work/cases/cases.json"
check gltf_import_tampered 1 import --manifest "$work/cases/tampered.json"
# Blender's export of shape-key animation read by Ovrel.
check gltf_export_read 0 export --workdir "$work/export" --reader "$build/tests/interop/gltf/read_gltf_cache"

# Quantized files and files with fewer targets in Blender's importer: every
# point within the largest error Ovrel reports (plus Blender's own float
# rounding) at every sample time; meshopt files Blender cannot read.
convert=$build/cli/ovrel-convert
python3 "$here/../gltf/make_sheet.py" "$work/sheet.pc2" "$work/sheet.obj" || exit 2
"$convert" -q --from-axes z-up-right --to-axes y-up-right "$work/sheet.pc2" -o "$work/reference.pc2" || exit 2
encoded() {
  name=$1
  shift
  json=$("$convert" --json --from-axes z-up-right --fps 24 --mesh "$work/sheet.obj" "$@" \
           "$work/sheet.pc2" -o "$work/$name.glb") || { echo "FAILED $name: ovrel-convert"; failures=$((failures + 1)); return; }
  reached=$(printf '%s\n' "$json" | sed -n 's/.*"max_error": \([^,}]*\).*/\1/p')
  # The largest error reached, and float rounding of a 2 m sheet in Blender.
  limit=$(python3 -c "print($reached + 2e-6)")
  check "$name" 0 encoded --file "$work/$name.glb" --reference "$work/reference.pc2" --fps 24 --max-error "$limit"
}
encoded gltf_quantized --quantize 14
encoded gltf_quantized_8_bits --quantize 8
encoded gltf_max_error --max-error 0.01
encoded gltf_max_targets_quantized --max-targets 8 --quantize 12
# ... and the check tells a file off by more than that apart.
"$convert" -q -f --from-axes z-up-right --fps 24 --mesh "$work/sheet.obj" --max-error 0.01 "$work/sheet.pc2" \
  -o "$work/coarse.glb" || exit 2
check gltf_detects_a_larger_error 1 encoded --file "$work/coarse.glb" --reference "$work/reference.pc2" --fps 24 \
  --max-error 0.002

if [ "$failures" -ne 0 ]; then
  echo "$failures Blender glTF check(s) failed"
  exit 1
fi
echo "all Blender glTF checks passed"
