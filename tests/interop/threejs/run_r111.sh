#!/bin/sh
# Ovrel's glTF cases in Debian's three.js r111 (libjs-three): every .glb case
# plays (gltf_r111_probe.cjs), and the same file with its scene named as its
# node does not, as r111 binds the clip to the scene then.
#
#   run_r111.sh WRITE_GLTF_CASES WORKDIR
set -u
writer=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
three=${OVREL_THREE_R111:-/usr/share/javascript/three}
[ -f "$three/build/three.js" ] || { echo "run_r111: $three/build/three.js not found (apt-get install libjs-three)"; exit 2; }
rm -rf "$work"
mkdir -p "$work"
"$writer" "$work" >/dev/null || exit 2
failures=0
for file in "$work"/*.glb; do
  node "$here/gltf_r111_probe.cjs" "$file" || failures=$((failures + 1))
done
if node "$here/gltf_r111_probe.cjs" "$work/seam.glb" --scene-as-node; then
  echo "FAILED: the probe saw a clip play that r111 binds to the scene"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all glTF cases play in three.js r111"
[ "$failures" -eq 0 ]
