#!/usr/bin/env bash
# Reliability checks beyond the sanitizer suite of scripts/test.sh, each failing on any report:
#   1. valgrind memcheck (errors and definite or indirect leaks) over a representative subset
#      of the tests (not the degenerate-geometry cases, whose hang deadlines are set for native
#      speed: they run under the sanitizers of the suite instead), and over the geomfe tool on
#      the hostile files of its tests (every tool run under valgrind);
#   2. the thread tests under ThreadSanitizer;
#   3. the allocation-failure tests under AddressSanitizer and LeakSanitizer;
#   4. every fuzz target under libFuzzer from its committed corpus, with seed 1 for
#      MOXGEOMFE_FUZZ_RUNS inputs (3000 by default) within MOXGEOMFE_FUZZ_SECONDS (45); longer
#      exploratory sessions: raise both.
# Each check builds in its own folder build/rel-<check>.
set -euo pipefail
cd "$(dirname "$0")/.."

MOXGEOMFE_EXTRA_PACKAGES="valgrind clang libclang-rt-14-dev ${MOXGEOMFE_EXTRA_PACKAGES:-}" \
    scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${MOXGEOMFE_FUZZ_SECONDS:-45}
fuzz_runs=${MOXGEOMFE_FUZZ_RUNS:-3000}
passed=0

# Starts a phase of the checks, with the time spent so far.
phase() {
    echo "== $1 (${SECONDS} s elapsed)"
}

# configure FOLDER SOURCE [CMAKE ARGUMENT …]
configure() {
    local folder=$1 source=$2
    shift 2
    cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Executable path of a test target inside a build folder.
executable() {
    find "$1" -type f -name "$2" -perm -u+x | head -n 1
}

# run_logged NAME COMMAND …: runs the command in the background, at most $jobs at a time, with
# its output in $logs/NAME.log and its exit status in $logs/NAME.rc.
run_logged() {
    local name=$1
    shift
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        sleep 0.2
    done
    (
        if "$@" >"$logs/$name.log" 2>&1; then rc=0; else rc=$?; fi
        echo "$rc" >"$logs/$name.rc"
    ) &
}

# Waits for the runs started by run_logged, prints the log of each that failed, and fails if any
# did.
finish_logged() {
    wait
    local rc_file name failed=0
    for rc_file in "$logs"/*.rc; do
        name=$(basename "$rc_file" .rc)
        if [ "$(cat "$rc_file")" = 0 ]; then
            echo "-- $name passed"
            passed=$((passed + 1))
        else
            echo "-- $name failed (end of its log, $logs/$name.log):"
            tail -n 80 "$logs/$name.log"
            failed=1
        fi
    done
    return "$failed"
}

phase "valgrind memcheck"
valgrind_tests=(MOXZonSkyLineTest MOXZonFactorizerContractTest MOXListPtrKPLVoidPTest MOXKPLOutputTest MOXGeomFeSolverTest
                MOXGeomFeTrianTest MOXGeomFeQuadTest MOXGeomFeSquaredPolygonAreaTest
                MOXGeomFeCCQualityTest MOXGeomFeMeshTest MOXGeomFeDeformBaseMeshTest
                MOXGeomFeDeformForBaseMeshOptimizationTest DeterminismTest)
valgrind_options=(-q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect
                  --show-leak-kinds=definite,indirect)
configure build/rel-valgrind tests/reliability
configure build/rel-valgrind-tool . -DMOXGEOMFE_BUILD_EXAMPLES=OFF
cmake --build build/rel-valgrind -j "$jobs" --target "${valgrind_tests[@]}"
cmake --build build/rel-valgrind-tool -j "$jobs" --target geomfe GeomfeToolTest
logs=build/rel-valgrind/logs
rm -rf "$logs"
mkdir -p "$logs"
# The runs are independent: they go side by side, each test program under its own valgrind.
for test in "${valgrind_tests[@]}"; do
    run_logged "$test" valgrind "${valgrind_options[@]}" "$(executable build/rel-valgrind "$test")" \
        --gtest_brief=1
done
tool_test=$(executable build/rel-valgrind-tool GeomfeToolTest)
# Every tool run of these cases under valgrind, then the test program itself.
run_logged geomfe-on-hostile-files env GEOMFE_TOOL_WRAPPER="valgrind ${valgrind_options[*]}" \
    "$tool_test" --gtest_brief=1 \
    --gtest_filter='GeomfeHostile.BinaryCounts*:GeomfeHostile.HeadersAnd*:GeomfeHostile.SpecialFiles*'
run_logged GeomfeToolTest-hostile-reads valgrind "${valgrind_options[@]}" "$tool_test" \
    --gtest_brief=1 --gtest_filter='GeomfeHostile.EveryTruncation*:GeomfeHostile.BinaryLayouts*'
finish_logged

phase "ThreadSanitizer"
configure build/rel-tsan tests/reliability -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build/rel-tsan -j "$jobs" --target ThreadUseTest ParallelEvaluationTest \
    MOXZonSparseCholeskyTest MOXZonDenseKernelsTest
for test in ThreadUseTest ParallelEvaluationTest; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$(executable build/rel-tsan "$test")" --gtest_brief=1
    passed=$((passed + 1))
done
# The sparse factoriser's work shared among threads.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$(executable build/rel-tsan MOXZonSparseCholeskyTest)" --gtest_brief=1 \
    --gtest_filter='*Thread*:*Shared*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$(executable build/rel-tsan MOXZonDenseKernelsTest)" --gtest_brief=1 --gtest_filter='*Shared*'
passed=$((passed + 2))

phase "allocation failures under AddressSanitizer"
configure build/rel-alloc tests/reliability -DMOXGEOMFE_SANITIZE=ON
cmake --build build/rel-alloc -j "$jobs" --target AllocationFailureTest
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$(executable build/rel-alloc AllocationFailureTest)" --gtest_brief=1
passed=$((passed + 1))

phase "fuzzing, ${fuzz_runs} inputs per target"
configure build/rel-fuzz fuzz -DCMAKE_CXX_COMPILER=clang++
cmake --build build/rel-fuzz -j "$jobs"
mkdir -p build/rel-fuzz/artifacts
# fuzz_target TARGET: its committed corpus and a fixed seed and run count, so that the check is
# reproducible (the same inputs on every run); prints the executions done.
fuzz_target() {
    local target=$1 work=build/rel-fuzz/work/$1
    rm -rf "$work"
    mkdir -p "$work"
    "build/rel-fuzz/$target" -seed=1 -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" \
        -timeout=20 -max_len=512 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build/rel-fuzz/artifacts/$target-" "$work" "fuzz/corpus/$target" ||
        { echo "$target failed: reproducer in build/rel-fuzz/artifacts"; return 1; }
}
logs=build/rel-fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"
for target in DeformBaseMeshFuzz BaseMeshOptimizationFuzz SkyLineFuzz MeshFuzz GeomfeReadFuzz; do
    run_logged "$target" fuzz_target "$target"
done
finish_logged
for target in DeformBaseMeshFuzz BaseMeshOptimizationFuzz SkyLineFuzz MeshFuzz GeomfeReadFuzz; do
    echo "-- $target: $(sed -n 's/^stat::number_of_executed_units: //p' "$logs/$target.log") executions"
done

echo "reliability checks done in ${SECONDS} s"
echo "reliability: $passed passed, 0 failed"
