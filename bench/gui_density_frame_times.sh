#!/usr/bin/env bash
# Frame times of the desktop program while its board-view analyses run:
# quorvel_gui on an Xvfb display of its own opens a board with the Density
# view on (the first analysis starts with the first frame that draws the
# board), ticks "Demand from a topological search" in the Board tab (a
# second analysis, with the topological search, taken up once the first
# has published), and draws until both have ended, then 60 frames more.
# Prints the median, the 99th percentile and the longest frame from the
# frame after the load (the board of the command line is read before the
# first frame, which then draws it first) to the end, that frame, and how
# long the analyses kept the window busy. Untimed: it measures, it never
# fails on a figure. Needs a build with the test hook (QUORVEL_TESTS=ON),
# Xvfb and jq.
#   bash bench/gui_density_frame_times.sh [BUILD_TREE] [BOARD]
# BUILD_TREE defaults to build/release, BOARD to KiCad's largest demo board.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/release}
board=$(realpath "${2:-/usr/share/kicad/demos/video/video.kicad_pcb}")
[[ -x $tree/quorvel_gui ]] || { echo "gui_density_frame_times: no $tree/quorvel_gui; build it first" >&2; exit 2; }
for tool in Xvfb jq; do
  command -v $tool > /dev/null || { echo "gui_density_frame_times: $tool is not installed (tools/deps.sh)" >&2; exit 2; }
done

source bench/gui_bench_window.sh
gui_bench_window gui_density_frame_times "$tree" quorvel_gui

mkdir -p "$scratch/config/Quorvel"
echo "view_show_density = yes" > "$scratch/config/Quorvel/settings.txt"
cat > "$scratch/script.txt" << SCRIPT
wait-log opened $board 600
frames 10
click Inspector::Board
show Demand from a topological search
click Demand from a topological search
frames 2
wait-idle 3600
frames 60
items $scratch/items.json
frame-times $scratch/frames.json
quit
SCRIPT
env -u APPDATA DISPLAY=":$display" XDG_CONFIG_HOME="$scratch/config" QUORVEL_GUI_TEST_SCRIPT="$scratch/script.txt" \
  ASAN_OPTIONS=detect_leaks=0 "$scratch/quorvel_gui" "$board" > "$scratch/output" 2>&1 || {
  cat "$scratch/output" >&2
  exit 1
}

jq -r --arg board "$(basename "$board")" --slurpfile items "$scratch/items.json" '
  .frame_us as $all | (.load_frames[0] // 0) as $load
  | [$all | to_entries[] | select(.key > $load) | .value] as $after
  | ($after | sort) as $sorted
  | def pick(p): $sorted[((($sorted | length) - 1) * p | floor)] / 1000;
  "board: \($board), Density view and demand on",
  "analyses started: \($items[0].counts.density_analyses // 0)",
  "frames after the load: \($after | length)",
  "p50 frame: \(pick(0.50)) ms",
  "p99 frame: \(pick(0.99)) ms",
  "max frame: \($sorted[-1] / 1000) ms",
  "load frame (or the first, which draws the board and starts the first analysis): \($all[$load] / 1000) ms",
  "after the load until idle: \((($after[0:-60] | add) // 0) / 1e6) s"
' "$scratch/frames.json"
