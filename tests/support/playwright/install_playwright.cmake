# Installs the npm packages of package.json and package-lock.json beside this
# file (playwright-core, pinned there; only the library: the browser is
# Debian's chromium) under PREFIX with `npm ci`, unless the locked version is
# already there. Any failure is fatal: the page checks never pass without it.
foreach(var NPM PREFIX)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "browser checks: ${var} is not set (nodejs and npm come from apt: apt-get install nodejs npm)")
  endif()
endforeach()
file(READ "${CMAKE_CURRENT_LIST_DIR}/package-lock.json" lock)
string(JSON locked GET "${lock}" packages "node_modules/playwright-core" version)
set(manifest "${PREFIX}/node_modules/playwright-core/package.json")
if(EXISTS "${manifest}")
  file(READ "${manifest}" json)
  string(JSON installed ERROR_VARIABLE json_error GET "${json}" version)
  if(installed STREQUAL locked)
    message("playwright-core ${installed} already installed under ${PREFIX}")
    return()
  endif()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/package.json" "${CMAKE_CURRENT_LIST_DIR}/package-lock.json"
     DESTINATION "${PREFIX}")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${manifest}")
  message(FATAL_ERROR "browser checks: npm ci of playwright-core ${locked} failed (${rc}); "
                      "the page checks need it (network or an npm cache):\n${out}${err}")
endif()
message("installed playwright-core ${locked} under ${PREFIX}")
