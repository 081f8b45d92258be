#!/usr/bin/env bash
# Frame times of the desktop program: quorvel_gui on an Xvfb display of its
# own opens a board through its open chooser (Ctrl+O, the path, Enter), then
# draws 300 frames with the inspector's Routing tab in front, and its test
# script writes every frame's time. Prints the median and the 99th
# percentile of the frames after the load, and the frame that loaded the
# board. Untimed: it measures, it never fails on a figure. Needs a build
# with the test hook (QUORVEL_TESTS=ON) and Xvfb.
#   bash bench/gui_frame_times.sh [BUILD_TREE] [BOARD]
# BUILD_TREE defaults to build/release, BOARD to KiCad's largest demo board.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/release}
board=$(realpath "${2:-/usr/share/kicad/demos/video/video.kicad_pcb}")
[[ -x $tree/quorvel_gui ]] || { echo "gui_frame_times: no $tree/quorvel_gui; build it first" >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "gui_frame_times: Xvfb is not installed (tools/deps.sh)" >&2; exit 2; }

source bench/gui_bench_window.sh
gui_bench_window gui_frame_times "$tree" quorvel_gui

cat > "$scratch/script.txt" << SCRIPT
frames 10
key ctrl+o
frames 2
type $board
frames 1
key enter
wait-log opened $board 600
frames 300
frame-times $scratch/frames.json
quit
SCRIPT
env -u APPDATA DISPLAY=":$display" XDG_CONFIG_HOME="$scratch/config" QUORVEL_GUI_TEST_SCRIPT="$scratch/script.txt" \
  ASAN_OPTIONS=detect_leaks=0 "$scratch/quorvel_gui" > "$scratch/output" 2>&1 || {
  cat "$scratch/output" >&2
  exit 1
}

jq -r --arg board "$(basename "$board")" '
  .frame_us as $all | (.load_frames[0] // -1) as $load
  | [$all | to_entries[] | select(.key > $load and .key > 10) | .value] | sort as $after
  | def pick(p): $after[((($after | length) - 1) * p | floor)] / 1000;
  "board: \($board)",
  "frames after the load: \($after | length)",
  "p50 frame: \(pick(0.50)) ms",
  "p99 frame: \(pick(0.99)) ms",
  "load frame: \(if $load >= 0 then ($all[$load] / 1000 | tostring) + " ms" else "none" end)"
' "$scratch/frames.json"
