#!/usr/bin/env bash
# Frame times of the desktop program while a board routes on this
# machine's agent: quorvel_gui and quorvel_cli, linked into a scratch folder
# as an installation has them, on an Xvfb display of their own; the board
# is opened through the open chooser, routed with the toolbar's Route
# button, and the test script writes every frame's time. Prints the median,
# the 99th percentile and the longest frame from the one after the route
# started to the end of the route, and apart from them the frame that
# started the route, the longest frame from the click on (the window's
# orchestrator and agent start meanwhile) and the first frame after the load
# (it triangulates the zone fills). Untimed: it
# measures, it never fails on a figure. Needs a build with the test hook
# (QUORVEL_TESTS=ON), Xvfb and jq; without a BOARD, KiCad's pcbnew module
# to strip a demo board's copper.
#   bash bench/gui_route_frame_times.sh [BUILD_TREE] [BOARD]
# BUILD_TREE defaults to build/release, BOARD to KiCad's pic_programmer demo
# with its copper stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/release}
for program in quorvel_gui quorvel_cli; do
  [[ -x $tree/$program ]] || { echo "gui_route_frame_times: no $tree/$program; build it first" >&2; exit 2; }
done
command -v Xvfb > /dev/null || { echo "gui_route_frame_times: Xvfb is not installed (tools/deps.sh)" >&2; exit 2; }
command -v jq > /dev/null || { echo "gui_route_frame_times: jq is not installed (tools/deps.sh)" >&2; exit 2; }

source bench/gui_bench_window.sh
gui_bench_window gui_route_frame_times "$tree" quorvel_gui quorvel_cli

gui_bench_board gui_route_frame_times "${2:-}"

cat > "$scratch/script.txt" << SCRIPT
frames 10
key ctrl+o
frames 2
type $board
frames 1
key enter
wait-log opened $board 600
frames 30
click ##tb-route
wait-log route started 120
wait-idle 3600
frames 5
frame-times $scratch/frames.json
quit
SCRIPT
env -u APPDATA DISPLAY=":$display" XDG_CONFIG_HOME="$scratch/config" QUORVEL_GUI_TEST_SCRIPT="$scratch/script.txt" \
  ASAN_OPTIONS=detect_leaks=0 "$scratch/quorvel_gui" > "$scratch/output" 2>&1 || {
  cat "$scratch/output" >&2
  exit 1
}
grep -m1 "route finished" "$scratch/logs/quorvel_gui.log" | sed 's/^.*\] //' || true

jq -r '
  .frame_us as $all | (.load_frames[0] // -1) as $load | (.run_start_frames[0] // -1) as $start
  | [$all | to_entries[] | select(.key > $start and .key != $load + 1) | .value] | sort as $routing
  | def pick(p): $routing[((($routing | length) - 1) * p | floor)] / 1000;
  "frames while routing: \($routing | length)",
  "p50 frame: \(pick(0.50)) ms",
  "p99 frame: \(pick(0.99)) ms",
  "max frame: \($routing[-1] / 1000) ms",
  "frame that started the route: \(if $start >= 0 then ($all[$start] / 1000 | tostring) + " ms" else "none" end)",
  "longest frame from the click on: \([$all | to_entries[] | select(.key > $load + 1) | .value] | max / 1000) ms",
  "first frame after the load: \(if $load >= 0 then ($all[$load + 1] / 1000 | tostring) + " ms" else "none" end)"
' "$scratch/frames.json"
