#!/usr/bin/env bash
# Frame times of the desktop program beside a cluster on loopback: a
# quorvel_cli --serve on a port of the system's choosing without discovery,
# two quorvel_cli --server workers without beacons, and the server's token
# in the scratch settings folder, all linked into a scratch folder as an
# installation has them, quorvel_gui on an Xvfb display of its own. Two
# runs of the window: the Agents tab watching a loopback port nothing
# listens on for 600 frames, then a distributed route of a demo board from
# the toolbar's Route button until its best board is adopted. Prints for
# each the median, the 99th percentile and the longest frame (the route's
# from the frame after the one that started it, which is printed apart).
# Untimed: it measures, it never fails on a figure. Needs a build with the
# test hook (QUORVEL_TESTS=ON), Xvfb, jq and python3; without a BOARD,
# KiCad's pcbnew module to strip a demo board's copper.
#   bash bench/gui_cluster_frame_times.sh [BUILD_TREE] [BOARD]
# BUILD_TREE defaults to build/release, BOARD to KiCad's pic_programmer demo
# with its copper stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/release}
for program in quorvel_gui quorvel_cli; do
  [[ -x $tree/$program ]] || { echo "gui_cluster_frame_times: no $tree/$program; build it first" >&2; exit 2; }
done
for tool in Xvfb jq python3; do
  command -v $tool > /dev/null || { echo "gui_cluster_frame_times: $tool is not installed (tools/deps.sh)" >&2; exit 2; }
done

source bench/gui_bench_window.sh
gui_bench_window gui_cluster_frame_times "$tree" quorvel_gui quorvel_cli
cluster_pids=()
trap 'for pid in "${cluster_pids[@]}"; do kill -9 "$pid" 2> /dev/null; done; [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null; rm -rf "$scratch"' EXIT

gui_bench_board gui_cluster_frame_times "${2:-}"

# The server and the workers, as the window, keep their configuration in the
# scratch settings folder: the links in the scratch folder are no build tree,
# and config.yml would otherwise be written into the caller's own.
mkdir -p "$scratch/config/Quorvel"
# env execs the program, so $! is the program's own id for the kill at exit.
cluster_env=(env -u APPDATA XDG_CONFIG_HOME="$scratch/config")
"${cluster_env[@]}" "$scratch/quorvel_cli" --serve 127.0.0.1:0 --server-dir "$scratch/server" --discovery-port 0 > "$scratch/serve.txt" 2>&1 &
cluster_pids+=($!)
disown
port=""
for _ in $(seq 1200); do
  port=$(grep -o -m1 'listening on 127\.0\.0\.1:[0-9]*' "$scratch/serve.txt" | cut -d: -f2 || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { cat "$scratch/serve.txt" >&2; echo "gui_cluster_frame_times: the server did not listen" >&2; exit 1; }
token=$(jq -r .token "$scratch/server/pairing.json")
for index in 1 2; do
  "${cluster_env[@]}" QUORVEL_CLUSTER_TOKEN="$token" "$scratch/quorvel_cli" --server "127.0.0.1:$port" --state-dir "$scratch/agent-$index" \
    --no-benchmark --jobs 1 --beacon-port 0 --listen 127.0.0.1:0 --name "bench-$index" > "$scratch/agent-$index.txt" 2>&1 &
  cluster_pids+=($!)
  disown
done
(umask 077 && echo "$token" > "$scratch/config/Quorvel/cluster.token")
# A port nothing listens on: the system's pick, let go at once.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

window() {
  env -u APPDATA -u QUORVEL_CLUSTER_TOKEN DISPLAY=":$display" XDG_CONFIG_HOME="$scratch/config" \
    QUORVEL_GUI_TEST_SCRIPT="$scratch/script.txt" ASAN_OPTIONS=detect_leaks=0 "$scratch/quorvel_gui" "$@" \
    > "$scratch/output" 2>&1 || {
    cat "$scratch/output" >&2
    exit 1
  }
}

# The frames from index `from` on: median, 99th percentile, longest.
figures() {
  jq -r --argjson from "$1" '
    [.frame_us | to_entries[] | select(.key >= $from) | .value] | sort as $kept
    | def pick(p): $kept[((($kept | length) - 1) * p | floor)] / 1000;
    "  frames: \($kept | length)", "  p50 frame: \(pick(0.50)) ms", "  p99 frame: \(pick(0.99)) ms",
    "  max frame: \($kept[-1] / 1000) ms"' "$2"
}

echo "cluster_server = 127.0.0.1:$closed" > "$scratch/config/Quorvel/settings.txt"
cat > "$scratch/script.txt" << SCRIPT
frames 10
click ##main::Agents
frames 600
frame-times $scratch/watch.json
quit
SCRIPT
window
echo "Agents tab watching 127.0.0.1:$closed (nothing listens):"
figures 13 "$scratch/watch.json"

printf 'cluster_enabled = yes\ncluster_server = 127.0.0.1:%s\n' "$port" > "$scratch/config/Quorvel/settings.txt"
cat > "$scratch/script.txt" << SCRIPT
wait-log opened $board 600
frames 30
click ##tb-route
wait-log cluster route: 3600
frames 5
frame-times $scratch/route.json
quit
SCRIPT
window "$board"
grep -m1 "cluster route: " "$scratch/logs/quorvel_gui.log" | sed 's/^.*\] //' || true
start=$(jq '.run_start_frames[0] // -1' "$scratch/route.json")
echo "distributed route on 2 loopback agents:"
figures $((start + 1)) "$scratch/route.json"
jq -r --argjson start "$start" '"  frame that started the route: \(if $start >= 0 then (.frame_us[$start] / 1000 | tostring) + " ms" else "none" end)"' "$scratch/route.json"
