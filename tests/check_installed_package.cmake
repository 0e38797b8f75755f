# Installs the built library into a scratch prefix, then configures, builds and runs a host
# project that finds it with find_package and links it through pkg-config's flags as well.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_installed_package.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer project did not configure against the package")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer project did not build")
endif()
execute_process(COMMAND ${WORK_DIR}/consumer/consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer did not plan")
endif()

file(GLOB pc_file ${prefix}/lib*/pkgconfig/veltrane_native_planning.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no pkg-config file installed")
endif()
file(READ ${pc_file} pc)
if(NOT pc MATCHES "Libs: -L[^\n]* -lveltrane_native_planning")
  message(FATAL_ERROR "pkg-config file lacks the link flags:\n${pc}")
endif()
