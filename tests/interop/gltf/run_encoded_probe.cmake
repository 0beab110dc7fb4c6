# One case of an encoded glTF (quantized, compressed, fewer targets), run by
# CTest as `cmake -P run_encoded_probe.cmake` with PYTHON, SHEET
# (make_sheet.py), CONVERT (ovrel-convert), NODE, PROBE (encoded_probe.mjs),
# THREE_DIR, VALIDATOR_DIR, WORK_DIR (fresh per case), CONVERT_ARGS (the
# encoding options), PROBE_ARGS, EXPECT_EXIT (the probe's exit code) and
# optionally OUTPUT (the file name, sheet.glb by default).
# Writes the sheet cache, converts it to glTF with CONVERT_ARGS at 24 fps,
# writes the reference in glTF's space, then runs the probe.
foreach(var PYTHON SHEET CONVERT NODE PROBE THREE_DIR VALIDATOR_DIR WORK_DIR EXPECT_EXIT)
  if(NOT DEFINED ${var} OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "run_encoded_probe.cmake needs -D${var}=...")
  endif()
endforeach()
# The lists come with their semicolons escaped.
string(REPLACE "\\;" ";" CONVERT_ARGS "${CONVERT_ARGS}")
string(REPLACE "\\;" ";" PROBE_ARGS "${PROBE_ARGS}")
if(NOT DEFINED OUTPUT)
  set(OUTPUT sheet.glb)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/../../support/run_step.cmake")
run("${PYTHON}" "${SHEET}" sheet.pc2 sheet.obj)
run("${CONVERT}" --from-axes z-up-right --fps 24 --mesh sheet.obj ${CONVERT_ARGS} sheet.pc2 -o ${OUTPUT})
run("${CONVERT}" --from-axes z-up-right --to-axes y-up-right sheet.pc2 -o reference.pc2)
execute_process(COMMAND "${NODE}" "${PROBE}" --three "${THREE_DIR}" --validator "${VALIDATOR_DIR}"
                        --file "${WORK_DIR}/${OUTPUT}" --reference "${WORK_DIR}/reference.pc2" --fps 24 ${PROBE_ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL EXPECT_EXIT)
  message(FATAL_ERROR "the probe exited with ${rc}, expected ${EXPECT_EXIT}")
endif()
