#!/bin/sh
# Windows x64 job: cross-builds the DLL, the examples and the test suite with mingw-w64 and runs
# the suite under wine. Exits non-zero if the build or any test fails.
#
#   .ci/windows.sh [build directory]      (default: build-windows in the source tree)
#
# Needs cmake, g++-mingw-w64-x86-64-posix and wine64. The wine prefix lives in the build tree,
# so the job neither reads nor changes the user's ~/.wine.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$source_dir/build-windows"}
case $build_dir in
    /*) ;;
    *) build_dir="$(pwd)/$build_dir" ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

wine64=
for candidate in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 "$(command -v wine64 || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
        wine64=$candidate
        break
    fi
done
if [ -z "$wine64" ]; then
    echo "windows.sh: wine64 not found" >&2
    exit 1
fi
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries, and a crashing test ends with a
# one-line report instead of waiting in the debugger. The toolchain file gives the test runs the
# same settings.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
export WINEARCH=win64

start=$(date +%s)

cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVELTRANE_WERROR=ON \
    -DVELTRANE_BUILD_TESTS=ON \
    -DVELTRANE_BUILD_EXAMPLES=ON \
    -DVELTRANE_WINEPREFIX="$WINEPREFIX"

stop_wine() {
    WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true
}
trap stop_wine EXIT

# A fresh prefix takes several seconds to create; that happens once, alongside the build, instead
# of inside the first test that starts wine. (wineboot's complaint about a missing 32-bit
# rundll32 is harmless: the prefix is 64-bit only.)
mkdir -p "$build_dir"
"$wine64" wineboot --init >"$build_dir/wineboot.log" 2>&1 &
wineboot_pid=$!

build_status=0
cmake --build "$build_dir" --parallel "$jobs" || build_status=$?

wineboot_status=0
wait "$wineboot_pid" || wineboot_status=$?
if [ "$build_status" -ne 0 ]; then
    echo "windows.sh: build failed" >&2
    exit "$build_status"
fi
if [ "$wineboot_status" -ne 0 ]; then
    cat "$build_dir/wineboot.log" >&2
    echo "windows.sh: wineboot --init failed" >&2
    exit "$wineboot_status"
fi

# The tests start their wine processes in parallel, and each one that finds no wineserver (and no
# wine services) for the prefix starts them: under load two such starts race, and the loser dies
# before the test program's first line. So one persistent server serves the whole run: started
# once wineboot's own server has gone, it accepts connections when wineserver -p returns. A
# wineboot under it then starts the services, which live as long as the server; their output goes
# to the log, as they would otherwise hold a test's output pipe open and ctest would wait on it
# for ever. stop_wine ends them all.
# A rarer death of wine before the program starts (status 1, no output at all) is caught by the
# build's runner (cmake/run-under-wine.sh.in), which starts such a program once more.
"$wineserver" -w
if ! "$wineserver" -p; then
    echo "windows.sh: could not start the wineserver for $WINEPREFIX" >&2
    exit 1
fi
if ! "$wine64" wineboot </dev/null >>"$build_dir/wineboot.log" 2>&1; then
    cat "$build_dir/wineboot.log" >&2
    echo "windows.sh: the wine services did not start" >&2
    exit 1
fi

test_status=0
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600 ||
    test_status=$?

echo "windows.sh: finished in $(($(date +%s) - start)) s"
exit "$test_status"
