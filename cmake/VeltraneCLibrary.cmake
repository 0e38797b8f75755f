# How the project builds and installs a shared library with a plain C interface. Both libraries
# (veltrane_native_planning and veltrane_trajectory) come from veltrane_add_c_library, so every
# compile, link and install rule below holds for both and is written once.
#
# The library folder. On a multiarch system (Debian and its derivatives) the libraries go into
# lib/<triplet> under /usr and /usr/local, the prefixes whose triplet folder the loader,
# pkg-config and find_package search, and the Debian packages need it. Under any other prefix (a
# colcon or ROS 2 install space, /opt/..., a home folder) they go into plain lib, the folder that
# colcon's setup scripts and other environment set-ups put on LD_LIBRARY_PATH. The choice follows
# the prefix until the folder is set by hand: a CMAKE_INSTALL_LIBDIR given on the command line is
# kept as given (a relative folder stays relative to the prefix).
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/*$")
    set(veltrane_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  else()
    set(veltrane_libdir lib)
  endif()
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
     OR (DEFINED CACHE{VELTRANE_CHOSEN_LIBDIR}
         AND "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "$CACHE{VELTRANE_CHOSEN_LIBDIR}"))
    set(CMAKE_INSTALL_LIBDIR ${veltrane_libdir} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
    set(VELTRANE_CHOSEN_LIBDIR ${veltrane_libdir} CACHE INTERNAL
      "The library folder this project chose for the prefix")
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Vector code lives in translation units of its own, named after the instruction set they may
# use; only those get the wider instruction sets, and the code chooses among them at run time.
# On Windows x64 GCC cannot align the stack to 32 or 64 bytes, so the assembler writes every
# aligned vector move as an unaligned one there. The options are set in the project's top
# directory and in the calling one, so that every target there that compiles these sources gets
# them.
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
      set_source_files_properties(${source}
        DIRECTORY ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()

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

# veltrane_add_c_library(<name>
#   ALIAS <short name>          the library is veltrane::<short name>, in the build and installed
#   [EXPORT_NAME <name>]        the installed target's name after veltrane:: (default: <name>)
#   HEADER <file>               the one public header, with <NAME>_VERSION_MAJOR/MINOR/PATCH
#   EXPORT_MAP <file>           GNU ld version script: the only names the .so exports
#   DEF_FILE <file>             the same list for the DLL, also installed for MSVC users
#   DESCRIPTION <text>          what the pkg-config file says the library is
#   SOURCES <file>...
#   [INCLUDE_DIRS <dir>...])    more include folders of the sources (src/ is always one)
#
# Makes <name>_objects, the object collection (white-box tests and benchmarks link it; its
# users see <NAME>_BUILDING and the include folders), and the shared library <name> built from
# it, which exports exactly what the map or .def lists and needs nothing but the C run time and
# its math library. Installs the library, its header, a CMake package <name> (config and version
# file; find_package(<name>) gives veltrane::<short name>) and a relocatable <name>.pc. The
# versioned shared object is the install component runtime_<short name>; everything a program
# needs only to be built against it (header, unversioned link, package files) is "development".
function(veltrane_add_c_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "ALIAS;EXPORT_NAME;HEADER;EXPORT_MAP;DEF_FILE;DESCRIPTION" "SOURCES;INCLUDE_DIRS")
  foreach(required ALIAS HEADER EXPORT_MAP DEF_FILE DESCRIPTION SOURCES)
    if(NOT arg_${required})
      message(FATAL_ERROR "veltrane_add_c_library(${name}): ${required} is missing")
    endif()
  endforeach()
  string(TOUPPER ${name} macro_prefix)
  get_filename_component(header ${arg_HEADER} ABSOLUTE)
  get_filename_component(header_dir ${header} DIRECTORY)

  # The header's version macros are what hosts see; they must name the version the build says.
  file(STRINGS ${header} version_lines
    REGEX "^#define ${macro_prefix}_VERSION_(MAJOR|MINOR|PATCH) ")
  string(REGEX REPLACE "[^\n;]*_(MAJOR|MINOR|PATCH) ([0-9]+)" "\\2" header_version
    "${version_lines}")
  string(REPLACE ";" "." header_version "${header_version}")
  if(NOT header_version STREQUAL PROJECT_VERSION)
    get_filename_component(header_name ${header} NAME)
    message(FATAL_ERROR "${header_name} says ${header_version}, the project ${PROJECT_VERSION}")
  endif()

  # Objects: no exceptions, no run-time type information, nothing visible unless the header
  # exports it, and a section per function and object so that the link drops what is unused.
  set(objects ${name}_objects)
  add_library(${objects} OBJECT ${arg_SOURCES})
  target_include_directories(${objects} PUBLIC ${PROJECT_SOURCE_DIR}/src ${arg_INCLUDE_DIRS})
  target_compile_definitions(${objects} PUBLIC ${macro_prefix}_BUILDING)
  target_compile_options(${objects} PRIVATE
    ${VELTRANE_WARNING_FLAGS} -fno-exceptions -fno-rtti -fvisibility=hidden
    -fvisibility-inlines-hidden -ffunction-sections -fdata-sections)
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The descriptor TLS model needs no __tls_get_addr, so the loader is not a dependency.
    target_compile_options(${objects} PRIVATE -mtls-dialect=gnu2)
  endif()
  # The instruction set options of vector sources are set in the top directory; a library made
  # in another directory gives them to its own objects too.
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
    foreach(source IN LISTS arg_SOURCES)
      get_filename_component(source ${source} ABSOLUTE)
      get_source_file_property(options ${source} DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
      if(options)
        set_source_files_properties(${source}
          TARGET_DIRECTORY ${objects} PROPERTIES COMPILE_OPTIONS "${options}")
      endif()
    endforeach()
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
  add_library(veltrane::${arg_ALIAS} ALIAS ${name})
  target_include_directories(${name}
    INTERFACE $<BUILD_INTERFACE:${header_dir}> $<INSTALL_INTERFACE:include>)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    PUBLIC_HEADER ${header})
  set(export_name ${name})
  if(arg_EXPORT_NAME)
    set(export_name ${arg_EXPORT_NAME})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
  endif()

  get_filename_component(def_file ${arg_DEF_FILE} ABSOLUTE)
  get_filename_component(export_map ${arg_EXPORT_MAP} ABSOLUTE)
  if(WIN32)
    # <name>.dll (no "lib" prefix, as Windows hosts expect), its import library lib<name>.dll.a,
    # and the .def file from which MSVC users make their own. The .def also goes into the link,
    # so the DLL cannot export anything it does not list.
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_sources(${name} PRIVATE ${def_file})
    target_link_options(${name} PRIVATE
      -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -Wl,--gc-sections)
    veltrane_windows_dll(${name})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${def_file} $<TARGET_FILE_DIR:${name}>)
  else()
    # -z now: the loader binds the library's few C run time functions when it loads the library,
    # so that the first call does not stop to look up malloc.
    target_link_options(${name} PRIVATE
      -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,-z,defs -Wl,--gc-sections
      -Wl,-z,now -Wl,--version-script=${export_map})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${export_map})
    # The Debian package's symbols file lists the same names (VeltranePackaging.cmake).
    set_property(TARGET ${name} PROPERTY VELTRANE_EXPORT_MAP ${export_map})
    target_link_libraries(${name} PRIVATE m)
  endif()

  # Installation.
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(runtime runtime_${arg_ALIAS})
  install(TARGETS ${name} EXPORT ${name}_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime}
      NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${runtime}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(EXPORT ${name}_targets NAMESPACE veltrane::
    FILE ${name}-targets.cmake DESTINATION ${package_dir} COMPONENT development)
  set(config ${CMAKE_CURRENT_BINARY_DIR}/${name}-config.cmake)
  string(CONCAT config_text
    "# ${name} ${PROJECT_VERSION}, ${VELTRANE_LICENSE} licence: ${VELTRANE_COPYRIGHT}\n"
    "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/${name}-targets.cmake\")\n")
  if(NOT export_name STREQUAL arg_ALIAS)
    string(APPEND config_text
      "if(NOT TARGET veltrane::${arg_ALIAS})\n"
      "  add_library(veltrane::${arg_ALIAS} ALIAS veltrane::${export_name})\n"
      "endif()\n")
  endif()
  file(WRITE ${config}.in "${config_text}")
  configure_package_config_file(${config}.in ${config} INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}-config-version.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${config} ${CMAKE_CURRENT_BINARY_DIR}/${name}-config-version.cmake
    DESTINATION ${package_dir} COMPONENT development)
  if(WIN32)
    install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  # The pkg-config file finds the prefix from its own folder, so an install into a prefix chosen
  # only at install time (cmake --install build --prefix DIR) still gives flags that point into it.
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_name ${name})
  set(pc_description "${arg_DESCRIPTION}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/veltrane_c_library.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
