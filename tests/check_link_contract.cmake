# The shared object needs nothing but the C run time and its math library (no loader entry, which
# would mean the exception run time or a foreign TLS model crept in), is bound when it is loaded,
# defines exactly its exported functions, and carries no part of the C++ run time inside: no
# exception support and no number formatting of the standard library (the library writes its
# numbers itself).
# Run as: cmake -DLIBRARY=<path> [-DEXPORTS=a,b,...] -P check_link_contract.cmake
if(NOT LIBRARY)
  message(FATAL_ERROR "LIBRARY not set")
endif()

execute_process(COMMAND readelf -d --wide ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" name "${line}")
  list(APPEND needed ${name})
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries found; readelf output:\n${dynamic}")
endif()
foreach(name IN LISTS needed)
  if(NOT name MATCHES "^(libc\\.so\\.6|libm\\.so\\.6)$")
    message(FATAL_ERROR "unexpected dependency ${name}; all: ${needed}")
  endif()
endforeach()

# Bound when loaded (-z now): a first call never stops in the loader to look up a function.
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  message(FATAL_ERROR "${LIBRARY} binds its functions lazily (no BIND_NOW flag)")
endif()

# The names `nm` lists with `options`, without versions.
function(symbol_names result)
  execute_process(COMMAND nm ${ARGN} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc
    ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "nm ${ARGN} found no symbols in ${LIBRARY} (stripped?): ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    string(REGEX REPLACE "@.*" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

symbol_names(defined -D --defined-only)
list(SORT defined)
# EXPORTS (comma-separated) names another library's exports; the planning library's by default.
if(EXPORTS)
  string(REPLACE "," ";" expected "${EXPORTS}")
  list(SORT expected)
else()
  set(expected veltrane_icsp_plan veltrane_icsp_result_free veltrane_last_error_message)
endif()
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported symbols are [${defined}], expected [${expected}]")
endif()

# The full symbol table, local symbols included: --exclude-libs hides what static libstdc++ would
# bring, but keeps its names here.
symbol_names(all_names)
set(run_time_pieces "")
foreach(name IN LISTS all_names)
  if(name MATCHES "to_chars|ryu|__gxx_personality|_Unwind_|__cxa_|__gnu_cxx|__cxxabiv1"
     AND NOT name MATCHES "^__cxa_(finalize|thread_atexit_impl)$")
    list(APPEND run_time_pieces "${name}")
  endif()
endforeach()
if(run_time_pieces)
  list(LENGTH run_time_pieces count)
  list(SUBLIST run_time_pieces 0 10 shown)
  message(FATAL_ERROR "${count} symbols of the C++ run time are linked in, among them: ${shown}")
endif()
message(STATUS "NEEDED: ${needed}; exports: ${defined}")
