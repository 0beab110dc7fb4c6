# Installs the npm package playwright-core at version PLAYWRIGHT_VERSION under
# PREFIX with NPM, unless that exact version is already there. Only the
# library: the browser is Debian's chromium. Any failure is fatal: the page
# check never passes without it.
foreach(var NPM PREFIX PLAYWRIGHT_VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "VAT interop: ${var} is not set (nodejs and npm come from apt: apt-get install nodejs npm)")
  endif()
endforeach()
set(manifest "${PREFIX}/node_modules/playwright-core/package.json")
if(EXISTS "${manifest}")
  file(READ "${manifest}" json)
  string(JSON installed ERROR_VARIABLE json_error GET "${json}" version)
  if(installed STREQUAL PLAYWRIGHT_VERSION)
    message("playwright-core ${installed} already installed under ${PREFIX}")
    return()
  endif()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(COMMAND "${NPM}" install --prefix "${PREFIX}" --no-audit --no-fund --no-save
                        "playwright-core@${PLAYWRIGHT_VERSION}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${manifest}")
  message(FATAL_ERROR "VAT interop: npm install playwright-core@${PLAYWRIGHT_VERSION} failed (${rc}); "
                      "the page check needs it (network or an npm cache):\n${out}${err}")
endif()
message("installed playwright-core@${PLAYWRIGHT_VERSION} under ${PREFIX}")
