# Builds the repository as a package of a colcon workspace (package.xml, build type cmake) with
# Debian's colcon, only the libraries and veltrane-plan, then uses the install space as a ROS 2
# user does, after sourcing its setup.sh: a CMake host finds both libraries through find_package
# with no prefix of its own, the same programs build with pkg-config's flags, and veltrane-plan
# runs from PATH.
# Run as: cmake -DSOURCE_DIR=<repository> -DCONSUMER_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#               -DEXAMPLE=<path file> [-DJOBS=2] -P check_colcon_workspace.cmake
foreach(variable SOURCE_DIR CONSUMER_DIR WORK_DIR C_COMPILER EXAMPLE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT JOBS)
  set(JOBS 2)
endif()
find_program(COLCON colcon)
if(NOT COLCON)
  message(FATAL_ERROR "colcon is needed: install colcon, python3-colcon-cmake and "
    "python3-colcon-ros")
endif()
include(${CONSUMER_DIR}/consumer_checks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# colcon's own settings stay in the workspace, and make runs with the given number of jobs.
set(ENV{COLCON_HOME} ${WORK_DIR}/colcon_home)
set(ENV{MAKEFLAGS} -j${JOBS})
execute_process(
  COMMAND ${COLCON} --log-base log build --base-paths ${SOURCE_DIR} --build-base build
          --install-base install --event-handlers console_direct- --cmake-args
          -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_EXAMPLES=OFF
          -DVELTRANE_BUILD_BENCHMARKS=OFF
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  file(GLOB_RECURSE logs ${WORK_DIR}/log/latest_build/*/stderr.log)
  set(details)
  foreach(log IN LISTS logs)
    file(READ ${log} text)
    string(APPEND details "${log}:\n${text}\n")
  endforeach()
  message(FATAL_ERROR "colcon build failed:\n${out}\n${details}")
endif()
if(NOT out MATCHES "1 package finished")
  message(FATAL_ERROR "colcon did not build the package:\n${out}")
endif()

# Everything below runs in the environment of the install space's setup.sh.
set(host ${WORK_DIR}/host)
file(MAKE_DIRECTORY ${host})
set(script "
set -e
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
. ${WORK_DIR}/install/setup.sh
'${CMAKE_COMMAND}' -S '${CONSUMER_DIR}' -B '${host}/consumer' >/dev/null
'${CMAKE_COMMAND}' --build '${host}/consumer' >/dev/null
'${host}/consumer/consumer'
'${host}/consumer/trajectory_consumer'
libdir=$(pkg-config --variable=libdir veltrane_trajectory)
'${C_COMPILER}' -std=c99 -Wall -Werror '${CONSUMER_DIR}/trajectory_consumer.c' \\
  $(pkg-config --cflags --libs veltrane_trajectory veltrane_native_planning) \\
  -o '${host}/pkg_config_consumer'
LD_LIBRARY_PATH=$libdir '${host}/pkg_config_consumer'
veltrane-plan '${EXAMPLE}' --vmax 2 --amax 5 --jmax 50 | head -n 2
command -v veltrane-plan
")
file(WRITE ${host}/use_install_space.sh "${script}")
veltrane_consumer_run("using the install space" sh ${host}/use_install_space.sh)
foreach(expected "installed package: plans" "installed trajectory package: keeps the limits"
                 "16 waypoints" "${WORK_DIR}/install/veltrane_native_planning/bin/veltrane-plan")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "from the install space, no \"${expected}\" in:\n${output}")
  endif()
endforeach()
message(STATUS "colcon built the package; its install space serves find_package, pkg-config "
  "and PATH:\n${output}")
