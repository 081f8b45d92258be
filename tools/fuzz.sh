#!/usr/bin/env bash
# tools/fuzz.sh SECONDS [TARGET...]
# tools/fuzz.sh --build-only [TARGET...]
#
# Builds the fuzz targets (fuzz/<name>_fuzz.cpp) with clang 16, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, runs each
# named target (all when none is named) for SECONDS, several at a time, and
# prints one line per target (--build-only stops after the build, so that a
# caller can build ahead while it does other work). Exits 1 when any run found something: a crash,
# a sanitizer report, an input taking over 10 s, or over 2 GiB of memory.
#
#   build/fuzz/corpus/<name>/    inputs the runs found worth keeping (the
#                                seeds in fuzz/seeds/<name>/ are only read)
#   build/fuzz/findings/<name>/  crash-*, timeout-*, oom-*, leak-* inputs;
#                                build/fuzz/fuzz_<name> FILE replays one
#   build/fuzz/logs/<name>.log   the run's output, stacks included
#
# Environment: QUORVEL_JOBS compile jobs (default: all processors);
# FUZZ_BUILD_DIR the build tree (default build/fuzz; the folders above move
# with it);
# FUZZ_PARALLEL targets at a time (default: one per processor, but no more
# than one per GiB of memory); FUZZ_KEEP_GOING=1 keeps a
# target running past its findings, each saved, for long runs on a branch
# with known faults.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/fuzz.sh SECONDS [TARGET...] | --build-only [TARGET...]" >&2
  echo "targets: $(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz.cpp||' | tr '\n' ' ')" >&2
  exit 2
}
build_only=0
if [[ ${1:-} == --build-only ]]; then
  build_only=1
  seconds=0
else
  [[ $# -ge 1 && $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || usage
  seconds=$1
fi
shift
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz.cpp||')
fi
for target in "${targets[@]}"; do
  [[ -f fuzz/${target}_fuzz.cpp ]] || { echo "no fuzz target '$target'" >&2; usage; }
done

# clang 16 comes with the build's own packages, by the same installer, which
# waits for another apt holding its locks.
bash tools/deps.sh --fuzz

build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${QUORVEL_JOBS:-$(nproc)}
build_start=$SECONDS
CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 -DQUORVEL_DEBUG_INFO=-g1 \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") > "$build/build.log" 2>&1 ||
  { cat "$build/build.log"; exit 1; }
echo "fuzz targets built in $((SECONDS - build_start)) s"
((build_only)) && exit 0

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer

# Runs one target; writes its summary line to $build/logs/<name>.summary.
run_target() {
  local name=$1
  local corpus=$build/corpus/$name findings=$build/findings/$name log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  local marker=$build/logs/$name.start
  touch "$marker"

  local flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
    -artifact_prefix="$findings/" -print_final_stats=1)
  [[ -f fuzz/$name.dict ]] && flags+=(-dict="fuzz/$name.dict")
  if [[ -f fuzz/$name.options ]]; then
    local line
    while read -r line; do
      [[ -z $line || $line == \#* ]] || flags+=("$line")
    done < "fuzz/$name.options"
  fi
  [[ ${FUZZ_KEEP_GOING:-0} == 1 ]] && flags+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

  local status=0
  "$build/fuzz_$name" "${flags[@]}" "$corpus" "fuzz/seeds/$name" > "$log" 2>&1 || status=$?

  # The last status line holds the totals: "#N ... cov: C ft: F corp: K...".
  local last executions=0 coverage=0 features=0
  last=$(grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n 1 || true)
  if [[ -n $last ]]; then
    executions=$(sed -E 's/^#([0-9]+).*/\1/' <<< "$last")
    coverage=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<< "$last")
    features=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<< "$last")
  fi
  local found
  found=$(find "$findings" -maxdepth 1 -type f -newer "$marker" \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | sort)
  local count=0
  [[ -n $found ]] && count=$(wc -l <<< "$found")
  # A failing exit without a saved input is a finding too (the log says why).
  [[ $status -ne 0 && $count -eq 0 ]] && count=1 && found="(exit status $status, no input saved)"
  {
    printf '%-16s %10s executions  cov %6s  ft %7s  corpus %6s  findings %s\n' "$name" "$executions" \
      "$coverage" "$features" "$(ls "$corpus" | wc -l)" "$count"
    if [[ $count -gt 0 ]]; then
      sed 's/^/    /' <<< "$found"
      echo "    log: $log"
      # The log stays on the machine that ran it: its report is shown here,
      # from just before the sanitizer's or libFuzzer's first line of it (a
      # target's own check prints its words first), so that a run elsewhere
      # (CI) says what was found and where.
      local first
      first=$(grep -n -m 1 -E '^==[0-9]+==|runtime error: |^SUMMARY: ' "$log" | cut -d: -f1 || true)
      if [[ -n $first ]]; then
        tail -n +"$((first > 3 ? first - 3 : 1))" "$log" | head -n 60
      else
        tail -n 30 "$log"
      fi | sed 's/^/      /' || true
    fi
  } > "$build/logs/$name.summary"
}

# Each run is one thread under a 2 GiB limit, and the targets' runs peak at
# about half a GiB (stat::peak_rss_mb in their logs): as many at once as
# there are processors and GiB of memory. A run that nears its limit is a
# finding of its own, so the limit is never what all of them take together.
memory_gib=$(($(sed -nE 's/^MemTotal: +([0-9]+) kB/\1/p' /proc/meminfo) / 1048576))
parallel=$(nproc)
((parallel > memory_gib)) && parallel=$memory_gib
((parallel < 1)) && parallel=1
parallel=${FUZZ_PARALLEL:-$parallel}
echo "fuzzing ${#targets[@]} target(s) for $seconds s each, $parallel at a time"
for target in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  cat "$build/logs/$target.summary"
  grep -q 'findings 0$' "$build/logs/$target.summary" || failed=1
done
exit $failed
