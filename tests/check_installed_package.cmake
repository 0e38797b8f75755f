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

include(${SOURCE_DIR}/consumer_checks.cmake)
veltrane_check_consumers(${prefix} ${WORK_DIR} ${C_COMPILER})
file(GLOB_RECURSE stale ${prefix}/*.pc)
foreach(pc IN LISTS stale)
  file(READ ${pc} text)
  if(text MATCHES "${staging}")
    message(FATAL_ERROR "${pc} names the staging prefix:\n${text}")
  endif()
endforeach()
message(STATUS "installed, moved and used through find_package and pkg-config")
