#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs the whole suite.
# KiCad 6 and its demo boards come too, with every other outside judge the
# tests ask (jq, xmllint, luac5.4, ...): here a judge that is missing or
# broken fails the test that needs it (QUORVEL_JUDGES_REQUIRED), where
# elsewhere it skips it and says what is missing. Each step ends with a line giving its
# seconds, and the last line gives the split of the whole run, so a slow run
# shows where its time went.
set -euo pipefail
cd "$(dirname "$0")/.."

split=()
step_start=$SECONDS
step_done() {
  echo "test.sh: $1 took $((SECONDS - step_start)) s (${SECONDS} s in all)"
  split+=("$1 $((SECONDS - step_start)) s")
  step_start=$SECONDS
}

# ctest starts the tests it expects to take longest first, by the costs of
# its last run in the tree; a fresh tree has none, and the KiCad-judged demo
# board tests (a minute or two each under the sanitizers) would start in
# name order and finish alone at the end. Their names all carry "Demo": they
# are given a high cost, every other test a low one, where no costs exist.
seed_test_costs() {
  local tree=$1
  local costs=$tree/Testing/Temporary/CTestCostData.txt
  [[ -f $costs ]] && return 0
  mkdir -p "$(dirname "$costs")"
  # (Programs a tree did not build list no tests; ctest says so and fails.)
  { ctest --test-dir "$tree" -N 2> /dev/null || true; } | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p' |
    awk '{ print $0, 1, (/Demo/ ? 100 : 1) }' > "$costs"
  echo "---" >> "$costs"
}

bash tools/deps.sh --kicad --fuzz
step_done "installing"
# Every judge is installed now: a test may no longer pass by skipping one.
export QUORVEL_JUDGES_REQUIRED=1
# Every include runs down the layer order the CMake link lines state.
/usr/bin/python3 tools/check_layers.py
jobs=$(nproc)
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_DEBUG_INFO=-g1 -DQUORVEL_PCH=ON -DQUORVEL_SANITIZE=ON -DQUORVEL_WERROR=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON > /dev/null
cmake --build build/ci -j "$jobs"
step_done "the sanitizer build"

# The two later builds (ThreadSanitizer, fuzz targets) run behind the test
# suites at a lower priority: the suites leave most processors idle while
# their longest tests finish, and the builds fill them, while the tests keep
# the processors they ask for (a compile takes under half a GiB, so the
# memory holds both). Each build's output goes to its log, shown when it
# fails.
# Each build is a process group of its own, so that a run that fails stops
# the builds still running behind it, compilers and all.
build_groups=()
trap 'for group in "${build_groups[@]}"; do kill -- "-$group" 2> /dev/null || true; done' EXIT
background_build() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  setsid nice -n 10 "$@" > "$log" 2>&1 &
  build_pid=$!
  build_groups+=("$build_pid")
}
wait_build() {
  local pid=$1 log=$2
  wait "$pid" || { cat "$log"; echo "test.sh: the build logged in $log failed" >&2; exit 1; }
}
build_tsan() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_DEBUG_INFO=-g1 -DQUORVEL_TSAN=ON -DQUORVEL_WERROR=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=OFF &&
    cmake --build build/tsan -j "$jobs" --target threaded_tests
}
# (The ThreadSanitizer tree's build is run as a function in a child shell.)
export -f build_tsan
export jobs
background_build build/logs/tsan_build.log bash -c build_tsan
tsan_pid=$build_pid

# The desktop program's tests start an Xvfb display of their own for each
# test (Xvfb picks a free display number), so they run beside other users'
# displays; without Xvfb they skip and say so.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seed_test_costs build/ci
ctest --test-dir build/ci -j "$jobs" --output-on-failure --no-tests=error --no-label-summary
step_done "the test suite"

# The threaded suites again under ThreadSanitizer: the test programs of the
# labels tests/CMakeLists.txt names as threaded (the pipeline's rip-up stage
# runs transactions on worker threads, the grid stage searches ahead on
# helpers). The step's seconds are what was left of the build after the
# test suite.
wait_build "$tsan_pid" build/logs/tsan_build.log
step_done "the ThreadSanitizer build"
background_build build/logs/fuzz_build.log \
  env QUORVEL_JOBS="$jobs" bash tools/fuzz.sh --build-only
fuzz_pid=$build_pid
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
seed_test_costs build/tsan
ctest --test-dir build/tsan -j "$jobs" --output-on-failure --no-tests=error --no-label-summary \
  -L "$(cat build/tsan/threaded_labels.txt)"
step_done "the threaded suites under ThreadSanitizer"

# Every fuzz target for a short while: any crash, sanitizer report, input
# over 10 s or over 2 GiB fails the run.
wait_build "$fuzz_pid" build/logs/fuzz_build.log
bash tools/fuzz.sh 30
step_done "fuzzing"

echo "test.sh: split: $(printf '%s, ' "${split[@]}" | sed 's/, $//'); ${SECONDS} s in all"
