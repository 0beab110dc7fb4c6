# cmake -P check_packages.cmake: checks the Debian packages `cpack -G DEB`
# made from this build (tests/install/CMakeLists.txt runs it as
# package_contents_test after making them, `make package` on its own
# packages).
#   - exactly one .deb for each package in PACKAGES, and no other;
#   - every file of a package belongs to its part (ovrel-convert: the
#     converter, its man page, its copyright; ...) and no file is in two
#     packages (dpkg refuses to install those side by side);
#   - ovrel-convert depends only on the C and C++ run-time libraries,
#     libmeshoptimizer and the C libraries of its VAT textures and preview
#     strips (the OpenEXR core library, libpng, zlib), and its program links
#     nothing else (ldd): no Qt, no Python, no numpy;
#   - with BUILD_DIR: every file `cmake --install` installs is in a package (an
#     install() rule without a COMPONENT would be in none).
# Prints each package's Installed-Size and Depends.
# Variables (all -D): PACKAGE_DIR (the folder with the .deb files), WORK_DIR
# (a folder to unpack into; emptied first), PACKAGES (the package names
# expected, comma-separated) or CPACK_CONFIG (a build's CPackConfig.cmake,
# whose components name them), and optionally BUILD_DIR: a build folder whose
# packages cpack makes into PACKAGE_DIR (emptied first) before the checks.
cmake_minimum_required(VERSION 3.25)
foreach(var PACKAGE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_packages.cmake needs -D${var}=...")
  endif()
endforeach()
if(DEFINED PACKAGES)
  string(REPLACE "," ";" PACKAGES "${PACKAGES}")
elseif(DEFINED CPACK_CONFIG)
  include("${CPACK_CONFIG}")
  set(PACKAGES "")
  foreach(component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER "${component}" upper)
    list(APPEND PACKAGES "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  endforeach()
else()
  message(FATAL_ERROR "check_packages.cmake needs -DPACKAGES=... or -DCPACK_CONFIG=...")
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(LDD ldd REQUIRED)

if(DEFINED BUILD_DIR)
  get_filename_component(cmake_bin_dir "${CMAKE_COMMAND}" DIRECTORY)
  find_program(CPACK cpack HINTS "${cmake_bin_dir}" REQUIRED)
  file(REMOVE_RECURSE "${PACKAGE_DIR}")
  file(MAKE_DIRECTORY "${PACKAGE_DIR}")
  execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${PACKAGE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
  endif()
endif()

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${text}\n${err}")
  endif()
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Which files each package may hold (regular expressions on the path without
# the leading "./"); folders are not listed.
set(allowed_ovrel-convert
    "^usr/bin/ovrel-convert$"
    "^usr/share/man/man1/ovrel-convert\\.1$"
    "^usr/share/doc/ovrel-convert/copyright$")
set(allowed_ovrel
    "^usr/bin/ovrel$"
    "^usr/share/man/man1/ovrel\\.1$"
    "^usr/share/applications/ovrel\\.desktop$"
    "^usr/share/icons/hicolor/(24x24|48x48)/apps/ovrel\\.png$"
    "^usr/share/icons/hicolor/scalable/apps/ovrel\\.svg$"
    "^usr/share/doc/ovrel/copyright$")
set(allowed_python3-ovrel
    "^usr/lib/python3/dist-packages/ovrel/(__init__\\.pyi?|_batch\\.py|py\\.typed|_ovrel\\.[^/]+\\.so)$"
    "^usr/share/doc/python3-ovrel/copyright$")
set(allowed_libovrel-dev
    "^usr/include/ovrel/[a-z_0-9]+\\.h$"
    "^usr/lib/(x86_64-linux-gnu/|[^/]+/)?libovrel_core\\.a$"
    "^usr/lib/([^/]+/)?cmake/ovrel/ovrel(Config|ConfigVersion|Targets|Targets-[a-z]+)\\.cmake$"
    "^usr/lib/([^/]+/)?pkgconfig/ovrel\\.pc$"
    "^usr/share/doc/libovrel-dev/copyright$")
# Files that must be there.
set(required_ovrel-convert usr/bin/ovrel-convert usr/share/man/man1/ovrel-convert.1)
set(required_ovrel usr/bin/ovrel usr/share/man/man1/ovrel.1 usr/share/applications/ovrel.desktop
    usr/share/icons/hicolor/scalable/apps/ovrel.svg)
set(required_python3-ovrel usr/lib/python3/dist-packages/ovrel/__init__.py)
set(required_libovrel-dev usr/include/ovrel/point_cache.h usr/include/ovrel/version.h)
# The only packages ovrel-convert may depend on: the C library, GCC's support
# library and the C++ standard library.
# libmeshoptimizer2d: glTF's EXT_meshopt_compression, both ways; the OpenEXR
# core library, libpng and zlib under both: the VAT textures and the strips of
# --preview.
set(runtime_packages libc6 libgcc-s1 libstdc++6 libmeshoptimizer2d libopenexr-3-1-30 libpng16-16 zlib1g)

file(GLOB debs "${PACKAGE_DIR}/*.deb")
set(names "")
foreach(deb ${debs})
  run(name "${DPKG_DEB}" -f "${deb}" Package)
  if(name IN_LIST names)
    message(FATAL_ERROR "two files of package ${name} in ${PACKAGE_DIR}")
  endif()
  list(APPEND names "${name}")
  set(deb_${name} "${deb}")
endforeach()
foreach(name ${names})
  if(NOT name IN_LIST PACKAGES)
    message(FATAL_ERROR "unexpected package ${name} (${deb_${name}}); expected: ${PACKAGES}")
  endif()
endforeach()

set(owner_of_paths "")
foreach(name ${PACKAGES})
  if(NOT DEFINED deb_${name})
    message(FATAL_ERROR "no package ${name} in ${PACKAGE_DIR} (found: ${names})")
  endif()
  set(deb "${deb_${name}}")
  # `dpkg-deb -c` lists type, mode, owner and path; the path is the last field.
  run(listing "${DPKG_DEB}" -c "${deb}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(files "")
  foreach(line ${lines})
    if(line MATCHES "^d")
      continue()
    endif()
    if(NOT line MATCHES " \\./([^ ]+)$")
      message(FATAL_ERROR "${name}: cannot read the listing line '${line}'")
    endif()
    set(path "${CMAKE_MATCH_1}")
    list(APPEND files "${path}")
    set(ok FALSE)
    foreach(pattern ${allowed_${name}})
      if(path MATCHES "${pattern}")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      message(FATAL_ERROR "package ${name} holds ${path}, which belongs to no part of it")
    endif()
    string(MAKE_C_IDENTIFIER "${path}" key)
    if(DEFINED owner_${key})
      message(FATAL_ERROR "${path} is in both ${owner_${key}} and ${name}")
    endif()
    set(owner_${key} "${name}")
  endforeach()
  foreach(path ${required_${name}})
    if(NOT path IN_LIST files)
      message(FATAL_ERROR "package ${name} lacks ${path}")
    endif()
  endforeach()
  run(size "${DPKG_DEB}" -f "${deb}" Installed-Size)
  run(depends "${DPKG_DEB}" -f "${deb}" Depends)
  file(SIZE "${deb}" bytes)
  message(STATUS "${name}: ${bytes} bytes, Installed-Size ${size} KiB, Depends: ${depends}")
  set(depends_${name} "${depends}")
endforeach()

# Everything the build installs under /usr is in one of the packages.
if(DEFINED BUILD_DIR)
  set(staged "${WORK_DIR}-install")
  file(REMOVE_RECURSE "${staged}")
  set(ENV{DESTDIR} "${staged}")
  run(ignored "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr)
  unset(ENV{DESTDIR})
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
  foreach(path ${installed})
    string(MAKE_C_IDENTIFIER "${path}" key)
    if(NOT DEFINED owner_${key})
      message(FATAL_ERROR "cmake --install installs /${path}, which no package holds")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${staged}")
endif()

# The converter's package: the run-time libraries only.
if("ovrel-convert" IN_LIST PACKAGES)
  string(REPLACE "," ";" entries "${depends_ovrel-convert}")
  foreach(entry ${entries})
    # "libstdc++6 (>= 12)", alternatives "a | b": every name counts.
    string(REPLACE "|" ";" alternatives "${entry}")
    foreach(alternative ${alternatives})
      string(REGEX REPLACE "\\(.*\\)" "" package "${alternative}")
      string(STRIP "${package}" package)
      if(NOT package IN_LIST runtime_packages)
        message(FATAL_ERROR "ovrel-convert depends on ${package} (${depends_ovrel-convert}); "
                            "it may depend on ${runtime_packages} only")
      endif()
    endforeach()
  endforeach()
  if(NOT depends_ovrel-convert MATCHES "libc6")
    message(FATAL_ERROR "ovrel-convert's Depends lacks libc6: '${depends_ovrel-convert}' (dpkg-shlibdeps not run?)")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  run(ignored "${DPKG_DEB}" -x "${deb_ovrel-convert}" "${WORK_DIR}")
  run(linked "${LDD}" "${WORK_DIR}/usr/bin/ovrel-convert")
  string(REPLACE "\n" ";" libraries "${linked}")
  foreach(library ${libraries})
    string(STRIP "${library}" library)
    if(NOT library MATCHES "^(linux-vdso\\.so|/lib64/ld-linux|lib(c|m|gcc_s|stdc\\+\\+|meshoptimizer|OpenEXRCore-3_1|png16|z)\\.so)")
      message(FATAL_ERROR "the packaged ovrel-convert links ${library}")
    endif()
  endforeach()
  run(version "${WORK_DIR}/usr/bin/ovrel-convert" --version)
  message(STATUS "packaged ovrel-convert runs: ${version}")
endif()
message(STATUS "packages ${PACKAGES}: ok")
