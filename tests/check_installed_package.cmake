# Installs the built libraries into a prefix chosen only now, at install time, then moves the
# whole prefix elsewhere, and builds hosts against it there: a CMake project through
# find_package, and the same programs compiled by hand with pkg-config's flags. Both libraries
# must be found, link and run from the moved prefix.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#               -P check_installed_package.cmake
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
set(staging ${WORK_DIR}/staging)
set(prefix ${WORK_DIR}/moved)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
file(RENAME ${staging} ${prefix})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# find_package: the package files locate themselves, wherever the prefix now is.
run("configuring the consumer project" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix})
run("building the consumer project" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("the find_package planning consumer" ${WORK_DIR}/consumer/consumer)
run("the find_package trajectory consumer" ${WORK_DIR}/consumer/trajectory_consumer)

# pkg-config: each .pc file finds the prefix from its own folder.
file(GLOB pc_dir ${prefix}/lib*/pkgconfig)
if(NOT pc_dir)
  message(FATAL_ERROR "no pkg-config folder installed")
endif()
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(ENV{PKG_CONFIG_LIBDIR})
foreach(package veltrane_native_planning veltrane_trajectory)
  file(READ ${pc_dir}/${package}.pc pc)
  if(NOT pc MATCHES "(^|\n)prefix=\\\${pcfiledir}/" OR pc MATCHES "${staging}|/usr/local")
    message(FATAL_ERROR "${package}.pc is not relocatable:\n${pc}")
  endif()
  run("pkg-config ${package}" pkg-config --variable=libdir ${package})
  string(STRIP "${output}" libdir)
  file(REAL_PATH ${libdir} libdir)
  file(GLOB library ${libdir}/lib${package}.so)
  if(NOT library)
    message(FATAL_ERROR "pkg-config's libdir ${libdir} for ${package} holds no library")
  endif()
endforeach()

set(pkg_dir ${WORK_DIR}/pkg-config)
file(MAKE_DIRECTORY ${pkg_dir})
foreach(program consumer trajectory_consumer)
  if(program STREQUAL "consumer")
    set(packages veltrane_native_planning)
  else()
    set(packages veltrane_trajectory veltrane_native_planning)
  endif()
  run("pkg-config --cflags --libs ${packages}" pkg-config --cflags --libs ${packages})
  separate_arguments(flags UNIX_COMMAND "${output}")
  run("compiling ${program} with pkg-config's flags" ${C_COMPILER} -std=c99 -Wall -Werror
    ${SOURCE_DIR}/${program}.c ${flags} -o ${pkg_dir}/${program})
  # The flags say where to link; where to load from is the host's own choice.
  run("the pkg-config ${program}" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
    ${pkg_dir}/${program})
endforeach()
message(STATUS "installed, moved and used through find_package and pkg-config")
