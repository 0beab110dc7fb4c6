#!/bin/sh
# Ovrel's glTF files in Godot 3 (Debian's godot3): its editor imports them,
# headless under Xvfb, then godot_probe.gd instances each scene, seeks its
# AnimationPlayer and compares the morphed mesh with the cache. The probe
# must pass on cases.json and fail on tampered.json (one sample moved by
# 1e-3), so that a probe that looks at nothing cannot pass. With
# OVREL_CONVERT, quantized_cases.py also writes --quantize files (12 and 14
# bits, with and without --mesh) into the same project, and the probe must
# pass on quantized.json and fail on quantized_tampered.json.
#
#   run_godot.sh WRITE_GLTF_CASES WORKDIR [OVREL_CONVERT]
#
# Godot 3.2's editor does not leave after `-e --quit` once it has imported,
# so this waits until it has written one .md5 per file in .import/ and then
# ends that editor process (by its own id). GODOT names another binary.
set -u
writer=$1
work=$2
convert=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
godot=${GODOT:-godot3}
if [ -z "${OVREL_GODOT_DISPLAY:-}" ]; then
  command -v "$godot" >/dev/null 2>&1 || { echo "run_godot: $godot not found (apt-get install godot3)"; exit 2; }
  command -v xvfb-run >/dev/null 2>&1 || { echo "run_godot: xvfb-run not found (apt-get install xvfb xauth)"; exit 2; }
  exec xvfb-run -a -s "-screen 0 640x480x24" env OVREL_GODOT_DISPLAY=1 sh "$0" "$@"
fi
rm -rf "$work"
mkdir -p "$work/cases" "$work/home"
"$writer" "$work/cases" || exit 2
if [ -n "$convert" ]; then
  # The cache, its mesh and the reference stay out of the project (Godot
  # would import the OBJ).
  mkdir -p "$work/quantized-source"
  "${PYTHON:-python3}" "$here/quantized_cases.py" "$convert" "$here/../gltf/make_sheet.py" "$work/cases" \
    "$work/quantized-source" || exit 2
fi
cp "$here/godot_probe.gd" "$work/"
printf 'config_version=4\n\n[application]\n\nconfig/name="ovrel-godot-probe"\n' >"$work/project.godot"
# Godot's own settings and caches stay in the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
       XDG_CACHE_HOME="$work/home/cache" LANG=C.UTF-8
files=$(cd "$work/cases" && ls *.glb *.gltf | wc -l)

"$godot" --audio-driver Dummy --path "$work" -e --quit >"$work/import.log" 2>&1 &
editor=$!
waited=0
while :; do
  imported=$(ls "$work/.import" 2>/dev/null | grep -c '\.md5$')
  [ "$imported" -ge "$files" ] && break
  if ! kill -0 "$editor" 2>/dev/null; then break; fi
  if [ "$waited" -ge 240 ]; then
    echo "FAIL godot: the editor imported $imported of $files files in 120 s"
    kill "$editor" 2>/dev/null
    tail -n 20 "$work/import.log"
    exit 1
  fi
  sleep 0.5
  waited=$((waited + 1))
done
sleep 1  # the last import's files are written before its .md5
kill "$editor" 2>/dev/null
wait "$editor" 2>/dev/null

# probe MANIFEST EXPECTED_EXIT
failures=0
probe() {
  out=$("$godot" --audio-driver Dummy --path "$work" -s godot_probe.gd "$1" 2>&1)
  rc=$?
  line=$(printf '%s\n' "$out" | grep -E '^(PASS|FAIL)' | tail -n 1)
  if [ "$rc" -eq "$2" ]; then
    echo "ok    godot $1: $line"
    [ "$2" -eq 0 ] && printf '%s\n' "$out" | grep -E '^[a-z0-9_]+\.(glb|gltf): '
  else
    echo "FAILED godot $1 (exit $rc, expected $2): $line"
    printf '%s\n' "$out" | grep -v -E 'free_static|memory\.cpp|locale|translation\.cpp' | tail -n 30
    failures=$((failures + 1))
  fi
}
probe cases.json 0
probe tampered.json 1
if [ -n "$convert" ]; then
  probe quantized.json 0
  probe quantized_tampered.json 1
fi
[ "$failures" -eq 0 ]
