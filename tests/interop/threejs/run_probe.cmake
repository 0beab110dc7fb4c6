# One three.js interop case, run by CTest as `cmake -P run_probe.cmake` with:
#   PYTHON, NODE, GENERATOR (write_cache.py), PROBE (mdd_probe.mjs),
#   THREE_DIR (npm prefix holding node_modules/three), WORK_DIR (fresh per case),
#   SOURCE_ARGS  generator arguments for the source cache (";"-separated),
#   EXPECT_ARGS  generator arguments for the expectation, when it must differ
#                from the source's (a case that must be told apart),
#   CONVERT      optional converter; then the source is written as PC2 and
#                converted with `CONVERT <source.pc2> -o <out.mdd> CONVERT_ARGS`,
#   EXPECT_EXIT  the probe's required exit code (0: match, 1: mismatch).
foreach(var PYTHON NODE GENERATOR PROBE THREE_DIR WORK_DIR EXPECT_EXIT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_probe.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(mdd "${WORK_DIR}/out.mdd")
set(expected "${WORK_DIR}/expected.json")

include("${CMAKE_CURRENT_LIST_DIR}/../../support/run_step.cmake")

if(CONVERT)
  set(source "${WORK_DIR}/source.pc2")
  run("${PYTHON}" "${GENERATOR}" --format pc2 --out "${source}" --expect "${expected}" ${SOURCE_ARGS})
  run("${CONVERT}" "${source}" -o "${mdd}" ${CONVERT_ARGS})
else()
  run("${PYTHON}" "${GENERATOR}" --format mdd --out "${mdd}" --expect "${expected}" ${SOURCE_ARGS})
endif()
if(EXPECT_ARGS)
  run("${PYTHON}" "${GENERATOR}" --format mdd --out "${WORK_DIR}/unused.mdd" --expect "${expected}" ${EXPECT_ARGS})
endif()

execute_process(COMMAND "${NODE}" "${PROBE}" --three "${THREE_DIR}" "${mdd}" --expect "${expected}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL EXPECT_EXIT)
  message(FATAL_ERROR "the probe exited with ${rc}, expected ${EXPECT_EXIT}")
endif()
