#!/usr/bin/env bash
# Sets up the machine, builds the native tools (meridan, orveflash, vboard) and runs the main
# job on the built-in default board: the settings plug-in's item table. Only the answer goes to standard output;
# the setup and build output goes to build/main.log and is shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

log=build/main.log
mkdir -p build
: >"$log"
step() {
  if ! "$@" >>"$log" 2>&1; then
    echo "main.sh: '$*' failed; its output (from $log):" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}
step bash scripts/setup.sh
step cmake --preset native
step cmake --build --preset native --target meridan orveflash vboard_tool -j "$(nproc)"

# The main job: every item the settings plug-in registers on the built-in default board.
exec build/native/host/meridan/meridan list
