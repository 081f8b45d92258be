#!/usr/bin/env bash
# Routes stripped boards with a build's route_copy program and compares each
# routed copy byte for byte with a reference copy routed earlier (by another
# build). A change that must not change any route keeps every copy equal.
#
#   tools/compare_routed_copies.sh ROUTE_COPY STRIPPED_DIR REFERENCE_DIR OUT_DIR [BOARD...]
#
# STRIPPED_DIR holds BOARD.kicad_pcb files stripped of their copper (KiCad's
# tools/kicad/strip_copper.py); REFERENCE_DIR holds BOARD-<W>w.kicad_pcb.
# WORKERS (default "1 16") names the worker counts; RULES=1 routes under
# each board's own project rules (route_copy's "rules"). Without boards, every
# board in STRIPPED_DIR is routed. A missing reference is made from the copy
# (with a note), so the first run against an empty folder records one.
# Prints one line per run with its figures and "same", "DIFFERENT" or
# "recorded"; exits 1 when any copy differs or a run fails.
set -u
if [ "$#" -lt 4 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
route_copy=$1
stripped=$2
reference=$3
out=$4
shift 4
mkdir -p "$out" "$reference"
boards=("$@")
if [ "${#boards[@]}" -eq 0 ]; then
  for file in "$stripped"/*.kicad_pcb; do boards+=("$(basename "$file" .kicad_pcb)"); done
fi
status=0
for board in "${boards[@]}"; do
  for workers in ${WORKERS:-1 16}; do
    copy="$out/$board-${workers}w.kicad_pcb"
    log="$out/$board-${workers}w.log"
    rm -f "$copy"  # the writer never replaces a file
    if ! "$route_copy" "$stripped/$board.kicad_pcb" "$copy" "$workers" ${RULES:+rules} >"$log" 2>&1; then
      echo "$board ${workers}w: FAILED (see $log)"
      status=1
      continue
    fi
    figures=$(grep -E '^(branches_routed|vias|expansions|wall_s|cpu_s|peak_mb|net_rounds_used|net_rounds_recomputed|speculative_expansions_kept|speculative_expansions_discarded):' "$log" |
      tr '\n' ' ')
    ref="$reference/$board-${workers}w.kicad_pcb"
    if [ ! -e "$ref" ]; then
      cp "$copy" "$ref"
      verdict=recorded
    elif cmp -s "$copy" "$ref"; then
      verdict=same
    else
      verdict=DIFFERENT
      status=1
    fi
    echo "$board ${workers}w: $verdict $figures"
  done
done
exit $status
