# cmake -P run_install_test.cmake: installs the build into a fresh prefix, then
# builds tests/install/consumer outside the tree against it twice, through
# find_package(ovrel) and through pkg-config, and runs each program.
# Variables (all -D): BUILD_DIR, WORK_DIR, SOURCE_DIR (the consumer), VERSION,
# CXX (the compiler), CXX_FLAGS (flags the core was built with that a
# consumer needs too, such as sanitizers; may be empty), PKG_CONFIG.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR SOURCE_DIR VERSION CXX PKG_CONFIG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_install_test.cmake needs -D${var}=...")
  endif()
endforeach()
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/files-cmake" "${WORK_DIR}/files-pkgconfig")

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file include/ovrel/point_cache.h include/ovrel/version.h)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()

# Through the CMake package.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/consumer-cmake"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DOVREL_EXPECTED_PREFIX=${prefix}" "-DOVREL_EXPECTED_VERSION=${VERSION}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer-cmake")
run("${WORK_DIR}/consumer-cmake/consumer" "${WORK_DIR}/files-cmake" "${VERSION}")

# Through pkg-config, with only the installed prefix and the system's own
# folders (for OpenEXR and libpng, which the static library needs) on its
# search path.
run("${PKG_CONFIG}" --variable pc_path pkg-config)
string(STRIP "${run_output}" system_pc_path)
file(GLOB_RECURSE pc_files "${prefix}/*/ovrel.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed ovrel.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}:${system_pc_path}")
unset(ENV{PKG_CONFIG_PATH})
run("${PKG_CONFIG}" --modversion ovrel)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says ovrel ${pc_version}, expected ${VERSION}")
endif()
run("${PKG_CONFIG}" --cflags --libs ovrel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
if(NOT "-pthread" IN_LIST pc_flags)
  message(FATAL_ERROR "pkg-config --libs ovrel lacks -pthread: ${run_output}")
endif()
run("${CXX}" -std=c++20 ${cxx_flags} "${SOURCE_DIR}/consumer.cpp" ${pc_flags}
    -o "${WORK_DIR}/consumer-pkgconfig")
run("${WORK_DIR}/consumer-pkgconfig" "${WORK_DIR}/files-pkgconfig" "${VERSION}")
message(STATUS "installed package used through find_package(ovrel) and pkg-config: ok")
