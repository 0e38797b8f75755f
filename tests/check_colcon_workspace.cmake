# Builds the repository as a package of a colcon workspace (package.xml, build type cmake) with
# Debian's colcon, only the libraries and veltrane-plan, together with the consumer package of
# package_consumer/ that depends on it and installs its programs. Then uses the install space as
# a ROS 2 user does, in a fresh environment (nothing but the system's PATH) after sourcing its
# setup.sh alone: the installed consumer programs run from PATH, a CMake host finds both libraries
# through find_package with no prefix of its own, the same programs build with pkg-config's flags
# and run, and veltrane-plan runs from PATH.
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
  COMMAND ${COLCON} --log-base log build --base-paths ${SOURCE_DIR} ${CONSUMER_DIR}
          --build-base build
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
if(NOT out MATCHES "2 packages finished")
  message(FATAL_ERROR "colcon did not build both packages:\n${out}")
endif()

# Everything below runs in a fresh environment: the system's PATH and what the install space's
# setup.sh sets, nothing else (no LD_LIBRARY_PATH, CMAKE_PREFIX_PATH or PKG_CONFIG_PATH of this
# process).
set(install ${WORK_DIR}/install)
set(host ${WORK_DIR}/host)
file(MAKE_DIRECTORY ${host})
set(script "
set -e
. '${install}/setup.sh'
consumer
trajectory_consumer
command -v consumer
'${CMAKE_COMMAND}' -S '${CONSUMER_DIR}' -B '${host}/consumer' -DCMAKE_C_COMPILER='${C_COMPILER}' \\
  >/dev/null
'${CMAKE_COMMAND}' --build '${host}/consumer' >/dev/null
'${host}/consumer/consumer'
'${host}/consumer/trajectory_consumer'
'${C_COMPILER}' -std=c99 -Wall -Werror '${CONSUMER_DIR}/trajectory_consumer.c' \\
  $(pkg-config --cflags --libs veltrane_trajectory veltrane_native_planning) \\
  -o '${host}/pkg_config_consumer'
'${host}/pkg_config_consumer'
veltrane-plan '${EXAMPLE}' --vmax 2 --amax 5 --jmax 50 | head -n 2
command -v veltrane-plan
")
file(WRITE ${host}/use_install_space.sh "${script}")
veltrane_consumer_run("using the install space" env -i PATH=/usr/bin:/bin HOME=${host}
  /bin/sh ${host}/use_install_space.sh)
foreach(expected "installed package: plans" "installed trajectory package: keeps the limits"
                 "${install}/veltrane_package_consumer/bin/consumer" "16 waypoints"
                 "${install}/veltrane_native_planning/bin/veltrane-plan")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "from the install space, no \"${expected}\" in:\n${output}")
  endif()
endforeach()
# The planning program ran twice (installed by colcon, built by CMake), the trajectory program
# three times (also built with pkg-config's flags).
string(REGEX MATCHALL "installed package: plans" plans "${output}")
string(REGEX MATCHALL "installed trajectory package: keeps the limits" keeps "${output}")
list(LENGTH plans plans)
list(LENGTH keeps keeps)
if(NOT plans EQUAL 2 OR NOT keeps EQUAL 3)
  message(FATAL_ERROR "from the install space, not every consumer ran:\n${output}")
endif()
message(STATUS "colcon built both packages; after setup.sh alone the installed consumers run and "
  "the install space serves find_package, pkg-config and PATH:\n${output}")
