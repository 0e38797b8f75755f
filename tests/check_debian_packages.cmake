# Makes the Debian packages from this build tree (cpack, as `cmake --workflow --preset package`
# does), checks their names, contents and dependencies, has lintian check them (nothing above an
# information but the first upload's empty Closes), then installs them with dpkg into a scratch
# root with a database of its own, builds hosts against that root (find_package and pkg-config)
# and runs them, and runs veltrane-plan from it. Last, removing the packages and purging them
# must each leave nothing behind: no file, no package in dpkg's config-files state.
foreach(variable BUILD_DIR CONSUMER_DIR WORK_DIR C_COMPILER EXAMPLE VERSION)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
foreach(tool dpkg dpkg-deb dpkg-query readelf lintian)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "${tool} is needed: install dpkg-dev, binutils and lintian")
  endif()
endforeach()
include(${CONSUMER_DIR}/consumer_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(debs ${WORK_DIR}/debs)
veltrane_consumer_run("cpack" ${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
  -B ${debs})

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
  set(multiarch x86_64-linux-gnu)
endif()
set(libdir usr/lib/${multiarch})
set(planning libveltrane-native-planning0)
set(trajectory libveltrane-trajectory0)
set(runtimes "${planning} (= ${VERSION}), ${trajectory} (= ${VERSION})")

# package # what its Depends must start with # regex every file must match # files it must
# hold (separated by commas)
set(checks
  "${planning}#libc6 (#^usr/(lib/${multiarch}/libveltrane_native_planning\\.so\\.0(\\.[0-9]+\\.[0-9]+)?|share/doc/${planning}/.*)$#${libdir}/libveltrane_native_planning.so.0"
  "${trajectory}#libc6 (#^usr/(lib/${multiarch}/libveltrane_trajectory\\.so\\.0(\\.[0-9]+\\.[0-9]+)?|share/doc/${trajectory}/.*)$#${libdir}/libveltrane_trajectory.so.0"
  "libveltrane-dev#${runtimes}#^usr/(include/veltrane_(native_planning|trajectory)\\.h|lib/${multiarch}/(libveltrane_(native_planning|trajectory)\\.so|pkgconfig/veltrane_(native_planning|trajectory)\\.pc|cmake/veltrane_(native_planning|trajectory)/.*\\.cmake)|share/doc/libveltrane-dev/.*)$#${libdir}/libveltrane_trajectory.so,${libdir}/cmake/veltrane_native_planning/veltrane_native_planning-config.cmake,${libdir}/pkgconfig/veltrane_trajectory.pc"
  "veltrane-tools#${runtimes}, libc6 (#^usr/(bin/veltrane-plan|share/man/man1/veltrane-plan\\.1\\.gz|share/doc/veltrane-tools/.*)$#usr/bin/veltrane-plan,usr/share/man/man1/veltrane-plan.1.gz")
set(root ${WORK_DIR}/root)
file(GLOB made RELATIVE ${debs} ${debs}/*.deb)
list(LENGTH checks expected_count)
list(LENGTH made made_count)
if(NOT made_count EQUAL expected_count)
  message(FATAL_ERROR "cpack made ${made}, not ${expected_count} packages")
endif()
foreach(check IN LISTS checks)
  string(REPLACE "#" ";" check "${check}")
  list(GET check 0 package)
  list(GET check 1 depends)
  list(GET check 2 allowed)
  list(GET check 3 required)
  string(REPLACE "," ";" required "${required}")
  set(deb ${debs}/${package}_${VERSION}_${arch}.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "no ${package} package among ${made}")
  endif()
  veltrane_consumer_run("dpkg-deb -f ${package}" dpkg-deb -f ${deb} Depends)
  string(STRIP "${output}" found_depends)
  string(FIND "${found_depends}" "${depends}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${package} depends on \"${found_depends}\", not \"${depends}...\"")
  endif()
  execute_process(COMMAND dpkg-deb --fsys-tarfile ${deb} COMMAND tar -t
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list ${deb}")
  endif()
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(entry IN LISTS listing)
    string(REGEX REPLACE "^\\./" "" entry "${entry}")
    if(entry STREQUAL "" OR entry MATCHES "/$")
      continue()
    endif()
    if(NOT entry MATCHES "${allowed}")
      message(FATAL_ERROR "${package} holds ${entry}, which belongs to no package of its kind")
    endif()
  endforeach()
  foreach(file IN LISTS required ITEMS usr/share/doc/${package}/copyright
               usr/share/doc/${package}/changelog.Debian.gz)
    list(FIND listing "./${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package} lacks ${file}")
    endif()
  endforeach()
  list(APPEND packages ${package})
  list(APPEND package_files ${deb})
endforeach()

# A first upload closes no bug report: the one warning that stays. The informations named here
# are the ones Debian's own packages avoid: maintainer scripts instead of the ldconfig trigger, no
# symbols files, compilers' .comment sections, no hardening.
veltrane_consumer_run("lintian" lintian --fail-on error,warning --display-info
  --suppress-tags initial-upload-closes-no-bugs ${package_files})
message(STATUS "lintian:\n${output}")
foreach(tag maintscript-calls-ldconfig no-symbols-control-file binary-has-unneeded-section
            hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro)
  string(FIND "${output}" " ${tag} " at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "lintian says ${tag}:\n${output}")
  endif()
endforeach()

# A dpkg database of the scratch root's own; the C library and the compiler's run-time libraries
# the packages depend on are not in it.
set(admin ${root}/var/lib/dpkg)
file(MAKE_DIRECTORY ${admin}/info ${admin}/updates ${admin}/triggers)
file(TOUCH ${admin}/status ${admin}/available)
set(dpkg dpkg --root=${root} --force-depends)
veltrane_consumer_run("installing the packages into the scratch root" ${dpkg} -i ${package_files})

# No installed binary carries a search path.
file(GLOB elves ${root}/usr/bin/* ${root}/${libdir}/*.so.0.*)
foreach(elf IN LISTS elves)
  veltrane_consumer_run("readelf ${elf}" readelf -d ${elf})
  if(output MATCHES "R(UN)?PATH")
    message(FATAL_ERROR "${elf} has a library search path:\n${output}")
  endif()
endforeach()

veltrane_check_consumers(${root}/usr ${WORK_DIR} ${C_COMPILER})
veltrane_consumer_run("veltrane-plan from the packages" ${CMAKE_COMMAND} -E env
  LD_LIBRARY_PATH=${root}/${libdir} ${root}/usr/bin/veltrane-plan ${EXAMPLE}
  --vmax 2 --amax 5 --jmax 50)
if(NOT output MATCHES "16 waypoints")
  message(FATAL_ERROR "veltrane-plan from the packages printed:\n${output}")
endif()

# What dpkg knows of the packages after a removal or a purge: nothing, and no file of theirs is
# left in the root or in the database.
function(check_nothing_left after)
  execute_process(COMMAND dpkg-query --admindir=${admin} -W
    "-f=\${db:Status-Abbrev} \${Package}\\n" OUTPUT_VARIABLE known ERROR_QUIET)
  if(NOT known STREQUAL "")
    message(FATAL_ERROR "after ${after}, dpkg still knows:\n${known}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  list(FILTER left EXCLUDE REGEX "^var(/lib(/dpkg(/.*)?)?)?$")
  file(GLOB records RELATIVE ${admin}/info ${admin}/info/*)
  foreach(record IN LISTS records)
    foreach(package IN LISTS packages)
      if(record MATCHES "^${package}[.:]")
        list(APPEND left var/lib/dpkg/info/${record})
      endif()
    endforeach()
  endforeach()
  if(left)
    message(FATAL_ERROR "after ${after}, the root still holds: ${left}")
  endif()
endfunction()
veltrane_consumer_run("removing the packages" ${dpkg} -r ${packages})
check_nothing_left("dpkg -r")
veltrane_consumer_run("installing the packages again" ${dpkg} -i ${package_files})
veltrane_consumer_run("purging the packages" ${dpkg} --purge ${packages})
check_nothing_left("dpkg --purge")
message(STATUS "4 packages made, lintian warns only of the first upload, hosts build and run "
  "against them, and removing or purging them leaves nothing behind")
