# Ovrel's reader on gltfpack's compressed output, run by CTest as
# `cmake -P run_gltfpack_read.cmake` with PYTHON, SHEET (make_sheet.py),
# COMPARE (same_points.py), CONVERT (ovrel-convert), GLTFPACK and WORK_DIR:
# the sheet written as plain glTF by Ovrel, packed by `gltfpack -cc -af 24`
# (quantized, meshopt-compressed, vertices reordered and welded), read back
# by Ovrel into a PC2 that must hold the same points (as sets: gltfpack
# reorders) within TOLERANCE of the cache in glTF's space.
foreach(var PYTHON SHEET COMPARE CONVERT GLTFPACK WORK_DIR TOLERANCE)
  if(NOT DEFINED ${var} OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "run_gltfpack_read.cmake needs -D${var}=... (gltfpack: apt-get install gltfpack)")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/../../support/run_step.cmake")
run("${PYTHON}" "${SHEET}" sheet.pc2 sheet.obj)
run("${CONVERT}" --from-axes z-up-right --fps 24 --mesh sheet.obj sheet.pc2 -o plain.glb)
run("${GLTFPACK}" -i plain.glb -o packed.glb -cc -af 24)
run("${CONVERT}" --fps 24 packed.glb -o back.pc2)
run("${CONVERT}" --from-axes z-up-right --to-axes y-up-right sheet.pc2 -o reference.pc2)
run("${PYTHON}" "${COMPARE}" reference.pc2 back.pc2 "${TOLERANCE}")
