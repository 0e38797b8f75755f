# veltrane_check_consumers(<prefix> <work dir> <C compiler>): builds the consumer programs of
# this folder against both libraries installed under <prefix> (wherever that prefix now is) and
# runs them: once as a CMake project through find_package, once compiled by hand with
# pkg-config's flags. Fails the calling script on the first step that fails.
set(VELTRANE_CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR})

function(veltrane_consumer_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(veltrane_check_consumers prefix work_dir c_compiler)
  # find_package: the package files locate themselves, wherever the prefix now is.
  veltrane_consumer_run("configuring the consumer project" ${CMAKE_COMMAND}
    -S ${VELTRANE_CONSUMER_DIR} -B ${work_dir}/consumer -DCMAKE_PREFIX_PATH=${prefix})
  veltrane_consumer_run("building the consumer project" ${CMAKE_COMMAND} --build
    ${work_dir}/consumer)
  veltrane_consumer_run("the find_package planning consumer" ${work_dir}/consumer/consumer)
  veltrane_consumer_run("the find_package trajectory consumer"
    ${work_dir}/consumer/trajectory_consumer)

  # pkg-config: each .pc file finds the prefix from its own folder.
  file(GLOB_RECURSE pc_files ${prefix}/lib*/veltrane_native_planning.pc)
  if(NOT pc_files)
    message(FATAL_ERROR "no pkg-config file installed under ${prefix}")
  endif()
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  unset(ENV{PKG_CONFIG_LIBDIR})
  foreach(package veltrane_native_planning veltrane_trajectory)
    file(READ ${pc_dir}/${package}.pc pc)
    if(NOT pc MATCHES "(^|\n)prefix=\\\${pcfiledir}/" OR pc MATCHES "/usr/local")
      message(FATAL_ERROR "${package}.pc is not relocatable:\n${pc}")
    endif()
    veltrane_consumer_run("pkg-config ${package}" pkg-config --variable=libdir ${package})
    string(STRIP "${output}" libdir)
    file(REAL_PATH ${libdir} libdir)
    file(GLOB library ${libdir}/lib${package}.so)
    if(NOT library)
      message(FATAL_ERROR "pkg-config's libdir ${libdir} for ${package} holds no library")
    endif()
  endforeach()

  set(pkg_dir ${work_dir}/pkg-config)
  file(MAKE_DIRECTORY ${pkg_dir})
  foreach(program consumer trajectory_consumer)
    if(program STREQUAL "consumer")
      set(packages veltrane_native_planning)
    else()
      set(packages veltrane_trajectory veltrane_native_planning)
    endif()
    veltrane_consumer_run("pkg-config --cflags --libs ${packages}"
      pkg-config --cflags --libs ${packages})
    separate_arguments(flags UNIX_COMMAND "${output}")
    veltrane_consumer_run("compiling ${program} with pkg-config's flags" ${c_compiler} -std=c99
      -Wall -Werror ${VELTRANE_CONSUMER_DIR}/${program}.c ${flags} -o ${pkg_dir}/${program})
    # The flags say where to link; where to load from is the host's own choice.
    veltrane_consumer_run("the pkg-config ${program}" ${CMAKE_COMMAND} -E env
      LD_LIBRARY_PATH=${libdir} ${pkg_dir}/${program})
  endforeach()
endfunction()
