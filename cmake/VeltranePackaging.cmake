# Debian packages from the install components (cpack -G DEB, or `cmake --workflow --preset
# package`): one runtime package per library with its versioned shared object only, one
# development package with the headers, the unversioned links, the CMake packages and the .pc
# files, and a tools package with veltrane-plan. Names follow Debian policy: a library package is
# named after its soname (libveltrane_native_planning.so.0 -> libveltrane-native-planning0).
set(VELTRANE_DEBIAN_MAINTAINER
  "The veltrane_native_planning developers <veltrane-developers@example.org>")
set(VELTRANE_DEBIAN_REVISION 1)
set(VELTRANE_DEBIAN_VERSION ${PROJECT_VERSION}-${VELTRANE_DEBIAN_REVISION})

set(veltrane_debian_about
  "veltrane_native_planning times a path of waypoints in joint space under\nper-joint velocity, acceleration and jerk limits with the ICSP iteration,\nexactly and bit for bit alike on every processor. veltrane_trajectory\nsamples, measures and stretches the planned motion.")

# A Debian revision's changelog is changelog.Debian.gz; every package carries it and the
# copyright file in its documentation folder. They are installed only as part of their component
# (cpack), never by a plain install.
set(veltrane_debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${veltrane_debian_dir}/changelog.Debian @ONLY)
find_program(VELTRANE_GZIP gzip REQUIRED)
execute_process(COMMAND ${VELTRANE_GZIP} -9nf ${veltrane_debian_dir}/changelog.Debian
  RESULT_VARIABLE veltrane_gzip_failed)
if(veltrane_gzip_failed)
  message(FATAL_ERROR "gzip could not compress ${veltrane_debian_dir}/changelog.Debian")
endif()

# veltrane_debian_symbols(<library target> <package> <file>): the package's symbols file, one
# line per name of the library's export map. Every symbol is said to come with this version:
# stricter than needed once older releases exist, never too loose.
function(veltrane_debian_symbols library package file)
  get_target_property(map ${library} VELTRANE_EXPORT_MAP)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  get_target_property(soversion ${library} SOVERSION)
  file(STRINGS ${map} lines)
  set(text "lib${library}.so.${soversion} ${package} #MINVER#\n")
  string(APPEND text "* Build-Depends-Package: ${veltrane_debian_package_development}\n")
  set(exported OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(global|local):")
      string(COMPARE EQUAL "${CMAKE_MATCH_1}" global exported)
    elseif(exported AND line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*;")
      string(APPEND text " ${CMAKE_MATCH_1}@Base ${PROJECT_VERSION}\n")
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

set(veltrane_debian_components)
set(veltrane_debian_package_development libveltrane-dev)
# veltrane_debian_package(<install component> <package> <section> <summary> <what it holds>
#                         [<library target>])
macro(veltrane_debian_package component package section summary holds)
  string(TOUPPER ${component} upper)
  list(APPEND veltrane_debian_components ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  # CPack indents the lines after the summary and writes an empty line as " .".
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${veltrane_debian_about}\n\n${holds}")
  set(veltrane_debian_package_${component} ${package})
  if(NOT "${ARGN}" STREQUAL "")
    # A library package: the loader's cache is rebuilt by a trigger once per dpkg run, and the
    # symbols file says which version of the package each exported name needs.
    veltrane_debian_symbols(${ARGN} ${package} ${veltrane_debian_dir}/${package}/symbols)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
      ${veltrane_debian_dir}/${package}/symbols)
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    ${veltrane_debian_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endmacro()
veltrane_debian_package(runtime_native_planning libveltrane-native-planning0 libs
  "ICSP time parameterisation of multi-joint paths (library)"
  "This package holds the planning library's shared object." veltrane_native_planning)
veltrane_debian_package(runtime_trajectory libveltrane-trajectory0 libs
  "sampling and stretching of planned joint motion (library)"
  "This package holds the trajectory library's shared object." veltrane_trajectory)
veltrane_debian_package(development ${veltrane_debian_package_development} libdevel
  "ICSP time parameterisation of multi-joint paths (development files)"
  "This package holds the C headers, the development links, the CMake packages\n (find_package) and the pkg-config files of both libraries.")
veltrane_debian_package(tools veltrane-tools utils
  "command-line planner for multi-joint paths"
  "This package holds veltrane-plan, which plans, checks, stretches, samples and\nplots a path given as a CSV file.")

# The development files and the program were built against exactly these libraries.
set(exact "(= ${VELTRANE_DEBIAN_VERSION})")
set(veltrane_debian_both_libraries
  "${veltrane_debian_package_runtime_native_planning} ${exact}, ${veltrane_debian_package_runtime_trajectory} ${exact}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${veltrane_debian_both_libraries}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${veltrane_debian_both_libraries}")

set(CPACK_PACKAGE_NAME veltrane-native-planning)
set(CPACK_PACKAGE_VENDOR "The veltrane_native_planning developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${veltrane_debian_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
# Installed as into /usr itself, so that install rules see the final prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRANE_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELTRANE_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE veltrane-native-planning)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# veltrane-plan's own libraries are in this tree, not yet in any installed package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/trajectory)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Before the packages are made, the installed programs and libraries lose the compilers'
# .comment sections, as Debian's own packages do (cpack's strip keeps them).
set(CPACK_VELTRANE_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/remove_comment_sections.cmake)
# cpack gives every package with a shared object under /usr/lib a postinst and a postrm that run
# ldconfig; the trigger does that, and a postrm would keep a removed package in dpkg's
# config-files state until it is purged. Once the packages are made, those two scripts go.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop_ldconfig_scripts.cmake)
include(CPack)
