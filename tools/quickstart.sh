#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs quorvel_cli.
# Arguments are passed on to quorvel_cli; without any it routes the sample
# board.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF > /dev/null
cmake --build build/release --target quorvel_cli quorvel_agent quorvel_gui

if [ "$#" -eq 0 ]; then
  set -- --tree-challenge examples/sample.kicad_pcb
fi
exec build/release/quorvel_cli "$@"
