# Run by cpack after it has installed the components and before it makes the packages: removes
# the .comment section (the compilers' version strings) from every ELF file it installed, as
# Debian's own packages have none. Uses CPACK_TEMPORARY_DIRECTORY and CPACK_VELTRANE_OBJCOPY.
if(NOT CPACK_VELTRANE_OBJCOPY)
  message(FATAL_ERROR "no objcopy: install binutils")
endif()
file(GLOB_RECURSE installed ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(file IN LISTS installed)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_VELTRANE_OBJCOPY} --remove-section=.comment ${file}
      RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "objcopy could not remove .comment from ${file}: ${error}")
    endif()
  endif()
endforeach()
