# Builds the Python wheel with this build's libraries, checks its manylinux tag against the
# libraries' symbol versions (check_wheel_tags.py), installs it into a new virtual environment
# and plans there with no VELTRANE_LIBRARY_DIR: the wheel must carry both libraries.
execute_process(COMMAND ${PYTHON} -c "import setuptools, wheel, venv, pip" RESULT_VARIABLE missing
  OUTPUT_QUIET ERROR_QUIET)
if(missing)
  message(FATAL_ERROR "${PYTHON} lacks venv, pip, wheel or setuptools: install python3-venv, "
                      "python3-pip, python3-wheel and python3-setuptools")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
# A copy of the package, so that the build leaves nothing in the source tree.
file(COPY ${PACKAGE_DIR}/ DESTINATION ${WORK_DIR}/source
  PATTERN "build" EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN "__pycache__" EXCLUDE)
# The licence beside it, where a clone has it: the wheel must carry it.
file(COPY ${PACKAGE_DIR}/../LICENSE DESTINATION ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message("${output}")
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${failed}): ${command}")
  endif()
endfunction()

set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{VELTRANE_WHEEL_LIBRARY_DIR} ${LIBRARY_DIR})
run(${PYTHON} -m pip wheel --no-deps --no-build-isolation --no-index ${WORK_DIR}/source
    -w ${WORK_DIR}/dist)
unset(ENV{VELTRANE_WHEEL_LIBRARY_DIR})
file(GLOB wheels ${WORK_DIR}/dist/*.whl)
list(LENGTH wheels count)
if(NOT count EQUAL 1 OR NOT wheels MATCHES "-py3-none-[^-]+\\.whl$")
  message(FATAL_ERROR "expected one wheel tagged py3-none-<platform>, got: ${wheels}")
endif()
# The manylinux tag the libraries' symbol versions allow, and a build that declares its imports.
run(${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_wheel_tags.py ${wheels} ${PACKAGE_DIR})

run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
run(${WORK_DIR}/venv/bin/python -m pip install --no-deps --no-index ${wheels})
unset(ENV{VELTRANE_LIBRARY_DIR})
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{PYTHONPATH})
run(${WORK_DIR}/venv/bin/python ${CMAKE_CURRENT_LIST_DIR}/check_installed_wheel.py
    ${WORK_DIR}/venv ${LIBRARY_DIR})
