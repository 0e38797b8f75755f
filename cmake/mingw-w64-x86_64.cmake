# Cross build of the Windows x64 DLL with Debian's mingw-w64 compilers; the tests run under wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix thread model is the one whose libstdc++ has std::mutex and std::thread (GoogleTest
# needs them). Everything links statically, so neither the DLL nor a test executable needs
# libstdc++, libgcc or libwinpthread DLLs at run time: the DLL imports only KERNEL32.dll and
# msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VELTRANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANE_MINGW_TRIPLE}-windres)
# The compiler names end in -posix, from which CMake cannot derive the binutils' names.
set(CMAKE_AR ${VELTRANE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELTRANE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELTRANE_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_NM ${VELTRANE_MINGW_TRIPLE}-nm CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${VELTRANE_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Headers and libraries come from the mingw sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANE_MINGW_TRIPLE} /usr/lib/gcc/${VELTRANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables (and GoogleTest's discovery) run through wine. Debian keeps the 64-bit loader
# outside PATH; /usr/bin/wine would pick a 32-bit loader first if one were installed. Every run
# goes through a small script that uses the wine prefix in the build tree, whoever starts it
# (ctest by hand, an IDE, the CI job), so no run creates or changes ~/.wine. No Mono or Gecko
# prompts, no desktop menu entries, and a crashing program ends with a one-line report instead of
# waiting in winedbg. (The overrides contain semicolons, which a CMake list cannot carry, hence
# the script rather than `cmake -E env`.)
find_program(VELTRANE_WINE64 NAMES wine64
  PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin /opt/wine-devel/bin)
set(VELTRANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix in which the cross-built programs run")
if(VELTRANE_WINE64)
  set(VELTRANE_WINE_RUNNER "${CMAKE_BINARY_DIR}/run-under-wine.sh")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh.in" "${VELTRANE_WINE_RUNNER}" @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh "${VELTRANE_WINE_RUNNER}")
endif()
