# Builds the C# wrapper, its checks and its example with Mono's compiler, runs them against
# LIBRARY_DIR and compares every case's printed bits with the C reference program's for the same
# input. With PACKAGES_DIR (a folder of the Debian packages) the libraries are instead those of
# the two runtime packages alone, unpacked into a scratch root: their versioned names only.
if(NOT MCS OR NOT MONO)
  message(FATAL_ERROR "mcs and mono are needed: install mono-mcs and mono-runtime")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(PACKAGES_DIR)
  file(GLOB runtime_packages ${PACKAGES_DIR}/libveltrane-native-planning0_*.deb
    ${PACKAGES_DIR}/libveltrane-trajectory0_*.deb)
  list(LENGTH runtime_packages count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "${PACKAGES_DIR} does not hold the two runtime packages")
  endif()
  foreach(package IN LISTS runtime_packages)
    execute_process(COMMAND dpkg-deb -x ${package} ${WORK_DIR}/root RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb -x ${package} failed")
    endif()
  endforeach()
  file(GLOB LIBRARY_DIR ${WORK_DIR}/root/usr/lib/*-linux-gnu)
  file(GLOB development_names ${LIBRARY_DIR}/*.so)
  if(NOT LIBRARY_DIR OR development_names)
    message(FATAL_ERROR "the runtime packages hold ${development_names} in '${LIBRARY_DIR}'")
  endif()
endif()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed
    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${failed}):\n${output}${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run(${MCS} -warnaserror+ -target:library -out:Veltrane.dll ${SOURCE_DIR}/Veltrane.cs)
# Mono reads the library names of each system next to the assembly.
file(COPY ${SOURCE_DIR}/Veltrane.dll.config DESTINATION ${WORK_DIR})
run(${MCS} -warnaserror+ -r:Veltrane.dll -out:Example.exe ${SOURCE_DIR}/Example.cs)
run(${MCS} -warnaserror+ -r:Veltrane.dll -out:WrapperChecks.exe
    ${SOURCE_DIR}/tests/WrapperChecks.cs)

set(ENV{LD_LIBRARY_PATH} ${LIBRARY_DIR})
# No locale: the example must still write its messages as UTF-8.
unset(ENV{LANG})
unset(ENV{LC_ALL})

# The checks read the message catalogue itself for what each explanation must say, and the
# limits files the Python tests read.
run(${MONO} WrapperChecks.exe ${SOURCE_DIR}/../src/core/messages.def
    ${SOURCE_DIR}/../tests/hosts/limits)
message(STATUS "${output}")

# The moving-state scenario (states, State, Splice) bit for bit as the Python package times it.
if(PYTHON)
  run(${MONO} WrapperChecks.exe --moving-bits)
  set(csharp_bits "${output}")
  set(ENV{VELTRANE_LIBRARY_DIR} ${LIBRARY_DIR})
  run(${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/moving_bits.py ${SOURCE_DIR}/../python/src)
  unset(ENV{VELTRANE_LIBRARY_DIR})
  if(NOT output STREQUAL csharp_bits)
    message(FATAL_ERROR "the moving states: C# printed\n${csharp_bits}\nPython printed\n${output}")
  endif()
  message(STATUS "moving states, state and splice: C# identical to Python")
endif()

run(${MONO} Example.exe)
foreach(expected
    "planned 24 waypoints of 6 joints in "
    "a whole number of periods: within limits True\n"
    "at rest at both ends (26 waypoints), no timing shorter than "
    "3 waypoints retimed to "
    "a failing call: status 1 (InvalidInput)\n"
    "  the library's text: waypoint_count 必须至少为 4，dof 必须大于零\n"
    # One fragment: the explanation, then the library's text unchanged.
    "  explained: invalid input (status 1): The planner needs at least four waypoints and at least one joint. Pass four or more waypoints of one or more joints. Library message: waypoint_count 必须至少为 4，dof 必须大于零\n")
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the example did not print \"${expected}\":\n${output}")
  endif()
endforeach()

foreach(name IN ITEMS arm enforced short pair recorded arm_simplified)
  run(${MONO} Example.exe --case ${name})
  file(WRITE ${WORK_DIR}/${name}.case "${output}")
  execute_process(COMMAND ${REFERENCE_HOST} INPUT_FILE ${WORK_DIR}/${name}.case
    RESULT_VARIABLE failed OUTPUT_VARIABLE expected)
  if(failed)
    message(FATAL_ERROR "the reference program failed on ${name}.case")
  endif()
  run(${MONO} Example.exe --bits ${name})
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "case ${name}: the C# host printed\n${output}\nthe C interface gives\n"
      "${expected}")
  endif()
  string(REGEX MATCH "^status [0-9]+" status "${output}")
  string(REGEX MATCH "retime_status [0-9]+" retime_status "${output}")
  message(STATUS "case ${name}: ${status}, ${retime_status}, identical to the C interface")
endforeach()
