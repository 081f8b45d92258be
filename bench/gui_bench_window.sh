# Sourced by the desktop program's frame-time benchmarks: a scratch folder
# in the build tree holding links to the given programs (outside the build
# tree the program's configuration lives in the scratch settings folder),
# removed at exit with the Xvfb display of its own that it starts.
#   gui_bench_window NAME TREE PROGRAM...
# sets `scratch` and `display`.
gui_bench_window() {
  local name=$1 tree=$2
  shift 2
  scratch=$(mktemp -d "$tree/$name.XXXXXX")
  scratch=$(realpath "$scratch")
  xvfb_pid=""
  trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2> /dev/null; rm -rf "$scratch"' EXIT
  local program
  for program in "$@"; do
    ln "$tree/$program" "$scratch/$program" 2> /dev/null || cp "$tree/$program" "$scratch/$program"
  done
  # -displayfd: Xvfb picks a free display and writes its number once it
  # accepts clients.
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp > "$scratch/display" 2> /dev/null &
  xvfb_pid=$!
  display=""
  for _ in $(seq 200); do
    display=$(grep -m1 -x '[0-9]*' "$scratch/display" || true)
    [[ -n $display ]] && break
    sleep 0.05
  done
  [[ -n $display ]] || { echo "$name: Xvfb gave no display" >&2; exit 1; }
}

# The board a benchmark routes: a copy of the given file, else KiCad's
# pic_programmer demo with its copper stripped, in the scratch folder.
#   gui_bench_board NAME [BOARD]
# sets `board`.
gui_bench_board() {
  local name=$1 given=${2:-}
  board=$scratch/board.kicad_pcb
  if [[ -n $given ]]; then
    cp "$given" "$board"
    return
  fi
  /usr/bin/python3 tools/kicad/strip_copper.py /usr/share/kicad/demos/pic_programmer/pic_programmer.kicad_pcb \
    "$board" > /dev/null || {
    echo "$name: the demo board could not be stripped (KiCad's pcbnew module is needed)" >&2
    exit 2
  }
}
