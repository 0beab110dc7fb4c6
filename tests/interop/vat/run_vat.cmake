# One VAT interop case, run by CTest as `cmake -P run_vat.cmake`: writes the
# cloth cache (vat_cases.py), converts it with ovrel-convert into one VAT per
# encoding, with the cloth's mesh and without, then runs the client MODE:
#   probe   vat_probe.mjs (validator, GLTFLoader, EXRLoader, the PNG decoder)
#   page    vat_page.mjs (headless Chromium through playwright-core)
#   godot   vat_godot.gd (godot3 under xvfb-run), on the VATs without a mesh
# with EXTRA (a ;-list of the client's options) and requires EXPECT_EXIT.
# Variables (all -D): PYTHON, CONVERT, NODE, WORK_DIR, SOURCE_DIR (this
# folder), MODE, EXPECT_EXIT; for probe and page THREE_DIR, for probe
# VALIDATOR_DIR, for page PLAYWRIGHT_DIR, CHROMIUM and DOCS; for godot GODOT
# and XVFB_RUN.
foreach(var PYTHON CONVERT WORK_DIR SOURCE_DIR MODE EXPECT_EXIT)
  if(NOT DEFINED ${var} OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "run_vat.cmake needs -D${var}=...")
  endif()
endforeach()
function(need)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
      message(FATAL_ERROR "VAT interop (${MODE}): ${var} is not found; install it (make deps installs "
                          "chromium, godot3, xvfb and nodejs from Debian)")
    endif()
  endforeach()
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/../../support/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run("${PYTHON}" "${SOURCE_DIR}/vat_cases.py" "${WORK_DIR}")
set(sidecars_mesh "")
set(sidecars_points "")
foreach(encoding float half remap16)
  # 3072 points in rows of at most 1024: 3 rows per frame, 36 rows in all,
  # across three EXR chunks of 16 scanlines; 24 fps, one frame per sample.
  set(common --from-axes y-up-right --fps 24 --vat-width 1024 --vat-encoding ${encoding} "${WORK_DIR}/cloth.pc2")
  run("${CONVERT}" -q --mesh "${WORK_DIR}/cloth.obj" -o "${WORK_DIR}/mesh_${encoding}.vat.json" ${common})
  run("${CONVERT}" -q -o "${WORK_DIR}/points_${encoding}.vat.json" ${common})
  list(APPEND sidecars_mesh "${WORK_DIR}/mesh_${encoding}.vat.json")
  list(APPEND sidecars_points "${WORK_DIR}/points_${encoding}.vat.json")
endforeach()

set(results "")
if(MODE STREQUAL "probe" OR MODE STREQUAL "page")
  need(NODE THREE_DIR)
  if(MODE STREQUAL "probe")
    need(VALIDATOR_DIR)
    set(client "${NODE}" "${SOURCE_DIR}/vat_probe.mjs" --three "${THREE_DIR}" --validator "${VALIDATOR_DIR}")
  else()
    need(PLAYWRIGHT_DIR CHROMIUM DOCS)
    set(client "${NODE}" "${SOURCE_DIR}/vat_page.mjs" --three "${THREE_DIR}" --playwright "${PLAYWRIGHT_DIR}"
               --chromium "${CHROMIUM}" --docs "${DOCS}")
  endif()
  # With the mesh (rest = its vertices, seams split) and without (rest = sample 0).
  execute_process(COMMAND ${client} --cache "${WORK_DIR}/cloth.pc2" --mesh "${WORK_DIR}/cloth.obj" ${EXTRA}
                          ${sidecars_mesh}
                  RESULT_VARIABLE rc_mesh OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  execute_process(COMMAND ${client} --cache "${WORK_DIR}/cloth.pc2" ${EXTRA} ${sidecars_points}
                  RESULT_VARIABLE rc_points OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  set(results ${rc_mesh} ${rc_points})
elseif(MODE STREQUAL "godot")
  need(GODOT XVFB_RUN)
  set(ENV{VAT_CACHE} "${WORK_DIR}/cloth.pc2")
  set(ENV{VAT_HALF} "${WORK_DIR}/points_half.vat.json")
  set(ENV{VAT_FLOAT} "${WORK_DIR}/points_float.vat.json")
  set(ENV{VAT_PNG} "${WORK_DIR}/points_remap16.vat.json")
  # Godot writes its settings under HOME: a folder of this case's own.
  set(ENV{HOME} "${WORK_DIR}/home")
  file(MAKE_DIRECTORY "${WORK_DIR}/home")
  execute_process(COMMAND "${XVFB_RUN}" -a "${GODOT}" --no-window -s "${SOURCE_DIR}/vat_godot.gd"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  set(results ${rc})
else()
  message(FATAL_ERROR "MODE is probe, page or godot")
endif()
foreach(rc ${results})
  if(NOT rc EQUAL EXPECT_EXIT)
    message(FATAL_ERROR "the ${MODE} check exited with ${rc}, expected ${EXPECT_EXIT}")
  endif()
endforeach()
