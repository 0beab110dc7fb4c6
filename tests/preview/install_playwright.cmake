# Installs the npm packages of tests/preview/package-lock.json (playwright-core)
# under PREFIX with NPM (npm ci), unless that lock is already installed there
# (so a second run needs no network). Any failure is fatal: the page tests
# never pass without them.
foreach(var NPM SOURCE PREFIX)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "preview tests: ${var} is not set (nodejs and npm come from apt: apt-get install nodejs npm)")
  endif()
endforeach()
set(stamp "${PREFIX}/installed-package-lock.json")
if(EXISTS "${stamp}" AND EXISTS "${PREFIX}/node_modules/playwright-core/package.json")
  file(SHA256 "${stamp}" have)
  file(SHA256 "${SOURCE}/package-lock.json" want)
  if(have STREQUAL want)
    message("playwright-core already installed under ${PREFIX}")
    return()
  endif()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${PREFIX}")
execute_process(COMMAND "${NPM}" ci --prefix "${PREFIX}" --no-audit --no-fund --loglevel=error
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/node_modules/playwright-core/package.json")
  message(FATAL_ERROR "preview tests: npm ci of tests/preview failed (${rc}); they need it (network or an npm "
                      "cache):\n${out}${err}")
endif()
file(COPY_FILE "${SOURCE}/package-lock.json" "${stamp}")
message("installed playwright-core under ${PREFIX}")
