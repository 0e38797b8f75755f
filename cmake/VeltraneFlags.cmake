# Flags every target of the project shares. The results are bit-exact by design: no contraction
# into fused multiply-add and no value-changing optimisation, on every target and every platform.
set(VELTRANE_WARNING_FLAGS -Wall -Wextra -Wpedantic)
if(VELTRANE_WERROR)
  list(APPEND VELTRANE_WARNING_FLAGS -Werror)
endif()
set(VELTRANE_FP_FLAGS -ffp-contract=off -fno-fast-math)

add_compile_options(${VELTRANE_FP_FLAGS})

# veltrane_harden_program(<target>...): the hardening of an installed program that Debian's
# packages have: checked variants of the C library's buffer functions (optimised builds only:
# they need the optimiser; not under the sanitizers, which check the same calls themselves) and
# every symbol bound and the relocation table made read-only at load. None of it touches
# arithmetic. ELF platforms only.
function(veltrane_harden_program)
  if(WIN32 OR APPLE)
    return()
  endif()
  get_directory_property(directory_options COMPILE_OPTIONS)
  foreach(target IN LISTS ARGN)
    if(NOT "${CMAKE_CXX_FLAGS};${directory_options}" MATCHES "sanitize")
      target_compile_options(${target} PRIVATE
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,relro)
    endif()
  endforeach()
endfunction()
