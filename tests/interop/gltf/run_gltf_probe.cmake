# One glTF interop case, run by CTest as `cmake -P run_gltf_probe.cmake` with
# WRITER (write_gltf_cases), NODE, PROBE (gltf_probe.mjs), THREE_DIR and
# VALIDATOR_DIR (npm prefixes), WORK_DIR (fresh per case), MANIFEST (a file
# name the writer makes) and EXPECT_EXIT (the probe's required exit code).
foreach(var WRITER NODE PROBE THREE_DIR VALIDATOR_DIR WORK_DIR MANIFEST EXPECT_EXIT)
  if(NOT DEFINED ${var} OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "run_gltf_probe.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${WRITER}" "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write_gltf_cases failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND "${NODE}" "${PROBE}" --three "${THREE_DIR}" --validator "${VALIDATOR_DIR}"
                        "${WORK_DIR}/${MANIFEST}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL EXPECT_EXIT)
  message(FATAL_ERROR "the probe exited with ${rc}, expected ${EXPECT_EXIT}")
endif()
