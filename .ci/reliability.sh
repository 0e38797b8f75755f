#!/usr/bin/env bash
# Reliability runs, after the Linux suite, from the repository root (no arguments):
#   1. the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, halting
#      on the first error, leaks included;
#   2. the release build's test programs under valgrind memcheck: no error, no leak;
#   3. bounded libFuzzer sessions on the C interfaces of both libraries (clang, sanitizers on),
#      which fail on any crash, leak, undefined operation or broken contract; each input runs
#      through every vector path the processor has, so a session's time covers them all.
# Heap exhaustion and thread stress run as part of the suite in 1 and 2 (reliability_tests).
#
# Environment knobs, all optional:
#   VELTRANE_FUZZ_SECONDS        fuzzing time (default 120)
#   VELTRANE_TRAJECTORY_FUZZ_SECONDS  fuzzing time of the trajectory library (default 60)
#   VELTRANE_SIMPLIFY_FUZZ_SECONDS    fuzzing time of the simplified timing (default 30)
#   VELTRANE_LIMITS_FUZZ_SECONDS      fuzzing time of the limits file reader (default 20)
#   VELTRANE_RELEASE_BUILD_DIR   release build whose tests run under valgrind (default: the Linux
#                                suite's build/ if it is configured, else build-rel-memcheck,
#                                configured here)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${VELTRANE_FUZZ_SECONDS:-120}
started=$SECONDS

step() { printf '\n---- %s (%ds)\n' "$1" $((SECONDS - started)); }

for tool in cmake ctest valgrind clang++-14 jq; do
    command -v "$tool" >/dev/null || { echo "reliability: $tool is not installed" >&2; exit 1; }
done

# ---- 1. Sanitizers --------------------------------------------------------------------------
step "ASan + UBSan build of the whole suite"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-rel-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=ON \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build build-rel-asan -j "$jobs"

step "ASan + UBSan test run"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A host built without the sanitizer cannot load a sanitized library ahead of the run time, so
# the installed-package check stays with the Linux suite.
ctest --test-dir build-rel-asan -j "$jobs" --output-on-failure
unset ASAN_OPTIONS UBSAN_OPTIONS

# ---- 2. Memcheck ----------------------------------------------------------------------------
release_dir=${VELTRANE_RELEASE_BUILD_DIR:-}
if [[ -z "$release_dir" ]]; then
    if [[ -f build/CMakeCache.txt ]]; then release_dir=build; else release_dir=build-rel-memcheck; fi
fi
step "Release build for memcheck ($release_dir)"
if [[ ! -f "$release_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$release_dir" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_WERROR=ON >/dev/null
fi
cmake --build "$release_dir" -j "$jobs"

step "valgrind memcheck over the release test programs"
# Every test program once: a GoogleTest program whole (its discovered cases only filter it), any
# other test with its own arguments. Tests that only run cmake scripts execute no library code;
# the retime's independent optimum runs SciPy's LP solver, whose own allocations valgrind reports
# as possibly lost, and judges the library rather than exercising its failure paths.
valgrind_log=$(mktemp -d)
trap 'rm -rf "$valgrind_log"' EXIT
memcheck=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99
          --child-silent-after-fork=yes --fair-sched=yes --quiet)
mapfile -t programs < <(
    ctest --test-dir "$release_dir" --show-only=json-v1 | jq -r '
        [.tests[] | select(.command != null)
         | {dir: ((.properties // []) | map(select(.name == "WORKING_DIRECTORY")) | .[0].value // "."),
            command: (if any(.command[]; startswith("--gtest_filter="))
                      then [.command[0]] else .command end)}]
        | unique | .[]
        | select(.command[0] | test("(^|/)(cmake|ctest)$") | not)
        | select(.command | any(test("retime_optimum\\.py$")) | not)
        | [.dir] + .command | @json')
if ((${#programs[@]} == 0)); then
    echo "no test program found in $release_dir" >&2
    exit 1
fi
failed=0
# The thread stress keeps its 16 threads but fewer calls each: valgrind runs one thread at a time.
export VELTRANE_STRESS_CALLS_PER_THREAD=300
# The number formatter's comparison with the standard library runs on fewer random doubles.
export VNP_FORMAT_CASES=50000
# The trajectory library's random campaigns (the retime's among them) run a few cases each.
export VELTRANE_TRAJECTORY_CASES=12
# The simplified timings: one recording per shape and a recording of 10^4 rows, not 10^5.
export VELTRANE_RECORDING_CASES=1 VELTRANE_LONG_RECORDING_ROWS=10000
for entry in "${programs[@]}"; do
    mapfile -t parts < <(jq -r '.[]' <<<"$entry")
    dir=${parts[0]}
    command=("${parts[@]:1}")
    name=$(basename "${command[0]}")
    log="$valgrind_log/$name.log"
    printf '  %-28s' "$name"
    program_started=$SECONDS
    if (cd "$dir" && "${memcheck[@]}" --log-file="$log" "${command[@]}" >"$log.out" 2>&1); then
        printf 'clean (%ds)\n' $((SECONDS - program_started))
    else
        status=$?
        printf 'FAILED with status %d\n' "$status"
        tail -n 40 "$log.out"
        cat "$log"
        failed=1
    fi
done
unset VELTRANE_STRESS_CALLS_PER_THREAD VNP_FORMAT_CASES VELTRANE_TRAJECTORY_CASES \
    VELTRANE_RECORDING_CASES VELTRANE_LONG_RECORDING_ROWS
((failed == 0)) || { echo "memcheck found errors or leaks" >&2; exit 1; }

# ---- 3. Fuzzing -----------------------------------------------------------------------------
step "libFuzzer build (clang 14, ASan + UBSan)"
cmake -S fuzz -B build-rel-fuzz -DCMAKE_BUILD_TYPE=Release -DVELTRANE_WERROR=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-rel-fuzz --target plan_fuzzer trajectory_fuzzer simplify_fuzzer \
    limits_file_fuzzer -j "$jobs"

# One fuzzing process per core (fork mode), which stops at the first crash, leak, timeout or
# memory blow-up like a single process would. New inputs go to a corpus inside the build tree;
# the stored seeds are only read. Arguments: the fuzzer, its seconds, its stored seeds and the
# name of its corpus, artifact and log in the build tree.
fuzz_session() {
    local fuzzer=$1 seconds=$2 seeds=$3 name=$4
    mkdir -p "build-rel-fuzz/$name" "build-rel-fuzz/${name}_artifacts"
    if ! ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "build-rel-fuzz/$fuzzer" -fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 \
        -ignore_timeouts=0 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -artifact_prefix="build-rel-fuzz/${name}_artifacts/" "build-rel-fuzz/$name" "$seeds" \
        >"build-rel-fuzz/$name.log" 2>&1; then
        tail -n 80 "build-rel-fuzz/$name.log"
        echo "the fuzzer found a fault; its input is in build-rel-fuzz/${name}_artifacts/" >&2
        exit 1
    fi
    # The last progress line: executions, coverage and corpus size.
    grep -E '^#[0-9]+' "build-rel-fuzz/$name.log" | tail -n 1
}

step "Fuzzing the C interface for ${fuzz_seconds}s"
fuzz_session plan_fuzzer "$fuzz_seconds" fuzz/corpus corpus

trajectory_fuzz_seconds=${VELTRANE_TRAJECTORY_FUZZ_SECONDS:-60}
step "Fuzzing the trajectory library for ${trajectory_fuzz_seconds}s"
fuzz_session trajectory_fuzzer "$trajectory_fuzz_seconds" fuzz/trajectory_corpus trajectory_corpus

simplify_fuzz_seconds=${VELTRANE_SIMPLIFY_FUZZ_SECONDS:-30}
step "Fuzzing the simplified timing for ${simplify_fuzz_seconds}s"
fuzz_session simplify_fuzzer "$simplify_fuzz_seconds" fuzz/simplify_corpus simplify_corpus

limits_fuzz_seconds=${VELTRANE_LIMITS_FUZZ_SECONDS:-20}
step "Fuzzing the limits file reader for ${limits_fuzz_seconds}s"
fuzz_session limits_file_fuzzer "$limits_fuzz_seconds" fuzz/limits_corpus limits_corpus

step "Reliability runs passed"
