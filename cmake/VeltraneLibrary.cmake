# The library: one object collection (reused by white-box tests) and the shared library built
# from it, which exports exactly the three C functions and needs nothing but the C run time.
#
# VELTRANE_SHARED_SOURCES are the pieces the companion trajectory library compiles into itself as
# well: error values and message numbers, the platform layer, the spline and the cube root.
set(VELTRANE_SHARED_SOURCES
  src/core/message_format.cpp
  src/core/decimal_digits.cpp
  src/spline/cubic_spline.cpp
  src/icsp/cube_root.cpp
)
if(WIN32)
  list(APPEND VELTRANE_SHARED_SOURCES
    src/platform/heap_windows.cpp src/platform/thread_message_windows.cpp)
else()
  list(APPEND VELTRANE_SHARED_SOURCES
    src/platform/heap_linux.cpp src/platform/thread_message_linux.cpp)
endif()
set(VELTRANE_SOURCES
  ${VELTRANE_SHARED_SOURCES}
  src/icsp/input_validation.cpp
  src/icsp/time_axis.cpp
  src/icsp/segment_scales.cpp
  src/spline/knot_spacing.cpp
  src/icsp/pack_pass_sse2.cpp
  src/icsp/pack_pass_avx2.cpp
  src/icsp/pack_pass_avx512.cpp
  src/icsp/lane_dispatch.cpp
  src/icsp/plan_workspace.cpp
  src/icsp/icsp_plan.cpp
  src/icsp/cube_root_sse2.cpp
  src/icsp/cube_root_avx2.cpp
  src/icsp/cube_root_avx512.cpp
  src/ffi/last_error.cpp
  src/ffi/result_record.cpp
  src/ffi/planning_entry.cpp
)

# Vector code lives in translation units of its own, named after the instruction set they may
# use; only those get the wider instruction sets, and the code chooses among them at run time.
# On Windows x64 GCC cannot align the stack to 32 or 64 bytes, so the assembler writes every
# aligned vector move as an unaligned one there.
function(veltrane_instruction_set_flags)
  foreach(source IN LISTS ARGN)
    set(flags)
    if(source MATCHES "_avx512\\.cpp$")
      set(flags -mavx2 -mavx512f -mavx512dq -mavx512vl -mavx512bw)
    elseif(source MATCHES "_avx2\\.cpp$")
      set(flags -mavx2)
    endif()
    if(flags)
      if(WIN32)
        list(APPEND flags -Wa,-muse-unaligned-vector-move)
      endif()
      set_source_files_properties(${source} DIRECTORY ${PROJECT_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()
veltrane_instruction_set_flags(${VELTRANE_SOURCES})

if(WIN32)
  # Windows finds a program's DLLs next to it: the DLL, the examples and the test programs share
  # one folder, so they run from the build tree (and under wine) without a search path.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

# The header's version macros are what hosts see; they must name the version the build says.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/ffi/veltrane_native_planning.h VELTRANE_VERSION_LINES
  REGEX "^#define VELTRANE_NATIVE_PLANNING_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^\n;]*_(MAJOR|MINOR|PATCH) ([0-9]+)" "\\2" VELTRANE_HEADER_VERSION
  "${VELTRANE_VERSION_LINES}")
string(REPLACE ";" "." VELTRANE_HEADER_VERSION "${VELTRANE_HEADER_VERSION}")
if(NOT VELTRANE_HEADER_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "veltrane_native_planning.h says ${VELTRANE_HEADER_VERSION}, the project ${PROJECT_VERSION}")
endif()

# A Windows DLL built from the library's sources brings its own entry point and TLS directory and
# links without the C run time's start-up code, which would add TLS callbacks, exit handler tables
# on the C run time's heap and the C++ exception run time (src/platform/dll_entry_windows.cpp).
# The library needs no start-up code, and no pseudo-relocations that it would have applied.
function(veltrane_windows_dll target)
  target_sources(${target} PRIVATE
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/platform/dll_entry_windows.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_compile_options(${target} PRIVATE ${VELTRANE_WARNING_FLAGS} -fno-exceptions -fno-rtti)
  target_link_options(${target} PRIVATE
    -nostartfiles -Wl,--entry=DllMain -Wl,--require-defined=_tls_used
    -Wl,--disable-runtime-pseudo-reloc)
endfunction()

add_library(veltrane_native_planning_objects OBJECT ${VELTRANE_SOURCES})
target_include_directories(veltrane_native_planning_objects
  PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(veltrane_native_planning_objects PUBLIC VELTRANE_NATIVE_PLANNING_BUILDING)
target_compile_options(veltrane_native_planning_objects PRIVATE
  ${VELTRANE_WARNING_FLAGS} -fno-exceptions -fno-rtti -fvisibility=hidden
  -fvisibility-inlines-hidden -ffunction-sections -fdata-sections)
set_target_properties(veltrane_native_planning_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The descriptor TLS model needs no __tls_get_addr, so the loader is not a dependency.
  target_compile_options(veltrane_native_planning_objects PRIVATE -mtls-dialect=gnu2)
endif()

add_library(veltrane_native_planning SHARED $<TARGET_OBJECTS:veltrane_native_planning_objects>)
add_library(veltrane::native_planning ALIAS veltrane_native_planning)
target_include_directories(veltrane_native_planning
  INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/ffi>
            $<INSTALL_INTERFACE:include>)
set_target_properties(veltrane_native_planning PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER src/ffi/veltrane_native_planning.h)

if(WIN32)
  # veltrane_native_planning.dll (no "lib" prefix, as Windows hosts expect), its import library
  # libveltrane_native_planning.dll.a, and the .def file from which MSVC users make their own.
  # The .def also goes into the link, so the DLL cannot export anything it does not list.
  set(VELTRANE_EXPORT_DEF ${PROJECT_SOURCE_DIR}/cmake/veltrane_native_planning.def)
  set_target_properties(veltrane_native_planning PROPERTIES PREFIX "")
  target_sources(veltrane_native_planning PRIVATE ${VELTRANE_EXPORT_DEF})
  target_link_options(veltrane_native_planning PRIVATE
    -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -Wl,--gc-sections)
  veltrane_windows_dll(veltrane_native_planning)
  add_custom_command(TARGET veltrane_native_planning POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELTRANE_EXPORT_DEF}
            $<TARGET_FILE_DIR:veltrane_native_planning>)
else()
  set(VELTRANE_EXPORT_MAP ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  target_link_options(veltrane_native_planning PRIVATE
    -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,-z,defs -Wl,--gc-sections
    -Wl,--version-script=${VELTRANE_EXPORT_MAP})
  set_property(TARGET veltrane_native_planning APPEND PROPERTY LINK_DEPENDS ${VELTRANE_EXPORT_MAP})
  target_link_libraries(veltrane_native_planning PRIVATE m)
endif()

# Installation: the library, its one header, a CMake package (find_package(veltrane_native_planning)
# gives veltrane::native_planning) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS veltrane_native_planning EXPORT veltrane_native_planning_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT veltrane_native_planning_targets NAMESPACE veltrane::
  FILE veltrane_native_planning-targets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/veltrane_native_planning)
file(WRITE ${PROJECT_BINARY_DIR}/veltrane_native_planning-config.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/veltrane_native_planning-targets.cmake\")\n"
  "if(NOT TARGET veltrane::native_planning)\n"
  "  add_library(veltrane::native_planning ALIAS veltrane::veltrane_native_planning)\n"
  "endif()\n")
configure_package_config_file(${PROJECT_BINARY_DIR}/veltrane_native_planning-config.cmake.in
  ${PROJECT_BINARY_DIR}/veltrane_native_planning-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/veltrane_native_planning)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/veltrane_native_planning-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/veltrane_native_planning-config.cmake
              ${PROJECT_BINARY_DIR}/veltrane_native_planning-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/veltrane_native_planning)
if(WIN32)
  install(FILES ${VELTRANE_EXPORT_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
# The pkg-config files find the prefix from their own folder, so an install into a prefix chosen
# only at install time (cmake --install build --prefix DIR) still gives flags that point into it.
file(RELATIVE_PATH VELTRANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VELTRANE_PC_TO_PREFIX "${VELTRANE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/veltrane_native_planning.pc.in
  ${PROJECT_BINARY_DIR}/veltrane_native_planning.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/veltrane_native_planning.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
