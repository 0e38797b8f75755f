# Builds the C# wrapper, its checks and its example with Mono's compiler, runs them against
# LIBRARY_DIR and compares every case's printed bits with the C reference program's for the same
# input.
if(NOT MCS OR NOT MONO)
  message(FATAL_ERROR "mcs and mono are needed: install mono-mcs and mono-runtime")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed
    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${failed}):\n${output}${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run(${MCS} -warnaserror+ -target:library -out:Veltrane.dll ${SOURCE_DIR}/Veltrane.cs
    ${SOURCE_DIR}/Messages.cs)
run(${MCS} -warnaserror+ -r:Veltrane.dll -out:Example.exe ${SOURCE_DIR}/Example.cs)
run(${MCS} -warnaserror+ -r:Veltrane.dll -out:WrapperChecks.exe
    ${SOURCE_DIR}/tests/WrapperChecks.cs)

set(ENV{LD_LIBRARY_PATH} ${LIBRARY_DIR})
# No locale: the example must still write its messages as UTF-8.
unset(ENV{LANG})
unset(ENV{LC_ALL})

run(${MONO} WrapperChecks.exe)
message(STATUS "${output}")

run(${MONO} Example.exe)
foreach(expected
    "planned 24 waypoints of 6 joints in "
    "a whole number of periods: within limits True\n"
    "a failing call: status 1 (InvalidInput): waypoint_count 必须至少为 4，dof 必须大于零\n")
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the example did not print \"${expected}\":\n${output}")
  endif()
endforeach()

foreach(name IN ITEMS arm enforced short)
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
  message(STATUS "case ${name}: ${status}, identical to the C interface")
endforeach()
