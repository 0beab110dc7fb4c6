# Installs the core library for callers outside the project:
#   include/ovrel/*.h                       the public headers (the core's HEADERS file set)
#   <libdir>/libovrel_core.a                the static library
#   <libdir>/cmake/ovrel/                   find_package(ovrel) -> ovrel::core, with a version file
#   <libdir>/pkgconfig/ovrel.pc             pkg-config --cflags --libs ovrel
# all in the install component `dev` (the Debian package libovrel-dev, see
# OvrelPackage.cmake); each component also gets share/doc/<package>/copyright.
# Included from the top-level CMakeLists.txt after core/ is added.
include(CMakePackageConfigHelpers)

set(OVREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ovrel"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(OVREL_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where ovrel.pc goes, relative to the prefix")

# Outside the project the target is ovrel::core, as inside.
set_target_properties(ovrel_core PROPERTIES EXPORT_NAME core)
install(TARGETS ovrel_core EXPORT ovrelTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
  FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# A stripping install (cmake --install --strip, and CPack, which strips the
# packages' files) leaves the static library its symbols but not its debug
# information, as Debian's -dev packages ship theirs.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:ovrel_core>\")
    endif()" COMPONENT dev)
endif()
install(EXPORT ovrelTargets
  NAMESPACE ovrel::
  FILE ovrelTargets.cmake
  DESTINATION "${OVREL_INSTALL_CMAKEDIR}"
  COMPONENT dev)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ovrelConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/ovrelConfig.cmake"
  INSTALL_DESTINATION "${OVREL_INSTALL_CMAKEDIR}")
# The library's interface is its C++ declarations: a new minor version keeps
# them, a new major version may not.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/ovrelConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ovrelConfig.cmake" "${PROJECT_BINARY_DIR}/ovrelConfigVersion.cmake"
  DESTINATION "${OVREL_INSTALL_CMAKEDIR}"
  COMPONENT dev)

# ovrel.pc names its directories relative to its own folder (${pcfiledir}),
# so `cmake --install --prefix <any>` and the Debian package get a working file.
function(ovrel_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${OVREL_INSTALL_PKGCONFIGDIR}")
  message(FATAL_ERROR "OVREL_INSTALL_PKGCONFIGDIR must be relative to the install prefix")
endif()
file(RELATIVE_PATH OVREL_PC_PREFIX_FROM_PCDIR "/prefix/${OVREL_INSTALL_PKGCONFIGDIR}" "/prefix")
string(REGEX REPLACE "/$" "" OVREL_PC_PREFIX_FROM_PCDIR "${OVREL_PC_PREFIX_FROM_PCDIR}")
ovrel_pc_dir(OVREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
ovrel_pc_dir(OVREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ovrel.pc.in" "${PROJECT_BINARY_DIR}/ovrel.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ovrel.pc"
  DESTINATION "${OVREL_INSTALL_PKGCONFIGDIR}"
  COMPONENT dev)

# Every install() rule of the project names one of these components, and each
# component is one Debian package; `cmake --install` without --component
# installs them all.
#   convert  ovrel-convert and its man page          -> ovrel-convert
#   window   ovrel, its desktop entry, icons, man page -> ovrel
#   python   the module ovrel                          -> python3-ovrel
#   dev      headers, library, CMake and pkg-config    -> libovrel-dev
# ovrel_install_copyright(<component> <package>): the licence as that
# package's share/doc/<package>/copyright, as Debian places it.
function(ovrel_install_copyright component package)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
          RENAME copyright COMPONENT ${component})
endfunction()
ovrel_install_copyright(dev libovrel-dev)
if(TARGET ovrel-convert)
  ovrel_install_copyright(convert ovrel-convert)
endif()
if(TARGET ovrel)
  ovrel_install_copyright(window ovrel)
endif()
