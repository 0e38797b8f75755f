# Configures a build tree anew with -DCMAKE_INSTALL_LIBDIR=lib (the tree colcon built, whose
# objects are kept, so that only the configure step and a link run again), from a folder of its
# own, for the default prefix (whose default library folder is lib/<triplet> on a multiarch
# system). Installs it into a prefix chosen at install time: the libraries must be in PREFIX/lib
# and nowhere else, nothing may appear in the folder cmake ran from, and the installed
# veltrane-plan must run with no search path of the environment.
# Run as: cmake -DSOURCE_DIR=<repository> -DBUILD_DIR=<tree> -DWORK_DIR=... -DEXAMPLE=<path file>
#               -DJOBS=<make jobs> -P check_install_libdir.cmake
foreach(variable SOURCE_DIR BUILD_DIR WORK_DIR EXAMPLE JOBS)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/package_consumer/consumer_checks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(called_from ${WORK_DIR}/called_from)
set(prefix ${WORK_DIR}/prefix)
file(MAKE_DIRECTORY ${called_from})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${called_from} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()
run("configuring with CMAKE_INSTALL_LIBDIR=lib" ${CMAKE_COMMAND} --fresh -S ${SOURCE_DIR}
  -B ${BUILD_DIR} -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF
  -DVELTRANE_BUILD_EXAMPLES=OFF -DVELTRANE_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_LIBDIR=lib)
run("building" ${CMAKE_COMMAND} --build ${BUILD_DIR} -j ${JOBS})
run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE stray LIST_DIRECTORIES true ${called_from}/*)
if(stray)
  message(FATAL_ERROR "the install wrote into the folder cmake ran from: ${stray}")
endif()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^(bin|include|share)/|^lib/[^/]+$|^lib/(cmake|pkgconfig)/")
    message(FATAL_ERROR "${file} is outside bin, include, share and lib (not lib/<triplet>)")
  endif()
endforeach()
foreach(library veltrane_native_planning veltrane_trajectory)
  foreach(file lib/lib${library}.so.0 lib/cmake/${library}/${library}-config.cmake
               lib/pkgconfig/${library}.pc)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "no ${file} in the prefix; it holds:\n${installed}")
    endif()
  endforeach()
endforeach()

run("the installed veltrane-plan" env -i ${prefix}/bin/veltrane-plan ${EXAMPLE} --vmax 2 --amax 5
  --jmax 50)
if(NOT output MATCHES "16 waypoints")
  message(FATAL_ERROR "the installed veltrane-plan printed:\n${output}")
endif()
message(STATUS "CMAKE_INSTALL_LIBDIR=lib installs into PREFIX/lib; PREFIX/bin/veltrane-plan runs")
