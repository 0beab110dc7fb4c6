# run(COMMAND ARGS...) for the test scripts run with `cmake -P`: runs one
# step in WORK_DIR (which the script has made), prints what it printed, and
# on a failure ends the script naming the command, its exit status and its
# output. The step's standard output is left in `run_output`.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}${err}")
  endif()
  message("${out}${err}")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
