# The library: one object collection (reused by white-box tests) and the shared library built
# from it, which exports exactly the three C functions and needs nothing but the C run time
# (veltrane_add_c_library holds the build and install rules it shares with veltrane_trajectory).
include(${CMAKE_CURRENT_LIST_DIR}/VeltraneCLibrary.cmake)
#
# VELTRANE_SHARED_SOURCES are the pieces the companion trajectory library compiles into itself as
# well: error values, message numbers and the store of statuses and messages, the platform layer,
# the spline and the cube root.
# The segment kernel (src/segment): the moment solve, a segment's row, its exact peaks and their
# need and compare forms, written once over the lane types of src/math/lanes, and the lane
# choice. Both libraries link it; its source is compiled into each with that library's flags.
add_library(veltrane_segment INTERFACE)
target_sources(veltrane_segment INTERFACE ${PROJECT_SOURCE_DIR}/src/segment/lane_choice.cpp)
target_include_directories(veltrane_segment INTERFACE ${PROJECT_SOURCE_DIR}/src)

set(VELTRANE_SHARED_SOURCES
  src/core/message_format.cpp
  src/core/decimal_digits.cpp
  src/core/plan_error.cpp
  src/core/call_status.cpp
  src/spline/knot_spacing.cpp
  src/spline/cubic_spline.cpp
  src/math/cube_root.cpp
  src/math/lanes/processor.cpp
)
if(WIN32)
  list(APPEND VELTRANE_SHARED_SOURCES
    src/platform/heap_windows.cpp src/platform/thread_message_windows.cpp)
else()
  list(APPEND VELTRANE_SHARED_SOURCES
    src/platform/heap_linux.cpp src/platform/thread_message_linux.cpp
    src/platform/library_load_linux.cpp)
endif()
# VELTRANE_PLANNER_SOURCES are the planner itself, without its C boundary: the companion compiles
# them too, for the retime's planner timing, which is therefore the planning call's bit for bit.
set(VELTRANE_PLANNER_SOURCES
  src/icsp/input_validation.cpp
  src/icsp/time_axis.cpp
  src/icsp/pack_pass_sse2.cpp
  src/icsp/pack_pass_avx2.cpp
  src/icsp/pack_pass_avx512.cpp
  src/icsp/lane_dispatch.cpp
  src/icsp/plan_workspace.cpp
  src/icsp/icsp_plan.cpp
  src/math/cube_root_sse2.cpp
  src/math/cube_root_avx2.cpp
  src/math/cube_root_avx512.cpp
)
set(VELTRANE_SOURCES
  ${VELTRANE_SHARED_SOURCES}
  ${VELTRANE_PLANNER_SOURCES}
  src/ffi/result_record.cpp
  src/ffi/planning_entry.cpp
)

# The vector translation units get their instruction sets (veltrane_instruction_set_flags).
veltrane_instruction_set_flags(${VELTRANE_SOURCES})

if(WIN32)
  # Windows finds a program's DLLs next to it: the DLL, the examples and the test programs share
  # one folder, so they run from the build tree (and under wine) without a search path.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

veltrane_add_c_library(veltrane_native_planning
  ALIAS native_planning
  HEADER src/ffi/veltrane_native_planning.h
  EXPORT_MAP cmake/exports.map
  DEF_FILE cmake/veltrane_native_planning.def
  DESCRIPTION "ICSP time parameterisation of multi-joint paths, with a plain C interface"
  SOURCES ${VELTRANE_SOURCES})
target_link_libraries(veltrane_native_planning_objects PRIVATE veltrane_segment)
