#!/usr/bin/env bash
# The whole test suite: the Linux build with its tests, formatting, the Windows DLL under Wine,
# and the reliability runs (sanitizers, memcheck, fuzzing, heap exhaustion, threads).
# Run from anywhere; build trees go into the repository root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

step() { printf '\n==== %s (%ds)\n' "$1" $((SECONDS - started)); }

step "Linux release build and tests"
# The benchmarks are built with everything else (never run here), so they cannot rot unnoticed.
cmake --preset release -DVELTRANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset all -j "$jobs"
ctest --preset all -j "$jobs"

step "Formatting"
git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror

step "Static analysis (clang-tidy)"
# clang does not know g++'s TLS dialect flag; the analysis reads a copy of the compile commands
# without it.
tidy_db=$(mktemp -d)
trap 'rm -rf "$tidy_db"' EXIT
# Nor g++ 12's -Wno-restrict, which veltrane-plan's sources use.
sed 's/ -mtls-dialect=gnu2//; s/ -Wno-restrict//' build/compile_commands.json >"$tidy_db/compile_commands.json"
git ls-files 'src/*.cpp' 'trajectory/*.cpp' 'cli/src/*.cpp' | grep -v -e '_windows\.cpp$' -e '^trajectory/tests/' |
    xargs -P "$jobs" -n 1 clang-tidy -p "$tidy_db" --quiet 2>/dev/null

step "Windows x64 DLL under Wine"
bash .ci/windows.sh

step "Sanitizers, memcheck, fuzzing, heap exhaustion and threads"
bash .ci/reliability.sh

step "Everything passed"
