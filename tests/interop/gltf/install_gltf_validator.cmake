# Installs the npm package gltf-validator at version VALIDATOR_VERSION under
# PREFIX with NPM, unless that exact version is already there. Any failure is
# fatal: the glTF interop tests never pass without the validator.
foreach(var NPM PREFIX VALIDATOR_VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "glTF interop: ${var} is not set (nodejs and npm come from apt: apt-get install nodejs npm)")
  endif()
endforeach()
set(manifest "${PREFIX}/node_modules/gltf-validator/package.json")
if(EXISTS "${manifest}")
  file(READ "${manifest}" json)
  string(JSON installed ERROR_VARIABLE json_error GET "${json}" version)
  if(installed STREQUAL VALIDATOR_VERSION)
    message("gltf-validator ${installed} already installed under ${PREFIX}")
    return()
  endif()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(COMMAND "${NPM}" install --prefix "${PREFIX}" --no-audit --no-fund --no-save
                        "gltf-validator@${VALIDATOR_VERSION}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${manifest}")
  message(FATAL_ERROR "glTF interop: npm install gltf-validator@${VALIDATOR_VERSION} failed (${rc}); "
                      "the interop tests need it (network or an npm cache):\n${out}${err}")
endif()
message("installed gltf-validator@${VALIDATOR_VERSION} under ${PREFIX}")
