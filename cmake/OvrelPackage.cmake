# `make package` (cpack -G DEB in the build folder): one Debian package per
# install component (see OvrelInstall.cmake), each installed under /usr and
# named <package>_<version>_<architecture>.deb:
#   ovrel-convert  the converter and its man page; the C and C++ run-time
#                  libraries and libmeshoptimizer only, so a render-farm node
#                  takes it without Qt,
#                  Python or numpy
#   ovrel          the window, its desktop entry, icons and man page (Qt 6)
#   python3-ovrel  the module ovrel for Debian's python3 (numpy)
#   libovrel-dev   the static library, headers, CMake package, ovrel.pc
# A package is made only for the parts this build has (-DOVREL_BUILD_GUI=OFF
# leaves out ovrel, a build without pybind11 python3-ovrel).
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ovrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Ovrel developers")
set(CPACK_PACKAGE_CONTACT "The Ovrel developers <ovrel@localhost>")
# Each package's description below starts with its own summary line. CPack
# puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every description unless it is
# CPack's own default, so it is left at that default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Install into the staging folder as DESTDIR with the package's own prefix,
# so that install rules see /usr (the Python module's folder depends on it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

# One package per component; a component missing from this list (an install()
# rule without COMPONENT lands in "Unspecified") is in no package, and the
# package test (tests/install/check_packages.cmake) finds that out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL dev)
if(TARGET ovrel-convert)
  list(APPEND CPACK_COMPONENTS_ALL convert)
endif()
if(TARGET ovrel)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
if(TARGET ovrel_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Debian's own file name: <package>_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The run-time libraries each package's programs link (libc, libstdc++, Qt 6)
# come from dpkg-shlibdeps; what a package loads at run time and shlibdeps
# cannot see is named below, comma-separated.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Up to version 1.0.0.1 one package "ovrel" held every file. From the first
# later version on, the parts that left it take their files over from it
# (Breaks and Replaces); at 1.0.0.1 itself the old package and the new window
# package cannot be told apart by version, so the old one is removed first
# (apt remove ovrel) before the split packages are installed.
set(_ovrel_single_last "1.0.0.1")
set(_ovrel_split "")
if(PROJECT_VERSION VERSION_GREATER _ovrel_single_last)
  set(_ovrel_split "ovrel (<= ${_ovrel_single_last})")
endif()

set(CPACK_DEBIAN_CONVERT_PACKAGE_NAME "ovrel-convert")
set(CPACK_DEBIAN_CONVERT_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_CONVERT_PACKAGE_BREAKS "${_ovrel_split}")
set(CPACK_DEBIAN_CONVERT_PACKAGE_REPLACES "${_ovrel_split}")
set(CPACK_DEBIAN_CONVERT_DESCRIPTION
"streaming PC2 <-> MDD point cache converter
ovrel-convert converts 3D point caches from PC2 (little-endian) to MDD
(big-endian) and back, bit for bit, with exact axis changes, streaming
in constant memory. It has package presets for Blender, 3ds Max, Maya,
Houdini, LightWave, Cinema 4D and three.js, retiming and scale, and
checks and comparisons of caches, glTF (quantized, meshopt-compressed,
with fewer morph targets) both ways, and vertex animation textures (EXR
through the OpenEXR core library, PNG through libpng). It needs only the
C and C++ run-time libraries, libmeshoptimizer and those two C libraries
(no Qt, no Python), for render-farm nodes and scripts.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME "ovrel")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION "graphics")
# Qt's platform plugins (xcb, wayland) are loaded at run time.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "ovrel-convert")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"PC2 to MDD point cache converter window
ovrel is a small Qt 6 window that imports a PC2 point cache, shows its
header, and exports it as an MDD file with exact axis changes, written
all or nothing. The command-line converter is in ovrel-convert.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-ovrel")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_BREAKS "${_ovrel_split}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_REPLACES "${_ovrel_split}")
# The extension is built for one Python minor version (the ABI tag in its
# name) and imports numpy.
if(TARGET ovrel_python)
  math(EXPR _ovrel_py_next "${OVREL_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${OVREL_PYTHON_MAJOR}.${OVREL_PYTHON_MINOR}~), python3 (<< ${OVREL_PYTHON_MAJOR}.${_ovrel_py_next}), python3-numpy")
endif()
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python 3 module for PC2 and MDD point caches
The module ovrel (import ovrel) reads and writes PC2 and MDD point
caches as numpy arrays, converts them as ovrel-convert does from
scripts, and converts whole folders, also on a Dask cluster.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "libovrel-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${_ovrel_split}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${_ovrel_split}")
# A static C++20 library: its callers link the C++ standard library,
# libmeshoptimizer (glTF's EXT_meshopt_compression), the OpenEXR core library
# and libpng that its VAT writer uses, and libpng for the strips of previews.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-dev, libmeshoptimizer-dev, libopenexr-dev, libpng-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"C++ library for PC2 and MDD point caches (development files)
The static library ovrel_core reads, writes and converts PC2 and MDD
point caches, streaming and bit for bit. This package has the library,
its C++20 headers <ovrel/...>, the CMake package (find_package(ovrel)
gives ovrel::core) and the pkg-config file (pkg-config ovrel).")

include(CPack)
