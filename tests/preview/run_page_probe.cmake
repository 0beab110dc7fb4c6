# One preview page case, run by CTest as `cmake -P run_page_probe.cmake` with:
#   PYTHON, TOWER (write_tower.py), CONVERT (ovrel-convert), NODE, PROBE
#   (page_probe.mjs), MODULES (node_modules with playwright-core), CHROMIUM,
#   WORK_DIR (fresh per case), CONVERT_ARGS (";"-separated, before the
#   input; {mesh} stands for the tower's OBJ), PROBE_ARGS.
# The tower is written as tower.pc2 and tower.obj, converted with
# `CONVERT CONVERT_ARGS --preview page.html tower.pc2`, and the page is
# opened by the probe; its screenshots stay in WORK_DIR/shots.
foreach(var PYTHON TOWER CONVERT NODE PROBE MODULES WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_page_probe.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT CHROMIUM OR NOT EXISTS "${CHROMIUM}")
  message(FATAL_ERROR "Debian's chromium is missing (apt-get install chromium; make test installs it)")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake")

run("${PYTHON}" "${TOWER}" tower.pc2 tower.obj)
string(REPLACE "{mesh}" "${WORK_DIR}/tower.obj" convert_args "${CONVERT_ARGS}")
run("${CONVERT}" ${convert_args} --preview page.html tower.pc2)
run("${NODE}" "${PROBE}" --modules "${MODULES}" --chromium "${CHROMIUM}" --shots "${WORK_DIR}/shots" ${PROBE_ARGS}
    "${WORK_DIR}/page.html")
