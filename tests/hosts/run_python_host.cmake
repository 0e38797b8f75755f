# Runs the Python package's tests with the given interpreter against LIBRARY_DIR.
foreach(module IN ITEMS numpy pytest matplotlib setuptools scipy pandas dask distributed)
  execute_process(COMMAND ${PYTHON} -c "import ${module}" RESULT_VARIABLE missing
    OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    message(FATAL_ERROR "${PYTHON} cannot import ${module}: install python3-${module}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{VELTRANE_LIBRARY_DIR} ${LIBRARY_DIR})
set(ENV{VELTRANE_REFERENCE_HOST} ${REFERENCE_HOST})
set(ENV{MPLBACKEND} Agg)
set(ENV{MPLCONFIGDIR} ${WORK_DIR}/matplotlib)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
execute_process(
  COMMAND ${PYTHON} -m pytest -q -p no:cacheprovider --basetemp=${WORK_DIR}/tmp
          ${PACKAGE_DIR}/tests
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE failed
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
message("${output}")
if(failed)
  message(FATAL_ERROR "the Python host's tests failed (${failed})")
endif()
# Every test must run here: a skipped one would hide a missing part of the machine.
if(output MATCHES "[0-9]+ skipped")
  message(FATAL_ERROR "some of the Python host's tests were skipped")
endif()
