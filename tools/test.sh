#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs the whole suite.
# KiCad 6 and its demo boards come too: the tests that let KiCad judge our
# boards are skipped without them. Each step ends with a line giving its
# seconds, so a slow run shows where its time went.
set -euo pipefail
cd "$(dirname "$0")/.."

step_start=$SECONDS
step_done() {
  echo "test.sh: $1 took $((SECONDS - step_start)) s (${SECONDS} s in all)"
  step_start=$SECONDS
}

bash tools/deps.sh --kicad --fuzz
step_done "installing"
# Every include runs down the layer order the CMake link lines state.
/usr/bin/python3 tools/check_layers.py
jobs=$(nproc)
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_DEBUG_INFO=-g1 -DQUORVEL_SANITIZE=ON -DQUORVEL_WERROR=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON > /dev/null
cmake --build build/ci -j "$jobs"
step_done "the sanitizer build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/ci -j "$jobs" --output-on-failure --no-tests=error --no-label-summary
step_done "the test suite"

# The threaded suites again under ThreadSanitizer (the pipeline's rip-up
# stage runs transactions on worker threads).
tsan_layers="scrivel geometry routing pipeline"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_DEBUG_INFO=-g1 -DQUORVEL_TSAN=ON -DQUORVEL_WERROR=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=OFF > /dev/null
cmake --build build/tsan -j "$jobs" --target $(printf '%s_tests ' $tsan_layers)
step_done "the ThreadSanitizer build"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build/tsan -j "$jobs" --output-on-failure --no-tests=error --no-label-summary -L "^($(echo $tsan_layers | tr ' ' '|'))\$"
step_done "the threaded suites under ThreadSanitizer"

# Every fuzz target for a short while: any crash, sanitizer report, input
# over 10 s or over 2 GiB fails the run.
bash tools/fuzz.sh 30
step_done "fuzzing"
