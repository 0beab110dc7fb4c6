#!/bin/sh
# A cache matched onto a mesh Blender re-sorted, played by its Mesh Cache
# modifier (match_check.py), Blender's OBJ-sequence export read back with
# --sequence (sequence_check.py), and its OBJ exporter and importer with their
# default axes against --from/--to blender (obj_axes_check.py). Part of
# `make interop`, not `make test`.
#
#   run_match.sh OVREL_CONVERT WORKDIR
set -u
convert=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
blender=${BLENDER:-blender}
failures=0
rm -rf "$work"
mkdir -p "$work"
check() {
  name=$1 expected=$2
  shift 2
  out=$("$blender" -b --factory-startup --python-exit-code 2 --python "$here/match_check.py" -- "$convert" "$work/$name" "$@" 2>&1)
  rc=$?
  line=$(printf '%s\n' "$out" | grep -E '^(PASS|FAIL|match_check:)' | tail -n 1)
  if [ "$rc" -eq "$expected" ]; then
    echo "ok    $name: $line"
  else
    echo "FAILED $name (exit $rc, expected $expected): $line"
    printf '%s\n' "$out" | tail -n 20
    failures=$((failures + 1))
  fi
}
check match 0
# Without the match the cache is in the old order: Blender plays it wrong.
check unmatched 1 --break
# Blender's own OBJ-sequence export (walk1.obj .. walk12.obj) read back by --sequence.
out=$("$blender" -b --factory-startup --python-exit-code 2 --python "$here/sequence_check.py" -- "$convert" "$work/sequence" 2>&1)
rc=$?
line=$(printf '%s\n' "$out" | grep -E '^(PASS|FAIL|sequence_check:)' | tail -n 1)
if [ "$rc" -eq 0 ]; then echo "ok    sequence: $line"; else echo "FAILED sequence (exit $rc): $line"; failures=$((failures + 1)); fi
# Blender's OBJ exporter and importer with their default axes against --from/--to blender.
out=$("$blender" -b --factory-startup --python-exit-code 2 --python "$here/obj_axes_check.py" -- "$convert" "$work/obj_axes" 2>&1)
rc=$?
line=$(printf '%s\n' "$out" | grep -E '^(PASS|FAIL|obj_axes_check:)' | tail -n 1)
if [ "$rc" -eq 0 ]; then echo "ok    obj_axes: $line"; else echo "FAILED obj_axes (exit $rc): $line"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
