# Installs the build into a scratch prefix chosen only now and runs the installed veltrane-plan
# from there, with no search path set: it must find both libraries on its own.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLE=... -P check_installed_program.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND ${WORK_DIR}/bin/veltrane-plan ${EXAMPLE} --vmax 2 --amax 5 --jmax 50
                        --feasible --json
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed veltrane-plan failed with ${rc}:\n${err}")
endif()
if(NOT out MATCHES "\"stretched\": {.*\"within_limits\": true")
  message(FATAL_ERROR "the installed veltrane-plan printed no stretched timing:\n${out}")
endif()
