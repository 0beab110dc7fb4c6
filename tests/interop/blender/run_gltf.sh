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

if [ "$failures" -ne 0 ]; then
  echo "$failures Blender glTF check(s) failed"
  exit 1
fi
echo "all Blender glTF checks passed"
